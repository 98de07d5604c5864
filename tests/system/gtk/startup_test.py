#!/usr/bin/env python3
"""The GTK program's start on a factory-new disk: an interrupt while the set-up question shows, the
set-up question declined (the program ends, the disk unchanged) and accepted (disk and module paired), the agreement window (its box, its
language list and right-click language menu), a second instance refused, and the restart that
skips the agreement."""
import os
import signal
import subprocess
import time

import zarnet_gui
from zarnet_gui import ACCEPT_BOX, NEXT, Desk, ended_cleanly, stopped_cleanly

# The agreement window's language list, in window coordinates.
LANGUAGE_LIST = (665, 339)
EMPTY_SPOT = (300, 450)  # the window's own background, where the right-click menu opens


def differs(desk, first, second):
    """True when two screenshots differ in more than a few pixels."""
    result = subprocess.run(["compare", "-metric", "AE", first, second, os.path.join(desk.tmp, "diff.png")],
                            capture_output=True, text=True, timeout=60)
    try:
        return float(result.stderr.split()[0]) > 100
    except (ValueError, IndexError):
        return False


def test(check, emu, zarnet, cli):
    with Desk(emu, zarnet, cli, "startup", check) as desk:
        fresh = desk.emu_status()

        # An interrupt while the set-up question shows ends the program (status 0).
        program = desk.start()
        desk.wait_message(119, 60, program)
        program.process.send_signal(signal.SIGTERM)
        code = program.wait(10)
        check(code == 0, "an interrupt during a message box ends the program with status 0 (%s)" % code)
        if code is None and desk.windows("message-119"):
            desk.answer(119, ok=False)
        ended_cleanly(check, program, "interrupted")

        # Set-up question declined: the program ends and the disk is as it was.
        program = desk.start()
        desk.wait_window("search", 20, program)
        desk.answer(119, ok=False, timeout=60, program=program)
        ended_cleanly(check, program, "set-up declined")
        after = desk.emu_status()
        check(after["module"]["module_id"] == fresh["module"]["module_id"] and not after["module"]["connected"],
              "the module unpaired and handed back: %r" % after["module"])
        check(after["dek_generation"] == fresh["dek_generation"], "no new data key after the Cancel")
        s = desk.cli_status()
        check(not s["paired"] and not s["password_record"], "a declined set-up changes nothing: %r" % s)

        # Set-up question accepted: the agreement window follows.
        program = desk.start()
        search = desk.wait_window("search", 20, program)
        desk.shot("search", search)
        desk.answer(119, ok=True, shot="message-119", timeout=60, program=program)
        main = desk.wait_window("main", 20, program)
        desk.shot("agreement", main)
        check(desk.visible() == ["zarnet-main"], "only the agreement window shows: %r" % desk.visible())

        # "Next" without the box: text 130, the window stays.
        desk.click(main, *NEXT)
        desk.answer(130, shot="message-130", program=program)
        check(desk.windows("main") and not desk.windows("login"), "the agreement window stays after text 130")

        # The language list shows another language's agreement.
        before = desk.shot("agreement-before", main)
        desk.click(main, *LANGUAGE_LIST)
        desk.press("Down", "Return")
        french = desk.shot("agreement-french", main)
        check(differs(desk, before, french), "choosing the second language changes the agreement text")
        os.unlink(before)

        # The right-click menu: German takes effect and is kept.
        desk.choose_language(main, EMPTY_SPOT, 2)
        check(desk.language_setting().endswith(":2"), "the menu's choice is kept: %r" % desk.language_setting())
        german = desk.shot("agreement-german", main)
        check(differs(desk, french, german), "the captions follow the menu's language")
        desk.choose_language(main, EMPTY_SPOT, desk.language)
        check(desk.language_setting().endswith(":%d" % desk.language),
              "the first language again: %r" % desk.language_setting())

        # A second instance is refused while the first runs.
        second = desk.start("second")
        code = second.wait(30)
        check(code == 0 and "Duplicate running, exit!" in second.output(),
              "the second instance says so and ends (%s): %r" % (code, second.output()))
        check(program.running() and desk.windows("main"), "the first instance goes on")

        # The box, then "Next": the login window; the agreement is kept.
        desk.click(main, *ACCEPT_BOX)
        desk.click(main, *NEXT)
        login = desk.wait_window("login", 15, program)
        desk.shot("login", login)
        check(not desk.windows("main"), "the agreement window is hidden")
        with open(os.path.join(desk.res, "setting.ini")) as f:
            check("ReadFlag=1" in f.read(), "the agreement flag is written")
        stopped_cleanly(check, program, "agreement accepted")
        s = desk.cli_status()
        check(s["paired"] and s["password_record"] and s["secure_unit"] == "locked",
              "the set-up paired disk and module, factory password, secure unit locked: %r" % s)
        check(not desk.emu_status()["module"]["connected"], "the module is handed back when the program ends")

        # The restart skips the agreement: no question, the login window.
        program = desk.start()
        desk.wait_window("login", 30, program)
        check(not desk.windows("main"), "no agreement window after it was accepted")
        check(119 not in desk.messages(), "no set-up question on a paired disk: %r" % desk.messages())
        stopped_cleanly(check, program, "restart")


if __name__ == "__main__":
    zarnet_gui.main(test, "gtk_startup_test")
