#!/usr/bin/env python3
"""How long one host's SendPointsList holds up the other clients of a driver.

For each driver: two hosts open the same offline site on their own bus connections. One sends
a points list of N entries; meanwhile the other asks COMMANDSTATUS back to back. Printed per
driver: the time the sender waited for its answer (D-Bus marshalling in this Python client
included), the other host's slowest answer while the list was taken in, and its median answer
before the list came (the floor: one round trip through the bus daemon).

Run on a private bus:
  dbus-run-session -- python3 bench/framework/points_list_blocking.py build/bin [--points 60000]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from vntbus import Client, Driver  # noqa: E402

DRIVERS = ["VntModBus", "VntIntelligentLighting", "VntLonWorks", "VntBACnetServer", "VntAndoverCom"]

# The other host: opens the site, says "ready", then asks COMMANDSTATUS until told to stop
# (a line on standard input) and prints its answer times in microseconds.
PINGER = r'''
import os, select, sys, time
sys.path.insert(0, sys.argv[2])
from vntbus import Client
c = Client(sys.argv[1])
c.call("SetOptions", ["VERSIONCHECK=1.7"])
c.call("OpenSite", ["DESCRIPTION=Blocking", "OFFLINE=TRUE"])
print("ready", flush=True)
times = []
while not select.select([sys.stdin], [], [], 0)[0]:
    t = time.monotonic()
    c.execute("COMMAND=COMMANDSTATUS")
    times.append((t, time.monotonic() - t))
print(" ".join("%.6f:%.6f" % x for x in times), flush=True)
'''


def measure(bindir, exe, points):
    home = tempfile.mkdtemp(prefix="vnt-bench-")
    driver = Driver(bindir, exe, home)
    try:
        sender = Client(exe)
        sender.call("SetOptions", ["VERSIONCHECK=1.7"])
        sender.call("OpenSite", ["DESCRIPTION=Blocking", "OFFLINE=TRUE"])
        entries = ["COMMAND=SENDPOINTSLIST"] + [
            "POINT%d={Point %d}{%d}" % (i, i, 100001 + i) for i in range(points)]
        pinger = subprocess.Popen([sys.executable, "-c", PINGER, exe,
                                   os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if pinger.stdout.readline().strip() != "ready":
            raise RuntimeError("the second host did not start")
        time.sleep(0.5)  # a floor of undisturbed answers first
        start = time.monotonic()
        answer = sender.call("SendPointsList", entries)
        sent = time.monotonic() - start
        time.sleep(0.5)  # and the driver's own work after the answer (the next tick)
        out, _ = pinger.communicate("stop\n", timeout=60)
        samples = [tuple(map(float, s.split(":"))) for s in out.split()]
        before = [d for t, d in samples if t + d < start]
        during = [d for t, d in samples if t + d >= start]
        ok = [str(x) for x in answer][:1] == ["COMMANDSTATUS=TRUE"]
        sender.release()
        return ok, sent, max(during) if during else float("nan"), statistics.median(before)
    finally:
        driver.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir")
    parser.add_argument("--points", type=int, default=60000)
    parser.add_argument("--drivers", default=",".join(DRIVERS))
    args = parser.parse_args()
    print("| Driver | Points | Sender's call | Other host's slowest answer | Its median before (floor) |")
    print("|---|---|---|---|---|")
    failed = False
    for exe in args.drivers.split(","):
        ok, sent, worst, floor = measure(args.bindir, exe, args.points)
        failed |= not ok
        print("| %s | %d | %.0f ms%s | %.1f ms | %.2f ms |" % (
            exe, args.points, sent * 1000, "" if ok else " (refused)", worst * 1000, floor * 1000))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
