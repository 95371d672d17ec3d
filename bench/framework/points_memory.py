#!/usr/bin/env python3
"""Resident memory a driver holds per point of a host's points list.

For each driver: one host opens a site and sends a points list of N entries through
SendPointsList (the first list, then the same list again, as a host refreshing it does). Printed
per driver: the resident memory (VmRSS) with the site open before any list, after the first
list, after the second, and the growth per point after the second list.

The sites of the serial drivers are offline. A BACnet/IP site has no offline mode: its stack
opens on 127.0.0.84 and its broadcasts go to 127.0.0.85 (Options.Ini of the driver's fresh
program folder), so nothing leaves the machine; the list's addresses are not BACnet addresses,
so the poll sends nothing for them and counts each a failed read.

Run on a private bus:
  tests/e2e/run_on_private_bus.sh /usr/bin/python3 bench/framework/points_memory.py build/bin \
      [--points 60000] [--settle 0.5]
"""
import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from vntbus import Client, Driver  # noqa: E402

DRIVERS = ["VntModBus", "VntIntelligentLighting", "VntLonWorks", "VntBACnetServer", "VntAndoverCom"]
# What each driver's site is opened with, beside its DESCRIPTION, and its Options.Ini.
SITES = {"VntBACnetServer": ["SP4=127.0.0.84"]}
OPTIONS = {"VntBACnetServer": "[BACnet]\r\nBroadcastTarget=127.0.0.85\r\n"}


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def settle(seconds=0.5):
    # The driver frees the incoming message after its answer, and gives unused heap back at its
    # next turn of the event loop: a few ticks are plenty.
    time.sleep(seconds)


def measure(bindir, exe, points, last_settle):
    home = tempfile.mkdtemp(prefix="vnt-bench-")
    if exe in OPTIONS:
        with open(os.path.join(home, "Options.Ini"), "w") as f:
            f.write(OPTIONS[exe])
    driver = Driver(bindir, exe, home)
    try:
        pid = driver.proc.pid
        host = Client(exe)
        host.call("SetOptions", ["VERSIONCHECK=1.7"])
        host.call("OpenSite", ["DESCRIPTION=Memory"] + SITES.get(exe, ["OFFLINE=TRUE"]))
        host.poll_to_end()
        entries = ["COMMAND=SENDPOINTSLIST"] + [
            "POINT%d={Point %d}{%d}" % (i, i, 100001 + i) for i in range(points)]
        settle()
        base = rss_kib(pid)
        ok = [str(x) for x in host.call("SendPointsList", entries)][:1] == ["COMMANDSTATUS=TRUE"]
        settle()
        first = rss_kib(pid)
        ok &= [str(x) for x in host.call("SendPointsList", entries)][:1] == ["COMMANDSTATUS=TRUE"]
        settle(last_settle)
        second = rss_kib(pid)
        host.release()
        return ok, base, first, second
    finally:
        driver.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir")
    parser.add_argument("--points", type=int, default=60000)
    parser.add_argument("--drivers", default=",".join(DRIVERS))
    parser.add_argument("--settle", type=float, default=0.5,
                        help="seconds after the second list before the last figure; 8 lets the "
                        "BACnet poll fail every point three times, so that each waits for its "
                        "retry")
    args = parser.parse_args()
    print("| Driver | Points | Site open, no list | After the list | After it again | A point |")
    print("|---|---|---|---|---|---|")
    failed = False
    for exe in args.drivers.split(","):
        ok, base, first, second = measure(args.bindir, exe, args.points, args.settle)
        failed |= not ok
        print("| %s | %d | %.1f MB | %.1f MB | %.1f MB | %.0f bytes%s |" % (
            exe, args.points, base / 1024, first / 1024, second / 1024,
            (second - base) * 1024 / args.points, "" if ok else " (refused)"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
