#!/usr/bin/env python3
"""zarnetctl with --json, whatever its end: every line of standard output is JSON, the last one is the
only result line ({"event":"result",...,"exit":N}), its exit is the process's status, and a command
that found the disk says what state it left the secure unit in."""
import fcntl
import glob
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import emu_daemon  # noqa: E402
from fake_daemon import FakeDaemon  # noqa: E402

EMU, CLI = sys.argv[1], sys.argv[2]
FACTORY = "318274"  # the deployment's factory password
check = emu_daemon.Checks()


def result_of(what, code, stdout):
    """The result line of a run, after checking the rules every --json run keeps."""
    lines = []
    for line in stdout.splitlines():
        try:
            lines.append(json.loads(line))
        except ValueError:
            check(False, "%s: not a JSON line: %r" % (what, line))
    results = [l for l in lines if isinstance(l, dict) and l.get("event") == "result"]
    check(len(results) == 1 and lines and lines[-1] is results[0],
          "%s: one result line, the last: %r" % (what, stdout))
    last = results[-1] if results else {}
    check(last.get("exit") == code, "%s: the result's exit %r is the status %d" % (what, last.get("exit"), code))
    if code != 0:
        check(last.get("error"), "%s: a failed run names its error: %r" % (what, last))
    return last


def run(what, args, env, code, stdin=None):
    r = subprocess.run([CLI, *args], env=env, capture_output=True, text=True, timeout=120, input=stdin,
                       stdin=None if stdin is not None else subprocess.DEVNULL)
    check(r.returncode == code, "%s exits %d (%d): %s" % (what, code, r.returncode, r.stderr))
    return result_of(what, r.returncode, r.stdout)


