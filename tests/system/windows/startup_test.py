#!/usr/bin/env python3
"""The Windows program's start from the emulated CD-ROM unit: the copy into the temporary folder
and the restart from there (two log files, the search window, the set-up question on a
factory-new disk, declined: the disk stays as it was); a missing companion file (the earlier
copies stay, "Program startup failure!"); two disks plugged in (refused the same way)."""
import filecmp
import os
import time

import win_gui
from win_gui import COMPANIONS, IDCANCEL, IDOK, Desk

FAILURE_TEXT = "Program startup failure!"


def copied(desk):
    return sorted(os.listdir(desk.zarnet_tmp)) if os.path.isdir(desk.zarnet_tmp) else []


def startup_failure(check, desk, what):
    """The start refused with "Program startup failure!" (caption "FAILED"); answers it."""
    box = desk.driver.wait_box(FAILURE_TEXT, 60)
    check(box["caption"] == "FAILED", "%s: the caption is FAILED: %r" % (what, box["caption"]))
    desk.shot("message-startup-failure", box["hwnd"])
    desk.driver.answer(box, IDOK)
    check(desk.wait_ended(30), "%s: the program ends after the message" % what)


def test(check, argv):
    with Desk(argv, "startup", check) as desk:
        fresh = desk.emu_status()

        # From the CD-ROM unit: the first process copies and ends, the copy runs from ZARNET_TMP.
        first = desk.start()
        code = first.wait(timeout=90)
        check(code == 0, "the start from the CD-ROM unit ends by itself with status 0 (%s)" % code)
        search = None
        for _ in range(100):
            owners = desk.driver.owner_of(1001)
            if owners:
                search = owners[0]
                break
            if desk.driver.boxes():
                break
            time.sleep(0.1)
        box = desk.wait_box(119, 60)
        check(box["caption"] == win_gui.TEXT[24], "the set-up question's caption is text 24: %r" % box["caption"])
        desk.shot("message-119", box["hwnd"])
        for name in COMPANIONS:
            target = os.path.join(desk.zarnet_tmp, name)
            check(os.path.isfile(target) and filecmp.cmp(os.path.join(desk.cdrom, "Windows", name), target,
                                                         shallow=False),
                  "%s is copied whole into ZARNET_TMP" % name)
        check(desk.running() == 1, "one copy of the program runs (from the temporary folder)")
        cd_log, tmp_log = desk.log(desk.letter), desk.log("C")
        check("START" in cd_log and "CopyExeFromCDToTmpPathAndExec" in cd_log,
              "the CD-ROM start logs its copy in ZarnetForTessaran_%s.LOG: %r" % (desk.letter, cd_log[-400:]))
        check("START" in tmp_log and "csDecToolExecPath = csTmpDecToolPath" in tmp_log,
              "the start from the temporary folder logs in ZarnetForTessaran_C.LOG: %r" % tmp_log[-400:])
        check(search is not None or "EnumDev" in tmp_log, "the search window ran before the question")

        # The question declined: the program ends and the disk is as it was.
        desk.driver.answer(box, IDCANCEL)
        check(desk.wait_ended(60), "the program ends after the set-up question is declined")
        after = desk.emu_status()
        check(after["module"]["module_id"] == fresh["module"]["module_id"] and not after["module"]["connected"],
              "the module is untouched and handed back: %r" % after["module"])
        check(after["dek_generation"] == fresh["dek_generation"], "no new data key after the Cancel")
        s = desk.cli_status()
        check(not s["paired"] and not s["password_record"], "a declined set-up changes nothing: %r" % s)

        # A companion file missing on the CD-ROM unit: the copy stops there, the earlier ones stay.
        for name in copied(desk):
            os.unlink(os.path.join(desk.zarnet_tmp, name))
        desk.fill_cdrom(leave_out=("German.txt",))
        desk.start()
        startup_failure(check, desk, "German.txt missing")
        check(copied(desk) == sorted(["TessaranSecure.exe", "English.txt", "French.txt",
                                      "ZarnetForTessaran_%s.LOG" % desk.letter]),
              "the files before German.txt are copied, none after: %r" % copied(desk))
        check("GetLastError" in desk.log(desk.letter), "the failed open is logged")

    # Two disks plugged in: two CD-ROM units, the start is refused and nothing is copied.
    with Desk(argv, "two-disks", check, disks=2) as desk:
        check(len(desk.cdrom_letters()) == 2, "two CD-ROM units: %r" % desk.cdrom_letters())
        desk.start()
        startup_failure(check, desk, "two disks")
        check("TessaranSecure.exe" not in copied(desk), "nothing is copied with two disks: %r" % copied(desk))
        check("cdSize:2" in desk.log(desk.letter).replace(" ", ""), "the count of CD-ROM units is logged")


if __name__ == "__main__":
    win_gui.main(test, "win_startup_test")
