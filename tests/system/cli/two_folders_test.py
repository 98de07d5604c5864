#!/usr/bin/env python3
"""Two emulated disks in unrelated state folders, with the one lock folder a machine has: a command
that holds the disk of one folder does not keep zarnetctl off the disk of the other."""
import os
import pty
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import emu_daemon  # noqa: E402

EMU, CLI = sys.argv[1], sys.argv[2]
check = emu_daemon.Checks()


def status(env):
    return subprocess.run([CLI, "status"], env=env, capture_output=True, text=True, timeout=120,
                          stdin=subprocess.DEVNULL)


with tempfile.TemporaryDirectory() as scratch:
    locks = os.path.join(scratch, "locks")
    os.mkdir(locks)
    first, second = os.path.join(scratch, "first"), os.path.join(scratch, "second")
    with emu_daemon.running(EMU, first) as (env_a, address_a), emu_daemon.running(EMU, second) as (env_b, address_b):
        env_a = dict(env_a, ZARNET_LOCK_DIR=locks)
        env_b = dict(env_b, ZARNET_LOCK_DIR=locks)
        disk_a = emu_daemon.ctl(EMU, address_a, "status")["disks"][0]
        disk_b = emu_daemon.ctl(EMU, address_b, "status")["disks"][0]
        check(disk_a["serial"] != disk_b["serial"] and disk_a["device_id"] != disk_b["device_id"],
              "the two disks have their own serial and device id: %s %s / %s %s"
              % (disk_a["serial"], disk_a["device_id"], disk_b["serial"], disk_b["device_id"]))

        # `reset` claims the first folder's disk, then waits on the terminal for its serial number.
        leader, follower = pty.openpty()
        holder = subprocess.Popen([CLI, "reset"], env=env_a, stdin=follower, stdout=follower, stderr=follower,
                                  start_new_session=True)
        os.close(follower)
        try:
            shown, deadline = b"", time.time() + 60
            while b"serial number" not in shown and time.time() < deadline:
                if select.select([leader], [], [], 0.2)[0]:
                    shown += os.read(leader, 4096)
            check(b"serial number" in shown, "reset asks for the serial number: %r" % shown)
            held = status(env_a)
            check(held.returncode == 9, "the held disk of the first folder exits 9 (%d): %s"
                  % (held.returncode, held.stderr))
            other = status(env_b)
            check(other.returncode == 0, "the second folder's disk is not held by it (%d): %s"
                  % (other.returncode, other.stderr))
        finally:
            holder.kill()
            holder.wait(timeout=30)
            os.close(leader)

check.finish("two_folders_test")
