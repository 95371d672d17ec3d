"""VntLonWorks over D-Bus against the simulated LonWorks network (vntsimlon) on the socket
backend.

The network holds node 1/5 on domain 0 (a controller with device objects), node 1/6 on both
domains and node 1/7 that never answers, each with the simulator's default variables and files. The driver's program folder and
the socket folder are fresh temporary folders named in Options.Ini, so nothing touches the real
runtime folder. Two host clients share the site: connecting with a domain override, site status,
point verification, reads and writes (Fahrenheit site), device objects, the poll, discovery, a
file read, and a node that goes silent.

Usage: lonworks_e2e.py --bin BINDIR"""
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
TRUE = "COMMANDSTATUS=TRUE"
FALSE = "COMMANDSTATUS=FALSE"
SITE = ["DESCRIPTION=Plant", "SP1=LON1", "SP2=0A:0B:0C", "IP1=9", "FP1=7", "BP1=TRUE"]
TEMP = "0:1:5:0:105:0:3:105"


def run(client, *entries, seconds=60):
    """Runs a command to its end as a host does: started again while the poller holds the
    driver busy."""
    end = time.monotonic() + seconds
    while True:
        first = client.execute(*entries)
        if first[:1] == [WAITING] and time.monotonic() < end:
            time.sleep(0.2)
            continue
        return client.poll_to_end(seconds)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()

    scratch = tempfile.mkdtemp()
    sockets = os.path.join(scratch, "lon")
    os.makedirs(sockets)
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    with open(os.path.join(home, "Options.Ini"), "w") as f:
        f.write("[LonWorks]\r\nBackend=socket\r\nSocketFolder=%s\r\n" % sockets)
    sim = subprocess.Popen([os.path.join(args.bin, "vntsimlon"), "--name", "LON1", "--folder",
                            sockets, "--node", "1/5,device-objects", "--node", "1/6,domains=both",
                            "--node", "1/7", "--fault", "1/7=silent"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = sim.stdout.readline()
    check(line.startswith("vntsimlon:"), "simulator ready: %s" % line.strip())

    driver = vntbus.Driver(args.bin, "VntLonWorks", home)
    clients = []
    try:
        # A device nobody serves: the error names it.
        x = vntbus.Client("VntLonWorks")
        clients.append(x)
        x.call("SetOptions", ["VERSIONCHECK=1.7"])
        x.call("OpenSite", ["DESCRIPTION=Nowhere", "SP1=LON9"])
        r = x.poll_to_end(30)
        check(r[:1] == [FALSE] and len(r) > 1 and r[1].startswith(
            'COMMANDERROR=Could not connect to the LonWorks Interface named "LON9"...Error #'),
            "an unknown device fails with its name: %s" % r)

        for _ in range(2):
            c = vntbus.Client("VntLonWorks")
            check(bool(c.call("SetOptions", ["VERSIONCHECK=1.7"])), "version check")
            c.call("OpenSite", SITE)
            r = c.poll_to_end(30)
            check(r[:1] == [TRUE], "open site: %s" % r)
            clients.append(c)
        a_, b_ = clients[1], clients[2]

        r = run(a_, "COMMAND=SITESTATUS")[3:]
        check(len(r) == 17 and r[0] == "Site: Plant" and r[7].startswith("LON Device Name: ")
              and "Domain 0 ID: [0A 0B 0C ]" in r and "Domain 0 Subnet: 7" in r
              and "Domain 0 Node: 9" in r, "SITESTATUS with the domain override: %s" % r)

        r = run(a_, "COMMAND=POINTVERIFY", "POINTNAME=Temp", "POINTADDRESS=0:1:128:0:105:0:3:105")
        check(r[:2] == [FALSE, "COMMANDERROR=Node in field 3 must be between 1 and 127."],
              "POINTVERIFY names the field: %s" % r)
        r = run(a_, "COMMAND=POINTVERIFY", "POINTNAME=Temp", "POINTADDRESS=" + TEMP)
        check(r[:1] == [TRUE] and "POINTADDRESS=" + TEMP in r, "POINTVERIFY accepts: %s" % r)

        # 21.50 °C on a Fahrenheit site.
        r = run(b_, "COMMAND=POINTGETVALUE", "POINT={t}{%s}" % TEMP)
        check(r[:1] == [TRUE] and "VALUE=70.7000" in r, "POINTGETVALUE in °F: %s" % r)
        r = run(a_, "COMMAND=POINTMODIFY", "POINT={t}{%s}{VALUE=77}{}{}" % TEMP)
        check(r[:1] == [TRUE], "POINTMODIFY 77 °F: %s" % r)
        r = run(b_, "COMMAND=POINTGETVALUE", "POINT={t}{%s}" % TEMP)
        check(r[:1] == [TRUE] and "VALUE=77.0000" in r, "the other client reads it back: %s" % r)

        r = run(b_, "COMMAND=POINTGETVALUE", "POINT={t}{0:1:7:0:105:0:3:105}")
        check(r[:2] == [FALSE, "COMMANDERROR=Could not read data from panel."],
              "a silent node cannot be read: %s" % r)

        # A device object: written with its disable flag, read back from the disable map.
        obj = "0:1:5:0:0:0:0:0,0,D-V3"
        r = run(a_, "COMMAND=POINTMODIFY", "POINT={o}{%s}{}{TRUE}{VALUE=42}" % obj)
        check(r[:1] == [TRUE], "POINTMODIFY of a device object: %s" % r)
        r = run(a_, "COMMAND=POINTGETDISABLED", "POINT={o}{%s}" % obj)
        check(r[:1] == [TRUE] and "DISABLED=TRUE" in r, "POINTGETDISABLED: %s" % r)

        # The poll serves both clients' lists; the online indicator of node 1/6.
        r = run(a_, "COMMAND=SENDPOINTSLIST", "POINT0={t}{%s}" % TEMP,
                "POINT1={r}{0:1:6:3:8:0:2:8}", "POINT2={x}{0:1:6:3:8:0:2:8,0,D-X1}",
                "POINT3={y}{0:1:7:3:8:0:2:8,0,D-X1}")
        check(r[:1] == [TRUE], "SENDPOINTSLIST")
        got = []

        def polled():
            nonlocal got
            got = run(b_, "COMMAND=GETPOINTSLIST")[3:]
            return len(got) == 4
        check(vntbus.wait_until(polled, 30, 0.5), "the poll read every point: %s" % got)
        check(got == ["POINT0={%s}{VALUE=77.0000}" % TEMP,
                      "POINT1={0:1:6:3:8:0:2:8}{VALUE=1234.0000}",
                      "POINT2={0:1:6:3:8:0:2:8,0,D-X1}{VALUE=1}",
                      "POINT3={0:1:7:3:8:0:2:8,0,D-X1}{VALUE=0}"], "polled values: %s" % got)

        # Discovery: point definitions of both nodes, node 1/6 once.
        r = run(a_, "COMMAND=GETDATA", "DRIVERCOMMAND=GETPOINTSLIST", seconds=120)
        lines = r[3:]
        check(r[:1] == [TRUE] and any(l.startswith("{0:1:5:0:105:0:3:105}{nvoSpaceTemp}")
                                      for l in lines)
              and any(l.startswith("{0:1:6:") for l in lines)
              and not any(l.startswith("{1:1:6:") for l in lines),
              "discovery: %d definitions" % len(lines))

        # A file read as a bare byte array.
        r = run(b_, "COMMAND=GETDATA", "DRIVERCOMMAND=GETFILE", "DOMAIN=0", "SUBNET=1",
                "NODE=5", "FILEINDEX=0", "FILEREQVAR=5", seconds=120)
        check(len(r) == 1 and isinstance(r[0], bytes) and len(r[0]) == 1000,
              "GETFILE gives 1000 bytes: %s" % (len(r[0]) if r and isinstance(r[0], bytes) else r))
        r = run(b_, "COMMAND=GETDATA", "DRIVERCOMMAND=GETFILE", "DOMAIN=0", "SUBNET=1",
                "NODE=500", "FILEINDEX=0", "FILEREQVAR=5")
        check(r[:1] == [FALSE], "GETFILE refuses a node out of range: %s" % r)

        r = run(a_, "COMMAND=SENDDATA")
        check(r[:2] == [FALSE, "COMMANDERROR=Not Supported"], "SENDDATA: %s" % r)

        # Both clients leave: the interface is given back and the simulator serves a new open.
        for c in clients[1:]:
            c.call("CloseSite", ["DESCRIPTION=Plant"])
            c.poll_to_end(30)
        vntbus.release_all(clients)
        clients = []
        c = vntbus.Client("VntLonWorks")
        clients.append(c)
        c.call("SetOptions", ["VERSIONCHECK=1.7"])
        c.call("OpenSite", SITE)
        r = c.poll_to_end(30)
        check(r[:1] == [TRUE], "the site opens again: %s" % r)
        r = run(c, "COMMAND=POINTGETVALUE", "POINT={t}{%s}" % TEMP)
        check(r[:1] == [TRUE] and "VALUE=77.0000" in r, "and reads: %s" % r)
        c.call("CloseSite", ["DESCRIPTION=Plant"])
        check(c.poll_to_end(30)[:1] == [TRUE], "close")
    finally:
        vntbus.release_all(clients)
        driver.stop()
        vntbus.end_processes(sim)
        shutil.rmtree(scratch, ignore_errors=True)
    return vntbus.report()


if __name__ == "__main__":
    sys.exit(main())
