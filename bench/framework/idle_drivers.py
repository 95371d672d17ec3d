#!/usr/bin/env python3
"""Processor time of idle drivers against a bare 100 ms timer.

For each driver: its processor time (every thread's, as the scheduler counts it) over a few seconds with no
site, then with one open site whose client stays attached and nothing arriving (the serial
drivers' sites offline; the BACnet site a real one whose stack opens on 127.0.0.12 and sends
its broadcasts to 127.0.0.13, so nothing leaves the machine). The reference is bench_bare_timer,
a Qt event loop with nothing but a 100 ms timer, measured the same way.

Run on a private bus:
  tests/e2e/run_on_private_bus.sh /usr/bin/python3 bench/framework/idle_drivers.py build/bin \
      [--seconds 20] [--drivers VntModBus,...]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from vntbus import Client, Driver  # noqa: E402

DRIVERS = ["VntModBus", "VntIntelligentLighting", "VntLonWorks", "VntBACnetServer", "VntAndoverCom"]
SITES = {"VntBACnetServer": ["SP4=127.0.0.12"]}
OPTIONS = {"VntBACnetServer": "[BACnet]\r\nBroadcastTarget=127.0.0.13\r\n"}


def cpu_ms(pid):
    """Processor time of every thread of the process so far, from the scheduler's own count
    (nanoseconds; /proc/PID/stat counts in 10 ms clock ticks, too coarse for an idle loop)."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
            total += int(f.read().split()[0])
    return total / 1e6


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def measure(pid, seconds):
    time.sleep(1.0)  # whatever the last step started settles first
    start = cpu_ms(pid)
    time.sleep(seconds)
    return (cpu_ms(pid) - start) * 10.0 / seconds  # ms of processor time per 10 s


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir")
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--drivers", default=",".join(DRIVERS))
    args = parser.parse_args()
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    bindir = os.path.abspath(args.bindir)

    bare = subprocess.Popen([os.path.join(bindir, "bench_bare_timer")])
    try:
        reference = measure(bare.pid, args.seconds)
    finally:
        bare.terminate()
        bare.wait()
    print("| Program | No site: CPU per 10 s | One open site: CPU per 10 s | Ratio to the bare timer | Resident memory |")
    print("|---|---|---|---|---|")
    print("| bench_bare_timer (a 100 ms Qt timer) | - | %.1f ms | 1.0 | - |" % reference)
    for exe in args.drivers.split(","):
        with tempfile.TemporaryDirectory() as home:
            if exe in OPTIONS:
                with open(os.path.join(home, "Options.Ini"), "w") as f:
                    f.write(OPTIONS[exe])
            driver = Driver(bindir, exe, home)
            host = None
            try:
                no_site = measure(driver.proc.pid, args.seconds)
                host = Client(exe)
                host.call("SetOptions", ["VERSIONCHECK=1.7"])
                site = ["DESCRIPTION=Idle"] + SITES.get(exe, ["OFFLINE=TRUE"])
                if not host.call("OpenSite", site):
                    raise RuntimeError(exe + ": OpenSite refused")
                host.poll_to_end()
                one_site = measure(driver.proc.pid, args.seconds)
                print("| %s | %.1f ms | %.1f ms | %.2f | %.1f MB |"
                      % (exe, no_site, one_site, one_site / reference if reference else 0,
                         rss_mb(driver.proc.pid)))
                sys.stdout.flush()
                host.call("CloseSite", [])
                host.poll_to_end()
                host.release()
            finally:
                if host is not None:
                    host.close()
                driver.stop()


if __name__ == "__main__":
    main()
