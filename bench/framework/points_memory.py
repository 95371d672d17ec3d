#!/usr/bin/env python3
"""Resident memory a driver holds per point of a host's points list.

For each driver: one host opens an offline site and sends a points list of N entries through
SendPointsList (the first list, then the same list again, as a host refreshing it does). Printed
per driver: the resident memory (VmRSS) with the site open before any list, after the first
list, after the second, and the growth per point after the second list.

Run on a private bus:
  tests/e2e/run_on_private_bus.sh /usr/bin/python3 bench/framework/points_memory.py build/bin [--points 60000]
"""
import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from vntbus import Client, Driver  # noqa: E402

DRIVERS = ["VntModBus", "VntIntelligentLighting", "VntLonWorks", "VntBACnetServer", "VntAndoverCom"]


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def settle():
    # The driver frees the incoming message after its answer, and gives unused heap back at its
    # next turn of the event loop: a few ticks are plenty.
    time.sleep(0.5)


def measure(bindir, exe, points):
    home = tempfile.mkdtemp(prefix="vnt-bench-")
    driver = Driver(bindir, exe, home)
    try:
        pid = driver.proc.pid
        host = Client(exe)
        host.call("SetOptions", ["VERSIONCHECK=1.7"])
        host.call("OpenSite", ["DESCRIPTION=Memory", "OFFLINE=TRUE"])
        entries = ["COMMAND=SENDPOINTSLIST"] + [
            "POINT%d={Point %d}{%d}" % (i, i, 100001 + i) for i in range(points)]
        settle()
        base = rss_kib(pid)
        ok = [str(x) for x in host.call("SendPointsList", entries)][:1] == ["COMMANDSTATUS=TRUE"]
        settle()
        first = rss_kib(pid)
        ok &= [str(x) for x in host.call("SendPointsList", entries)][:1] == ["COMMANDSTATUS=TRUE"]
        settle()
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
    args = parser.parse_args()
    print("| Driver | Points | Site open, no list | After the list | After it again | A point |")
    print("|---|---|---|---|---|---|")
    failed = False
    for exe in args.drivers.split(","):
        ok, base, first, second = measure(args.bindir, exe, args.points)
        failed |= not ok
        print("| %s | %d | %.1f MB | %.1f MB | %.1f MB | %.0f bytes%s |" % (
            exe, args.points, base / 1024, first / 1024, second / 1024,
            (second - base) * 1024 / args.points, "" if ok else " (refused)"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
