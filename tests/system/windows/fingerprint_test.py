#!/usr/bin/env python3
"""The Windows program's fingerprint page on a set-up disk with three recorded fingerprints:
delete slot 3 (and Delete on a free tile: text 125), add one with the enrollment page (its
progress, naming), rename in place by double click (Enter renames; focus loss without Enter keeps
the name and sends nothing), and eight slots full (Add shows text 41, no enrollment page). Each
step is checked on the emulated module."""
import time

import win_gui
from win_gui import EM_SETSEL, FACTORY, IDOK, VK_RETURN, Desk

ADD, DELETE, CLOSE = 1082, 1080, 1081
LABELS = list(range(1086, 1094))  # the name labels of slots 1-8
TILE_W, TILE_H = 140, 150  # the tile pictures' size


def tile_centre(slot):
    """The page coordinates of the middle of slot `slot`'s tile (1-8)."""
    column, row = (slot - 1) % 4, (slot - 1) // 4
    return 25 + column * TILE_W + TILE_W // 2, 120 + row * (TILE_H + 5) + TILE_H // 2


def open_page(desk):
    """Starts the program and logs in with the factory password: the fingerprint page."""
    desk.start()
    login = desk.driver.wait("LOGIN", 90)
    desk.driver.set_text(login, 1002, FACTORY)
    desk.driver.click(login, 1073)
    return desk.driver.wait("FPMGTTEST", 60)


def select(desk, page, slot):
    x, y = tile_centre(slot)
    desk.driver.mouse(page, "-", "down", x, y)
    desk.driver.mouse(page, "-", "up", x, y)
    time.sleep(0.3)


def edit_in_place(desk, page, slot, text):
    """Double-clicks the slot's name label and types `text` over its name in the edit that
    opens over it; returns that edit's handle."""
    d, label = desk.driver, LABELS[slot - 1]
    d.double_click(page, label, 10, 10)
    edits = [c for c in d.children(page) if c["class"].lower() == "edit" and c["visible"]]
    if len(edits) != 1:
        raise win_gui.Failure("one edit over the label after the double click: %r" % edits)
    edit = edits[0]["hwnd"]
    check_text = d.text(edit)
    d.send(edit, "-", EM_SETSEL, 0, -1)
    d.chars(edit, "-", text)
    return edit, check_text


def test(check, argv):
    with Desk(argv, "fingerprints", check) as desk:
        d = desk.driver
        desk.set_up_disk()
        desk.enroll_beforehand(["One", "Two", "Three"])
        desk.accept_agreement_beforehand()
        page = open_page(desk)
        desk.shot("fingerprints", page)
        names = [d.text(page, label) for label in LABELS[:3]]
        check(names == ["One", "Two", "Three"], "the page shows the three names: %r" % names)
        check(not any(d.state(page, label)["visible"] for label in LABELS[3:]), "free slots show no name")

        # Delete slot 3: the tile, Delete, the question (OK), the success message.
        select(desk, page, 3)
        d.click(page, DELETE)
        desk.answer(123, IDOK, shot="message-123")
        desk.answer(39, shot="message-39")
        check(desk.slot_names() == {1: "One", 2: "Two"}, "slot 3 is deleted: %r" % desk.slot_names())
        check(not d.state(page, LABELS[2])["visible"], "its name is hidden")

        # A free tile clears the selection: Delete says there is nothing to delete.
        select(desk, page, 3)
        d.click(page, DELETE)
        desk.answer(125, shot="message-125")

        # Add: the enrollment page shows the progress; the new fingerprint takes slot 3 and a name.
        for touch in ("enroll-ok", "enroll-fail", "enroll-ok", "enroll-ok", "enroll-ok", "enroll-ok", "enroll-ok"):
            desk.ctl("finger", touch)
        desk.ctl("fault", "module", "--slow-ms", "300")
        d.click(page, ADD)
        enroll = d.wait("ENROLL", 30)
        check(d.find("FPMGTTEST") is None, "the enrollment page stands in for the fingerprint page")
        check(not d.state(enroll, 1088)["enabled"], "the name is disabled while recording")
        seen, deadline = [], time.time() + 60
        while time.time() < deadline:
            shown = d.text(enroll, 1018)
            if shown and (not seen or seen[-1] != shown):
                seen.append(shown)
                if len(seen) == 2:
                    desk.shot("enroll-progress", enroll)
            if shown == "100%":
                break
            time.sleep(0.2)
        desk.ctl("fault", "module", "--slow-ms", "0")
        check(seen and seen[-1] == "100%", "the enrollment reaches 100%%: %r" % seen)
        check(any(s not in ("0%", "100%") for s in seen), "progress shows between 0 and 100: %r" % seen)
        check(d.state(enroll, 1088)["enabled"], "the name is enabled once recorded")
        desk.shot("enroll-complete", enroll)
        d.set_text(enroll, 1088, "Thumb-1")
        d.click(enroll, 1091)
        page = d.wait("FPMGTTEST", 30)
        check(desk.slot_names() == {1: "One", 2: "Two", 3: "Thumb-1"}, "recorded and named: %r" % desk.slot_names())
        check(d.text(page, LABELS[2]) == "Thumb-1", "the page shows the new name without a new list read")

        # Rename in place: Enter renames (text 93).
        edit, shown = edit_in_place(desk, page, 1, "Index_2")
        check(shown == "One", "the edit opens with the old name: %r" % shown)
        d.key(edit, "-", VK_RETURN)
        desk.answer(93, shot="message-93")
        check(desk.slot_names()[1] == "Index_2", "renamed by Enter: %r" % desk.slot_names())

        # Focus loss without Enter: the old name stays, nothing is sent.
        renames = desk.module_requests("rename")
        edit_in_place(desk, page, 2, "Other")
        d.focus(page, ADD)
        time.sleep(0.5)
        check(not d.boxes(), "no message after focus loss: %r" % [b["text"] for b in d.boxes()])
        check(desk.module_requests("rename") == renames, "focus loss sent no rename")
        check(desk.slot_names()[2] == "Two" and d.text(page, LABELS[1]) == "Two",
              "focus loss keeps the name: %r %r" % (desk.slot_names(), d.text(page, LABELS[1])))
        desk.shot("fingerprints-renamed", page)
        d.click(page, CLOSE)
        check(desk.wait_ended(60), "Close ends the program")

        # Eight slots full: Add shows text 41 and no enrollment page.
        desk.enroll_beforehand(["Four", "Five", "Six", "Seven", "Eight"])
        check(len(desk.slot_names()) == 8, "eight fingerprints recorded: %r" % desk.slot_names())
        page = open_page(desk)
        d.click(page, ADD)
        desk.answer(41, shot="message-41")
        check(d.find("ENROLL") is None and d.find("FPMGTTEST") == page, "no enrollment page with eight slots full")
        d.click(page, CLOSE)
        check(desk.wait_ended(60), "Close ends the program")


if __name__ == "__main__":
    win_gui.main(test, "win_fingerprint_test")