def interrupted(what, args, env, stdin, ready):
    """Starts a command, sends SIGINT once ready(standard error so far) holds, and checks its end; its
    result line."""
    with tempfile.TemporaryFile("w+") as errors:
        p = subprocess.Popen([CLI, *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors,
                             text=True)
        p.stdin.write(stdin)
        p.stdin.close()

        def shown():
            errors.seek(0)
            return errors.read()

        deadline = time.time() + 60
        while time.time() < deadline and p.poll() is None and not ready(shown()):
            time.sleep(0.05)
        check(p.poll() is None, "%s: still running when interrupted: %s" % (what, shown()))
        p.send_signal(signal.SIGINT)
        out = p.stdout.read()
        p.wait(timeout=240)
        err = shown()
    check(p.returncode == 130, "%s exits 130 (%d): %s" % (what, p.returncode, err))
    return result_of(what, p.returncode, out)


with tempfile.TemporaryDirectory() as state:
    # A long re-enumeration keeps the unlock's wait for the secure unit long enough to interrupt.
    with emu_daemon.running(EMU, state, "--reenumerate-ms", "3000") as (env, address):
        env = dict(env, ZARNET_LOCK_DIR=state)

        def disk():
            return emu_daemon.ctl(EMU, address, "status")["disks"][0]

        # Ends on a disk that is there.
        table = [
            ("status", ["status", "--json"], 0, None),
            ("setup", ["setup", "--yes", "--json"], 0, None),
            ("drives", ["drives", "--json"], 0, None),
            ("info", ["info", "--json"], 0, None),
            ("units", ["units", "--json"], 0, None),
            ("lock", ["lock", "--json"], 0, None),
            ("an unknown command", ["frobnicate", "--json"], 2, None),
            ("an unknown option", ["status", "--json", "--frob"], 2, None),
            ("setup without --yes", ["setup", "--json"], 2, None),
            ("a wrong password", ["unlock", "--password-stdin", "--json"], 4, "wrong\n"),
            ("fp enroll with a wrong PIN", ["fp", "--password-stdin", "enroll", "--json"], 4, "999999\n"),
        ]
        for what, args, code, stdin in table:
            last = run(what, args, env, code, stdin)
            if args[0] in ("setup", "lock", "unlock") and code != 2:
                check(last.get("secure_unit") == "locked", "%s says the secure unit is locked: %r" % (what, last))
        check(run("drives", ["drives", "--json"], env, 0)["drives"], "drives lists the drives in its result")

        # Another program holds the disk.
        with open(glob.glob(os.path.join(state, "zarnet-disk-*.lock"))[0]) as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            run("a disk in use", ["status", "--json"], env, 9)

        # An interrupt in the unlock's wait for the secure unit: the unit is open, and the result says so.
        last = interrupted("an interrupted unlock", ["unlock", "--password-stdin", "--json"], env, FACTORY + "\n",
                           lambda _: disk()["lock_state"] == "unlocked")
        check(last.get("secure_unit") == "open" and disk()["lock_state"] == "unlocked",
              "the interrupted unlock says it left the secure unit open: %r" % last)
        run("lock", ["lock", "--json"], env, 0)

        # An interrupt during the reset's progress. The lock before it re-enumerates the disk: the
        # reset starts once the disk is back, and the signal waits for the reset's own effect.
        deadline = time.time() + 60
        while time.time() < deadline and not disk()["plugged"]:
            time.sleep(0.1)
        generation = disk()["dek_generation"]
        last = interrupted("an interrupted reset", ["reset", "--yes", "--json"], env, "",
                           lambda _: disk()["dek_generation"] > generation or not disk()["plugged"])
        check("secure_unit" in last, "the interrupted reset says what it left: %r" % last)
        run("setup after the reset", ["setup", "--yes", "--json"], env, 0)

        # An interrupt during an image write: the write runs to its end, and the result says so truly.
        image = os.path.join(state, "image.iso")
        with open(image, "wb") as f:
            f.write(os.urandom(8 << 20))
        last = interrupted("an interrupted image write", ["image", "write", image, "--yes", "--json"], env, "",
                           lambda err: "sectors)" in err)
        cdrom = next(u for u in disk()["luns"] if u["kind"] == "cd-rom")
        with open(cdrom["backing_file"], "rb") as f, open(image, "rb") as want:
            whole = f.read(8 << 20) == want.read()
        check(last.get("written") is whole and last.get("cdrom_unit") == ("written" if whole else "incomplete"),
              "the interrupted image write says what the CD-ROM unit holds (whole image: %s): %r" % (whole, last))

        # An interrupt during a format of the whole drive: it finishes, and the result says so.
        last = interrupted("an interrupted format", ["format", "E", "--drive", "--yes", "--json"], env, "",
                           lambda err: "%" in err)
        check(last.get("formatted") is True and last.get("drive") == "formatted",
              "the interrupted format says the drive was formatted: %r" % last)

        # No disk: the emulator has none plugged in.
        emu_daemon.ctl(EMU, address, "unplug")
        run("no disk", ["status", "--json"], env, 3)
        run("no disk for fp list", ["fp", "--password-stdin", "list", "--json"], env, 3, FACTORY + "\n")

    gone = dict(os.environ, ZARNET_EMULATOR="unix:" + os.path.join(state, "none.sock"))
    run("no emulator", ["status", "--json"], gone, 8)
    run("no emulator for drives", ["drives", "--json"], gone, 8)

    # An interrupt while a reading command waits for a reply: the wait still runs to its time-out (the
    # transport does not watch for interrupts), and then the command ends as interrupted, not as an
    # emulator that went silent.
    path = os.path.join(state, "silent.sock")
    silent = FakeDaemon(path, hello=True)
    mute = dict(os.environ, ZARNET_EMULATOR="unix:" + path, ZARNET_EMULATOR_TIMEOUT="2")
    for args in (["info", "--json"], ["units", "--json"], ["drives", "--json"]):
        silent.asked.clear()
        last = interrupted("an interrupted " + args[0], args, mute, "", lambda _: silent.asked.is_set())
        check(last.get("error", "").startswith("interrupted"), "an interrupted %s says so: %r" % (args[0], last))
    silent.close()

check.finish("json_result_test")
