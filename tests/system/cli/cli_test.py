#!/usr/bin/env python3
"""zarnetctl against a running emulator daemon: info, units, drives and watch, as a user runs them."""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import emu_daemon  # noqa: E402

EMU, CLI = sys.argv[1], sys.argv[2]
check = emu_daemon.Checks()


def run(*args, env, timeout=60):
    return subprocess.run([CLI, *args], env=env, capture_output=True, text=True, timeout=timeout)


with tempfile.TemporaryDirectory() as state:
    with emu_daemon.running(EMU, state) as (env, address):
        info = run("info", "--json", env=env)
        check(info.returncode == 0, "info succeeds: " + info.stderr)
        if info.returncode == 0:
            data = json.loads(info.stdout)
            check(data["device"] == "D", "info picks the CD-ROM unit D")
            check(data["firmware_version"]["hex"].startswith("02"), "the version record starts with 2")
            check(len(data["psn"]) == 20, "the PSN has 20 characters")
            check(data["lun"] == 0, "the CD-ROM unit is LUN 0")

        units = run("units", "--json", env=env)
        check(units.returncode == 0, "units succeeds: " + units.stderr)
        if units.returncode == 0:
            table = json.loads(units.stdout)["units"]
            check([u["kind"] for u in table] == ["cdrom", "public", "secure"], "three units in LUN order")
            check(table[1]["start_sector"] == table[0]["sectors"], "units are laid end to end")
            check(table[2]["locked"] is True, "the secure unit starts locked")
            check(table[1]["letter"] == "E" and table[2]["letter"] is None, "only the public unit has a letter")

        drives = run("drives", "--json", env=env)
        listed = {d["letter"]: d for d in json.loads(drives.stdout)} if drives.returncode == 0 else {}
        check(listed.get("D", {}).get("secure_disk") is True, "drives marks D as a secure disk")
        check(listed.get("E", {}).get("kind") == "removable", "drives shows E as removable")

        missing = run("info", "--device", "Q", env=env)
        check(missing.returncode != 0 and "error" in missing.stderr, "a missing drive fails with the error text")

        watch = subprocess.Popen([CLI, "watch", "--json"], env=env, stdout=subprocess.PIPE, text=True)
        time.sleep(1.5)
        subprocess.run([EMU, "ctl", "--connect", address, "unplug"], capture_output=True, timeout=30)
        time.sleep(1.5)
        watch.terminate()
        out, _ = watch.communicate(timeout=30)
        events = [json.loads(line) for line in out.splitlines() if line.strip()]
        removals = [e for e in events if e["event"] == "removal"]
        check(len(removals) == 2, "unplugging removes both units: %s" % events)
        check(all(e.get("device_id") for e in removals), "each removal names its disk")

check.finish("cli system test")
