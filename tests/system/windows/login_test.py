#!/usr/bin/env python3
"""The Windows program's login page and factory reset on a set-up disk: wrong passwords with the
module's count behind each message (1-6: text 131, 7 and 8: text 132 with 3 and 2 tries left,
9: text 133) and the tenth, which resets the disk (text 134, the progress window, "Formatting
succeeded"); the forgotten-password link without administrator rights (text 141, nothing
changes) and with them (the reset and its progress window). After each reset the factory
password opens the disk, the fingerprints are gone and the data key is new."""
import time

import win_gui
from win_gui import FACTORY, IDOK, TEXT, Desk

NEXT, LINK = 1073, 1063
PBM_GETPOS = 0x0408


def log_in(desk, password):
    page = desk.driver.wait("LOGIN", 90)
    desk.driver.set_text(page, 1002, password)
    desk.driver.click(page, NEXT)
    return page


def follow_reset(check, desk, what):
    """Watches the progress window of a reset until "Formatting succeeded" and answers it."""
    d = desk.driver
    progress = d.wait("PROGRESS", 60)
    desk.shot("progress", progress)
    positions, deadline = [], time.time() + 180
    while time.time() < deadline:
        if d.find("PROGRESS") == progress:
            try:
                position = d.send(progress, 1062, PBM_GETPOS)
                if not positions or positions[-1] != position:
                    positions.append(position)
            except win_gui.Failure:
                pass  # the window closed meanwhile
        texts = [b["text"] for b in d.boxes()]
        if TEXT[79] in texts or TEXT[80] in texts:
            break
        time.sleep(0.3)
    # Sampled every 0.3 s: a format that starts at once may be past 0 at the first look.
    check(positions and positions[-1] == 100, "%s: the progress bar reaches 100: %r" % (what, positions))
    check(positions == sorted(positions), "%s: the progress only grows: %r" % (what, positions))
    desk.answer(79, shot="message-79")
    deadline = time.time() + 30
    while time.time() < deadline and d.find("PROGRESS") is not None:
        time.sleep(0.3)
    check(d.find("PROGRESS") is None, "%s: the progress window closes after the reset" % what)


def after_reset(check, desk, before, what):
    """The disk after a reset: data key replaced, fingerprints gone, the factory password opens."""
    s = desk.emu_status()
    check(s["dek_generation"] > before["dek_generation"], "%s: a new data key: %r" % (what, s["dek_generation"]))
    check(desk.slot_names() == {}, "%s: the fingerprints are wiped: %r" % (what, desk.slot_names()))
    check(s["lock_state"] == "locked", "%s: the secure unit is closed again: %r" % (what, s["lock_state"]))
    log_in(desk, FACTORY)
    page = desk.driver.wait("FPMGTTEST", 60)
    check(desk.emu_status()["lock_state"] == "unlocked", "%s: the factory password opens the disk" % what)
    desk.driver.click(page, 1081)
    check(desk.wait_ended(60), "%s: Close ends the program" % what)


def test(check, argv):
    with Desk(argv, "login", check) as desk:
        d = desk.driver
        desk.set_up_disk()
        desk.enroll_beforehand(["Kept"])
        desk.accept_agreement_beforehand()
        before = desk.emu_status()
        desk.start(elevated=1)
        page = d.wait("LOGIN", 90)
        desk.shot("login", page)

        # Wrong passwords: the module counts, the message follows the count.
        expected = {n: (131, ()) for n in range(1, 7)}
        expected.update({7: (132, (3,)), 8: (132, (2,)), 9: (133, ())})
        for n in range(1, 10):
            log_in(desk, "Wrong%03d" % n)
            row, args = expected[n]
            box = desk.wait_box(row, 30, *args)
            check(box["caption"] == TEXT[24], "wrong password %d: caption text 24: %r" % (n, box["caption"]))
            if n in (7, 9):
                desk.shot("message-%d" % row, box["hwnd"])
            d.answer(box, IDOK)
            check(desk.emu_status()["module"]["wrong_pins"] == n, "the module counted %d wrong entries" % n)
        check(desk.emu_status()["lock_state"] == "locked", "wrong passwords leave the disk locked")

        # The tenth: text 134 and, with administrator rights, the factory reset.
        log_in(desk, "Wrong010")
        desk.answer(134, shot="message-134")
        follow_reset(check, desk, "tenth wrong password")
        check(d.find("LOGIN") is not None and d.state(d.find("LOGIN"), NEXT)["enabled"],
              "the login page is usable again after the reset")
        after_reset(check, desk, before, "tenth wrong password")

        # The wiped module has no ID: the next start pairs it with the disk again (text 120).
        desk.start(elevated=0)
        desk.answer(120, IDOK)
        page = d.wait("LOGIN", 90)
        d.close(page)
        check(desk.wait_ended(60), "closing the login page ends the program")
        check(desk.cli_status()["paired"], "the next start paired the module again")

        # Forgotten password without administrator rights: text 141, nothing changes.
        desk.enroll_beforehand(["Kept"])
        before = desk.emu_status()
        desk.start(elevated=0)
        page = d.wait("LOGIN", 90)
        d.command(page, LINK)
        desk.answer(91, IDOK, shot="message-91")
        desk.answer(141, shot="message-141")
        check(d.state(page, NEXT)["enabled"], "the login page's controls are enabled again")
        s = desk.emu_status()
        check(s["dek_generation"] == before["dek_generation"] and desk.slot_names() == {1: "Kept"},
              "without the rights nothing is reset")
        d.close(page)
        check(desk.wait_ended(60), "closing the login page ends the program")

        # ... and with them: the reset.
        desk.start(elevated=1)
        page = d.wait("LOGIN", 90)
        d.command(page, LINK)
        desk.answer(91, IDOK)
        follow_reset(check, desk, "forgotten password")
        after_reset(check, desk, before, "forgotten password")
        s = desk.cli_status()
        check(s["password_record"], "the disk keeps a password record after the reset: %r" % s)


if __name__ == "__main__":
    win_gui.main(test, "win_login_test")
