#!/usr/bin/env python3
"""The GTK program without its disk: the search window gives up after its 60 seconds (a quarter
of that with the test time scale) and the program ends; the disk pulled out while a page shows
(the agreement window, the fingerprint page) gives the removal message, and the program ends
without hanging and leaves the disk as it was."""
import time

import zarnet_gui
from zarnet_gui import FACTORY, TIME_SCALE, Desk, ended_cleanly


def test(check, emu, zarnet, cli):
    with Desk(emu, zarnet, cli, "removal", check) as desk:
        desk.set_up_disk()
        paired = desk.cli_status()

        # No disk: the search window shows its dots until it gives up, then the program ends.
        desk.ctl("unplug")
        started = time.time()
        program = desk.start()
        search = desk.wait_window("search", 20, program)
        time.sleep(2)
        desk.shot("search-no-disk", search)
        # It ends by itself, at the latest when the window gives up, and shows no message.
        code = program.wait(60 / TIME_SCALE + 10)
        took = time.time() - started
        check(code is not None, "without a disk the program ends by itself (still running after %.1f s; "
              "messages %r)" % (took, desk.messages()))
        if code is None and desk.windows("message-5"):
            desk.answer(5, shot="message-5-no-disk")
        ended_cleanly(check, program, "no disk", timeout=20)
        check(desk.messages() == [], "no message box without a disk: %r" % desk.messages())

        # The disk pulled out while the agreement window shows: text 37, then the program ends.
        desk.ctl("plug")
        program = desk.start()
        main = desk.wait_window("main", 30, program)
        desk.ctl("unplug")
        desk.answer(37, shot="message-37", timeout=20, program=program)
        ended_cleanly(check, program, "disk removed", timeout=20)
        check(desk.messages() == [37], "one removal message: %r" % desk.messages())

        # The disk pulled out while the fingerprint page shows (after the login opened the secure
        # unit): the same.
        desk.ctl("plug")
        desk.accept_agreement_beforehand()
        program = desk.start()
        desk.log_in(program, FACTORY)
        desk.ctl("unplug")
        desk.answer(37, timeout=20, program=program)
        ended_cleanly(check, program, "disk removed on the fingerprint page", timeout=20)
        check(desk.messages() == [37], "one removal message: %r" % desk.messages())

        desk.ctl("plug")
        after = desk.cli_status()
        check(after == paired, "the disk is as it was: %r (before: %r)" % (after, paired))


if __name__ == "__main__":
    zarnet_gui.main(test, "gtk_removal_test")
