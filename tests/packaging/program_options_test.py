#!/usr/bin/env python3
"""Command-line habits of every program: --version prints "<program> <version>" on standard
output and exits 0, --help prints the usage on standard output and exits 0, and a wrong command
line (an unknown option, a stray argument) exits with 2, names the culprit on standard error and
prints nothing on standard output. A driver started with a display it cannot open goes on
without windows instead of aborting."""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--programs", required=True, help="semicolon-separated program names")
    ap.add_argument("--drivers", default="", help="those of the programs that are drivers")
    args = ap.parse_args()
    programs = [p for p in args.programs.split(";") if p]
    drivers = {p for p in args.drivers.split(";") if p}

    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o700)
        # No display, no bus, and a private home: --version and --help need none of them.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(HOME=tmp, XDG_RUNTIME_DIR=tmp, XDG_DATA_HOME=os.path.join(tmp, "data"),
                   VNT_HOME=os.path.join(tmp, "home"), QT_QPA_PLATFORM="offscreen",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(tmp, "no-bus"))

        # A display nobody serves: the driver must fall back to running without windows.
        no_display = {k: v for k, v in env.items() if k != "QT_QPA_PLATFORM"}
        no_display["DISPLAY"] = ":987"
        cases = [
            # arguments, expected exit, check of (program, stdout, stderr), environment, drivers only
            (["--version"], 0, lambda p, out, err: out == f"{p} {args.version}\n", env, False),
            (["--help"], 0, lambda p, out, err: "usage" in out.lower() and "--version" in out
             and "--help" in out, env, False),
            (["--no-such-option"], 2, lambda p, out, err: out == "" and "no-such-option" in err,
             env, False),
            (["stray-argument"], 2, lambda p, out, err: out == "" and "stray-argument" in err,
             env, False),
            (["--version"], 0, lambda p, out, err: out == f"{p} {args.version}\n", no_display,
             True),
            (["--home"], 2, lambda p, out, err: out == "" and "home" in err, env, True),
        ]
        for program in programs:
            for arguments, want_rc, output_ok, case_env, drivers_only in cases:
                if drivers_only and program not in drivers:
                    continue
                name = f"{program} {' '.join(arguments)}" + (
                    " (display :987)" if case_env is no_display else "")
                res = subprocess.run([os.path.join(args.bin, program)] + arguments, env=case_env,
                                     capture_output=True, text=True, timeout=60,
                                     stdin=subprocess.DEVNULL)
                if res.returncode == want_rc and output_ok(program, res.stdout, res.stderr):
                    print(f"ok: {name}")
                else:
                    failures.append(name)
                    print(f"FAIL: {name}: exit {res.returncode}\n"
                          f"  stdout: {res.stdout!r}\n  stderr: {res.stderr[-500:]!r}")
        # Standard error that is the journal's stream (JOURNAL_STREAM names it, as systemd does
        # for a service): every line carries its syslog priority, and a driver that cannot serve
        # says why as an error ("<3>").
        for program in sorted(drivers):
            log_path = os.path.join(tmp, program + ".journal")
            with open(log_path, "w") as log:
                st = os.fstat(log.fileno())
                journal_env = dict(env, JOURNAL_STREAM=f"{st.st_dev}:{st.st_ino}")
                res = subprocess.run([os.path.join(args.bin, program), "--bus",
                                      "unix:path=" + os.path.join(tmp, "no-such-bus")],
                                     env=journal_env, stdout=subprocess.PIPE, stderr=log,
                                     text=True, timeout=60, stdin=subprocess.DEVNULL)
            with open(log_path) as log:
                lines = [line for line in log.read().splitlines() if line]
            name = f"{program} on a missing bus, logging to the journal"
            if (res.returncode == 1 and lines and
                    all(re.match(r"<[0-7]>", line) for line in lines) and
                    any(line.startswith("<3>") and program in line for line in lines)):
                print(f"ok: {name}")
            else:
                failures.append(name)
                print(f"FAIL: {name}: exit {res.returncode}, journal lines {lines!r}")
    if failures:
        print(f"{len(failures)} case(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
