#!/usr/bin/env python3
"""The generated manual pages as a reader gets them: man renders each one without a single
warning (as lintian runs it; groff where man-db is missing), the page names itself in .TH, and
its NAME line gives the whatis entry "<program> - <summary>".

With --bin and --drivers, each driver's page states the default of --home as the program
takes it: the program runs on a private bus in every case of the table (what is given, where it
lies) and says which program folder it serves from; the page must name each of those folders,
in the order the program tries them.

Usage: man_pages_test.py [--bin DIR --drivers "A;B"] PAGE.1.gz..."""
import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def roff_text(line):
    """A roff text line as read: fonts and break points dropped, escaped hyphens and
    backslashes plain."""
    line = re.sub(r"\\f[BIRP]", "", line)
    line = line.replace("\\-", "-").replace("\\:", "").replace("\\&", "")
    line = line.replace("\\e", "\\")
    return re.sub(r"\\\[u([0-9A-F]{4})\]", lambda m: chr(int(m.group(1), 16)), line)


def home_paragraph(source):
    for line in source.splitlines():
        text = roff_text(line)
        if text.startswith("--home DIR:"):
            return text
    return ""


BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow send_type="method_return"/>
    <allow receive_type="method_return"/>
    <allow receive_type="signal"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
"""


def wait_until(pred, seconds):
    """Bounded wait for a real process's start-up."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


