#!/usr/bin/env python3
"""zarnetctl against a running emulator daemon, as a user runs it: info, units, drives and watch;
the exit codes; the payload cipher of old firmware; device texts that are not UTF-8; an emulator
that cannot be reached; confirmations answered on a terminal."""
import json
import os
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import emu_daemon  # noqa: E402

EMU, CLI = sys.argv[1], sys.argv[2]
PIN = "318274"  # the deployment's factory password, the module's PIN after a format
check = emu_daemon.Checks()


def run(*args, env, stdin=subprocess.DEVNULL, timeout=60):
    return subprocess.run([CLI, *args], env=env, capture_output=True, text=True, timeout=timeout,
                          input=stdin if isinstance(stdin, str) else None,
                          stdin=None if isinstance(stdin, str) else stdin)


def on_terminal(args, env, answers, timeout=60):
    return emu_daemon.on_terminal([CLI, *args], env, answers, timeout)


def ctl(address, *args):
    return subprocess.run([EMU, "ctl", "--connect", address, *args], capture_output=True, text=True, timeout=30)


def plant_bytes(state):
    """A vendor text and a fingerprint name that are not UTF-8, written into the stopped disk's state."""
    folder = os.path.join(state, "disk-1")
    with open(os.path.join(folder, "bridge.json")) as f:
        bridge = json.load(f)
    bridge["base"]["vendor_text"] = b"ZAR\xffN\xc3".hex().upper()
    with open(os.path.join(folder, "bridge.json"), "w") as f:
        json.dump(bridge, f)
    with open(os.path.join(folder, "module.bin"), "rb") as f:
        module = bytearray(f.read())
    # Slot records of 30 bytes (occupied, name length, 28 name bytes) end 9 bytes before the end
    # (three LED bytes, the firmware version, the CRC-32 of everything before it).
    first = len(module) - 9 - 8 * 30
    name = b"Th\xe9 \x80umb"
    module[first:first + 30] = bytes([1, len(name)]) + name + bytes(28 - len(name))
    module[-4:] = zlib.crc32(bytes(module[:-4])).to_bytes(4, "big")
    with open(os.path.join(folder, "module.bin"), "wb") as f:
        f.write(module)


