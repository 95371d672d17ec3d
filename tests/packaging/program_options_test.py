#!/usr/bin/env python3
"""Command-line habits of every program: --version prints "<program> <version>" on standard
output and exits 0, --help prints the usage on standard output and exits 0, and an unknown
option fails with a non-zero exit and nothing on standard output."""
import argparse
import os
import subprocess
import sys
import tempfile


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--programs", required=True, help="semicolon-separated program names")
    args = ap.parse_args()
    programs = [p for p in args.programs.split(";") if p]

    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o700)
        # No display, no bus, and a private home: --version and --help need none of them.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(HOME=tmp, XDG_RUNTIME_DIR=tmp, XDG_DATA_HOME=os.path.join(tmp, "data"),
                   VNT_HOME=os.path.join(tmp, "home"), QT_QPA_PLATFORM="offscreen",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(tmp, "no-bus"))

        cases = [
            # argument, expected exit (None: any non-zero), check of standard output
            ("--version", 0, lambda p, out: out == f"{p} {args.version}\n"),
            ("--help", 0, lambda p, out: "usage" in out.lower() and "--version" in out
             and "--help" in out),
            ("--no-such-option", None, lambda p, out: out == ""),
        ]
        for program in programs:
            for argument, want_rc, stdout_ok in cases:
                res = subprocess.run([os.path.join(args.bin, program), argument], env=env,
                                     capture_output=True, text=True, timeout=60,
                                     stdin=subprocess.DEVNULL)
                rc_ok = res.returncode == want_rc if want_rc is not None else res.returncode > 0
                if rc_ok and stdout_ok(program, res.stdout):
                    print(f"ok: {program} {argument}")
                else:
                    failures.append(f"{program} {argument}")
                    print(f"FAIL: {program} {argument}: exit {res.returncode}\n"
                          f"  stdout: {res.stdout!r}\n  stderr: {res.stderr[-500:]!r}")
    if failures:
        print(f"{len(failures)} case(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
