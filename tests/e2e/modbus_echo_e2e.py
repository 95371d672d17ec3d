"""VntModBus on an echoing line: pymodbus as slave behind a relay that sends every byte of the
master straight back to it before passing it on, the way many RS-485 adapters do. Driven over
D-Bus on socat pseudo-terminal pairs.

    VntModBus <-> pty pair A <-> relay (echo) <-> pty pair B <-> pymodbus

Reads must give the slave's values (never the echo), writes must land, SENDCOMMAND's text form
must be the reply in hex, and a slave that does not answer must fail, not answer with the echo.

Usage: modbus_echo_e2e.py --bin BINDIR --framing rtu|ascii"""
import argparse
import logging
import os
import select
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vntbus  # noqa: E402
from vntbus import check  # noqa: E402
from modbus_pymodbus_e2e import make_context, start_slave, store_get, store_set  # noqa: E402

# The slave logs every request for an absent unit (the test asks one on purpose) as an error.
logging.getLogger("pymodbus").setLevel(logging.CRITICAL)




class EchoRelay:
    """Between the master's line and the slave's: what the master sends comes back to it at
    once and goes on to the slave; what the slave sends goes to the master."""

    def __init__(self, master_side, slave_side):
        self.m = os.open(master_side, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.s = os.open(slave_side, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.stop = False
        self.echoed = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    @staticmethod
    def write_all(fd, data):
        while data:
            try:
                n = os.write(fd, data)
                data = data[n:]
            except BlockingIOError:
                select.select([], [fd], [], 0.1)

    def run(self):
        while not self.stop:
            ready, _, _ = select.select([self.m, self.s], [], [], 0.1)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except (BlockingIOError, OSError):
                    continue
                if not data:
                    continue
                if fd == self.m:
                    self.write_all(self.m, data)  # the echo first
                    self.echoed += len(data)
                    self.write_all(self.s, data)
                else:
                    self.write_all(self.m, data)

    def close(self):
        self.stop = True
        self.thread.join(2)
        os.close(self.m)
        os.close(self.s)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--framing", choices=["rtu", "ascii"], required=True)
    args = ap.parse_args()
    rtu = args.framing == "rtu"

    scratch = tempfile.mkdtemp()
    line_a, driver_end, relay_master = vntbus.pty_pair(scratch, "line")
    line_b, relay_slave, slave_end = vntbus.pty_pair(scratch, "slave")
    home = vntbus.driver_home(scratch, driver_end)

    ctx = make_context()
    store_set(ctx, 1, "Out", 5, 1)
    store_set(ctx, 1, "In", 7, 1)
    store_set(ctx, 1, "HReg", 1, 300)
    store_set(ctx, 1, "IReg", 2, 65535)
    store_set(ctx, 2, "HReg", 10, 1234)
    loop = start_slave(ctx, slave_end, args.framing)
    relay = EchoRelay(relay_master, relay_slave)

    driver = vntbus.Driver(args.bin, "VntModBus", home)
    client = None
    try:
        client = vntbus.Client("VntModBus")
        check(bool(client.call("SetOptions", ["VERSIONCHECK=1.7"])), "version check")
        client.call("OpenSite", ["DESCRIPTION=Echo", "COMPORT=1", "BAUDRATE=38400",
                                 "CONNECTIONTYPE=DIRECT", "BP1=TRUE",
                                 "BP2=" + ("TRUE" if rtu else "FALSE")])
        r = client.poll_to_end()
        check(r[:1] == ["COMMANDSTATUS=TRUE"], "open site: %s" % r)

        def run(*entries, seconds=30):
            end = time.monotonic() + seconds
            while True:
                first = client.execute(*entries)
                if first[:1] != ["COMMANDSTATUS=Waiting for driver..."] or time.monotonic() > end:
                    break
                time.sleep(0.1)
            end = time.monotonic() + seconds
            while True:
                answer = client.call("ExecuteCommand", ["COMMAND=COMMANDSTATUS"])
                if getattr(answer, "signature", None) == "y":
                    return [bytes(answer)]
                r = [vntbus.to_py(x) for x in answer]
                if r[:1] in (["COMMANDSTATUS=TRUE"], ["COMMANDSTATUS=FALSE"]) or \
                        time.monotonic() > end:
                    return r
                time.sleep(0.1)

        # Reads give the slave's values, not the echo (which would read as 0).
        for point, kind, unit, n in [("1-Out5", "Out", 1, 5), ("1-In7", "In", 1, 7),
                                     ("1-HReg1", "HReg", 1, 1), ("1-IReg2", "IReg", 1, 2),
                                     ("2-HReg10", "HReg", 2, 10)]:
            r = run("COMMAND=POINTGETVALUE", "POINT={p}{%s}" % point)
            v = store_get(ctx, unit, kind, n)
            want = ("TRUE" if v else "FALSE") if kind in ("Out", "In") else str(v)
            check(r[:1] == ["COMMANDSTATUS=TRUE"] and r[3] == "VALUE=" + want,
                  "POINTGETVALUE %s = %s over the echo: %s" % (point, want, r))
        check(relay.echoed > 0, "the relay echoed the requests")

        # Writes land.
        r = run("COMMAND=POINTMODIFY", "POINT={p}{1-HReg3}{VALUE=4321}{}")
        check(r[:1] == ["COMMANDSTATUS=TRUE"] and store_get(ctx, 1, "HReg", 3) == 4321,
              "POINTMODIFY 1-HReg3 := 4321 lands: %s" % r)
        r = run("COMMAND=POINTMODIFY", "POINT={p}{1-Out6}{VALUE=ON}{}")
        check(r[:1] == ["COMMANDSTATUS=TRUE"] and store_get(ctx, 1, "Out", 6),
              "POINTMODIFY 1-Out6 := ON lands: %s" % r)

        # SENDCOMMAND: the slave's reply in both forms.
        want = bytes.fromhex("010302012c") + (bytes.fromhex("b809") if rtu else bytes([0xCD]))
        r = run("COMMAND=GETDATA", "DRIVERCOMMAND=SENDCOMMAND", "COMMANDSTRING=010300000001")
        check(r[:1] == ["COMMANDSTATUS=TRUE"] and r[3] == "RETURNVALUE=" + want.hex().upper(),
              "SENDCOMMAND as text is the reply in hex: %r" % r)
        r = run("COMMAND=GETDATA", "DRIVERCOMMAND=SENDCOMMAND", "COMMANDSTRING=010300000001",
                "RETURNASBYTES=FALSE")
        check(r == [want], "SENDCOMMAND as bytes is the reply: %s" % r)

        # A slave that is not there: only the echo comes back, which is no answer.
        r = run("COMMAND=POINTGETVALUE", "POINT={p}{9-HReg1}")
        check(r[:2] == ["COMMANDSTATUS=FALSE", "COMMANDERROR=Could not read data from panel."],
              "POINTGETVALUE of an absent slave fails: %s" % r)
        r = run("COMMAND=POINTMODIFY", "POINT={p}{9-HReg1}{VALUE=5}{}")
        check(r[:2] == ["COMMANDSTATUS=FALSE", "COMMANDERROR=Could not modify point."],
              "POINTMODIFY of an absent slave fails: %s" % r)

        # The background scan reads the true values.
        r = run("COMMAND=SENDPOINTSLIST", "POINT0={a}{1-HReg1}", "POINT1={b}{2-HReg10}",
                "POINT2={c}{1-Out5}")
        check(r[:1] == ["COMMANDSTATUS=TRUE"], "SENDPOINTSLIST")
        wanted = ["POINT0={1-HReg1}{VALUE=300}", "POINT1={2-HReg10}{VALUE=1234}",
                  "POINT2={1-Out5}{VALUE=TRUE}"]
        got = []

        def scanned():
            nonlocal got
            got = run("COMMAND=GETPOINTSLIST")[3:]
            return got == wanted
        check(vntbus.wait_until(scanned, 30, 0.5), "the scan reads the slave's values: %s" % got)

        client.call("CloseSite", ["DESCRIPTION=Echo"])
        client.poll_to_end()
    finally:
        vntbus.release_all([client] if client is not None else [])
        driver.stop()
        loop.call_soon_threadsafe(loop.stop)
        relay.close()
        vntbus.end_processes(line_a, line_b)
        shutil.rmtree(scratch, ignore_errors=True)
    return vntbus.report()


if __name__ == "__main__":
    rc = main()
    sys.stdout.flush()
    # The slave's serial transport keeps its thread busy after its loop stopped; the test is
    # over, so the process ends here rather than waiting for it at interpreter shutdown.
    os._exit(rc)
