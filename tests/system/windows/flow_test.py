#!/usr/bin/env python3
"""The Windows program on a factory-new disk as a person goes through it: the set-up question
(OK: disk and module initialised with the factory password), the agreement page ("Next" with the
box unchecked: text 130 and nothing written; a click on the caption toggles the box and leaves
"Next" as it was; French after English shows French only; the flag stored on "Next"), the password
page that follows a fresh set-up (the factory password replaced), the login with the new password,
the fingerprint page's "Change Password", and a restart that skips the agreement and refuses the
old password. Each step is checked on the disk."""
import os

import win_gui
from win_gui import FACTORY, IDOK, TEXT, Desk

NEW_PASSWORD = "Newpass7"
SECOND_PASSWORD = "Second88"
# Agreement page: list 1072, Next 1073, check box 1074, its caption 1095, language combo 1097.
LIST, NEXT, BOX, CAPTION, LANGUAGE = 1072, 1073, 1074, 1095, 1097


def agreement_rows(desk, language):
    """The rows of an agreement file as the program reads them (ANSI code page, one a line)."""
    with open(os.path.join(desk.agreements, language + ".txt"), "rb") as f:
        rows = f.read().decode("cp1252").split("\n")
    if rows and rows[-1] == "":
        rows.pop()
    return [row.rstrip("\r") for row in rows]


def shown_rows(desk, page):
    rows, _ = desk.driver.items(page, LIST)
    return [row.rstrip("\r") for row in rows]


def set_password(desk, page, old, new, confirm=None):
    """Fills the password page and presses "Next"."""
    d = desk.driver
    for control, text in ((1021, old), (1022, new), (1023, new if confirm is None else confirm)):
        d.set_text(page, control, text)
    d.click(page, 1073)


def log_in(desk, password, timeout=60):
    """Types the password on the login page and presses "Next"; returns the login page."""
    page = desk.driver.wait("LOGIN", timeout)
    desk.driver.set_text(page, 1002, password)
    desk.driver.click(page, 1073)
    return page


def test(check, argv):
    with Desk(argv, "flow", check) as desk:
        d = desk.driver
        desk.start()
        desk.answer(119, IDOK, shot="message-119", timeout=90)
        page = d.wait("LICENSE", 90)
        desk.shot("agreement", page)

        # "Next" with the box unchecked: text 130, the page stays, nothing is written.
        check(d.state(page, BOX)["checked"] == 0, "the agreement box starts unchecked")
        d.click(page, NEXT)
        desk.answer(130, shot="message-130")
        check(d.find("LICENSE") == page, "the agreement page stays after text 130")
        settings = desk.settings()
        check(settings is None or "ReadFlag" not in settings, "nothing written after text 130: %r" % settings)

        # A click on the caption toggles the box; "Next" keeps its state.
        next_enabled = d.state(page, NEXT)["enabled"]
        for expected in (1, 0):
            d.mouse(page, CAPTION, "down", 5, 5)
            d.mouse(page, CAPTION, "up", 5, 5)
            d.text(page, CAPTION)  # the posted clicks are handled once this answers
            check(d.state(page, BOX)["checked"] == expected, "the caption click sets the box to %d" % expected)
            check(d.state(page, NEXT)["enabled"] == next_enabled, "the caption click leaves Next as it was")

        # English first, then French: French only.
        english = shown_rows(desk, page)
        check(english == agreement_rows(desk, "English"), "the English agreement shows: %d rows" % len(english))
        languages, selected = d.items(page, LANGUAGE)
        check(languages == ["English", "French", "German", "Italian", "Spanish"] and selected == 0,
              "the language list, English chosen: %r %d" % (languages, selected))
        d.select(page, LANGUAGE, 1)
        french = shown_rows(desk, page)
        check(french == agreement_rows(desk, "French"), "French after English shows the French text only (%d rows, "
              "first %r)" % (len(french), french[:1]))
        desk.shot("agreement-french", page)

        # The box's own click, then "Next": the flag is stored, the password page follows.
        d.click(page, BOX)
        check(d.state(page, BOX)["checked"] == 1 and d.state(page, NEXT)["enabled"], "the box checked, Next enabled")
        d.click(page, NEXT)
        setpwd = d.wait("SETPWD", 30)
        desk.shot("setpwd", setpwd)
        check("ReadFlag=<1>" in (desk.settings() or ""), "the agreement flag is stored: %r" % desk.settings())
        check(d.find("LICENSE") is None, "the agreement page is hidden")
        s = desk.emu_status()
        check(s["module"]["connected"] and s["lock_state"] == "locked", "set up, the module with the host: %r" % s)

        # The password page: a too short password (83), then the factory password replaced.
        set_password(desk, setpwd, FACTORY, "12345")
        desk.answer(83, shot="message-83")
        set_password(desk, setpwd, FACTORY, NEW_PASSWORD, NEW_PASSWORD + "x")
        desk.answer(84)
        set_password(desk, setpwd, FACTORY, NEW_PASSWORD)
        desk.answer(98, shot="message-98")

        # The login page follows: the factory password is refused now, the new one opens the disk.
        log_in(desk, FACTORY)
        desk.answer(131, shot="message-131")
        page = log_in(desk, NEW_PASSWORD)
        fp = d.wait("FPMGTTEST", 60)
        desk.shot("fingerprints-empty", fp)
        s = desk.emu_status()
        check(s["lock_state"] == "unlocked" and s["module"]["wrong_pins"] == 0,
              "logged in: the secure unit open, the count cleared: %s %r" % (s["lock_state"], s["module"]["wrong_pins"]))

        # "Change Password" on the fingerprint page, and back.
        d.click(fp, 1096)
        setpwd = d.wait("SETPWD", 30)
        check(d.text(setpwd, 1076) == TEXT[139], "after a change the page explains with text 139: %r" %
              d.text(setpwd, 1076))
        set_password(desk, setpwd, "Wrong123", SECOND_PASSWORD)
        desk.answer(99)
        set_password(desk, setpwd, NEW_PASSWORD, SECOND_PASSWORD)
        desk.answer(98)
        fp = d.wait("FPMGTTEST", 30)
        d.click(fp, 1081)
        check(desk.wait_ended(60), "Close on the fingerprint page ends the program")
        s = desk.cli_status()
        check(s["paired"] and s["password_record"], "paired with a password record: %r" % s)
        r = desk.cli("lock", "--json")
        check(r.returncode == 0, "zarnetctl closes the secure unit the walk left open: %s" % r.stdout)
        r = desk.cli("unlock", "--password-stdin", "--json", stdin=SECOND_PASSWORD + "\n")
        check(r.returncode == 0, "the changed password opens the disk for zarnetctl too: %s" % r.stdout)
        desk.cli("lock", "--json")

        # A restart: no question, no agreement; the old password is refused, the new one opens.
        desk.start()
        log_in(desk, NEW_PASSWORD, timeout=90)
        check(d.find("LICENSE") is None, "the agreement is skipped once accepted")
        desk.answer(131)
        log_in(desk, SECOND_PASSWORD)
        fp = d.wait("FPMGTTEST", 60)
        d.close(fp)
        check(desk.wait_ended(60), "closing the fingerprint page ends the program")


if __name__ == "__main__":
    win_gui.main(test, "win_flow_test")
