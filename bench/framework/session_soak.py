#!/usr/bin/env python3
"""Whether a driver's memory stays flat over many client sessions.

For each driver: N sessions one after the other, each the life of a host client on a bus
connection of its own, on a fresh driver process. The driver's resident memory (VmRSS) is
sampled every few sessions. Printed per driver: the memory after the first sessions (warm-up:
caches, the first site window), after the last, and the growth per session fitted over the
samples after the warm-up (least squares).

Two forms of a session (--form):
  device   (the default) what a host does with a site whose device answers: OpenSite polled to
           its end, SendPointsList of a few points, GETPOINTSLIST until the poll has read them
           all (not for the Andover panel, whose first scan takes tens of seconds),
           POINTGETVALUE, GETALARMS (BACnet and Andover), CloseSite polled to its end, Release,
           disconnect.
           The devices are the simulated ones of the end-to-end tests, on loopback or on a
           socat pseudo-terminal pair: for BACnet the npm device (tests/bacnet/site/sitepeer.js
           run from tests/npm) on 127.0.0.83 sending its event notifications to the driver's
           station on 127.0.0.82, each the other's broadcast target; vntsimmodbus, vntsimlighting,
           vntsimlon (socket backend) and vntsimandover for the others.
  offline  connect, CreateInstance, SetOptions, OpenSite, COMMAND=SITESTATUS polled to its end,
           CloseSite polled to its end, Release, disconnect; the BACnet site is a real B/IP one
           with no device, the other drivers' sites are offline.
Nothing leaves the machine in either form.

Run on a private bus:
  tests/e2e/run_on_private_bus.sh /usr/bin/python3 bench/framework/session_soak.py build/bin \
      [--sessions 1000] [--drivers VntBACnetServer,...] [--form device|offline]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import vntbus  # noqa: E402
from vntbus import Client, Driver  # noqa: E402

DRIVERS = ["VntModBus", "VntIntelligentLighting", "VntLonWorks", "VntBACnetServer", "VntAndoverCom"]
WAITING = "COMMANDSTATUS=Waiting for driver..."
ENDED = ("COMMANDSTATUS=TRUE", "COMMANDSTATUS=FALSE")
IN_USE = "COMMANDERROR=Specified comport is not available or already in use."
# The BACnet driver's station and the npm device: addresses of their own on loopback, apart
# from those of the end-to-end tests.
US = "127.0.0.82"
PEER = "127.0.0.83"


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def run(host, *entries, seconds=60):
    """A command to its end as a host runs it: started again while the driver is busy."""
    end = time.monotonic() + seconds
    while True:
        first = host.execute(*entries)
        if first[:1] == [WAITING] and time.monotonic() < end:
            time.sleep(0.05)
            continue
        if first and (isinstance(first[0], bytes) or first[0] in ENDED):
            return first
        return host.poll_to_end(seconds)


class Bed:
    """A driver's test bed: its program folder, the simulated device, the site and the points."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.home = os.path.join(scratch, "home")
        os.makedirs(self.home)
        self.procs = []
        self.site = ["OFFLINE=TRUE"]
        self.points = []       # addresses polled
        self.single = None     # address of POINTGETVALUE
        self.alarms = False    # GETALARMS as well
        self.polled = True     # the poll reads the list within the session

    def options(self, text):
        with open(os.path.join(self.home, "Options.Ini"), "a") as f:
            f.write(text)

    def start(self, args, ready, cwd=None):
        # What it reports goes to a file: a pipe nobody reads would block it.
        out = tempfile.TemporaryFile(mode="w+", dir=self.scratch)
        proc = subprocess.Popen(args, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, text=True)
        self.procs.append(proc)

        def started():
            out.seek(0)
            return any(line.startswith(ready) for line in out) or proc.poll() is not None
        if not vntbus.wait_until(started, 30) or proc.poll() is not None:
            out.seek(0)
            raise RuntimeError("%s did not start: %s" % (args[0], out.read()))
        return proc

    def serial(self, name):
        """A pseudo-terminal pair: COM1 of the driver, the other end returned."""
        socat, a, b = vntbus.pty_pair(self.scratch, name)
        self.procs.append(socat)
        self.options("[Ports]\r\nCOM1=%s\r\n" % a)
        return b

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


def bed_offline(exe, bed, bindir):
    if exe == "VntBACnetServer":
        bed.options("[BACnet]\r\nBroadcastTarget=%s\r\n" % PEER)
        bed.site = ["SP4=" + US]


