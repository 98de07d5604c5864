#!/usr/bin/env python3
"""zarnetctl against fake daemons that take the connection and then do not answer: at the hello, or
after it. zarnetctl ends within its time-out with the emulator's exit code (8) and says that the
emulator did not answer."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import emu_daemon  # noqa: E402
from fake_daemon import FakeDaemon  # noqa: E402

CLI = sys.argv[2]
check = emu_daemon.Checks()
TIMEOUT = 0.5  # seconds, as ZARNET_EMULATOR_TIMEOUT gives it
LIMIT = 10  # seconds a run may take at most: a few time-outs and the start of the program


def run(env, *args):
    start = time.monotonic()
    try:
        r = subprocess.run([CLI, *args], env=env, capture_output=True, text=True, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        return None, "", LIMIT
    return r.returncode, r.stderr, time.monotonic() - start


with tempfile.TemporaryDirectory() as folder:
    for hello in (False, True):
        path = os.path.join(folder, "hello.sock" if hello else "mute.sock")
        daemon = FakeDaemon(path, hello)
        address = "unix:" + path
        env = dict(os.environ, ZARNET_EMULATOR=address, ZARNET_EMULATOR_TIMEOUT=str(TIMEOUT))
        where = "after the hello" if hello else "at the hello"
        for args in (["info"], ["drives", "--json"], ["units"]):
            code, stderr, took = run(env, *args)
            check(code == 8 and "the emulator at %s did not answer within 0.5 s" % address in stderr,
                  "%s, silent %s: exit %s %r" % (args, where, code, stderr))
            check(took < LIMIT, "%s, silent %s, ends in %.1f s" % (args, where, took))
        daemon.close()

    code, stderr, _ = run(dict(os.environ, ZARNET_EMULATOR="unix:" + os.path.join(folder, "x.sock"),
                               ZARNET_EMULATOR_TIMEOUT="soon"), "info")
    check(code == 2 and "ZARNET_EMULATOR_TIMEOUT=soon" in stderr, "a bad time-out setting: %s %r" % (code, stderr))

check.finish("silent daemon test")
