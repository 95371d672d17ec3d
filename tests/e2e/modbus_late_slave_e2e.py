"""VntModBus with two host clients on one RTU site whose slaves answer late, over D-Bus.

The slaves (vntsimmodbus on a socat pseudo-terminal pair): slave 1 answers every request 500 ms
late, slave 2 every other request, slave 3 at once. A single read (POINTGETVALUE) gives up after
a silent 0.3 s, so the late answers arrive after the driver gave up, while the background scan
(which waits 0.6 s) takes them in time. Two clients read points of all three slaves at once;
every value a read returns must be that point's own, never the answer to another request.

Usage: modbus_late_slave_e2e.py --bin BINDIR"""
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
FINAL = ("COMMANDSTATUS=TRUE", "COMMANDSTATUS=FALSE", "COMMANDSTATUS=LOCKED")



def value_of(point):
    """The value the simulation holds for point d-HRegn: 100 * d + n."""
    d, n = point.split("-HReg")
    return 100 * int(d) + int(n)


class Reader:
    """One host client reading a list of points one after the other, without blocking: start,
    retry while the driver is busy for another client, poll to the end."""

    def __init__(self, client, points):
        self.client = client
        self.todo = list(points)
        self.running = None
        self.results = []  # (point, reply)

    def done(self):
        return not self.todo and self.running is None

    def step(self):
        if self.running is None:
            if not self.todo:
                return
            first = self.client.execute("COMMAND=POINTGETVALUE", "POINT={p}{%s}" % self.todo[0])
            if first[:1] != [WAITING]:
                self.running = self.todo.pop(0)
            return
        r = self.client.execute("COMMAND=COMMANDSTATUS")
        if r[:1] and r[0] in FINAL:
            self.results.append((self.running, r))
            self.running = None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()

    scratch = tempfile.mkdtemp()
    socat, a, b = vntbus.pty_pair(scratch, "line")
    home = vntbus.driver_home(scratch, a)
    points = ["%d-HReg%d" % (d, n) for d in (1, 2, 3) for n in range(1, 7)]
    sim = subprocess.Popen(
        [os.path.join(args.bin, "vntsimmodbus"), "--device", os.path.realpath(b), "--rtu",
         "--slave", "1=late:500", "--slave", "2=late:500:2", "--slave", "3"] +
        sum((["--value", "%s=%d" % (p, value_of(p))] for p in points), []),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    vntbus.wait_until(lambda: sim.poll() is not None or os.path.exists(b), 5)

    driver = vntbus.Driver(args.bin, "VntModBus", home)
    clients = []
    try:
        for _ in range(2):
            c = vntbus.Client("VntModBus")
            check(bool(c.call("SetOptions", ["VERSIONCHECK=1.7"])), "version check")
            c.call("OpenSite", ["DESCRIPTION=Late", "COMPORT=1", "BAUDRATE=38400",
                                "CONNECTIONTYPE=DIRECT", "BP2=TRUE"])
            r = c.poll_to_end()
            check(r[:1] == ["COMMANDSTATUS=TRUE"], "open site: %s" % r)
            clients.append(c)

        # The scan reads all points meanwhile (its waits take the late answers).
        first = clients[0].execute("COMMAND=SENDPOINTSLIST",
                                   *["POINT%d={p}{%s}" % (i, p) for i, p in enumerate(points)])
        if first[:1] == [WAITING]:
            time.sleep(0.5)
            first = clients[0].execute(
                "COMMAND=SENDPOINTSLIST",
                *["POINT%d={p}{%s}" % (i, p) for i, p in enumerate(points)])
        r = clients[0].poll_to_end()
        check(r[:1] == ["COMMANDSTATUS=TRUE"], "SENDPOINTSLIST: %s" % r)

        # Two clients, each its own points, twice over, interleaved.
        readers = [Reader(clients[0], [p for p in points if int(p[-1]) <= 3] * 2),
                   Reader(clients[1], [p for p in points if int(p[-1]) > 3] * 2)]
        end = time.monotonic() + 240
        while not all(r.done() for r in readers) and time.monotonic() < end:
            for r in readers:
                r.step()
            time.sleep(0.05)
        check(all(r.done() for r in readers), "both clients finished their reads")

        for i, reader in enumerate(readers):
            wrong = []
            answered = {1: 0, 2: 0, 3: 0}
            for point, reply in reader.results:
                if reply[:1] == ["COMMANDSTATUS=TRUE"]:
                    answered[int(point[0])] += 1
                    if reply[3] != "VALUE=%d" % value_of(point):
                        wrong.append((point, reply[3]))
                elif reply[:2] != ["COMMANDSTATUS=FALSE",
                                   "COMMANDERROR=Could not read data from panel."]:
                    wrong.append((point, reply))
            check(not wrong, "client %d: no read returned another request's value: %s"
                  % (i + 1, wrong))
            check(answered[3] == 6, "client %d: every read of the prompt slave answered: %s"
                  % (i + 1, answered))

        # The scan's values are each point's own as well.
        got = []

        def scanned():
            nonlocal got
            c = clients[0]
            if c.execute("COMMAND=GETPOINTSLIST")[:1] == [WAITING]:
                return False
            got = c.poll_to_end()[3:]
            return len(got) == len(points)
        check(vntbus.wait_until(scanned, 60, 0.5), "the scan read every point: %s" % got)
        want = ["POINT%d={%s}{VALUE=%d}" % (i, p, value_of(p)) for i, p in enumerate(points)]
        check(got == want, "the scan's values are the points' own: %s" % got)

        for c in clients:
            c.call("CloseSite", ["DESCRIPTION=Late"])
            c.poll_to_end()
    finally:
        vntbus.release_all(clients)
        driver.stop()
        vntbus.end_processes(sim, socat)
        shutil.rmtree(scratch, ignore_errors=True)
    return vntbus.report()


if __name__ == "__main__":
    sys.exit(main())