def folder_taken(exe, args, env, address, log_path, read_only=None):
    """Runs the driver on the private bus and returns the program folder it serves from.
    As root, in a mount namespace of its own: /var/lib a scratch tmpfs (a system instance's
    folder is made there, not on this machine) and READ_ONLY really read-only (root may write
    anywhere else)."""
    command = [exe, "--bus", address, *args]
    if os.geteuid() == 0 and shutil.which("unshare"):
        prelude = "mount -t tmpfs vnt-test /var/lib || exit 99\n"
        if read_only:
            prelude += (f"mount --bind '{read_only}' '{read_only}' && "
                        f"mount -o remount,bind,ro '{read_only}' || exit 99\n")
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   prelude + 'exec "$@"', "sh", *command]
    with open(log_path, "w+") as log:
        proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=log)
        try:
            found = []

            def served():
                log.seek(0)
                m = re.search(r"serving; program folder (\S+)", log.read())
                if m:
                    found.append(m.group(1))
                return bool(m) or proc.poll() is not None

            wait_until(served, 60)
        finally:
            proc.terminate()
            try:
                proc.wait(20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        log.seek(0)
        return (found[0].rstrip("/") if found else None), log.read()


def check_home_default(pages, bindir, drivers):
    """Each driver's page against the program: see the module text."""
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        os.chmod(scratch, 0o755)
        socket_path = os.path.join(scratch, "bus")
        with open(os.path.join(scratch, "bus.conf"), "w") as f:
            f.write(BUS_CONF.format(socket=socket_path))
        bus = subprocess.Popen(["dbus-daemon", "--config-file", os.path.join(scratch, "bus.conf"),
                                "--nofork", "--nosyslog"], stderr=subprocess.DEVNULL)
        try:
            if not wait_until(lambda: os.path.exists(socket_path), 30):
                return ["the private bus did not start"]
            address = "unix:path=" + socket_path
            for program in drivers:
                page = [p for p in pages if os.path.basename(p).split(".")[0] == program]
                if not page:
                    failures.append(f"{program}: no manual page")
                    continue
                with gzip.open(page[0], "rt", encoding="ascii") as f:
                    text = home_paragraph(f.read())
                failures += check_driver(program, text, bindir, address, scratch)
        finally:
            bus.terminate()
            bus.wait()
    return failures


def check_driver(program, page_text, bindir, address, scratch):
    failures = []
    base = os.path.join(scratch, program)
    writable = os.path.join(base, "writable")  # a copy of the program where it may write
    locked = os.path.join(base, "locked")      # and one where it may not
    home = os.path.join(base, "user-home")
    for d in (writable, locked, home):
        os.makedirs(d)
    for d in (writable, locked):
        shutil.copy2(os.path.join(bindir, program), d)
    os.chmod(locked, 0o555)
    env = {k: v for k, v in os.environ.items()
           if k not in ("VNT_HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY")}
    env.update(QT_QPA_PLATFORM="offscreen", HOME=home)
    given, named, data = (os.path.join(base, n) for n in ("given", "named", "data"))
    system = f"/var/lib/vantrel/{program}"
    # Each case: what the page calls the folder, the command line, the environment, the copy
    # of the program run, and the folder the program must take. Each case also offers every
    # later choice, so that the order is checked too.
    cases = [
        ("--home", ["--home", given, "--system"], {"VNT_HOME": named, "XDG_DATA_HOME": data},
         writable, given),
        ("VNT_HOME", ["--system"], {"VNT_HOME": named, "XDG_DATA_HOME": data}, writable, named),
        (system, ["--system"], {"XDG_DATA_HOME": data}, writable, system),
        ("the folder of the program", [], {"XDG_DATA_HOME": data}, writable, writable),
        (f"$XDG_DATA_HOME/vantrel/{program}", [], {"XDG_DATA_HOME": data}, locked,
         os.path.join(data, "vantrel", program)),
        (f"~/.local/share/vantrel/{program}", [], {}, locked,
         os.path.join(home, ".local/share/vantrel", program)),
    ]
    try:
        failures += check_cases(program, page_text, cases, system, env, address, base, locked)
    finally:
        os.chmod(locked, 0o755)  # so that the scratch folder can go
    return failures


def check_cases(program, page_text, cases, system, env, address, base, locked):
    failures = []
    at = -1
    for i, (phrase, args, extra, folder, expected) in enumerate(cases):
        if os.geteuid() != 0 and expected == system:
            print(f"     {program}: {phrase} not run (needs root for a private /var/lib)")
            continue
        exe = os.path.join(folder, program)
        taken, log = folder_taken(exe, args, dict(env, **extra), address,
                                  os.path.join(base, f"log{i}"), folder if folder == locked else None)
        if taken != expected:
            failures.append(f"{program}: the program takes {taken}, expected {expected} "
                            f"({phrase})\n{log}")
        where = page_text.find(phrase)
        if where < 0:
            failures.append(f"{program}: the page's --home does not name {phrase!r}: {page_text!r}")
        elif where < at:
            failures.append(f"{program}: the page names {phrase!r} out of the program's order")
        else:
            at = where
        print(("ok   " if taken == expected and where >= 0 else "FAIL ") +
              f"{program}: --home default {phrase} -> {taken}")
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin")
    ap.add_argument("--drivers", default="")
    ap.add_argument("pages", nargs="*")
    args = ap.parse_args()
    pages = args.pages
    if not pages:
        print("FAIL: no manual pages given")
        return 1
    env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
    failures = []
    for page in pages:
        program = os.path.basename(page).split(".")[0]
        with gzip.open(page, "rt", encoding="ascii") as f:
            source = f.read()
        if not re.search(r'^\.TH %s 1 ' % re.escape(program), source, re.M):
            failures.append(f"{page}: .TH names {program} in section 1")
        if shutil.which("man"):
            cmd = ["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page]
            res = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=60)
        else:
            res = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=source,
                                 env=env, capture_output=True, text=True, timeout=60)
        if res.returncode != 0 or res.stderr.strip():
            failures.append(f"{page}: rendered with exit {res.returncode} and warnings:\n"
                            f"{res.stderr}")
        if shutil.which("lexgrog"):
            res = subprocess.run(["lexgrog", page], env=env, capture_output=True, text=True)
            if res.returncode != 0 or f'"{program} - ' not in res.stdout:
                failures.append(f"{page}: whatis entry {res.stdout.strip()!r}")
        print(("FAIL " if failures and failures[-1].startswith(page) else "ok   ") + page)
    drivers = [d for d in args.drivers.split(";") if d]
    if args.bin and drivers:
        if shutil.which("dbus-daemon"):
            failures += check_home_default(pages, args.bin, drivers)
        else:
            print("dbus-daemon missing: the --home default not checked against the programs")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
