"""Drives the GTK program as a person does: a private X server (Xvfb) per test, the emulator
daemon, and xdotool for the windows, the mouse and the keyboard.

A test makes one `Desk` (a scratch folder, the X server, the emulated disk), starts the program
with `desk.start()` as often as it needs, finds windows by their class name ("zarnet-login"),
clicks at window coordinates, types, answers message boxes and reads what the program logged.
Outcomes are judged on the disk afterwards: `desk.emu_status()` (the emulator's view) and
`desk.cli_status()` (zarnetctl status --json, once the program has ended).

Screenshots of the pages and message boxes go to ZARNET_SCREENSHOT_DIR when it is set, else to
the test's scratch folder (removed when every check passed, kept otherwise), named "<what>.png". ZARNET_GUI_LANGUAGE (0-6) starts
the program in another language (5: Simplified Chinese). ZARNET_KEEP_TMP=1 keeps the scratch
folders (the program's log and output are there)."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import emu_daemon  # noqa: E402

FACTORY = "318274"  # the deployment's factory password
HERE = os.path.dirname(os.path.abspath(__file__))
SUPPRESSIONS = os.path.join(HERE, "lsan-toolkit.supp")
# The program's waits run four times faster: the search window gives up after 15 s.
TIME_SCALE = 4
# Window coordinates: the agreement window's box and "Next"; the login window's password entry.
ACCEPT_BOX = (128, 339)
NEXT = (560, 420)
LOGIN_ENTRY = (440, 226)


Failure = emu_daemon.Failure


def _sanitizer_env(env):
    env = dict(env)
    # Leaks of the toolkit's own caches are suppressed (see the file); everything else counts.
    env["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % SUPPRESSIONS
    env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=0:exitcode=86"
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
    return env


class Program:
    """One run of zarnet: its process and its standard output and error (in files)."""

    def __init__(self, desk, argv, env, label):
        self.desk = desk
        self.out_path = os.path.join(desk.tmp, "%s.out" % label)
        self.err_path = os.path.join(desk.tmp, "%s.err" % label)
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            start_new_session=True)

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout):
        """The exit status once the program ended by itself within `timeout` seconds, else None."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, timeout=30):
        """Ends the program as an interrupt does (SIGTERM) and returns its exit status."""
        if self.running():
            self.process.send_signal(signal.SIGTERM)
        code = self.wait(timeout)
        if code is None:
            self.process.kill()
            code = self.process.wait()
        return code

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def errors(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")

    def sanitizer_report(self):
        """The sanitizer's complaints in standard error ("" when there are none)."""
        text = self.errors()
        found = [m.start() for m in re.finditer(r"==\d+==ERROR: |runtime error: |SUMMARY: \w+Sanitizer", text)]
        return text[found[0]:found[0] + 3000] if found else ""


class Desk:
    """A scratch folder, a private X server and the emulated disk, for one test."""

    def __init__(self, emu, zarnet, cli, name, check=None, reenumerate_ms=200, state=None):
        self.emu, self.zarnet, self.cli_program, self.name = emu, zarnet, cli, name
        self.check = check  # the test's checks: a failed one keeps the scratch folder
        self.tmp = tempfile.mkdtemp(prefix="zarnet-gtk-%s." % name)
        self.state = state or os.path.join(self.tmp, "disk")
        os.makedirs(self.state, exist_ok=True)
        self.shots = os.environ.get("ZARNET_SCREENSHOT_DIR") or os.path.join(self.tmp, "shots")
        os.makedirs(self.shots, exist_ok=True)
        self.reenumerate_ms = reenumerate_ms
        self.programs = []
        self.xvfb = None
        self.daemon = None
        self.display = None
        self.res = self._resource_folder()
        # The language the program starts in (ZARNET_GUI_LANGUAGE, an identifier 0-6; English
        # unless set), kept where the program's language menu keeps it.
        self.language = int(os.environ.get("ZARNET_GUI_LANGUAGE") or 0)
        self.set_language(self.language)

    # -- set-up and tear-down ------------------------------------------------------------------

    def _resource_folder(self):
        """A private resource folder: links to the build tree's pictures and texts, so that the
        log, setting.ini and language choices of this test stay in it."""
        built = os.path.normpath(os.path.join(os.path.dirname(self.zarnet), "..", "res"))
        if not os.path.isfile(os.path.join(built, "TessaranBK.png")):
            raise Failure("no resource folder beside %s" % self.zarnet)
        res = os.path.join(self.tmp, "res")
        os.makedirs(res)
        for entry in os.listdir(built):
            if entry in ("setting.ini", "Zarnet.LOG"):
                continue
            os.symlink(os.path.join(built, entry), os.path.join(res, entry))
        return res

    def __enter__(self):
        self.xvfb, self.display = emu_daemon.start_x_server()
        if self.xvfb is None:
            raise Failure("Xvfb did not start")
        self.start_disk()
        return self

    def __exit__(self, *exc):
        for program in self.programs:
            if program.running():
                program.process.kill()
                program.process.wait()
        self.stop_disk()
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait(timeout=30)
        failed = exc[0] is not None or (self.check is not None and self.check.failures)
        if failed or os.environ.get("ZARNET_KEEP_TMP"):
            print("kept the scratch folder (log, output, screenshots):", self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    def start_disk(self):
        self.daemon, self.address = emu_daemon.start(self.emu, self.state, "--reenumerate-ms",
                                                     str(self.reenumerate_ms))

    def stop_disk(self):
        if self.daemon is not None:
            emu_daemon.stop(self.daemon)
            self.daemon = None

    def env(self, **extra):
        env = dict(os.environ, DISPLAY=self.display, ZARNET_EMULATOR=self.address, ZARNET_RESOURCE_DIR=self.res,
                   ZARNET_LOCK_DIR=self.tmp, TMPDIR=self.tmp, ZARNET_TIME_SCALE=str(TIME_SCALE),
                   HOME=self.tmp, LANG="C.UTF-8", NO_AT_BRIDGE="1")
        env.pop("XDG_STATE_HOME", None)
        env.pop("XDG_CONFIG_HOME", None)
        env.update(extra)
        return env

    # -- the program -----------------------------------------------------------------------------

    def start(self, label=None, **extra):
        """Starts zarnet (its earlier log is deleted by the program itself)."""
        label = label or "zarnet-%d" % (len(self.programs) + 1)
        program = Program(self, [self.zarnet], _sanitizer_env(self.env(**extra)), label)
        self.programs.append(program)
        return program

    def log(self):
        path = os.path.join(self.res, "Zarnet.LOG")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")

    def messages(self):
        """The message boxes the program opened so far, by text row, in order."""
        return [int(n) for n in re.findall(r"MessageBoxEx---text (-?\d+)", self.log())]

    def language_setting(self):
        """The program's kept language choice ("LanguageID:N"), stripped; "" when none."""
        path = os.path.join(self.tmp, "ZarnetSetting")
        if not os.path.exists(path):
            return ""
        with open(path) as f:
            return f.read().strip()

    def set_language(self, identifier):
        """Chooses the program's language before it starts, as its language menu keeps it."""
        with open(os.path.join(self.tmp, "ZarnetSetting"), "w") as f:
            f.write("LanguageID:%d\n" % identifier)

    def accept_agreement_beforehand(self):
        with open(os.path.join(self.res, "setting.ini"), "w") as f:
            f.write("ReadFlag=1\n")

    # -- windows ---------------------------------------------------------------------------------

    def _xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display),
                                capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0 and result.stderr.strip():
            raise Failure("xdotool %s: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def windows(self, name):
        """Visible windows whose class name is "zarnet-<name>" (name may be a pattern)."""
        out = self._xdotool("search", "--onlyvisible", "--classname", "^zarnet-%s$" % name, check=False)
        return [w for w in out.split() if w.isdigit()]

    def visible(self):
        """The class names of every visible zarnet window."""
        names = []
        for w in self.windows(".*"):
            out = subprocess.run(["xprop", "-id", w, "WM_CLASS"], env=dict(os.environ, DISPLAY=self.display),
                                 capture_output=True, text=True, timeout=30).stdout
            m = re.search(r'"(zarnet-[^"]*)"', out)
            if m:
                names.append(m.group(1))
        return names

    def wait_window(self, name, timeout=30, program=None):
        """The id of the window "zarnet-<name>" once it is visible; Failure after `timeout` seconds
        or when the program ended meanwhile."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.windows(name)
            if found:
                time.sleep(0.3)  # let it draw before anyone looks or clicks
                return found[-1]
            if program is not None and not program.running():
                raise Failure("the program ended (status %s) before window zarnet-%s" % (program.process.returncode,
                                                                                         name))
            time.sleep(0.2)
        raise Failure("no window zarnet-%s within %d s (visible: %s; messages: %s)" % (name, timeout, self.visible(),
                                                                                      self.messages()))

    def wait_gone(self, name, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not self.windows(name):
                return True
            time.sleep(0.2)
        return False

    def focus(self, window):
        self._xdotool("windowfocus", "--sync", window, check=False)
        time.sleep(0.1)

    def click(self, window, x, y, button=1, repeat=1):
        """Clicks at (x, y) in the window's own coordinates."""
        self._xdotool("mousemove", "--window", window, "--sync", str(x), str(y))
        time.sleep(0.1)
        self._xdotool("click", "--repeat", str(repeat), "--delay", "80", str(button))
        time.sleep(0.3)

    def double_click(self, window, x, y):
        self.click(window, x, y, repeat=2)

    def type(self, window, text):
        self.focus(window)
        self._xdotool("type", "--delay", "30", "--", text)
        time.sleep(0.2)

    def key(self, window, *keys):
        self.focus(window)
        self._xdotool("key", "--delay", "80", *keys)
        time.sleep(0.3)

    def press(self, *keys):
        """Keys for whatever holds the keyboard now (an open menu or list)."""
        self._xdotool("key", "--delay", "100", *keys)
        time.sleep(0.5)

    def choose_language(self, window, spot, identifier):
        """Right-clicks the window at `spot` and takes the language menu's item for `identifier`
        (0 English ... 6 Traditional Chinese, in the menu's order)."""
        self.click(window, spot[0], spot[1], button=3)
        self.press(*(["Down"] * (identifier + 1)), "Return")

    def geometry(self, window):
        out = self._xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def shot(self, what, window=None):
        """Saves a picture of the window (or the whole screen) as <what>.png."""
        path = os.path.join(self.shots, "%s.png" % what)
        target = window if window is not None else "root"
        subprocess.run(["import", "-window", target, path], env=dict(os.environ, DISPLAY=self.display),
                       capture_output=True, timeout=60)
        return path

    # -- message boxes ---------------------------------------------------------------------------

    def wait_message(self, text, timeout=30, program=None):
        return self.wait_window("message-%d" % text, timeout, program)

    def answer(self, text, ok=True, shot=None, timeout=30, program=None):
        """Answers the message box of text row `text`: OK (Return on its OK button) or Cancel
        (Escape). Saves a screenshot first when `shot` names it."""
        window = self.wait_message(text, timeout, program)
        if shot:
            self.shot(shot, window)
        if ok:
            # OK is the right-most button of the row at the dialog's foot (Cancel, when there is
            # one, holds the focus, so Return alone would cancel).
            _, _, width, height = self.geometry(window)
            self.click(window, width - 50, height - 27)
        else:
            self.key(window, "Escape")
        if not self.wait_gone("message-%d" % text):
            raise Failure("message box %d stayed open" % text)
        time.sleep(0.2)

    # -- the login window ------------------------------------------------------------------------

    def log_in(self, program, password, expect=None, shot=None):
        """Types `password` into the login window and presses Return. With `expect` (a text row)
        its message box is answered and the login window is back (returned); without, the
        fingerprint page opens (returned)."""
        window = self.wait_window("login", 60, program)
        self.click(window, *LOGIN_ENTRY)
        self.key(window, "ctrl+a", "BackSpace")
        self.type(window, password)
        self.key(window, "Return")
        if expect is not None:
            self.answer(expect, shot=shot, timeout=30, program=program)
            return self.wait_window("login", 15, program)
        return self.wait_window("fingerprints", 60, program)

    # -- the disk --------------------------------------------------------------------------------

    def ctl(self, *args):
        return emu_daemon.ctl(self.emu, self.address, *args)

    def trace(self):
        """The emulator's wire trace so far, one text per command or event."""
        return emu_daemon.trace(self.emu, self.address)

    def emu_status(self):
        """The emulator's view of the disk (its first disk)."""
        return self.ctl("status")["disks"][0]

    def cli(self, *args, stdin=None):
        return subprocess.run([self.cli_program, *args], env=self.env(), capture_output=True, text=True, timeout=180,
                              input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL)

    def cli_status(self):
        """zarnetctl status --json (the program must have ended: it holds the disk's claim)."""
        r = self.cli("status", "--json")
        if r.returncode != 0:
            raise Failure("zarnetctl status: %d %s" % (r.returncode, r.stderr))
        return json.loads(r.stdout)

    def set_up_disk(self):
        """Pairs a factory-new disk and module the way the set-up question's OK does, without the
        windows (for tests that start further on)."""
        r = self.cli("setup", "--yes", "--json")
        if r.returncode != 0:
            raise Failure("zarnetctl setup: %d %s" % (r.returncode, r.stdout + r.stderr))


def ended_cleanly(check, program, what, timeout=30):
    """Checks that the program ended by itself within `timeout` seconds, with status 0 and no
    sanitizer report."""
    code = program.wait(timeout)
    check(code is not None, "%s: the program ended by itself (it still ran after %d s)" % (what, timeout))
    if code is None:
        code = program.stop()
    check(code == 0, "%s: exit status 0 (%s); stderr: %s" % (what, code, program.errors()[-2000:]))
    report = program.sanitizer_report()
    check(not report, "%s: clean under the sanitizers: %s" % (what, report))
    return code


def stopped_cleanly(check, program, what):
    """Ends the program with an interrupt and checks status 0 and a clean sanitizer run."""
    code = program.stop()
    check(code == 0, "%s: status 0 after the interrupt (%s); stderr: %s" % (what, code, program.errors()[-2000:]))
    report = program.sanitizer_report()
    check(not report, "%s: clean under the sanitizers: %s" % (what, report))
    return code


def main(test, name):
    """Runs `test(check, emu, zarnet, cli)` with the programs named on the command line and
    exits with the checks' verdict."""
    if len(sys.argv) < 4:
        print("usage: %s SECDISK-EMU ZARNET ZARNETCTL" % sys.argv[0])
        sys.exit(2)
    emu, zarnet, cli = (os.path.abspath(path) for path in sys.argv[1:4])
    check = emu_daemon.Checks()
    started = time.time()
    try:
        test(check, emu, zarnet, cli)
    except Failure as failure:
        check(False, "stopped: %s" % failure)
    print("%s: %.1f s" % (name, time.time() - started))
    check.finish(name)
