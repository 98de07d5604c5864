"""Drives the Windows program under Wine as a person does, through the test driver
(zarnet-win-driver.exe): a private X server per test, the emulator daemon on a TCP port, the
program started from the emulated disk's CD-ROM unit.

A test makes one `Desk`: a scratch folder, the X server, the daemon (a scratch state folder), the
CD-ROM unit's files (a scratch folder holding "Windows/" with the program and its companion files,
given to the unit's drive letter in the Wine prefix), and the driver. `desk.start()` starts the
program from the CD-ROM unit; `desk.driver` finds windows by title and controls by number, clicks,
types and answers message boxes. Outcomes are judged on the disk: `desk.emu_status()` (the
emulator's view) and `desk.cli_status()` (zarnetctl status --json, once the program has ended).

Every script takes EMU ZARNETCTL DRIVER PROGRAM AGREEMENT_DIR. Screenshots go to
ZARNET_SCREENSHOT_DIR when it is set, else to the scratch folder (removed when every check
passed, kept otherwise or with ZARNET_KEEP_TMP=1)."""
import contextlib
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import emu_daemon  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
WINE_GUI_RUN = os.path.join(SOURCE, "scripts", "wine-gui-run")
LANGUAGE_FILE = os.path.join(SOURCE, "AppCore", "Language", "texts", "English.lang")
FACTORY = "318274"  # the deployment's factory password
PROGRAM = "TessaranSecure.exe"
# The companion files the program copies, in its order ("odbccp32.dll" is the system's own).
COMPANIONS = ["TessaranSecure.exe", "English.txt", "French.txt", "German.txt", "Italian.txt", "Spanish.txt"]
# The program's waits run this many times faster (the search window gives up after 30/4 s).
TIME_SCALE = 4
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
VK_RETURN, VK_ESCAPE, VK_CONTROL, VK_DELETE = 0x0D, 0x1B, 0x11, 0x2E
EM_SETSEL, WM_CHAR_BACKSPACE = 0x00B1, "\b"


Failure = emu_daemon.Failure


def texts():
    """The Windows program's English texts by row ("text N [win] "..."" lines)."""
    rows = {}
    with open(LANGUAGE_FILE, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'text (\d+)( win| mac)? "(.*)"\s*$', line)
            if not m or m.group(2) == " mac":
                continue
            text = m.group(3).replace('\\"', '"').replace("\\n", "\n").replace("\\\\", "\\")
            if m.group(2) == " win" or int(m.group(1)) not in rows:
                rows[int(m.group(1))] = text
    return rows


TEXT = texts()