with tempfile.TemporaryDirectory() as state, tempfile.TemporaryDirectory() as files:
    daemon, address = emu_daemon.start(EMU, state)
    env = dict(os.environ, ZARNET_EMULATOR=address)
    try:
        info = run("info", "--json", env=env)
        check(info.returncode == 0, "info succeeds: " + info.stderr)
        if info.returncode == 0:
            data = json.loads(info.stdout)
            check(data["device"] == "D", "info picks the CD-ROM unit D")
            check(data["firmware_version"]["text"] == "V06.12", "the firmware version as text")
            check(data["firmware_version"]["record"].startswith("02"), "--json keeps the raw record")
            check(len(data["psn"]) == 20, "the PSN has 20 characters")
            check(data["lun"] == 0, "the CD-ROM unit is LUN 0")
        plain = run("info", env=env)
        check("Firmware version:       V06.12\n" in plain.stdout and "record" not in plain.stdout.lower(),
              "info shows the version as text and no raw record: " + plain.stdout)
        check("Firmware record:" in run("info", "--verbose", env=env).stdout, "--verbose shows the record")

        units = run("units", "--json", env=env)
        check(units.returncode == 0, "units succeeds: " + units.stderr)
        if units.returncode == 0:
            table = json.loads(units.stdout)["units"]
            check([u["kind"] for u in table] == ["cdrom", "public", "secure"], "three units in LUN order")
            check(table[1]["start_sector"] == table[0]["sectors"], "units are laid end to end")
            check(table[2]["locked"] is True, "the secure unit starts locked")
            check(table[1]["letter"] == "E" and table[2]["letter"] is None, "only the public unit has a letter")

        drives = run("drives", "--json", env=env)
        listed = {d["letter"]: d for d in json.loads(drives.stdout)["drives"]} if drives.returncode == 0 else {}
        check(listed.get("D", {}).get("secure_disk") is True, "drives marks D as a secure disk")
        check(listed.get("E", {}).get("secure_disk") is True, "drives marks the public unit E as the disk's too")
        check(listed.get("E", {}).get("kind") == "removable", "drives shows E as removable")
        check(listed.get("E", {}).get("node") == "emu:disk1/lun1", "drives shows the unit's node")
        check(listed.get("C", {}).get("secure_disk") is False, "the system disk is not the secure disk")

        # The exit codes, one case a row: (arguments, PIN on standard input, code, words of the message).
        image_folder = os.path.join(files, "folder.iso")
        os.mkdir(image_folder)
        empty = os.path.join(files, "empty.iso")
        open(empty, "wb").close()
        for args, pin, code, words in [
            (["frobnicate"], None, 2, "unknown command 'frobnicate'"),
            ([], None, 2, "no command given"),
            (["info", "--bogus"], None, 2, "--bogus"),
            (["fp", "--password-stdin", "delete", "9"], PIN + "\n", 2, "a slot is a number from 1 to 8"),
            # Names both programs take: not blanks only, at most the GTK program's 16 characters.
            (["fp", "--password-stdin", "rename", "1", "   "], PIN + "\n", 2, "not only spaces"),
            (["fp", "--password-stdin", "rename", "1", "A" * 17], PIN + "\n", 2, "longer than 16 characters"),
            (["units", "--device", "12"], None, 2, "--device takes a drive letter"),
            (["format", "E", "--label", "DATA"], None, 2, "add --yes"),
            (["image", "write", image_folder], None, 2, "is a folder"),
            (["image", "write", empty], None, 2, "is empty"),
            (["info", "--device", "Q"], None, 3, "there is no drive Q:"),
            (["info", "--device", "C"], None, 3, "is not a unit of the secure disk"),
            (["format", "Z", "--yes"], None, 3, "there is no drive Z:"),
            (["format", "E", "--lun", "2", "--yes"], None, 1, "locked"),
            (["fp", "--password-stdin", "list"], "not-the-pin\n", 4, "wrong administrator password (1 wrong entry so far)"),
        ]:
            r = run(*args, env=env, stdin=pin if pin is not None else subprocess.DEVNULL)
            check(r.returncode == code and words in r.stderr,
                  "%s exits %d with %r: got %d %r" % (args, code, words, r.returncode, r.stderr))
        version = run("--version", env=env)
        check(version.returncode == 0 and version.stdout.startswith("zarnetctl "), "--version: " + version.stdout)
        usage = run("--help", env=env)
        check(usage.returncode == 0 and "130  interrupted" in usage.stdout, "--help lists the exit codes")

        # Confirmations on a terminal: anything but YES declines (5) and erases nothing.
        public = next(u for u in json.loads(ctl(address, "status").stdout)["disks"][0]["luns"] if u["kind"] == "public")
        with open(public["backing_file"], "rb") as f:
            before = f.read(1 << 20)
        code, shown = on_terminal(["format", "E", "--label", "DATA"], env, [("Type YES", "yes")])
        check(code == 5 and "public unit, 256.0 MiB" in shown and "serial ZD" in shown,
              "format shows the unit and declines on 'yes': %d %s" % (code, shown))
        with open(public["backing_file"], "rb") as f:
            check(f.read(1 << 20) == before, "a declined format writes nothing")
        code, shown = on_terminal(["image", "write", os.path.join(files, "..", os.path.basename(files), "x.iso")],
                                  env, [])
        check(code == 2, "a missing image is refused before any question")
        ctl(address, "finger", "enroll-ok")
        enrolled = run("fp", "--password-stdin", "enroll", "--name", "Index", env=env, stdin=PIN + "\n")
        check(enrolled.returncode == 0, "enrol: " + enrolled.stderr)
        code, shown = on_terminal(["fp", "delete", "1"], env, [("Administrator password:", PIN), ("Type YES", "no")])
        check(code == 5 and '"Index"' in shown and PIN not in shown,
              "fp delete asks, shows the name, hides the PIN and declines: %d %s" % (code, shown))
        code, shown = on_terminal(["fp", "delete", "1"], env, [("Administrator password:", PIN), ("Type YES", "YES")])
        check(code == 0 and "Slot 1 deleted." in shown, "YES deletes: %d %s" % (code, shown))
        # A completion answer whose CRC fails: the stored fingerprint is found and named, at once.
        ctl(address, "fault", "module", "--bad-crc", "completion")
        ctl(address, "finger", "enroll-ok")
        began = time.time()
        lost = run("fp", "--password-stdin", "enroll", "--name", "Kept", "--timeout", "30", env=env, stdin=PIN + "\n")
        check(lost.returncode == 0 and 'Enrolled into slot 1 as "Kept".' in lost.stdout and time.time() - began < 20,
              "an enrolment whose completion CRC failed reports the stored slot: %d %s" % (lost.returncode, lost.stderr))
        faults = json.loads(ctl(address, "status").stdout)["disks"][0]["module_faults"]
        check(faults["bad_crc"] == "off", "the fault hit the completion: %s" % faults)

        # Old firmware: the payload cipher follows the firmware version.
        ctl(address, "set", "firmware_version", "0x0608")
        old = run("info", "--json", env=env)
        check(old.returncode == 0, "info on firmware 0x0608 succeeds: " + old.stderr)
        if old.returncode == 0:
            check(json.loads(old.stdout)["firmware_version"]["text"] == "V06.08", "and shows V06.08")
        check(run("units", env=env).returncode == 0, "units on firmware 0x0608")
        listing = run("fp", "--password-stdin", "list", env=env, stdin=PIN + "\n")
        check(listing.returncode == 0, "fp list on firmware 0x0608: " + listing.stderr)
        ctl(address, "set", "firmware_version", "0x0612")

        # watch: a lost daemon is noticed, and the watch goes on when it is back.
        watch = subprocess.Popen([CLI, "watch", "--json"], env=env, stdout=subprocess.PIPE, text=True)
        time.sleep(1.5)
        emu_daemon.stop(daemon)
        time.sleep(1.5)
        daemon, _ = emu_daemon.start(EMU, state)
        time.sleep(2.5)
        ctl(address, "unplug")
        time.sleep(1.5)
        watch.terminate()
        out, _ = watch.communicate(timeout=30)
        events = [json.loads(line) for line in out.splitlines() if line.strip()]
        kinds = [e["event"] for e in events]
        check(kinds[:2] == ["connection-lost", "connection-back"], "the watch reports loss and return: %s" % kinds)
        removals = [e for e in events if e["event"] == "removal"]
        check(len(removals) == 2, "unplugging after the restart removes both units: %s" % events)
        check(all(e.get("device_id") for e in removals), "each removal names its disk")
        check(watch.returncode == 0, "SIGTERM ends the watch")
        ctl(address, "plug")

        # Device bytes that are not UTF-8 are escaped, never a crash.
        emu_daemon.stop(daemon)
        plant_bytes(state)
        daemon, _ = emu_daemon.start(EMU, state)
        odd = run("info", "--json", env=env)
        check(odd.returncode == 0, "info --json with a vendor text that is not UTF-8: %d %s" % (odd.returncode, odd.stderr))
        if odd.returncode == 0:
            check("ZAR\\u00ffN\\u00c3" in odd.stdout, "each stray byte is \\u00XX: " + odd.stdout)
            check(json.loads(odd.stdout)["base_information"]["vendor"] == "ZAR\xffN\xc3", "and parses back")
        fps = run("fp", "--password-stdin", "list", "--json", env=env, stdin=PIN + "\n")
        check(fps.returncode == 0, "fp list --json with a name that is not UTF-8: %d %s" % (fps.returncode, fps.stderr))
        if fps.returncode == 0:
            check(json.loads(fps.stdout)["slots"][0]["name"] == "Th\xe9 \x80umb", "the name's bytes: " + fps.stdout)
        check(run("fp", "--password-stdin", "list", env=env, stdin=PIN + "\n").returncode == 0, "and as text")

        # Ten wrong PINs lock the module: named as locked (6), not as one more wrong PIN.
        for _ in range(10):
            run("fp", "--password-stdin", "list", env=env, stdin="0000\n")
        locked = run("fp", "--password-stdin", "list", env=env, stdin=PIN + "\n")
        check(locked.returncode == 6 and "locked" in locked.stderr, "a locked PIN: %d %s" % (locked.returncode, locked.stderr))
    finally:
        emu_daemon.stop(daemon)

    # No daemon: the emulator cannot be reached (8), and no phantom drive is listed.
    for args in (["info"], ["drives", "--json"], ["units"]):
        gone = run(*args, env=env)
        check(gone.returncode == 8 and "cannot be reached" in gone.stderr and address in gone.stderr,
              "%s without the daemon: %d %s" % (args, gone.returncode, gone.stderr))
        listed = gone.stdout if "--json" not in args else "".join(
            line for line in gone.stdout.splitlines(True) if json.loads(line).get("drives"))
        check(listed == "", "nothing is listed without the daemon: " + gone.stdout)
    for value in ("bogus", "tcp:10.0.0.1:5", "inproc"):
        bad = run("drives", env=dict(env, ZARNET_EMULATOR=value))
        check(bad.returncode == 2 and "ZARNET_EMULATOR" in bad.stderr, "ZARNET_EMULATOR=%s: %d %s" % (value, bad.returncode, bad.stderr))

check.finish("cli system test")
