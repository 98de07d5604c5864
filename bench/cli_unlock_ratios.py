#!/usr/bin/env python3
"""Times `zarnetctl unlock` and `zarnetctl lock` as whole processes against the emulator daemon and
prints each median as a ratio of the emulated disk's re-enumeration time (the gap during which its
units are gone after a unit switch): what the command costs on top of the disk's own wait.

Usage: cli_unlock_ratios.py BUILD_DIR [runs] [reenumerate_ms]
  BUILD_DIR holds Emulator/secdisk-emu and Cli/zarnetctl (the optimised build: build/linux).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

FACTORY = "318274"  # the deployment's factory password


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    gap_ms = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    emu, cli = os.path.join(build, "Emulator", "secdisk-emu"), os.path.join(build, "Cli", "zarnetctl")
    with tempfile.TemporaryDirectory() as state:
        socket = os.path.join(state, "emu.sock")
        daemon = subprocess.Popen([emu, "serve", "--state", state, "--listen", "unix:" + socket,
                                   "--reenumerate-ms", str(gap_ms)], stdout=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if os.path.exists(socket):
                    break
                time.sleep(0.05)
            env = dict(os.environ, ZARNET_EMULATOR="unix:" + socket, ZARNET_LOCK_DIR=state)

            def timed(*args, stdin=None):
                start = time.monotonic()
                r = subprocess.run([cli, *args], env=env, input=stdin, capture_output=True, text=True)
                took = time.monotonic() - start
                if r.returncode != 0:
                    raise SystemExit("zarnetctl %s: exit %d: %s" % (" ".join(args), r.returncode, r.stderr))
                return took

            timed("setup", "--yes")
            unlock, lock = [], []
            for _ in range(runs):
                unlock.append(timed("unlock", "--password-stdin", stdin=FACTORY + "\n"))
                lock.append(timed("lock"))
        finally:
            daemon.terminate()
            daemon.wait()
    gap = gap_ms / 1000
    print("re-enumeration gap: %.3f s, %d runs each" % (gap, runs))
    print("| command | min (s) | median (s) | max (s) | median / gap |")
    print("|---|---:|---:|---:|---:|")
    for name, times in (("unlock", unlock), ("lock", lock)):
        median = statistics.median(times)
        print("| %s | %.3f | %.3f | %.3f | %.2f |" % (name, min(times), median, max(times), median / gap))


if __name__ == "__main__":
    main()
