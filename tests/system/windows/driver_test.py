#!/usr/bin/env python3
"""The test driver against a small window of known controls (driver/Fixture.cpp): each command
the program's tests rely on, checked by what reached the window (its status text 1005).

    driver_test.py DRIVER FIXTURE"""
import os
import subprocess
import sys
import time

import win_gui
from win_gui import EM_SETSEL, IDCANCEL, VK_RETURN, Failure, Screen

EDIT, ASK, BOX, LIST, COMBO, STATUS = 1000, 1001, 1002, 1003, 1004, 1005


def test(check, argv):
    driver_exe, fixture = argv[1], argv[2]
    with Screen(driver_exe, "driver", check) as screen:
        d = screen.driver
        name = os.path.basename(fixture)
        with open(os.path.join(screen.tmp, "fixture.out"), "wb") as out:
            subprocess.Popen(["wine", fixture], env=screen.wine_env(), stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.STDOUT)
        window = d.wait("FIXTURE", 60)
        check(window in d.owner_of(STATUS), "the window is found by a control it holds")
        try:
            d.wait("NO SUCH WINDOW", 1)
            check(False, "waiting for a missing window fails")
        except Failure:
            pass
        check(not d.call("text", window, 4242, must=False)["ok"], "a missing control is an error")
        check(not d.call("frobnicate", must=False)["ok"], "an unknown command is an error")

        # Texts: set, read back (UTF-8 both ways), typed characters at the end, Enter.
        d.set_text(window, EDIT, "naïve 中文")
        check(d.text(window, EDIT) == "naïve 中文", "the edit's text round trip: %r" % d.text(window, EDIT))
        d.send(window, EDIT, EM_SETSEL, 100, 100)
        d.chars(window, EDIT, "AB")
        d.key(window, EDIT, VK_RETURN)
        check(d.text(window, STATUS) == "enter:naïve 中文AB", "typed and Enter: %r" % d.text(window, STATUS))

        # A button that opens a message box: the click returns at once, the box is read and answered.
        d.click(window, ASK)
        box = d.wait_box("naïve 中文AB", 10)
        check(box["caption"] == "Hint" and [b["id"] for b in box["buttons"]] == [1, 2],
              "the box's caption and buttons: %r" % box)
        screen.shot("fixture-box", box["hwnd"])
        d.answer(box, IDCANCEL)
        check(d.text(window, STATUS) == "cancel" and not d.boxes(), "the box is answered with Cancel")

        # A check box, a list box and a combo box.
        d.click(window, BOX)
        check(d.state(window, BOX)["checked"] == 1 and d.text(window, STATUS) == "checked", "the box is checked")
        rows, selected = d.items(window, LIST)
        check(rows == ["first", "zweite", "第三"] and selected == -1, "the list's rows: %r %d" % (rows, selected))
        d.select(window, COMBO, 2)
        rows, selected = d.items(window, COMBO)
        check(selected == 2 and d.text(window, STATUS) == "combo:2", "the combo's selection is told to its window")

        # Mouse: a double click at client coordinates; state and rectangle.
        d.double_click(window, "-", 200, 210)
        check(d.text(window, STATUS) == "dbl 200,210", "the double click arrives: %r" % d.text(window, STATUS))
        state = d.state(window, ASK)
        check(state["visible"] and state["enabled"] and state["client"] == [80, 24], "the button's state: %r" % state)
        check(d.focus(window, EDIT), "the edit takes the focus")

        # Closing ends the program.
        check(name in d.processes(), "the fixture runs")
        d.close(window)
        check(ended(d, name), "WM_CLOSE ends the fixture")


def ended(driver, name):
    for _ in range(50):
        if name not in driver.processes():
            return True
        time.sleep(0.2)
    return False


if __name__ == "__main__":
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    win_gui.main(test, "win_driver_test")
