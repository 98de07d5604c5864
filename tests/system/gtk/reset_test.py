#!/usr/bin/env python3
"""The GTK program's factory reset through the login window's forget-password link: declined first
(nothing changes), then run behind the progress window. The disk comes back with the factory
password, no fingerprints, a new data key and its secure unit erased; the login works with the
factory password afterwards."""
import os
import time

import zarnet_gui
from zarnet_gui import FACTORY, Desk, ended_cleanly

FORGET_LINK = (535, 260)  # inside the click area x 491-579, y 251-269
OLD_PASSWORD = "Other123"
CLOSE = (763, 420)  # the fingerprint page's "Close"


def secure_unit_blocks(disk):
    """Allocated blocks of the secure unit's image (the emulator keeps unwritten sectors sparse)."""
    for lun in disk["luns"]:
        if lun["kind"] == "secure":
            return os.stat(lun["backing_file"]).st_blocks
    return -1


def test(check, emu, zarnet, cli):
    with Desk(emu, zarnet, cli, "reset", check) as desk:
        # A disk in use: another password, one fingerprint.
        desk.set_up_disk()
        r = desk.cli("passwd", "--password-stdin", stdin="%s\n%s\n%s\n" % (FACTORY, OLD_PASSWORD, OLD_PASSWORD))
        check(r.returncode == 0, "zarnetctl passwd: %s %s" % (r.stdout, r.stderr))
        r = desk.cli("fp", "enroll", "--name", "Old", "--password-stdin", stdin=OLD_PASSWORD + "\n")
        check(r.returncode == 0, "zarnetctl fp enroll: %s %s" % (r.stdout, r.stderr))
        before = desk.emu_status()
        written_before = secure_unit_blocks(before)
        check(before["module"]["slots_in_use"] == 1, "one fingerprint before the reset")
        desk.accept_agreement_beforehand()

        program = desk.start()
        login = desk.wait_window("login", 60, program)

        # Declined: nothing happens.
        desk.click(login, *FORGET_LINK)
        desk.answer(91, ok=False, shot="message-91", program=program)
        time.sleep(1)
        check(not desk.windows("progress"), "no reset after Cancel")
        check(desk.emu_status()["dek_generation"] == before["dek_generation"], "the key is unchanged after Cancel")

        # Accepted: the progress window, then text 79.
        login = desk.wait_window("login", 10, program)
        desk.click(login, *FORGET_LINK)
        desk.answer(91, ok=True, program=program)
        progress = desk.wait_window("progress", 20, program)
        time.sleep(3)
        desk.shot("progress", progress)
        desk.answer(79, shot="message-79", timeout=180, program=program)
        check(desk.messages().count(79) == 1 and not [m for m in desk.messages() if m in (20, 74, 76, 78, 80, 82)],
              "the reset reported success only: %r" % desk.messages())
        after = desk.emu_status()
        check(after["module"]["slots_in_use"] == 0, "the module holds no fingerprint: %r" % after["module"]["slots"])
        check(after["dek_generation"] > before["dek_generation"], "a new data key")
        # The erase laid a new file system on the secure unit: its image, never written before,
        # holds written sectors now.
        check(written_before == 0 and secure_unit_blocks(after) > 0,
              "the secure unit was formatted (%d -> %d blocks written)" % (written_before, secure_unit_blocks(after)))

        # The login works with the factory password; the page shows no fingerprint.
        page = desk.log_in(program, FACTORY)
        desk.shot("fingerprints-after-reset", page)
        desk.click(page, *CLOSE)
        ended_cleanly(check, program, "after the reset")

        s = desk.cli_status()
        # The module is back in its factory state (the next start pairs it again), the disk keeps
        # the factory password.
        check(s["password_record"] and s["fingerprints"] == 0 and s["module_initialised"] is False,
              "after the reset: %r" % s)
        r = desk.cli("unlock", "--password-stdin", "--json", stdin=FACTORY + "\n")
        check(r.returncode == 0, "the factory password opens the secure unit: %s" % r.stdout)
        r = desk.cli("unlock", "--password-stdin", "--json", stdin=OLD_PASSWORD + "\n")
        check(r.returncode == 4, "the old password is refused (%d)" % r.returncode)


if __name__ == "__main__":
    zarnet_gui.main(test, "gtk_reset_test")
