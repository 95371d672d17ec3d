#!/usr/bin/env python3
"""Whether a driver's memory stays flat over many client sessions.

For each driver: N sessions one after the other, each the life of a host client on a bus
connection of its own: connect, CreateInstance, SetOptions, OpenSite, COMMAND=SITESTATUS polled
to its end, CloseSite polled to its end, Release, disconnect. The BACnet site is a real one: its
stack opens on 127.0.0.12 and its broadcasts go to 127.0.0.13 (Options.Ini of the driver's fresh
program folder), so nothing leaves the machine; the sites of the serial drivers are offline. The
driver's resident memory (VmRSS) is sampled every few sessions. Printed per driver: the memory
after the first sessions (warm-up: caches, the first site window), after the last, and the
growth per session fitted over the samples after the warm-up (least squares).

Run on a private bus:
  tests/e2e/run_on_private_bus.sh /usr/bin/python3 bench/framework/session_soak.py build/bin \
      [--sessions 1000] [--drivers VntBACnetServer,...]
"""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from vntbus import Client, Driver  # noqa: E402

DRIVERS = ["VntModBus", "VntIntelligentLighting", "VntLonWorks", "VntBACnetServer", "VntAndoverCom"]


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


# What each driver's site is opened with, beside its DESCRIPTION.
SITES = {"VntBACnetServer": ["SP4=127.0.0.12"]}
OPTIONS = {"VntBACnetServer": "[BACnet]\r\nBroadcastTarget=127.0.0.13\r\n"}


def session(exe, n):
    host = Client(exe)
    try:
        host.call("SetOptions", ["VERSIONCHECK=1.7"])
        site = ["DESCRIPTION=Soak%d" % (n % 4)] + SITES.get(exe, ["OFFLINE=TRUE"])
        if not host.call("OpenSite", site):
            raise RuntimeError("OpenSite refused")
        host.poll_to_end()
        host.execute("COMMAND=SITESTATUS")
        host.poll_to_end()
        host.call("CloseSite", [])
        host.poll_to_end()
        host.release()
    finally:
        host.close()


def slope(points):
    """Least-squares growth of y over x."""
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else 0.0


def soak(bindir, exe, sessions, every, warmup):
    home = tempfile.mkdtemp(prefix="vnt-soak-")
    if exe in OPTIONS:
        with open(os.path.join(home, "Options.Ini"), "w") as f:
            f.write(OPTIONS[exe])
    driver = Driver(bindir, exe, home)
    try:
        pid = driver.proc.pid
        samples = []
        for n in range(1, sessions + 1):
            session(exe, n)
            if n % every == 0:
                samples.append((n, rss_kib(pid) * 1024))
        after = [(n, rss) for n, rss in samples if n > warmup]
        first = next((rss for n, rss in samples if n >= warmup), samples[0][1])
        return first, samples[-1][1], slope(after)
    finally:
        driver.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir")
    parser.add_argument("--sessions", type=int, default=1000)
    parser.add_argument("--every", type=int, default=20, help="sessions between two samples")
    parser.add_argument("--warmup", type=int, default=100, help="sessions left out of the fit")
    parser.add_argument("--drivers", default=",".join(DRIVERS))
    args = parser.parse_args()
    print("| Driver | Sessions | Memory after the warm-up | After the last session | Growth a session |")
    print("|---|---|---|---|---|")
    for exe in args.drivers.split(","):
        first, last, per = soak(args.bindir, exe, args.sessions, args.every, args.warmup)
        print("| %s | %d | %.1f MB | %.1f MB | %.0f bytes |" % (
            exe, args.sessions, first / 1e6, last / 1e6, per), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
