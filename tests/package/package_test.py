#!/usr/bin/env python3
"""The Debian packages as a user gets them: package_test.py BUILD-DIR (the `linux` preset's build
folder, after scripts/package). Unpacks every package into a scratch root and checks the file
lists, that no binary carries a path of the build machine, lintian, the manual pages, the desktop
entry, the polkit action and the udev rule; then runs the unpacked zarnetctl against the unpacked
emulator daemon, and builds a C program against the unpacked development package with pkg-config
and with CMake's find_package and runs it against the daemon. Exit status 1 when a check failed."""
import glob
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "system"))
import emu_daemon  # noqa: E402

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


LIB = "usr/lib/x86_64-linux-gnu"
EXPECTED = {
    "libardeno-usb-app-api0": {
        f"{LIB}/libArdeno_USB_APP_API.so.0", f"{LIB}/libArdeno_USB_APP_API.so.0.1.0"},
    "libardeno-usb-app-api-dev": {
        "usr/include/zarnet/Ardeno_USB_APP_API.h", "usr/include/zarnet/ArdenoExports.gen.h",
        "usr/include/zarnet/CommonApi.h", "usr/include/zarnet/USBAppConfData.h",
        "usr/include/zarnet/Func/DulkConvert.h", "usr/include/zarnet/PhyDrive/PhyDrive.h",
        f"{LIB}/libArdeno_USB_APP_API.so", f"{LIB}/pkgconfig/zarnet.pc",
        f"{LIB}/cmake/Zarnet/ZarnetConfig.cmake", f"{LIB}/cmake/Zarnet/ZarnetConfigVersion.cmake"},
    "zarnetctl": {
        "usr/bin/zarnetctl", "usr/share/man/man1/zarnetctl.1.gz",
        "usr/share/bash-completion/completions/zarnetctl"},
    "zarnet-helper": {
        "usr/libexec/zarnet/zarnet-helper", "usr/libexec/zarnet/zarnet-helper-admin",
        "usr/lib/udev/rules.d/70-zarnet.rules",
        "usr/share/polkit-1/actions/org.zarnet.helper.policy"},
    "secdisk-emu": {"usr/bin/secdisk-emu", "usr/share/man/man1/secdisk-emu.1.gz"},
}
GTK = {"usr/bin/zarnet", "usr/bin/zarnet-agent", "etc/xdg/autostart/zarnet-agent.desktop",
       "usr/share/applications/zarnet.desktop",
       "usr/share/icons/hicolor/256x256/apps/zarnet.png", "usr/share/man/man1/zarnet.1.gz",
       "usr/share/man/man1/zarnet-agent.1.gz"}


