#!/usr/bin/env python3
"""The drivers' systemd units as systemd rates them: `systemd-analyze security --offline=true`
on every generated unit, alone and with the telnet drop-in applied the way systemd applies
drop-ins (a root folder with the unit in /etc/systemd/system and the drop-in in its .d folder),
must not expose more than the limit. systemd also reads every line of each (no unknown key, no
value it ignores), and the settings the rating does not see are there: the limits and the errno
of a filtered system call.

Usage: unit_security_test.py --units DIR [--dropin FILE --dropin-unit UNIT] [--max 2.0]
Without systemd-analyze: skipped (77)."""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def exposure(analyze, unit, root=None):
    """The overall exposure level systemd gives the unit, and its full table."""
    cmd = [analyze, "security", "--offline=true", "--no-pager"]
    if root:
        cmd += ["--root=" + root, os.path.basename(unit)]
    else:
        cmd.append(unit)
    res = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    m = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", res.stdout)
    return (float(m.group(1)) if m else None), res.stdout + res.stderr


def settings(path):
    values = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and line[0] not in "#;[":
                key, _, value = line.partition("=")
                values.setdefault(key.strip(), []).append(value.strip())
    return values


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--units", required=True)
    ap.add_argument("--dropin")
    ap.add_argument("--dropin-unit")
    ap.add_argument("--max", type=float, default=2.0)
    args = ap.parse_args()
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        print("skipped: systemd-analyze missing")
        return 77
    units = sorted(glob.glob(os.path.join(args.units, "*.service")))
    check(bool(units), f"units generated in {args.units}")

    for unit in units:
        name = os.path.basename(unit)
        level, table = exposure(analyze, unit)
        check(level is not None and level <= args.max,
              f"{name}: exposure {level} <= {args.max}" + ("" if level is not None and
                                                           level <= args.max else "\n" + table))
        res = subprocess.run([analyze, "verify", unit], capture_output=True, text=True)
        # Only the unit's own lines count: the program and dbus.socket are this machine's.
        parse = [l for l in (res.stdout + res.stderr).splitlines()
                 if re.search(r"\.service:\d+: ", l)]
        check(not parse, f"{name}: systemd reads every line {parse}")
        unit_settings = settings(unit)
        for key, want in (("SystemCallErrorNumber", "EPERM"), ("MemoryDenyWriteExecute", "yes"),
                          ("CapabilityBoundingSet", ""), ("ProtectProc", "invisible"),
                          ("ProcSubset", "pid"), ("RemoveIPC", "yes"), ("NoNewPrivileges", "yes")):
            check(unit_settings.get(key) == [want], f"{name}: {key}={want}")
        for key in ("MemoryMax", "TasksMax"):
            value = (unit_settings.get(key) or [""])[-1]
            check(re.fullmatch(r"\d+[KMG]?", value) is not None, f"{name}: a limit {key}={value}")

    if args.dropin:
        unit = os.path.join(args.units, args.dropin_unit)
        with tempfile.TemporaryDirectory() as root:
            system = os.path.join(root, "etc/systemd/system")
            os.makedirs(os.path.join(system, args.dropin_unit + ".d"))
            shutil.copy(unit, system)
            shutil.copy(args.dropin, os.path.join(system, args.dropin_unit + ".d"))
            level, table = exposure(analyze, unit, root)
            applied = "Service process receives ambient capabilities" in table
            check(applied, f"{args.dropin_unit} with {os.path.basename(args.dropin)}: the "
                  "drop-in is applied")
            check(level is not None and level <= args.max,
                  f"{args.dropin_unit} with {os.path.basename(args.dropin)}: exposure {level} "
                  f"<= {args.max}")
            # The capability it gives is the only one: every other capability line stays green.
            granted = [l for l in table.splitlines()
                       if l.startswith("✗ CapabilityBoundingSet=")]
            check(len(granted) == 1 and "NET_(BIND_SERVICE" in granted[0],
                  f"the drop-in gives only CAP_NET_BIND_SERVICE {granted}")

    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
