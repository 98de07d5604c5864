#!/usr/bin/env python3
"""scripts/run without a display: the GTK program and the emulated disk under a private Xvfb,
walked to the login window as a person would (the set-up question answered OK, the agreement
accepted); saves a screenshot of the screen and prints where it is.
Usage: walk_to_login.py SECDISK-EMU ZARNET ZARNETCTL STATE_DIR SCREENSHOT"""
import os
import shutil
import sys

from zarnet_gui import ACCEPT_BOX, NEXT, Desk, Failure


def walk(emu, zarnet, cli, state, picture):
    with Desk(emu, zarnet, cli, "run", state=state) as desk:
        program = desk.start()
        print("zarnet runs on the private display %s; the disk's state folder is %s" % (desk.display, state))
        try:
            found = ""
            for _ in range(120):
                if desk.windows("message-119"):
                    print("the disk is factory-new: the set-up question is answered OK")
                    desk.answer(119)
                if desk.windows("main"):
                    print("the agreement is accepted")
                    main = desk.wait_window("main")
                    desk.click(main, *ACCEPT_BOX)
                    desk.click(main, *NEXT)
                if desk.windows("login"):
                    found = desk.wait_window("login")
                    break
                if not program.running():
                    raise Failure("zarnet ended (status %s): %s" % (program.process.returncode, program.errors()))
                desk.wait_window("(message-119|main|login)", 30, program)
            if not found:
                raise Failure("the login window did not come")
            shot = desk.shot("screen")
            shutil.copyfile(shot, picture)
            print("the login window is shown; screenshot: %s" % picture)
        finally:
            program.stop()
            print("zarnet's log: %s" % os.path.join(desk.res, "Zarnet.LOG"))


if __name__ == "__main__":
    if len(sys.argv) != 6:
        print(__doc__)
        sys.exit(2)
    os.environ["ZARNET_KEEP_TMP"] = "1"
    try:
        walk(*(os.path.abspath(a) for a in sys.argv[1:6]))
    except Failure as failure:
        print("scripts/run: %s" % failure)
        sys.exit(1)
