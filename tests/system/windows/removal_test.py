#!/usr/bin/env python3
"""The disk pulled out while a page of the Windows program shows (the login page, the fingerprint
page): "Device is disconnected; please recheck device connection" (text 6), and the program
ends once it is answered. Plugged in again, the disk is as it was (paired, its fingerprints)."""
import win_gui
from win_gui import FACTORY, Desk


def test(check, argv):
    with Desk(argv, "removal", check) as desk:
        d = desk.driver
        desk.set_up_disk()
        desk.enroll_beforehand(["Kept"])
        desk.accept_agreement_beforehand()
        for page_title in ("LOGIN", "FPMGTTEST"):
            desk.start()
            login = d.wait("LOGIN", 90)
            if page_title == "FPMGTTEST":
                d.set_text(login, 1002, FACTORY)
                d.click(login, 1073)
            d.wait(page_title, 60)
            desk.ctl("unplug")
            box = desk.wait_box(6, 60)
            desk.shot("message-6", box["hwnd"])
            check(desk.running() == 1, "%s: the program waits for the answer" % page_title)
            d.answer(box)
            check(desk.wait_ended(60), "%s: the program ends after text 6" % page_title)
            check(d.find(page_title) is None, "%s: the page is closed" % page_title)
            desk.ctl("plug")
            s = desk.cli_status()
            check(s["paired"] and desk.slot_names() == {1: "Kept"}, "%s: the disk is as it was: %r" % (page_title, s))
            desk.cli("lock", "--json")


if __name__ == "__main__":
    win_gui.main(test, "win_removal_test")
