#!/usr/bin/env python3
"""The GTK program started with a ZARNET_EMULATOR that is no emulator address, or names an emulator
that cannot be reached: it says why on standard error (and in a message box when there is a
display) and exits non-zero at once, with zarnetctl's codes (2 a bad setting, 8 unreachable)."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import emu_daemon  # noqa: E402
import zarnet_gui  # noqa: E402

EMU, ZARNET, CLI = sys.argv[1], sys.argv[2], sys.argv[3]
check = emu_daemon.Checks()

with tempfile.TemporaryDirectory() as scratch:
    # The sanitizers as the other GTK tests have them (the toolkit's own caches suppressed).
    base = zarnet_gui._sanitizer_env({k: v for k, v in os.environ.items() if k != "DISPLAY"})
    base.update(ZARNET_LOCK_DIR=scratch, HOME=scratch)
    missing = "unix:" + os.path.join(scratch, "none.sock")
    for setting, code, words in (("bogus:address", 2, "bogus:address"), (missing, 8, "cannot be reached")):
        start = time.monotonic()
        r = subprocess.run([ZARNET], env=dict(base, ZARNET_EMULATOR=setting), capture_output=True, text=True,
                           timeout=60, stdin=subprocess.DEVNULL)
        took = time.monotonic() - start
        check(r.returncode == code and words in r.stderr and r.stderr.startswith("zarnet: "),
              "%s without a display: exit %d and the reason (%d): %r" % (setting, code, r.returncode, r.stderr))
        check(took < 10, "%s ends at once (%.1f s)" % (setting, took))

    # On a display the reason is also shown in a message box; the program ends once it is closed.
    xvfb, display = emu_daemon.start_x_server()
    check(xvfb is not None, "Xvfb started")
    if xvfb is not None:
        try:
            env = dict(base, DISPLAY=display, ZARNET_EMULATOR=missing)
            program = subprocess.Popen([ZARNET], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^zarnet$"], env=env,
                                   capture_output=True, text=True, timeout=30)
            window = found.stdout.split()[0] if found.stdout.split() else ""
            check(window != "", "a message box titled zarnet is shown: %r" % found.stderr)
            if window:
                # Without a window manager the box gets the keyboard by focus, then Escape closes it.
                subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=30)
                time.sleep(0.2)
                subprocess.run(["xdotool", "key", "--delay", "80", "Escape"], env=env, timeout=30)
            program.wait(timeout=30)
            err = program.stderr.read()
            check(program.returncode == 8 and "cannot be reached" in err,
                  "on a display: exit 8 and the reason on stderr (%d): %r" % (program.returncode, err))
        finally:
            if program.poll() is None:
                program.kill()
            xvfb.kill()
            xvfb.wait()

check.finish("bad_emulator_test")
