#!/usr/bin/env python3
"""zarnetctl's flow commands (status, setup, unlock, lock, passwd, reset) against a running
emulator daemon: their JSON as a JSON reader takes it, their exit codes, and the disk's state
afterwards as the emulator reports it."""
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

EMU, CLI = sys.argv[1], sys.argv[2]
FACTORY = "318274"  # the deployment's factory password
check = emu_daemon.Checks()


def run(*args, env, stdin=None, timeout=120):
    return subprocess.run([CLI, *args], env=env, capture_output=True, text=True, timeout=timeout,
                          input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL)


def events(result):
    """Every line of standard output as JSON (a line that is not JSON fails the check)."""
    parsed = []
    for line in result.stdout.splitlines():
        try:
            parsed.append(json.loads(line))
        except ValueError:
            check(False, "not a JSON line: %r" % line)
    return parsed


def final(result):
    lines = events(result)
    check(lines and lines[-1].get("event") == "result", "the last line is the result: %r" % result.stdout)
    return lines[-1] if lines else {}


def status(env):
    r = run("status", "--json", env=env)
    check(r.returncode == 0, "status exits 0: %s" % r.stderr)
    return json.loads(r.stdout)


def disk(address):
    out = subprocess.run([EMU, "ctl", "--connect", address, "status"], capture_output=True, text=True, timeout=30)
    return json.loads(out.stdout)["disks"][0]