def free_port():
    with contextlib.closing(socket.socket()) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """The test driver under Wine: one command a line, one JSON answer a line."""

    def __init__(self, desk):
        self.log_path = os.path.join(desk.tmp, "driver.err")
        with open(self.log_path, "wb") as err:
            self.process = subprocess.Popen(["wine", desk.driver_exe], env=desk.wine_env(), stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=err)
        self.buffer = b""
        first = self._line(120)
        if not first.get("ready"):
            raise Failure("the driver did not start: %r" % first)

    def _line(self, timeout):
        deadline = time.time() + timeout
        fd = self.process.stdout.fileno()
        while b"\n" not in self.buffer:
            left = deadline - time.time()
            if left <= 0:
                raise Failure("the driver did not answer within %d s" % timeout)
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    raise Failure("the driver ended (status %s)" % self.process.poll())
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        try:
            return json.loads(line.decode("utf-8", errors="replace"))
        except ValueError:
            raise Failure("the driver answered %r" % line)

    def call(self, *fields, timeout=60, must=True):
        escaped = [str(f).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n") for f in fields]
        self.process.stdin.write(("\t".join(escaped) + "\n").encode("utf-8"))
        self.process.stdin.flush()
        answer = self._line(timeout)
        if must and not answer.get("ok"):
            raise Failure("driver %s: %s" % (" ".join(map(str, fields)), answer.get("error")))
        return answer

    def quit(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"quit\n")
                self.process.stdin.close()
                self.process.wait(timeout=20)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()

    # -- windows ---------------------------------------------------------------------------------

    def wait(self, title, timeout=30):
        """The handle of the visible top-level window with this title; Failure after `timeout` s."""
        answer = self.call("wait", title, int(timeout * 1000), timeout=timeout + 30, must=False)
        if not answer.get("ok"):
            raise Failure("no window %r within %d s (windows: %s; boxes: %s)" % (title, timeout, self.titles(),
                                                                                [b["text"] for b in self.boxes()]))
        return answer["hwnd"]

    def find(self, title):
        """The visible window with this title, or None."""
        for w in self.windows():
            if w["visible"] and w["text"] == title:
                return w["hwnd"]
        return None

    def windows(self):
        return self.call("windows")["windows"]

    def titles(self):
        return [w["text"] for w in self.windows() if w["visible"] and w["text"]]

    def owner_of(self, control):
        """Visible top-level windows that hold a control with this number."""
        return [w["hwnd"] for w in self.call("owner-of", control)["windows"]]

    def children(self, hwnd):
        return self.call("children", hwnd)["children"]

    def state(self, hwnd, control="-"):
        answer = self.call("state", hwnd, control)
        return dict(answer["state"], checked=answer["checked"])

    def text(self, hwnd, control="-"):
        return self.call("text", hwnd, control)["text"]

    def set_text(self, hwnd, control, text):
        return self.call("settext", hwnd, control, text)

    def wait_enabled(self, hwnd, control, timeout=15):
        """Waits until the control is enabled (a page disables its buttons while it works)."""
        deadline = time.time() + timeout
        while not self.state(hwnd, control)["enabled"]:
            if time.time() >= deadline:
                raise Failure("control %s stays disabled" % control)
            time.sleep(0.2)

    def click(self, hwnd, control):
        """Clicks a button once it is enabled, as a person would."""
        self.wait_enabled(hwnd, control)
        self.call("click", hwnd, control)
        time.sleep(0.3)

    def command(self, hwnd, control):
        self.call("command", hwnd, control)
        time.sleep(0.3)

    def mouse(self, hwnd, control, kind, x, y):
        self.call("mouse", hwnd, control, kind, x, y)

    def double_click(self, hwnd, control, x, y):
        for kind in ("down", "up", "dbl", "up"):
            self.mouse(hwnd, control, kind, x, y)
        time.sleep(0.3)

    def key(self, hwnd, control, vk, how="both"):
        self.call("key", hwnd, control, vk, how)
        time.sleep(0.1)

    def chars(self, hwnd, control, text):
        self.call("chars", hwnd, control, text)
        time.sleep(0.1)

    def items(self, hwnd, control):
        """(rows, selected index) of a list box or combo box."""
        answer = self.call("items", hwnd, control)
        return answer["items"], answer["selected"]

    def select(self, hwnd, control, index):
        self.call("select", hwnd, control, index)
        time.sleep(0.3)

    def focus(self, hwnd, control="-"):
        return self.call("focus", hwnd, control)["focused"]

    def send(self, hwnd, control, message, w=0, l=0):
        return self.call("send", hwnd, control, message, w, l)["result"]

    def close(self, hwnd):
        self.call("close", hwnd)

    def processes(self):
        return [p["exe"] for p in self.call("processes")["processes"]]

    # -- message boxes ---------------------------------------------------------------------------

    def boxes(self):
        return self.call("boxes")["boxes"]

    def wait_box(self, text=None, timeout=30):
        """The first message box showing (with this text, when given); Failure after `timeout` s."""
        deadline = time.time() + timeout
        while True:
            for box in self.boxes():
                if text is None or box["text"] == text:
                    return box
            if time.time() >= deadline:
                raise Failure("no message box %r within %d s (boxes: %s; windows: %s)" % (
                    text, timeout, [b["text"] for b in self.boxes()], self.titles()))
            time.sleep(0.2)

    def answer(self, box, code=IDOK):
        self.call("answer", box["hwnd"], code)
        deadline = time.time() + 15
        while time.time() < deadline:
            if all(b["hwnd"] != box["hwnd"] for b in self.boxes()):
                # The page finishes its step after the box: its owner-drawn buttons ignore clicks
                # for about 2.5 s more, which their window state does not show.
                time.sleep(3.0)
                return
            time.sleep(0.2)
        raise Failure("message box %r stayed open" % box["text"])


class Screen:
    """A scratch folder, a private X server (or the given display), the shared Wine prefix and the
    driver: what every test of windows under Wine needs."""

    def __init__(self, driver_exe, name, check=None, display=None):
        self.driver_exe, self.name, self.check = driver_exe, name, check
        self.tmp = tempfile.mkdtemp(prefix="zarnet-win-%s." % name)
        self.shots = os.environ.get("ZARNET_SCREENSHOT_DIR") or os.path.join(self.tmp, "shots")
        os.makedirs(self.shots, exist_ok=True)
        # A prefix of its own, copied from the shared one, so that tests can run side by side.
        self.prefix = os.path.join(SOURCE, "build", "wineprefix-gui.%s" % name)
        self.xvfb = self.driver = None
        self.display = display  # an X display to use; None: a private Xvfb

    def __enter__(self):
        try:
            if self.display is None:
                self._start_x()
            shared = self.wine_env(ZARNET_WINE_KEEP_DISPLAY="1")
            del shared["WINEPREFIX"]  # the shared prefix is the one copied
            subprocess.run([WINE_GUI_RUN, "--clone", self.prefix], env=shared,
                           check=True, timeout=300, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._stop_wine()  # whatever an earlier run left behind in the shared prefix
            self.before_driver()
            self.driver = Driver(self)
            self.after_driver()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, *exc):
        if self.driver is not None:
            self.driver.quit()
        self._stop_wine()
        self.after_wine()
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait(timeout=30)
        failed = exc[0] is not None or (self.check is not None and self.check.failures)
        if failed or os.environ.get("ZARNET_KEEP_TMP"):
            self.keep_logs()
            print("kept the scratch folder (logs, screenshots):", self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    # What a subclass adds around the driver's start and after Wine has ended.
    def before_driver(self):
        pass

    def after_driver(self):
        pass

    def after_wine(self):
        pass

    def keep_logs(self):
        pass

    def _start_x(self):
        self.xvfb, self.display = emu_daemon.start_x_server()
        if self.xvfb is None:
            raise Failure("Xvfb did not start")

    def _stop_wine(self):
        subprocess.run(["wineserver", "-k"], env=self.wine_env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.wine_env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def wine_env(self, **extra):
        env = dict(os.environ, DISPLAY=self.display or "", WINEPREFIX=self.prefix, WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8")
        env.pop("LC_ALL", None)
        env.update(extra)
        return env

    def shot(self, what, hwnd=None):
        """Saves a picture of the window `hwnd` (or of the whole screen) as <what>.png."""
        path = os.path.join(self.shots, "%s.png" % what)
        command = ["import", "-window", "root"]
        if hwnd is not None:
            left, top, right, bottom = self.driver.state(hwnd)["rect"]
            left, top = max(left, 0), max(top, 0)
            command += ["-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage"]
        time.sleep(0.3)  # let it draw
        subprocess.run(command + [path], env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                       timeout=60)
        return path


class Desk(Screen):
    """A Screen with the emulated disk(s) and the program's CD-ROM unit, for one test."""

    def __init__(self, argv, name, check=None, disks=1, reenumerate_ms=200, state=None, display=None,
                 fresh_tmp=True):
        if len(argv) < 6:
            raise SystemExit("usage: %s EMU ZARNETCTL DRIVER PROGRAM AGREEMENT_DIR" % argv[0])
        super().__init__(argv[3], name, check, display)
        self.emu, self.cli_program, _, self.program_exe, self.agreements = argv[1:6]
        self.disks, self.reenumerate_ms = disks, reenumerate_ms
        self.state = state or os.path.join(self.tmp, "disk")
        self.cdrom = os.path.join(self.tmp, "cdrom")
        os.makedirs(self.state, exist_ok=True)
        self.daemon = None
        self.fresh_tmp = fresh_tmp
        self.mapped = []  # the drive letters this desk gave a folder in the prefix
        self.starts = []

    def before_driver(self):
        self.start_disk()
        self.fill_cdrom()
        self.map_cdrom_units()

    def after_driver(self):
        self.temp_folder = self.unix_path(self.driver.call("temp")["path"])
        self.zarnet_tmp = os.path.join(self.temp_folder, "ZARNET_TMP")
        if self.fresh_tmp:
            shutil.rmtree(self.zarnet_tmp, ignore_errors=True)

    def after_wine(self):
        for link in self.mapped:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(link)
        self.stop_disk()

    def keep_logs(self):
        """Copies the program's temporary folder (its logs, setting.ini) into the scratch folder."""
        if getattr(self, "zarnet_tmp", None) and os.path.isdir(self.zarnet_tmp):
            target = os.path.join(self.tmp, "ZARNET_TMP")
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(self.zarnet_tmp, target, ignore=shutil.ignore_patterns("*.exe"))

    def start_disk(self):
        self.port = free_port()
        self.address = "tcp:127.0.0.1:%d" % self.port
        self.daemon = subprocess.Popen([self.emu, "serve", "--state", self.state, "--listen", self.address,
                                        "--disks", str(self.disks), "--reenumerate-ms", str(self.reenumerate_ms)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while time.time() < deadline:
            with contextlib.closing(socket.socket()) as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.1)
        raise Failure("the emulator daemon does not listen on %s" % self.address)

    def token_file(self, wine):
        """The daemon's token file (a TCP daemon admits only clients that show its token), in Wine's
        view of the host's root when `wine`."""
        path = os.path.join(os.path.abspath(self.state), "secdisk-emu.token")
        return "Z:" + path.replace("/", "\\") if wine else path

    def stop_disk(self):
        if self.daemon is not None:
            emu_daemon.stop(self.daemon)
            self.daemon = None

    def fill_cdrom(self, leave_out=()):
        """The CD-ROM unit's "Windows" folder: the program and the agreement texts, but `leave_out`."""
        folder = os.path.join(self.cdrom, "Windows")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name in COMPANIONS:
            if name in leave_out:
                continue
            source = self.program_exe if name == PROGRAM else os.path.join(self.agreements, name)
            shutil.copyfile(source, os.path.join(folder, name))

    def drives(self):
        r = self.cli("drives", "--json")
        if r.returncode != 0:
            raise Failure("zarnetctl drives: %d %s" % (r.returncode, r.stderr))
        return json.loads(r.stdout)["drives"]

    def cdrom_letters(self):
        """The letters the emulator gives the disks' CD-ROM units now."""
        return [d["letter"] for d in self.drives() if d["kind"] == "cdrom" and d["secure_disk"]]

    def map_cdrom_units(self):
        """Gives every CD-ROM unit's letter the scratch CD-ROM folder in the Wine prefix."""
        letters = self.cdrom_letters()
        if not letters:
            raise Failure("the emulator shows no CD-ROM unit: %r" % self.drives())
        for letter in letters:
            link = os.path.join(self.prefix, "dosdevices", letter.lower() + ":")
            with contextlib.suppress(FileNotFoundError):
                os.unlink(link)
            os.symlink(self.cdrom, link)
            self.mapped.append(link)
        self.letter = letters[0]

    def unix_path(self, path):
        """The host path of a "C:\\..." path of the prefix."""
        m = re.match(r"^([A-Za-z]):\\?(.*)$", path)
        if not m:
            raise Failure("not a drive path: %r" % path)
        root = os.path.realpath(os.path.join(self.prefix, "dosdevices", m.group(1).lower() + ":"))
        return os.path.join(root, *[p for p in m.group(2).split("\\") if p])

    # -- environments ----------------------------------------------------------------------------

    def program_env(self, elevated=1, **extra):
        env = self.wine_env(ZARNET_EMULATOR=self.address, ZARNET_TIME_SCALE=str(TIME_SCALE),
                            ZARNET_TEST_ELEVATED=str(elevated), ZARNET_EMULATOR_TOKEN_FILE=self.token_file(True))
        env.update(extra)
        return env

    # -- the program -----------------------------------------------------------------------------

    def start(self, elevated=1, label=None, **extra):
        """Starts the program from the CD-ROM unit ("<letter>:\\Windows\\TessaranSecure.exe"); the
        started Wine process ends once the program has made and started its copy."""
        label = label or "start-%d" % (len(self.starts) + 1)
        path = "%s:\\Windows\\%s" % (self.letter, PROGRAM)
        with open(os.path.join(self.tmp, label + ".out"), "wb") as out:
            process = subprocess.Popen(["wine", path], env=self.program_env(elevated, **extra),
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        self.starts.append(process)
        return process

    def running(self):
        """How many copies of the program run now."""
        return sum(1 for exe in self.driver.processes() if exe.lower() == PROGRAM.lower())

    def wait_ended(self, timeout=30):
        """True once no copy of the program runs."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.running() == 0:
                return True
            time.sleep(0.3)
        return False

    def log(self, letter):
        """The log of the start from folder `letter` ("ZarnetForTessaran_<letter>.LOG"), "" when none."""
        path = os.path.join(self.zarnet_tmp, "ZarnetForTessaran_%s.LOG" % letter)
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def settings(self):
        path = os.path.join(self.zarnet_tmp, "setting.ini")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def wait_box(self, row, timeout=30, *args):
        """The message box showing language text `row` (formatted with `args`)."""
        text = TEXT[row] % args if args else TEXT[row]
        return self.driver.wait_box(text, timeout)

    def answer(self, row, code=IDOK, shot=None, timeout=30):
        box = self.wait_box(row, timeout)
        if shot:
            self.shot(shot, box["hwnd"])
        self.driver.answer(box, code)
        return box

    # -- the disk --------------------------------------------------------------------------------

    def ctl(self, *args):
        return emu_daemon.ctl(self.emu, self.address, *args, token_file=self.token_file(False))

    def emu_status(self, disk=0):
        return self.ctl("status")["disks"][disk]

    def cli(self, *args, stdin=None):
        env = dict(os.environ, ZARNET_EMULATOR=self.address, ZARNET_LOCK_DIR=self.tmp, HOME=self.tmp,
                   ZARNET_EMULATOR_TOKEN_FILE=self.token_file(False))
        return subprocess.run([self.cli_program, *args], env=env, capture_output=True, text=True, timeout=180,
                              input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL)

    def cli_status(self, timeout=20):
        """zarnetctl status --json (the program must have ended: it holds the disk's claim); waits
        up to `timeout` seconds for a disk that is still coming back."""
        deadline = time.time() + timeout
        r = self.cli("status", "--json")
        while r.returncode == 3 and time.time() < deadline:
            time.sleep(0.5)
            r = self.cli("status", "--json")
        if r.returncode != 0:
            raise Failure("zarnetctl status: %d %s" % (r.returncode, r.stderr))
        return json.loads(r.stdout)

    def set_up_disk(self):
        """Pairs a factory-new disk and module as the set-up does, without the windows."""
        r = self.cli("setup", "--yes", "--json")
        if r.returncode != 0:
            raise Failure("zarnetctl setup: %d %s" % (r.returncode, r.stdout + r.stderr))

    def enroll_beforehand(self, names, pin=FACTORY):
        """Records fingerprints with these names through zarnetctl (the program must not run)."""
        for name in names:
            self.ctl("finger", "enroll-ok")
            r = self.cli("fp", "--password-stdin", "enroll", "--name", name, "--timeout", "30", stdin=pin + "\n")
            if r.returncode != 0:
                raise Failure("zarnetctl fp enroll %s: %d %s" % (name, r.returncode, r.stdout + r.stderr))

    def slot_names(self):
        """{slot number (1-8): name} of the module's fingerprints, as the emulator reports them."""
        return {s["slot"]: s["name"] for s in self.emu_status()["module"]["slots"]}

    def module_requests(self, name):
        """How many requests named `name` the module has received (the emulator's wire trace)."""
        return sum(1 for line in emu_daemon.trace(self.emu, self.address, self.token_file(False)) if "module | request %s " % name in line)

    def accept_agreement_beforehand(self):
        os.makedirs(self.zarnet_tmp, exist_ok=True)
        with open(os.path.join(self.zarnet_tmp, "setting.ini"), "w") as f:
            f.write("[Set]\r\nReadFlag=<1>\r\n")


def main(test, name):
    """Runs test(check, argv) and exits 1 when a check failed or a step could not be carried out."""
    check = emu_daemon.Checks()
    try:
        test(check, sys.argv)
    except Failure as failure:
        check(False, "stopped: %s" % failure)
    check.finish(name)
