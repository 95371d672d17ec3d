"""VntModBus on an RTU site whose serial device goes away and comes back (a USB adapter
unplugged and plugged in again), driven over D-Bus. The device is a socat pseudo-terminal pair
with vntsimmodbus on its far side; ending socat makes the driver's device hang up and vanish,
starting it again with the same link names brings it back.

SITESTATUS must say that the link is lost (no online lines) while the device is gone, and the
site must reopen the port by itself and read the slave again when it is back.

Usage: modbus_replug_e2e.py --bin BINDIR"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vntbus  # noqa: E402
from vntbus import check  # noqa: E402

WAITING = "COMMANDSTATUS=Waiting for driver..."



class Device:
    """The pseudo-terminal pair and the simulated slave on its far side."""

    def __init__(self, bindir, scratch):
        self.bindir = bindir
        self.a = os.path.join(scratch, "ttyUSB0")
        self.b = os.path.join(scratch, "far")
        self.socat = None
        self.sim = None

    def plug(self, value):
        self.socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + self.a, "pty,raw,echo=0,link=" + self.b],
            stderr=subprocess.DEVNULL)
        vntbus.wait_until(lambda: os.path.exists(self.a) and os.path.exists(self.b), 10)
        self.sim = subprocess.Popen(
            [os.path.join(self.bindir, "vntsimmodbus"), "--device", self.b, "--rtu",
             "--slave", "1", "--value", "1-HReg1=%d" % value],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.sim.stdout.readline()  # "vntsimmodbus: RTU slaves on ..." once it listens

    def unplug(self):
        for proc in (self.sim, self.socat):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                proc.wait(5)
        if self.sim is not None:
            self.sim.stdout.close()
            self.sim.stderr.close()
        self.sim = self.socat = None
        vntbus.wait_until(lambda: not os.path.exists(self.a), 5)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()

    scratch = tempfile.mkdtemp()
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    device = Device(args.bin, scratch)
    device.plug(300)
    with open(os.path.join(home, "Options.Ini"), "w") as f:
        # The link name, not the pseudo-terminal behind it: the device comes back elsewhere.
        f.write("[Ports]\r\nCOM1=%s\r\n" % device.a)

    driver = vntbus.Driver(args.bin, "VntModBus", home)
    client = None
    try:
        client = vntbus.Client("VntModBus")
        check(bool(client.call("SetOptions", ["VERSIONCHECK=1.7"])), "version check")
        client.call("OpenSite", ["DESCRIPTION=Plug", "COMPORT=1", "BAUDRATE=38400",
                                 "CONNECTIONTYPE=DIRECT", "BP2=TRUE"])
        r = client.poll_to_end()
        check(r[:1] == ["COMMANDSTATUS=TRUE"], "open site: %s" % r)

        def run(*entries):
            end = time.monotonic() + 20
            while client.execute(*entries)[:1] == [WAITING] and time.monotonic() < end:
                time.sleep(0.1)
            return client.poll_to_end(20)

        check(run("COMMAND=SENDPOINTSLIST", "POINT0={a}{1-HReg1}")[:1] == ["COMMANDSTATUS=TRUE"],
              "SENDPOINTSLIST")
        got = []

        def value_is(v):
            def test():
                nonlocal got
                got = run("COMMAND=GETPOINTSLIST")[3:]
                return got == ["POINT0={1-HReg1}{VALUE=%d}" % v]
            return test
        check(vntbus.wait_until(value_is(300), 20, 0.3), "scanned before: %s" % got)
        status = run("COMMAND=SITESTATUS")
        check("Protocol: RTU" in status, "SITESTATUS online: %s" % status)

        device.unplug()
        status = []

        def lost():
            nonlocal status
            status = run("COMMAND=SITESTATUS")
            return len(status) > 4 and status[4].startswith("Link lost: COM1")
        check(vntbus.wait_until(lost, 10, 0.3), "SITESTATUS says the link is lost: %s" % status)
        check(not any(s.startswith("Protocol:") for s in status),
              "no online lines while the device is gone: %s" % status)
        r = run("COMMAND=POINTGETVALUE", "POINT={p}{1-HReg1}")
        check(r[:1] == ["COMMANDSTATUS=FALSE"], "reads fail while the device is gone: %s" % r)
        time.sleep(6)  # at least one reopen attempt finds nothing
        check(lost(), "still lost while the device is away: %s" % status)

        device.plug(777)

        def back():
            nonlocal status
            status = run("COMMAND=SITESTATUS")
            return "Protocol: RTU" in status
        check(vntbus.wait_until(back, 15, 0.5), "the port was reopened: %s" % status)
        check(vntbus.wait_until(value_is(777), 20, 0.3), "the scan reads again: %s" % got)

        client.call("CloseSite", ["DESCRIPTION=Plug"])
        client.poll_to_end()
    finally:
        vntbus.release_all([client] if client is not None else [])
        driver.stop()
        device.unplug()
        shutil.rmtree(scratch, ignore_errors=True)
    return vntbus.report()


if __name__ == "__main__":
    sys.exit(main())
