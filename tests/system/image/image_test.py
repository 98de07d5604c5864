#!/usr/bin/env python3
"""zarnetctl image write against a running emulator daemon: the image lands on the CD-ROM unit."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import emu_daemon  # noqa: E402

EMU, CLI = sys.argv[1], sys.argv[2]
check = emu_daemon.Checks()


def run(*args, env, timeout=120):
    return subprocess.run([CLI, *args], env=env, capture_output=True, timeout=timeout)


with tempfile.TemporaryDirectory() as state, tempfile.TemporaryDirectory() as files:
    with emu_daemon.running(EMU, state) as (env, _):
        image = os.path.join(files, "tools.iso")  # outside the state folder searched below
        data = bytes((i * 37 + i // 512) & 0xFF for i in range(25 * 512 + 100))
        with open(image, "wb") as f:
            f.write(data)

        written = run("image", "write", image, "--yes", env=env)
        err = written.stderr.decode(errors="replace")
        check(written.returncode == 0, "image write succeeds: " + err)
        check("[##############################] 100% (26/26 sectors)" in err, "the bar ends full: " + err)
        check("(10/26 sectors)" in err and "(20/26 sectors)" in err, "the bar moves every ten sectors")

        explicit = run("image", "write", image, "--device", "d", "--yes", env=env)
        check(explicit.returncode == 0, "--device d writes as well")
        missing = run("image", "write", os.path.join(files, "none.iso"), "--yes", env=env)
        check(missing.returncode == 2 and b"there is no file" in missing.stderr, "a missing image is refused")
        bad = run("image", "write", image, "--device", "12", "--yes", env=env)
        check(bad.returncode == 2, "--device takes a letter")
        public = run("image", "write", image, "--device", "E", "--yes", env=env)
        check(public.returncode == 1 and b"goes onto the CD-ROM unit" in public.stderr, "the public unit is refused")
        unconfirmed = run("image", "write", image, env=env)
        check(unconfirmed.returncode == 2 and b"--yes" in unconfirmed.stderr, "without a terminal it needs --yes")

    # The image sits at the start of the CD-ROM unit's store in the state folder.
    stores = [os.path.join(root, name) for root, _, names in os.walk(state) for name in names]
    found = False
    for path in stores:
        try:
            with open(path, "rb") as f:
                if f.read(len(data)) == data:
                    found = True
        except OSError:
            pass
    check(found, "a unit store of the state folder begins with the image: " + ", ".join(stores))

check.finish("image system test")
