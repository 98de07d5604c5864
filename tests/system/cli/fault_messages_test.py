#!/usr/bin/env python3
"""zarnetctl's messages when the disk fails under it: each names the cause (the disk went away, a
transfer failed, the module did not answer) and what is left behind, against the daemon's unplug,
transfer and module faults."""
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import emu_daemon  # noqa: E402

EMU, CLI = sys.argv[1], sys.argv[2]
PIN = "318274"
check = emu_daemon.Checks()


def run(*args, env, stdin=None, timeout=120):
    return subprocess.run([CLI, *args], env=env, capture_output=True, text=True, timeout=timeout,
                          input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL)


def ctl(address, *args):
    return subprocess.run([EMU, "ctl", "--connect", address, *args], capture_output=True, text=True, timeout=30)


def last_line(text):
    return text.replace("\r", "\n").strip().splitlines()[-1] if text.strip() else ""


with tempfile.TemporaryDirectory() as state, tempfile.TemporaryDirectory() as files:
    with emu_daemon.running(EMU, state) as (env, address):
        def after_fault(args, *fault, unplugged=False):
            """Runs zarnetctl ARGS with one fault rule in place; (exit code, last line of stderr)."""
            ctl(address, "fault", "add", *fault)
            r = run(*args, env=env)
            ctl(address, "fault", "clear")
            if unplugged:
                ctl(address, "plug")
                time.sleep(1.0)
            return r.returncode, last_line(r.stderr)

        # The unit format: a transfer that keeps failing, then an unplug in the middle.
        code, said = after_fault(["format", "E", "--yes"], "transfer-fail", "--command", "write10", "--times", "0")
        check(code == 1 and "a transfer to the disk failed" in said and "LUN 1 is left without a usable file system" in said,
              "unit format, failing transfers: %d %s" % (code, said))
        for wrong in ("Invalid data", "Unknown error", "unlock"):
            check(wrong not in said, "unit format, failing transfers, says no %r: %s" % (wrong, said))
        code, said = after_fault(["format", "E", "--yes"], "unplug", "--command", "write10", "--after", "5", unplugged=True)
        check(code == 1 and "the disk went away" in said and "once the disk is back" in said,
              "unit format, unplugged: %d %s" % (code, said))
        for wrong in ("Invalid data", "Unknown error", "unlock"):
            check(wrong not in said, "unit format, unplugged, says no %r: %s" % (wrong, said))

        # The whole-drive format when the disk is pulled out meanwhile: told at once, not after 40 tries.
        threading.Timer(0.8, lambda: ctl(address, "unplug")).start()
        began = time.time()
        r = run("format", "E", "--yes", "--drive", env=env)
        took = time.time() - began
        said = last_line(r.stderr)
        check(r.returncode == 1 and "the disk went away" in said and "without a usable file system" in said
              and "Unknown error" not in said, "drive format, unplugged: %d %s" % (r.returncode, said))
        check(took < 15, "drive format, unplugged, ends within 15 s: %.1f s" % took)
        ctl(address, "plug")
        time.sleep(1.0)

        # An image write cut by an unplug says that the image is incomplete.
        image = os.path.join(files, "cut.iso")
        with open(image, "wb") as f:
            f.write(os.urandom(3 << 20))
        code, said = after_fault(["image", "write", image, "--yes"], "unplug", "--command", "*", "--after", "40",
                                 unplugged=True)
        check(code == 1 and "the disk went away" in said and "incomplete image" in said,
              "image write, unplugged: %d %s" % (code, said))

        # Every transfer failing: not "no secure disk found", but the drive that does not answer.
        ctl(address, "fault", "add", "transfer-fail", "--command", "*", "--times", "0")
        for args in (["info"], ["info", "--device", "D"]):
            r = run(*args, env=env)
            check(r.returncode == 1 and "D: does not answer" in r.stderr and "no secure disk found" not in r.stderr,
                  "%s with failing transfers: %d %s" % (args, r.returncode, r.stderr))
        ctl(address, "fault", "clear")
        r = run("info", "--device", "C", env=env)
        check(r.returncode == 3 and "is not a unit of the secure disk" in r.stderr,
              "a drive that answers but is no secure disk stays exit 3: %d %s" % (r.returncode, r.stderr))

        # A module that never gets ready: error 2009 has words of its own.
        ctl(address, "fault", "module", "--never-ready", "on")
        r = run("fp", "--password-stdin", "list", env=env, stdin=PIN + "\n")
        ctl(address, "fault", "module", "--never-ready", "off")
        check(r.returncode == 1 and "not connected or not ready (error 2009)" in r.stderr and "Unknown error" not in r.stderr,
              "fp list with a module that never gets ready: %d %s" % (r.returncode, r.stderr))

check.finish("fault messages test")
