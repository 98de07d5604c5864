"""What the system tests share: the emulator daemon in a scratch state folder, and a list of
failed checks that decides the exit status."""
import contextlib
import json
import os
import pty
import select
import subprocess
import sys
import time


def start(emu, state, *options):
    """Starts `emu serve` on a socket in `state` and waits for the socket; (process, address)."""
    socket = os.path.join(state, "emu.sock")
    address = "unix:" + socket
    if os.path.exists(socket):
        os.unlink(socket)
    daemon = subprocess.Popen([emu, "serve", "--state", state, "--listen", address, *options],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(socket):
            break
        time.sleep(0.1)
    return daemon, address


def start_x_server():
    """Starts a private X server (Xvfb, 1280x800) on a free display; (process, ":N")."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.time() + 30
    while time.time() < deadline and not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        xvfb.kill()
        xvfb.wait()
        return None, None
    return xvfb, ":" + number.decode().strip()


class Failure(Exception):
    """A step that could not be carried out (a window that never came): the test stops there."""


def token_env(token_file):
    """The environment of a client of a TCP daemon: its token file named (None: as it is)."""
    return dict(os.environ, ZARNET_EMULATOR_TOKEN_FILE=token_file) if token_file else None


def ctl(emu, address, *args, token_file=None):
    """`emu ctl` against the daemon at `address`; its JSON answer ({} when it prints none). A TCP
    daemon needs `token_file`, the token file of its state folder."""
    out = subprocess.run([emu, "ctl", "--connect", address, *args], capture_output=True, text=True, timeout=60,
                         env=token_env(token_file))
    if out.returncode != 0:
        raise Failure("secdisk-emu ctl %s: %s %s" % (" ".join(args), out.stdout, out.stderr))
    return json.loads(out.stdout) if out.stdout.strip() else {}


def trace(emu, address, token_file=None):
    """The daemon's wire trace so far, one text per command or event (it keeps the last 20000)."""
    out = subprocess.run([emu, "ctl", "--connect", address, "trace", "--lines", "0"], capture_output=True, text=True,
                         timeout=60, env=token_env(token_file))
    if out.returncode != 0:
        raise Failure("secdisk-emu ctl trace: %s" % out.stderr)
    return out.stdout.splitlines()


def stop(daemon):
    daemon.terminate()
    daemon.wait(timeout=30)


@contextlib.contextmanager
def running(emu, state, *options):
    """Starts `emu serve` on a socket in `state`; yields (environment for the programs, address)."""
    daemon, address = start(emu, state, *options)
    try:
        yield dict(os.environ, ZARNET_EMULATOR=address), address
    finally:
        stop(daemon)


def on_terminal(argv, env, answers, timeout=60):
    """Runs a program (argv) with a terminal as standard input; each (prompt, line) of `answers` types the
    line once the prompt has shown. Returns (exit code, everything shown)."""
    leader, follower = pty.openpty()
    process = subprocess.Popen(argv, env=env, stdin=follower, stdout=follower, stderr=follower,
                               start_new_session=True)
    os.close(follower)
    shown, pending, deadline = b"", list(answers), time.time() + timeout
    while time.time() < deadline:
        ready, _, _ = select.select([leader], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                break
            shown += chunk
        if pending and pending[0][0].encode() in shown:
            os.write(leader, (pending.pop(0)[1] + "\n").encode())
            shown += b"\n"
        if process.poll() is not None and not ready:
            break
    if process.poll() is None:
        process.kill()
    code = process.wait(timeout=30)
    os.close(leader)
    return code, shown.decode(errors="replace")


class Checks:
    def __init__(self):
        self.failures = []

    def __call__(self, condition, what):
        if not condition:
            self.failures.append(what)
            print("FAIL:", what)

    def finish(self, name):
        if self.failures:
            print("%s: %d checks failed" % (name, len(self.failures)))
            sys.exit(1)
        print("%s passed" % name)
