#!/usr/bin/env python3
"""zarnetctl format against a running emulator daemon: the unit format (FAT16 through the bridge)
and the drive format (a partition table, then exFAT), each checked on the unit's backing file with
sfdisk, fsck and blkid; bad labels and unconfirmed formats are refused with nothing written."""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import emu_daemon  # noqa: E402

EMU, CLI = sys.argv[1], sys.argv[2]
check = emu_daemon.Checks()
TOOLS = ("sfdisk", "fsck.fat", "fsck.exfat", "blkid", "mdir")


def run(*args, env, timeout=300):
    return subprocess.run([CLI, *args], env=env, capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def public_unit(address):
    status = subprocess.run([EMU, "ctl", "--connect", address, "status"], capture_output=True, text=True,
                            timeout=30, check=True)
    luns = json.loads(status.stdout)["disks"][0]["luns"]
    return next(u for u in luns if u["kind"] == "public")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def partition(image, start_sector, out):
    """Copies the unit's bytes from start_sector on into `out`, for the tools that want a volume."""
    with open(image, "rb") as src, open(out, "wb") as dst:
        src.seek(start_sector * 512)
        shutil.copyfileobj(src, dst, 1 << 20)
    return out


def tool(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=120)


missing = [t for t in TOOLS if shutil.which(t) is None]
if missing:
    print("format system test skipped: missing", ", ".join(missing))
    sys.exit(0)

with tempfile.TemporaryDirectory() as state, tempfile.TemporaryDirectory() as scratch:
    with emu_daemon.running(EMU, state) as (env, address):
        unit = public_unit(address)
        image = unit["backing_file"]
        before = digest(image)

        # Refusals: nothing reaches the unit.
        for label in ("A.B", "TWELVE_BYTES", "a/b", "x*y"):
            refused = run("format", "E", "--label", label, "--yes", env=env)
            check(refused.returncode != 0 and "is not allowed" in refused.stderr,
                  "label %r is refused: %s" % (label, refused.stderr))
        unconfirmed = run("format", "E", "--label", "DATA", env=env)
        check(unconfirmed.returncode != 0 and "--yes" in unconfirmed.stderr,
              "without a terminal the format asks for --yes: " + unconfirmed.stderr)
        cdrom = run("format", "D", "--label", "DATA", "--yes", env=env)
        check(cdrom.returncode != 0 and "error 11" in cdrom.stderr, "the CD-ROM unit is refused: " + cdrom.stderr)
        check(digest(image) == before, "nothing was written by the refused formats")

        # The unit format: an MBR with one FAT16 partition from sector 128.
        unit_format = run("format", "e", "--label", "DATA", "--yes", env=env)
        check(unit_format.returncode == 0, "the unit format succeeds: " + unit_format.stderr)
        check("] 100%" in unit_format.stderr, "the bar reaches 100%: " + unit_format.stderr[-200:])
        dump = tool("sfdisk", "--dump", image)
        check(re.search(r"start=\s*128,", dump.stdout) is not None, "sfdisk shows the partition from sector 128: " + dump.stdout)
        volume = partition(image, 128, os.path.join(scratch, "unit.vol"))
        fsck = tool("fsck.fat", "-n", volume)
        check(fsck.returncode == 0, "fsck.fat accepts the unit's volume: " + fsck.stdout + fsck.stderr)
        label = tool("blkid", "-o", "export", volume)
        check("LABEL=DATA" in label.stdout and "TYPE=vfat" in label.stdout, "blkid sees DATA on FAT: " + label.stdout)
        listing = tool("mdir", "-i", volume, "::")
        check(listing.returncode == 0 and "DATA" in listing.stdout, "mdir lists the volume: " + listing.stdout)

        # The drive format: one partition from sector 64 (type c), exFAT named Security.
        drive_format = run("format", "E", "--drive", "--yes", env=env)
        check(drive_format.returncode == 0, "the drive format succeeds: " + drive_format.stderr)
        dump = tool("sfdisk", "--dump", image)
        check(re.search(r"start=\s*64,.*type=c\b", dump.stdout) is not None,
              "sfdisk shows one partition from sector 64 of type c: " + dump.stdout)
        volume = partition(image, 64, os.path.join(scratch, "drive.vol"))
        fsck = tool("fsck.exfat", "-n", volume)
        check(fsck.returncode == 0, "fsck.exfat accepts the drive's volume: " + fsck.stdout + fsck.stderr)
        label = tool("blkid", "-o", "export", volume)
        check("LABEL=Security" in label.stdout and "TYPE=exfat" in label.stdout,
              "blkid sees Security on exFAT: " + label.stdout)

        system_disk = run("format", "C", "--drive", "--yes", env=env)
        check(system_disk.returncode != 0 and "not a unit of the secure disk" in system_disk.stderr,
              "the drive format refuses a disk that is not the secure disk: " + system_disk.stderr)

        long_label = run("format", "E", "--drive", "--fs", "fat32", "--label", "MUCH_TOO_LONG", "--yes", env=env)
        check(long_label.returncode != 0 and "error 12" in long_label.stderr,
              "a label FAT32 cannot hold is refused: " + long_label.stderr)

check.finish("format system test")
