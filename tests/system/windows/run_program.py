#!/usr/bin/env python3
"""Starts the Windows program from the emulated CD-ROM unit under Wine (scripts/run --windows).

    run_program.py EMU ZARNETCTL DRIVER PROGRAM AGREEMENT_DIR STATE [SCREENSHOT]

With SCREENSHOT: on a private X server, waits for the program's first window after the search
(a page or a message box), saves a picture of the screen there and ends the program. Without:
on $DISPLAY, until the program ends. STATE is the emulated disk's state folder (kept)."""
import os
import shutil
import sys
import time

import win_gui
from win_gui import Desk

PAGES = ("LICENSE", "LOGIN", "SETPWD", "FPMGTTEST")


def first_window(desk, timeout=120):
    deadline = time.time() + timeout
    while time.time() < deadline:
        boxes = desk.driver.boxes()
        if boxes:
            return boxes[0]["hwnd"], "message box %r" % boxes[0]["text"]
        for title in PAGES:
            hwnd = desk.driver.find(title)
            if hwnd is not None:
                return hwnd, "page %s" % title
        time.sleep(0.3)
    raise win_gui.Failure("no page and no message box within %d s" % timeout)


def main():
    if len(sys.argv) < 7:
        raise SystemExit(__doc__)
    state, shot = sys.argv[6], sys.argv[7] if len(sys.argv) > 7 else None
    display = None if shot else os.environ.get("DISPLAY")
    with Desk(sys.argv[:6], "run", state=state, display=display, fresh_tmp=False) as desk:
        print("the emulated disk: state folder %s, control: %s ctl --connect %s status|unplug|plug|finger ..." % (
            state, desk.emu, desk.address))
        print("the program's temporary folder (logs, setting.ini):", desk.zarnet_tmp)
        desk.start()
        if not shot:
            time.sleep(10)
            while desk.running():
                time.sleep(1)
            return 0
        hwnd, what = first_window(desk)
        picture = desk.shot("run")
        shutil.copyfile(picture, shot)
        print("%s shows; screenshot: %s" % (what, shot))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except win_gui.Failure as failure:
        print("scripts/run --windows:", failure)
        sys.exit(1)