def bed_device(exe, bed, bindir):
    if exe == "VntBACnetServer":
        npm = os.path.join(ROOT, "tests", "npm")
        if not os.path.isdir(os.path.join(npm, "node_modules", "@bacnet-js", "client")):
            raise RuntimeError("npm ci in tests/npm has not run")
        bed.options("[BACnet]\r\nBroadcastTarget=%s\r\n" % PEER)
        peer = os.path.abspath(os.path.join(ROOT, "tests", "bacnet", "site", "sitepeer.js"))
        bed.start(["node", peer, "--interface", PEER, "--port", "47808", "--broadcast",
                   US + ":47808", "--device", "7", "--notify", US + ":47808",
                   "--notify-confirmed"],
                  "READY", cwd=npm)
        bed.site = ["SP4=" + US]
        at = PEER + ":47808-%s"
        bed.points = [at % "AIN#1", at % "BIN#1", at % "MSV#1"]
        bed.single = at % "AIN#2:77"
        bed.alarms = True
    elif exe == "VntModBus":
        b = bed.serial("line")
        bed.start([os.path.join(bindir, "vntsimmodbus"), "--device", b, "--rtu", "--slave", "1",
                   "--value", "1-HReg1=300", "--value", "1-HReg2=301", "--value", "1-Out5=1"],
                  "vntsimmodbus:")
        bed.site = ["COMPORT=1", "BAUDRATE=38400", "CONNECTIONTYPE=DIRECT", "BP2=TRUE"]
        bed.points = ["1-HReg1", "1-HReg2", "1-Out5"]
        bed.single = "1-HReg1"
    elif exe == "VntIntelligentLighting":
        b = bed.serial("line")
        bed.start([os.path.join(bindir, "vntsimlighting"), "--device", b, "--panel", "1=Lobby",
                   "--output", "1-1=1"], "vntsimlighting:")
        bed.site = ["COMPORT=1", "CONNECTIONTYPE=DIRECT", "IP1=1"]
        bed.points = ["1-Out1", "1-Out2", "1-Out3"]
        bed.single = "1-Out1"
    elif exe == "VntLonWorks":
        sockets = os.path.join(bed.scratch, "lon")
        os.makedirs(sockets)
        bed.options("[LonWorks]\r\nBackend=socket\r\nSocketFolder=%s\r\n" % sockets)
        bed.start([os.path.join(bindir, "vntsimlon"), "--name", "LON1", "--folder", sockets,
                   "--node", "1/5,device-objects", "--node", "1/6"], "vntsimlon:")
        bed.site = ["SP1=LON1"]
        bed.points = ["0:1:5:0:105:0:3:105", "0:1:6:3:8:0:2:8"]
        bed.single = "0:1:5:0:105:0:3:105"
    elif exe == "VntAndoverCom":
        b = bed.serial("line")
        bed.start([os.path.join(bindir, "vntsimandover"), "--device", b, "--baud", "115200"],
                  "vntsimandover:")
        bed.site = ["COMPORT=1", "CONNECTIONTYPE=DIRECT", "BAUDRATE=115200", "PANELTYPE=0",
                    "LOGON=vnt", "PASSWORD=vnt", "BP1=TRUE"]
        bed.points = ["AHU1", "OAT"]
        bed.single = "DAT}{}{"  # an Infinity point: name, then the panel's own two fields
        bed.alarms = True
        # The panel's scan takes tens of seconds for its first pass: the session does not wait
        # for it.
        bed.polled = False


def session(exe, bed, n, form):
    host = Client(exe)
    try:
        host.call("SetOptions", ["VERSIONCHECK=1.7"])
        end = time.monotonic() + 30
        while True:
            if not host.call("OpenSite", ["DESCRIPTION=Soak%d" % (n % 4)] + bed.site):
                raise RuntimeError("OpenSite refused")
            r = host.poll_to_end(60)
            # The previous session's window closes its port once freed, a moment after the
            # host let it go: a host opening the same port again tries again.
            if IN_USE not in r or time.monotonic() > end:
                break
            time.sleep(0.05)
        if form == "device" and r[:1] != ["COMMANDSTATUS=TRUE"]:
            raise RuntimeError("OpenSite failed: %s" % r)
        if form == "offline":
            host.execute("COMMAND=SITESTATUS")
            host.poll_to_end()
        else:
            run(host, "COMMAND=SENDPOINTSLIST",
                *["POINT%d={p%d}{%s}" % (i, i, p) for i, p in enumerate(bed.points)])
            end = time.monotonic() + 60
            while bed.polled:
                got = run(host, "COMMAND=GETPOINTSLIST")[3:]
                if len(got) == len(bed.points):
                    break
                if time.monotonic() > end:
                    raise RuntimeError("the poll did not read the points: %s" % got)
                time.sleep(0.05)
            r = run(host, "COMMAND=POINTGETVALUE", "POINT={v}{%s}" % bed.single)
            if r[:1] != ["COMMANDSTATUS=TRUE"]:
                raise RuntimeError("POINTGETVALUE failed: %s" % r)
            if bed.alarms:
                run(host, "COMMAND=GETALARMS")
        host.call("CloseSite", [])
        host.poll_to_end(60)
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


def soak(bindir, exe, sessions, every, warmup, form):
    scratch = tempfile.mkdtemp(prefix="vnt-soak-")
    bed = Bed(scratch)
    driver = None
    try:
        (bed_device if form == "device" else bed_offline)(exe, bed, bindir)
        driver = Driver(bindir, exe, bed.home)
        pid = driver.proc.pid
        samples = []
        started = time.monotonic()
        for n in range(1, sessions + 1):
            session(exe, bed, n, form)
            if n % every == 0:
                samples.append((n, rss_kib(pid) * 1024))
        took = (time.monotonic() - started) / sessions
        after = [(n, rss) for n, rss in samples if n > warmup]
        first = next((rss for n, rss in samples if n >= warmup), samples[0][1])
        return first, samples[-1][1], slope(after), took
    finally:
        if driver is not None:
            driver.stop()
        bed.stop()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir")
    parser.add_argument("--sessions", type=int, default=1000)
    parser.add_argument("--every", type=int, default=20, help="sessions between two samples")
    parser.add_argument("--warmup", type=int, default=100, help="sessions left out of the fit")
    parser.add_argument("--drivers", default=",".join(DRIVERS))
    parser.add_argument("--form", choices=["device", "offline"], default="device")
    args = parser.parse_args()
    print("| Driver | Sessions | Memory after the warm-up | After the last session | Growth a session "
          "| A session |")
    print("|---|---|---|---|---|---|")
    for exe in args.drivers.split(","):
        first, last, per, took = soak(args.bindir, exe, args.sessions, args.every, args.warmup,
                                      args.form)
        print("| %s | %d | %.1f MB | %.1f MB | %.0f bytes | %.2f s |" % (
            exe, args.sessions, first / 1e6, last / 1e6, per, took), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