def files_of(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


C_PROGRAM = r"""
#include <stdio.h>
#include <Ardeno_USB_APP_API.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (InitArdenoUsbAppA_ArdenoAPI(argv[1], 1, 1) != 0 || IsInit() != 1) return 3;
  /* The emulated disk's CD-ROM unit is letter D. */
  const int ours = IsArdenoDevByLetterA_ArdenoAPI('D', 88);
  UnInitArdenoUsbApp_ArdenoAPI();
  printf("disk %d\n", ours);
  return ours == 1 ? 0 : 1;
}
"""


def check_gtk_program(root, env, scratch):
    """The unpacked GTK program starts under Xvfb and finds its resource folder in the root."""
    display = ":%d" % (90 + os.getpid() % 100)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = None
    try:
        time.sleep(1)
        gtk_env = dict(env, DISPLAY=display, HOME=os.path.join(scratch, "home"),
                       ZARNET_LOCK_DIR=scratch, ZARNET_TIME_SCALE="100")
        gtk_env.pop("ZARNET_RESOURCE_DIR", None)
        program = subprocess.Popen([os.path.join(root, "usr/bin/zarnet")], env=gtk_env, text=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        ready, _, _ = select.select([program.stdout], [], [], 60)
        first = program.stdout.readline().strip() if ready else "(nothing in 60 s)"
        check(first == "WorkDir: " + os.path.join(root, "usr/share/zarnet"),
              f"unpacked zarnet finds its resource folder ({first})")
    finally:
        if program is not None:
            program.terminate()
            try:
                program.wait(timeout=20)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        xvfb.terminate()
        xvfb.wait()


def main():
    build = os.path.abspath(sys.argv[1])
    debs = sorted(glob.glob(os.path.join(build, "packages", "*.deb")))
    scratch = tempfile.mkdtemp(prefix="zarnet-package-")
    try:
        root = os.path.join(scratch, "root")
        os.makedirs(root)
        names = {}
        for deb in debs:
            name = run(["dpkg-deb", "-f", deb, "Package"]).stdout.strip()
            one = os.path.join(scratch, "one", name)
            os.makedirs(one)
            subprocess.run(["dpkg-deb", "-x", deb, one], check=True)
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
            names[name] = files_of(one)
        expected = dict(EXPECTED)
        if "zarnet" in names:
            expected["zarnet"] = GTK
        check(set(names) == set(expected), f"packages: {sorted(names)}")
        for name, files in names.items():
            docs = {f"usr/share/doc/{name}/copyright", f"usr/share/doc/{name}/changelog.gz"}
            want = expected.get(name, set()) | docs
            if name == "zarnet":
                # The resource folder is the GTK program's own (its pictures and agreement texts).
                files = {f for f in files if not f.startswith("usr/share/zarnet/")}
            check(files == want, f"{name}: file list" + (
                f" (extra {sorted(files - want)}, missing {sorted(want - files)})" if files != want else ""))

        # No path of the build machine inside a binary; no run path at all (the libraries are in
        # the system's folder).
        for path in sorted(files_of(root)):
            full = os.path.join(root, path)
            if os.path.islink(full) or not is_elf(full):
                continue
            dynamic = run(["readelf", "-d", full]).stdout
            check(not re.search(r"\((RPATH|RUNPATH)\)", dynamic), f"{path}: no RPATH or RUNPATH")
            strings = run(["strings", "-a", full]).stdout
            leaks = sorted({p for p in (build, SOURCE, "/work/") if p in strings})
            check(not leaks, f"{path}: no build paths inside" + (f" (found {leaks})" if leaks else ""))

        lint = run(["lintian", "--tag-display-limit", "0", *debs])
        errors = [line for line in lint.stdout.splitlines() if line.startswith("E:")]
        check(not errors, "lintian: no errors" + ("\n  " + "\n  ".join(errors) if errors else ""))
        warnings = sorted({line for line in lint.stdout.splitlines() if line.startswith("W:")})
        for line in warnings:
            print("      " + line)

        # Every page, packaged or not (the GTK program's is packaged only with the program).
        pages = glob.glob(os.path.join(root, "usr/share/man/man1/*.1.gz"))
        pages += [p for p in glob.glob(os.path.join(build, "packaging/man/*.1.gz"))
                  if os.path.basename(p) not in {os.path.basename(q) for q in pages}]
        for page in pages:
            shown = run(["man", "--warnings", "-l", page], env=dict(os.environ, MANWIDTH="80"))
            check(shown.returncode == 0 and "NAME" in shown.stdout and not shown.stderr.strip(),
                  f"man -l {os.path.basename(page)} renders without warnings {shown.stderr.strip()}")
        entries = [os.path.join(SOURCE, "packaging", "zarnet.desktop"),
                   os.path.join(SOURCE, "packaging", "zarnet-agent.desktop")]
        entries += glob.glob(os.path.join(root, "usr/share/applications/*.desktop"))
        entries += glob.glob(os.path.join(root, "etc/xdg/autostart/*.desktop"))
        for entry in entries:
            valid = run(["desktop-file-validate", entry])
            check(valid.returncode == 0 and not valid.stdout.strip(),
                  f"desktop-file-validate {os.path.relpath(entry, scratch if entry.startswith(scratch) else SOURCE)} {valid.stdout.strip()}")

        if not names:
            check(False, "no packages in " + os.path.join(build, "packages") + ": run scripts/package")
            return 1
        policy = os.path.join(root, "usr/share/polkit-1/actions/org.zarnet.helper.policy")
        check(run(["xmllint", "--noout", policy]).returncode == 0, "polkit action: well-formed XML")
        actions = ET.parse(policy).getroot().findall("action")
        check([a.get("id") for a in actions] == ["org.zarnet.helper", "org.zarnet.helper.admin"],
              "polkit actions: the seat's helper and the administrator's")
        for action, helper, active in ((actions[0], "zarnet-helper", "auth_self_keep"),
                                       (actions[-1], "zarnet-helper-admin", "auth_admin_keep")):
            exec_path = [a.text for a in action.findall("annotate") if a.get("key") == "org.freedesktop.policykit.exec.path"]
            check(exec_path == ["/usr/libexec/zarnet/" + helper] and os.path.exists(root + exec_path[0]),
                  f"polkit action {action.get('id')}: names the packaged {helper}")
            check(action.findtext("defaults/allow_active") == active, f"polkit action {action.get('id')}: {active}")
        rule = open(os.path.join(root, "usr/lib/udev/rules.d/70-zarnet.rules")).read()
        matches = [line for line in rule.splitlines() if "ATTRS{idProduct}" in line]
        check(matches and all('ATTRS{idVendor}=="5a52"' in line for line in matches)
              and any('ATTRS{idProduct}=="0904"' in line for line in matches) and "ID_SERIAL_SHORT" in rule,
              "udev rule: the deployment's vendor and products, serial names")
        seat = [line for line in rule.splitlines() if "uaccess" in line]
        check(seat == ['SUBSYSTEM=="block", ENV{ID_TYPE}=="cd", TAG+="uaccess"',
                       'SUBSYSTEM=="scsi_generic", ATTRS{type}=="5", TAG+="uaccess"'],
              "udev rule: seat access to the CD-ROM unit only")

        completion = "/usr/share/bash-completion/bash_completion"
        if os.path.exists(completion):
            words = run(["bash", "-c", f"source {completion}; source {root}/usr/share/bash-completion/completions/zarnetctl;"
                         " COMP_WORDS=(zarnetctl un); COMP_CWORD=1; COMP_LINE='zarnetctl un'; COMP_POINT=12;"
                         " _zarnetctl; echo ${COMPREPLY[@]}"]).stdout.split()
            check(sorted(words) == ["units", "unlock"], f"bash completion: zarnetctl un -> {words}")
        else:
            check(False, "bash completion: bash-completion is not installed (scripts/setup)")

        # The unpacked programs against the unpacked daemon, with no library path set.
        env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD")}
        state = os.path.join(scratch, "state")
        os.makedirs(state)
        daemon, address = emu_daemon.start(os.path.join(root, "usr/bin/secdisk-emu"), state)
        try:
            env["ZARNET_EMULATOR"] = address
            info = run([os.path.join(root, "usr/bin/zarnetctl"), "info", "--json"], env=env, timeout=120)
            try:
                firmware = json.loads(info.stdout)["firmware_version"]["text"]
            except (ValueError, KeyError, TypeError):
                firmware = ""
            check(info.returncode == 0 and firmware.startswith("V"),
                  f"unpacked zarnetctl info against the unpacked daemon (exit {info.returncode}) {info.stderr.strip()[:200]}")
            version = run([os.path.join(root, "usr/bin/zarnetctl"), "--version"], env=env)
            check(version.returncode == 0 and "0.1" in version.stdout, "unpacked zarnetctl --version")

            source = os.path.join(scratch, "probe.c")
            with open(source, "w") as f:
                f.write(C_PROGRAM)
            pc_env = dict(env, PKG_CONFIG_SYSROOT_DIR=root, PKG_CONFIG_LIBDIR=os.path.join(root, LIB, "pkgconfig"))
            flags = run(["pkg-config", "--cflags", "--libs", "zarnet"], env=pc_env)
            check(flags.returncode == 0 and root in flags.stdout, f"pkg-config --cflags --libs zarnet: {flags.stdout.strip()}")
            probe = os.path.join(scratch, "probe")
            built = run(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", source, "-o", probe, *flags.stdout.split()])
            check(built.returncode == 0, f"a C program builds with pkg-config {built.stderr.strip()[:400]}")
            lib_env = dict(env, LD_LIBRARY_PATH=os.path.join(root, LIB))
            if built.returncode == 0:
                ran = run([probe, os.path.join(scratch, "probe.log")], env=lib_env, timeout=120)
                check(ran.returncode == 0 and "disk 1" in ran.stdout, f"the C program finds the emulated disk ({ran.stdout.strip()})")

            project = os.path.join(scratch, "cmake-probe")
            os.makedirs(project)
            shutil.copy(source, project)
            with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
                f.write("cmake_minimum_required(VERSION 3.16)\nproject(probe C)\n"
                        "find_package(Zarnet 0.1 REQUIRED)\nadd_executable(probe probe.c)\n"
                        "target_link_libraries(probe PRIVATE Zarnet::Ardeno_USB_APP_API)\n")
            configured = run(["cmake", "-S", project, "-B", os.path.join(project, "build"),
                              f"-DCMAKE_PREFIX_PATH={root}/usr", "-G", "Ninja"], env=env)
            made = run(["cmake", "--build", os.path.join(project, "build")], env=env) if configured.returncode == 0 else configured
            check(made.returncode == 0, f"a C program builds with find_package(Zarnet) {(configured.stderr + made.stderr).strip()[:400]}")
            if made.returncode == 0:
                ran = run([os.path.join(project, "build", "probe"), os.path.join(scratch, "probe2.log")], env=lib_env, timeout=120)
                check(ran.returncode == 0, f"the find_package build runs ({ran.stdout.strip()})")
            if "zarnet" in names:
                check_gtk_program(root, env, scratch)
        finally:
            emu_daemon.stop(daemon)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"package test: {len(failures)} check(s) failed")
        return 1
    print("package test: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
