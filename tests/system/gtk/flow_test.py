#!/usr/bin/env python3
"""The GTK program's way through a set-up disk as a person goes it: the login window (its language
menu, the length rule, a wrong password, the factory password), the fingerprint page (clicks on
and beside the tiles, enrollment with scripted touches, naming, rename in place with Return and
Escape, refused names, the enrollment button pressed twice, delete), the change-password window,
and a restart that logs in with the new password. Each step is checked on the disk."""
import time

import zarnet_gui
from zarnet_gui import FACTORY, Desk, ended_cleanly

# Window coordinates. Login window: the password entry has the focus and Return confirms.
LOGIN_EMPTY_SPOT = (150, 300)
# Fingerprint page: tiles at x = 10 + 140 * column, y = 120 / 290; name fields under them.
ADD, DELETE, CHANGE_PASSWORD, CLOSE = (762, 171), (762, 251), (763, 329), (763, 420)


def name_field(slot):
    return (80 + 140 * (slot % 4), 247 if slot < 4 else 417)


def tile(slot):
    return (80 + 140 * (slot % 4), 200 if slot < 4 else 370)


# Enrollment window: its one button and the name field.
ENROLL_BUTTON, ENROLL_NAME = (762, 411), (480, 435)
ENROLL_BUTTON_CORNER = (697, 386)  # over nothing on the fingerprint page (its "Close" is below)
# Change-password window: old, new, confirmation.
PASSWORD_FIELDS = [(490, 234), (490, 279), (490, 324)]
NEW_PASSWORD = "Newpass7"


def slot_names(desk):
    """{slot number (1-8): name} of the module's fingerprints, as the emulator reports them."""
    return {s["slot"]: s["name"] for s in desk.emu_status()["module"]["slots"]}


def module_commands(desk, name):
    """How many requests named `name` the module has received (its trace lines)."""
    return sum(1 for line in desk.trace() if "module | request %s " % name in line)


def rename(desk, page, slot, text, confirm="Return"):
    desk.double_click(page, *name_field(slot))
    desk.key(page, "ctrl+a")
    desk.type(page, text)
    desk.key(page, confirm)


