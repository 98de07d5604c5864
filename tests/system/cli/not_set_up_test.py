#!/usr/bin/env python3
"""zarnetctl on a disk that was never set up: unlock and passwd say so with their own exit code and
change nothing; a set-up never puts the factory password over a password the disk holds without
being told to, and says when it does."""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import emu_daemon  # noqa: E402

EMU, CLI = sys.argv[1], sys.argv[2]
FACTORY = "318274"  # the deployment's factory password
NOT_SET_UP = 10
check = emu_daemon.Checks()


def run(*args, env, stdin=None):
    return subprocess.run([CLI, *args], env=env, capture_output=True, text=True, timeout=120, input=stdin,
                          stdin=None if stdin is not None else subprocess.DEVNULL)


def status(env):
    return json.loads(run("status", "--json", env=env).stdout)


def hidden_block(state, records):
    """Writes the hidden block of the stopped daemon's disk 1: `records` as (offset, bytes)."""
    path = os.path.join(state, "disk-1", "bridge.json")
    with open(path) as f:
        bridge = json.load(f)
    block = bytearray(508)
    for offset, data in records:
        block[offset:offset + len(data)] = data
    bridge["hidden"] = block.hex().upper()
    with open(path, "w") as f:
        json.dump(bridge, f)


with tempfile.TemporaryDirectory() as state:
    with emu_daemon.running(EMU, state) as (env, address):
        env = dict(env, ZARNET_LOCK_DIR=state)
        check(status(env)["set_up"] is False, "status says a new disk is not set up")
        for what, args, stdin in (("unlock", ["unlock", "--password-stdin"], FACTORY + "\n"),
                                  ("passwd", ["passwd", "--password-stdin"], FACTORY + "\nMine1234\nMine1234\n")):
            r = run(*args, env=env, stdin=stdin)
            check(r.returncode == NOT_SET_UP and "this disk is not set up: run `zarnetctl setup`" in r.stderr,
                  "%s on a disk never set up exits %d (%d): %s" % (what, NOT_SET_UP, r.returncode, r.stderr))
        s = status(env)
        check(not s["password_record"] and s["secure_unit"] == "locked", "nothing was changed: %r" % s)

    # A password record without a module-ID record: what a password set before any set-up leaves.
    tag = b"DULK_QIV"
    hidden_block(state, [(0, tag), (8, b"Mine1234")])
    with emu_daemon.running(EMU, state) as (env, address):
        env = dict(env, ZARNET_LOCK_DIR=state)
        r = run("setup", "--yes", "--json", env=env)
        last = json.loads(r.stdout.splitlines()[-1]) if r.stdout.strip() else {}
        check(r.returncode == 5 and "--replace-password" in r.stderr and last.get("password_replaced") is False,
              "setup --yes does not replace the disk's password (%d): %s %r" % (r.returncode, r.stderr, last))
        code, shown = emu_daemon.on_terminal([CLI, "setup"], env, [("Replace it?", "n")])
        check(code == 5 and "factory password" in shown, "a set-up on the terminal asks first (%d): %s" % (code, shown))
        check(status(env)["password_record"], "the password record is still there")
        check(run("unlock", "--password-stdin", env=env, stdin=FACTORY + "\n").returncode == NOT_SET_UP,
              "the factory password does not unlock it: it is not set up")

        r = run("setup", "--yes", "--replace-password", env=env)
        check(r.returncode == 0 and "replaces that password with the factory password" in r.stderr,
              "--replace-password sets the disk up and says what it replaced (%d): %s" % (r.returncode, r.stderr))
        check(status(env)["set_up"], "the disk is set up")
        r = run("unlock", "--password-stdin", env=env, stdin=FACTORY + "\n")
        check(r.returncode == 0, "the factory password unlocks it now: %s" % r.stderr)

check.finish("not_set_up_test")