with tempfile.TemporaryDirectory() as state:
    with emu_daemon.running(EMU, state, "--reenumerate-ms", "200") as (env, address):
        # The programs' waits run four times faster; the module's own timing still fits.
        env = dict(env, ZARNET_LOCK_DIR=state, ZARNET_TIME_SCALE="4")

        s = status(env)
        check(s["letter"] == "D" and s["secure_unit"] == "locked" and not s["paired"]
              and not s["password_record"] and s["fingerprints"] == 0, "a new disk: %r" % s)
        check(status(env) == s, "status changes nothing")
        check(not disk(address)["module"]["connected"], "status handed the module back")

        r = run("setup", env=env)
        check(r.returncode == 2 and "--yes" in r.stderr, "setup without a terminal or --yes refuses: %s" % r.stderr)
        code, shown = emu_daemon.on_terminal([CLI, "setup"], env, [("[y/N]", "n")])
        check(code == 5, "a declined set-up exits 5 (%d): %s" % (code, shown))
        check(not status(env)["paired"], "a declined set-up changes nothing")

        r = run("setup", "--yes", "--json", env=env)
        lines = events(r)
        check(r.returncode == 0 and lines[0]["event"] == "question" and lines[0]["text"] == 119,
              "setup --yes answers text 119: %r" % lines)
        check(final(r) == {"event": "result", "command": "setup", "state": "initialised", "secure_unit": "locked",
                           "exit": 0}, "setup's result: %r" % r.stdout)
        s = status(env)
        check(s["paired"] and s["password_record"], "after the set-up disk and module are paired: %r" % s)
        r = run("setup", "--yes", "--json", env=env)
        check(r.returncode == 0 and final(r)["state"] == "paired", "a second set-up finds them paired: %r" % r.stdout)

        r = run("unlock", "--password-stdin", "--json", env=env, stdin="wrong1\n")
        result = final(r)
        check(r.returncode == 4 and result["result"] == "wrong-password" and result["tries_left"] == 9,
              "a wrong password exits 4 with 9 tries left: %r" % r.stdout)
        r = run("unlock", "--password-stdin", "--json", env=env, stdin=FACTORY[:4] + "\n")
        check(r.returncode == 4, "a prefix of the password is refused (%d)" % r.returncode)
        r = run("unlock", "--password-stdin", "--json", env=env, stdin=FACTORY + "\n")
        result = final(r)
        check(r.returncode == 0 and result["result"] == "unlocked" and result["secure_letter"],
              "unlock exits 0 and names the secure unit: %r %s" % (r.stdout, r.stderr))
        s = status(env)
        check(s["secure_unit"] == "open" and s["secure_letter"] == result["secure_letter"],
              "the secure unit is open under the letter unlock printed: %r" % s)
        check(disk(address)["lock_state"] == "unlocked", "the emulated disk is unlocked")
        r = run("unlock", "--password-stdin", "--json", env=env, stdin=FACTORY + "\n")
        check(r.returncode == 0 and final(r)["already_open"], "an open unit unlocks at once: %r" % r.stdout)

        r = run("lock", "--json", env=env)
        check(r.returncode == 0 and final(r)["result"] == "locked", "lock exits 0: %r" % r.stdout)
        check(disk(address)["lock_state"] == "locked" and status(env)["secure_unit"] == "locked", "locked again")

        r = run("passwd", "--password-stdin", env=env, stdin=FACTORY + "\nNewPass1\nNewPass2\n")
        check(r.returncode == 2, "different new passwords exit 2 (%d)" % r.returncode)
        r = run("passwd", "--password-stdin", "--json", env=env, stdin="badold\nNewPass1\nNewPass1\n")
        check(r.returncode == 4 and final(r)["result"] == "wrong-password", "a wrong old password exits 4")
        check("the old password is wrong" in r.stderr, "passwd names a wrong old password: %s" % r.stderr)
        r = run("passwd", "--password-stdin", "--json", env=env, stdin=FACTORY + "\nNewPass1\nNewPass1\n")
        check(r.returncode == 0 and final(r)["result"] == "changed", "passwd exits 0: %r %s" % (r.stdout, r.stderr))
        r = run("unlock", "--password-stdin", env=env, stdin=FACTORY + "\n")
        check(r.returncode == 4, "the old password no longer unlocks")
        r = run("unlock", "--password-stdin", env=env, stdin="NewPass1\n")
        check(r.returncode == 0, "the new password unlocks: %s" % r.stderr)
        check(run("lock", env=env).returncode == 0, "lock")

        # Another program holds the disk: every command that talks to it exits 9.
        locks = glob.glob(os.path.join(state, "zarnet-disk-*.lock"))
        check(len(locks) == 1, "one lock file for the one disk: %r" % locks)
        with open(locks[0]) as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            # Every command that talks to the disk, not only the flows.
            for args, stdin in ((["status"], None), (["info"], None), (["units"], None),
                                (["fp", "--password-stdin", "list"], "NewPass1\n"),
                                (["format", "E", "--yes"], None)):
                r = run(*args, env=env, stdin=stdin)
                check(r.returncode == 9 and "another program" in r.stderr,
                      "%s on a held disk exits 9 (%d): %s" % (args, r.returncode, r.stderr))
        check(run("status", env=env).returncode == 0, "free again")

        # An interrupt in the middle of the unlock (its wait for the disk to come back after the unit
        # switch, made long here) exits 130 and gives the module back.
        emu_daemon.ctl(EMU, address, "set", "reenumerate_ms", "3000")
        p = subprocess.Popen([CLI, "unlock", "--password-stdin"], env=dict(env, ZARNET_TIME_SCALE="1"),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        p.stdin.write("NewPass1\n")
        p.stdin.close()
        deadline = time.time() + 60
        while time.time() < deadline and p.poll() is None and disk(address)["lock_state"] != "unlocked":
            time.sleep(0.05)
        p.send_signal(signal.SIGINT)
        p.wait(timeout=60)
        err = p.stderr.read()
        check(p.returncode == 130, "an interrupted unlock exits 130 (%d): %s" % (p.returncode, err))
        check(not disk(address)["module"]["connected"], "the interrupted unlock handed the module back")
        emu_daemon.ctl(EMU, address, "set", "reenumerate_ms", "200")
        run("lock", env=env)

        # Ten wrong passwords: the command stops and says that only a reset is left; no reset runs.
        for n in range(1, 11):
            r = run("unlock", "--password-stdin", env=env, stdin="wrongpw\n")
            if n == 9:
                check("wrong password: 1 try left" in r.stderr and "restore defaulting" not in r.stderr,
                      "the ninth wrong password, in zarnetctl's words: %s" % r.stderr)
            if r.returncode != 4:
                break
        check(r.returncode == 6 and "reset" in r.stderr, "the tenth wrong password exits 6 (%d): %s" % (r.returncode, r.stderr))
        r = run("unlock", "--password-stdin", env=env, stdin="NewPass1\n")
        check(r.returncode == 6 and "locked" in r.stderr, "a locked module is named as locked: %s" % r.stderr)
        check(status(env)["paired"], "no reset ran on its own")

        r = run("reset", env=env)
        check(r.returncode == 2, "reset without a terminal or --yes refuses (%d)" % r.returncode)
        code, shown = emu_daemon.on_terminal([CLI, "reset"], env, [("serial number", "not-the-serial")])
        check(code == 5, "a wrong serial declines the reset (%d): %s" % (code, shown))
        generation = disk(address)["dek_generation"]
        r = run("reset", "--yes", "--json", env=env, timeout=240)
        lines = events(r)
        progress = [e["percent"] for e in lines if e.get("event") == "progress"]
        check(r.returncode == 0 and final(r)["result"] == "reset", "reset exits 0: %r %s" % (r.stdout, r.stderr))
        check(progress and progress[-1] == 100 and progress == sorted(progress), "reset reports progress: %r" % progress)
        after = disk(address)
        check(after["dek_generation"] == generation + 1 and after["lock_state"] == "locked"
              and not after["module"]["pin_locked"] and after["module"]["wrong_pins"] == 0, "the disk was reset: %r" % after)
        r = run("setup", "--yes", env=env)
        check(r.returncode == 0, "the set-up after a reset completes: %s" % r.stderr)
        r = run("unlock", "--password-stdin", env=env, stdin=FACTORY + "\n")
        check(r.returncode == 0, "the factory password unlocks after the reset: %s" % r.stderr)

    missing = dict(os.environ, ZARNET_EMULATOR="unix:" + os.path.join(state, "none.sock"))
    r = run("status", env=missing)
    check(r.returncode == 8, "an emulator that cannot be reached exits 8 (%d)" % r.returncode)

check.finish("flow_test")