def test(check, emu, zarnet, cli):
    with Desk(emu, zarnet, cli, "flow", check) as desk:
        desk.set_up_disk()
        desk.accept_agreement_beforehand()
        program = desk.start()
        window = desk.wait_window("login", 60, program)
        desk.shot("login", window)
        check(not desk.windows("main"), "the agreement window is skipped once accepted")

        # The language menu works on the login window (German, then back).
        desk.choose_language(window, LOGIN_EMPTY_SPOT, 2)
        window = desk.wait_window("login", 10, program)
        desk.shot("login-german", window)
        check(desk.language_setting().endswith(":2"), "the login's menu chose German: %r" % desk.language_setting())
        desk.choose_language(window, LOGIN_EMPTY_SPOT, desk.language)

        # The length rule comes before any device traffic: 5 characters, and 16 characters of
        # which one takes two bytes (17 bytes).
        before = len(desk.trace())
        desk.log_in(program, "12345", expect=45, shot="message-45")
        desk.log_in(program, "abcdefghijklmno\u00e9", expect=45)
        traffic = desk.trace()[before:]
        check(not any("transparent" in line or "hidden" in line for line in traffic),
              "text 45 without device traffic: %r" % traffic[:5])

        # A wrong password: text 22; the module counted it.
        desk.log_in(program, "wrong-pass", expect=22, shot="message-22")
        check(desk.emu_status()["module"]["wrong_pins"] == 1, "the module counted one wrong PIN")

        # The factory password: the secure unit opens behind the "Enum Dev" window, then the page.
        page = desk.log_in(program, FACTORY)
        desk.shot("fingerprints-empty", page)
        s = desk.emu_status()
        check(s["lock_state"] == "unlocked" and s["module"]["wrong_pins"] == 0,
              "logged in: the secure unit is open, the count cleared: %s %s" % (s["lock_state"], s["module"]))
        check(not desk.windows("login") and not desk.windows("enumdev"), "only the fingerprint page shows")

        # Clicks beside the tiles select nothing (Delete: text 126); (200, 400) selects slot 5,
        # which is free (text 125, declined).
        for spot in ((5, 200), (200, 312)):
            desk.click(page, *spot)
            desk.click(page, *DELETE)
            desk.answer(126, ok=False, shot="message-126", program=program)
        desk.click(page, 200, 400)
        desk.click(page, *DELETE)
        desk.answer(125, ok=False, shot="message-125", program=program)
        check(slot_names(desk) == {}, "nothing deleted")

        # Enrollment with scripted touches: a rejected sample among good ones.
        for touch in ("enroll-ok", "enroll-fail", "enroll-ok", "enroll-ok", "enroll-ok", "enroll-ok"):
            desk.ctl("finger", touch)
        desk.click(page, *ADD)
        enroll = desk.wait_window("enroll", 15, program)
        check(not desk.windows("fingerprints"), "the enrollment window stands in for the page")
        time.sleep(2)
        desk.shot("enroll-progress", enroll)
        deadline = time.time() + 30
        while time.time() < deadline and not slot_names(desk):
            time.sleep(0.5)
        check(slot_names(desk) == {1: ""}, "the module stored the fingerprint in slot 1: %r" % slot_names(desk))
        time.sleep(1)
        desk.shot("enroll-complete", enroll)
        desk.click(enroll, *ENROLL_NAME)
        desk.key(enroll, "ctrl+a")
        desk.type(enroll, "Thumb-1")
        desk.click(enroll, *ENROLL_BUTTON)
        page = desk.wait_window("fingerprints", 20, program)
        check(slot_names(desk) == {1: "Thumb-1"}, "the new fingerprint is named: %r" % slot_names(desk))
        desk.shot("fingerprints-one", page)

        # Rename in place: Return confirms (text 93).
        rename(desk, page, 0, "Index_2")
        desk.answer(93, shot="message-93", program=program)
        check(slot_names(desk) == {1: "Index_2"}, "renamed in place: %r" % slot_names(desk))

        # Escape during a rename sends nothing and keeps the name.
        renames = module_commands(desk, "rename")
        rename(desk, page, 0, "Other", confirm="Escape")
        time.sleep(0.5)
        check(module_commands(desk, "rename") == renames, "Escape sent no rename")
        check(slot_names(desk) == {1: "Index_2"}, "Escape kept the name: %r" % slot_names(desk))
        desk.shot("fingerprints-renamed", page)

        # Refused names: a full stop, three blanks (text 54); nothing reaches the module.
        for refused in ("a.b", "   "):
            rename(desk, page, 0, refused)
            desk.answer(54, shot="message-54", program=program)
        check(module_commands(desk, "rename") == renames, "refused names were not sent")
        check(slot_names(desk) == {1: "Index_2"}, "refused names changed nothing: %r" % slot_names(desk))

        # The enrollment button pressed twice before completion sends one cancel, and the module
        # stores nothing. The module's answers are held back meanwhile, so that the window stays
        # while the cancel is under way; the presses hit a corner of the button under which the
        # page has nothing, should the window be gone before the second.
        cancels = module_commands(desk, "cancel")
        desk.click(page, *ADD)
        enroll = desk.wait_window("enroll", 15, program)
        time.sleep(0.8)
        desk.ctl("fault", "module", "--slow-ms", "1500")
        desk.click(enroll, *ENROLL_BUTTON_CORNER, repeat=2)
        if desk.windows("enroll"):
            desk.shot("enroll-cancelling", enroll)
        page = desk.wait_window("fingerprints", 30, program)
        desk.ctl("fault", "module", "--slow-ms", "0")
        time.sleep(1)
        check(module_commands(desk, "cancel") == cancels + 1,
              "one cancel for two presses (%d)" % (module_commands(desk, "cancel") - cancels))
        check(slot_names(desk) == {1: "Index_2"}, "the cancelled enrollment stored nothing: %r" % slot_names(desk))

        # Delete: the tile, then Delete, text 123 (OK), text 39.
        desk.click(page, *tile(0))
        desk.click(page, *DELETE)
        desk.answer(123, shot="message-123", program=program)
        desk.answer(39, shot="message-39", program=program)
        check(slot_names(desk) == {}, "deleted: %r" % slot_names(desk))

        # Change password: old, new, confirmation; back on the page with text 98.
        desk.click(page, *CHANGE_PASSWORD)
        setpwd = desk.wait_window("setpwd", 15, program)
        desk.shot("setpwd", setpwd)
        for field, text in zip(PASSWORD_FIELDS, (FACTORY, NEW_PASSWORD, NEW_PASSWORD)):
            desk.click(setpwd, *field)
            desk.type(setpwd, text)
        desk.key(setpwd, "Return")
        desk.answer(98, shot="message-98", timeout=30, program=program)
        page = desk.wait_window("fingerprints", 15, program)

        desk.click(page, *CLOSE)
        ended_cleanly(check, program, "Close on the fingerprint page")
        s = desk.cli_status()
        check(s["paired"] and s["password_record"] and s["fingerprints"] == 0, "after the walk: %r" % s)

        r = desk.cli("lock", "--json")
        check(r.returncode == 0, "zarnetctl closes the secure unit the walk left open: %s" % r.stdout)

        # Restart: the login window at once; the old password is refused, the new one opens.
        program = desk.start()
        desk.log_in(program, FACTORY, expect=22)
        check(not desk.windows("main"), "the agreement stays skipped")
        page = desk.log_in(program, NEW_PASSWORD)
        check(desk.emu_status()["lock_state"] == "unlocked", "the new password opened the secure unit")
        desk.click(page, *CLOSE)
        ended_cleanly(check, program, "second run")
        unlocked = desk.cli("unlock", "--password-stdin", "--json", stdin=NEW_PASSWORD + "\n")
        check(unlocked.returncode == 0, "zarnetctl unlocks with the new password: %s" % unlocked.stdout)


if __name__ == "__main__":
    zarnet_gui.main(test, "gtk_flow_test")
