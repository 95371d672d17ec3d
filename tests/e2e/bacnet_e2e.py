"""VntBACnetServer over D-Bus against an independent BACnet device on the npm stack
(tests/bacnet/site/sitepeer.js on @bacnet-js/client), on loopback only.

The driver's station is 127.0.0.12, the npm device 127.0.0.13, both on UDP port 47808; each is
the other's broadcast target (the driver's from Options.Ini in its fresh program folder), so
nothing leaves the machine. Two host clients share the site: connecting (the device hears our
I-Am), the poll cycle, point reads and writes seen by the device (a value text that gives no
number is refused and never reaches it), discovery, vendor information, raw reads and writes,
alarms from the device's unconfirmed and confirmed notifications (the confirmed ones
acknowledged) and their acknowledgement, trend data from ReadRange, site status and time, and a
result that belongs only to the client that asked. Then the same
address is served by a device on the second npm stack (node-bacnet, tests/npm/node-bacnet-device.js)
for a new site: Who-Is, the poll, a write and a raw read. When the test
may capture on the loopback interface, every frame between the two stations is dissected by
tshark afterwards and none may be malformed or carry a warning.

Usage: bacnet_e2e.py --bin BINDIR --npm NPMDIR --peer SITEPEER_JS"""
import argparse
import json
import os
import shutil
import struct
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
US = "127.0.0.12"
PEER = "127.0.0.13"
PORT = 47808
SITE = ["DESCRIPTION=Plant", "SP4=" + US]


def at(obj):
    return "%s:%d-%s" % (PEER, PORT, obj)


def run(client, *entries, seconds=60):
    """Runs a command to its end as a host does: started again while the driver is busy."""
    end = time.monotonic() + seconds
    while True:
        first = client.execute(*entries)
        if first[:1] == [WAITING] and time.monotonic() < end:
            time.sleep(0.1)
            continue
        if first and (isinstance(first[0], bytes) or first[0] in (TRUE, FALSE)):
            return first
        return client.poll_to_end(seconds)


class Peer:
    """An npm device; its report lines (writes, acknowledgements, range reads) as dicts."""

    def __init__(self, npm, script,
                 extra=("--device", "7", "--notify", "%s:%d" % (US, PORT), "--notify-confirmed")):
        self.proc = subprocess.Popen(
            ["node", script, "--interface", PEER, "--port", str(PORT), "--broadcast",
             "%s:%d" % (US, PORT), *extra],
            cwd=npm, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if line.strip() != "READY":
            raise RuntimeError("npm device did not start: %s %s" % (line, self.proc.stderr.read()))
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.lines = []

    def reports(self):
        while True:
            line = self.proc.stdout.readline()
            if not line:
                break
            self.lines.append(json.loads(line))
        return self.lines

    def saw(self, pred, seconds=10):
        return vntbus.wait_until(lambda: any(pred(r) for r in self.reports()), seconds, 0.05)


class Capture:
    """dumpcap on the loopback interface for the two stations' datagrams; nothing when capturing
    is not permitted here."""

    def __init__(self, scratch):
        self.path = os.path.join(scratch, "bacnet.pcapng")
        self.proc = None
        if not shutil.which("dumpcap") or not shutil.which("tshark"):
            return
        self.proc = subprocess.Popen(
            ["dumpcap", "-q", "-i", "lo", "-f", "udp port %d and host %s" % (PORT, PEER),
             "-w", self.path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if not vntbus.wait_until(lambda: os.path.exists(self.path) or self.proc.poll() is not None,
                                 5):
            self.stop()
        if self.proc is not None and self.proc.poll() is not None:
            self.proc = None

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            time.sleep(0.3)
            self.proc.terminate()
            self.proc.wait(5)

    def check(self):
        if self.proc is None:
            print("skip capturing on lo is not permitted here: frames not dissected")
            return
        def tshark(*extra):
            return subprocess.run(["tshark", "-r", self.path, "-d", "udp.port==%d,bvlc" % PORT,
                                   "-T", "fields", "-e", "frame.number", "-e", "_ws.col.Protocol",
                                   *extra], capture_output=True, text=True, timeout=120)
        every = tshark()
        check(every.returncode == 0, "tshark reads the capture: %s" % every.stderr.strip())
        rows = [line.split("\t") for line in every.stdout.splitlines() if line.strip()]
        check(len(rows) > 20, "frames captured: %d" % len(rows))
        check(all(len(r) > 1 and ("BACnet" in r[1] or "BVLC" in r[1]) for r in rows),
              "every frame dissected as BACnet: %s" %
              [r for r in rows if len(r) < 2 or "BACnet" not in r[1]][:5])
        bad = tshark("-Y", "_ws.malformed || _ws.expert.severity >= warning")
        check(bad.returncode == 0 and not bad.stdout.strip(),
              "no frame malformed or with a warning: %s" % bad.stdout.strip()[:400])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--npm", required=True)
    ap.add_argument("--peer", required=True)
    args = ap.parse_args()
    if not os.path.isdir(os.path.join(args.npm, "node_modules", "@bacnet-js", "client")):
        print("FAIL npm ci in tests/npm has not run")
        return 1

    scratch = tempfile.mkdtemp()
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    with open(os.path.join(home, "Options.Ini"), "w") as f:
        f.write("[BACnet]\r\nBroadcastTarget=%s\r\n" % PEER)
    capture = Capture(scratch)
    peer = Peer(args.npm, args.peer)
    driver = vntbus.Driver(args.bin, "VntBACnetServer", home)
    clients = []
    try:
        a = vntbus.Client("VntBACnetServer")
        clients.append(a)
        a.call("SetOptions", ["VERSIONCHECK=1.7"])
        check(bool(a.call("OpenSite", SITE)), "OpenSite answers true")
        r = a.poll_to_end(30)
        check(r[:1] == [TRUE], "the site connects: %s" % r)
        # Opening announced the driver's own device (instance 135) before it asked Who-Is.
        check(peer.saw(lambda e: e.get("event") == "iAm" and e.get("deviceId") == 135 and
                       e.get("sender") == US), "the device heard our I-Am at open")

        # The device answered Who-Is.
        found = False
        for _ in range(50):
            r = run(a, "COMMAND=SITESTATUS")
            if "1 Devices Found:" in r:
                found = True
                break
            time.sleep(0.1)
        check(found, "SITESTATUS lists the device: %s" % r)
        check(any(str(x).startswith("Device #7 / Network: 0 / Address: [7F][00][00][0D][BA][C0]"
                                    " / Vendor ID: 260") for x in r), "device line: %s" % r)
        r = run(a, "COMMAND=SITETIME")
        check(r[:1] == [TRUE] and str(r[3]).startswith("SITETIME="), "SITETIME: %s" % r)

        # Poll cycle.
        points = [at("AIN#1"), at("BIN#1"), at("MSV#1")]
        r = run(a, "COMMAND=SENDPOINTSLIST",
                *["POINT%d={p%d}{%s}" % (i, i, p) for i, p in enumerate(points)])
        check(r[:1] == [TRUE], "SENDPOINTSLIST: %s" % r)
        want = ["POINT0={%s}{VALUE=21.5}" % points[0], "POINT1={%s}{VALUE=1}" % points[1],
                "POINT2={%s}{VALUE=2}" % points[2]]
        got = []
        for _ in range(100):
            got = run(a, "COMMAND=GETPOINTSLIST")[3:]
            if len(got) == 3:
                break
            time.sleep(0.1)
        check(got == want, "GETPOINTSLIST after a poll cycle: %s" % got)

        # A second client shares the site; the first one's result is its own.
        b = vntbus.Client("VntBACnetServer")
        clients.append(b)
        b.call("SetOptions", ["VERSIONCHECK=1.7"])
        b.call("OpenSite", SITE)
        check(b.poll_to_end(30)[:1] == [TRUE], "a second client opens the same site")
        first = a.execute("COMMAND=POINTGETVALUE", "POINT={z}{%s}" % at("AIN#2:77"))
        check(first[:1] == ["COMMANDSTATUS=Reading Point Value..."], "A starts: %s" % first)
        other = b.execute("COMMAND=COMMANDSTATUS")
        check(other[:1] == [WAITING], "B waits meanwhile: %s" % other)
        r = a.poll_to_end(30)
        check(r[:1] == [TRUE] and r[3:] == ["VALUE=Zone 2"], "A gets its value: %s" % r)

        # Writes reach the device.
        r = run(b, "COMMAND=POINTMODIFY", "POINT={v}{%s}{VALUE=\"42.5\"}{}" % at("AOUT#1"))
        check(r[:1] == [TRUE], "POINTMODIFY: %s" % r)
        check(peer.saw(lambda e: e.get("event") == "write" and e.get("property") == 85 and
                       e["value"][0]["value"] == 42.5), "the device took 42.5")
        # A value text that gives no number is refused and never reaches the device.
        writes = len([e for e in peer.reports() if e.get("event") == "write"])
        r = run(b, "COMMAND=POINTMODIFY", "POINT={v}{%s}{VALUE=72,5}{}" % at("AOUT#1"))
        check(r == [FALSE, 'COMMANDERROR=The value "72,5" is not a number.'],
              "POINTMODIFY of 72,5 is refused: %s" % r)
        r = run(b, "COMMAND=POINTGETVALUE", "POINT={v}{%s}" % at("AOUT#1"))
        check(r[3:] == ["VALUE=42.5"], "the device kept 42.5: %s" % r)
        check(len([e for e in peer.reports() if e.get("event") == "write"]) == writes,
              "nothing was written for 72,5")
        r = run(b, "COMMAND=POINTGETDISABLED", "POINT={z}{%s}" % at("AIN#1"))
        check(r[:1] == [TRUE] and r[3:] == ["DISABLED=FALSE"], "POINTGETDISABLED: %s" % r)

        # Discovery and vendor information.
        r = run(a, "COMMAND=GETDATA", "DRIVERCOMMAND=GETPOINTSLIST")
        entries = r[3:]
        check(r[:1] == [TRUE] and len(entries) == 9, "discovery lists 8 objects: %s" % r)
        check(any(e.endswith("}{Door}{Closed/Open}{TRUE}{Digital}{Input}") for e in entries),
              "a binary input with its texts")
        check(any(e.endswith("}{Mode}{}{TRUE}{Analog}{Variable}") for e in entries),
              "a multi-state value")
        r = run(a, "COMMAND=GETDATA", "DRIVERCOMMAND=GETVENDORINFO",
                "POINTADDRESS=" + at("AIN#1"))
        check(r[3:] == ["VENDORID=260", "MODELNAME=Peer One"], "GETVENDORINFO: %s" % r)

        # Raw reads and writes.
        r = run(a, "COMMAND=GETDATA", "DRIVERCOMMAND=READPROPERTIES",
                "POINTADDRESS=" + at("AIN#1"), "PROP0=85", "PROP1=4000")
        check(r[3:4] == ["PROP85=0C0000000119553E4441AC00003F"], "raw read: %s" % r)
        check(len(r) > 4 and r[4].startswith("PROP4000=ERROR: "), "raw read error: %s" % r)
        r = run(a, "COMMAND=GETDATA", "DRIVERCOMMAND=WRITEPROPERTIES",
                "POINTADDRESS=" + at("AOUT#1"), "PROP0=85", "DATA0=4442C80000")
        check(r[3:] == ["RESULT85="], "raw write: %s" % r)
        check(peer.saw(lambda e: e.get("event") == "write" and e["value"][0]["value"] == 100),
              "the device took 100.0")
        r = run(a, "COMMAND=GETDATA", "DRIVERCOMMAND=WRITEPROPERTIES",
                "POINTADDRESS=" + at("AOUT#1"), "PROP0=85", "DATA0=4442C8000")
        check(r[:1] == [FALSE], "odd hex fails: %s" % r)

        # Alarms, unconfirmed and confirmed, and their acknowledgement.
        alarms = []
        for _ in range(50):
            alarms += [x.split("=", 1)[1] for x in run(a, "COMMAND=GETALARMS")[3:]]
            if any(x.endswith("{ZoneA}") for x in alarms) and \
                    any(x.endswith("{ZoneB}") for x in alarms):
                break
            time.sleep(0.1)
        zone_a = [x for x in alarms if x.endswith("}{1}{2}{FALSE}{ZoneA}")]
        zone_b = [x for x in alarms if x.endswith("}{1}{1}{FALSE}{ZoneB}")]
        check(bool(zone_a), "GETALARMS has the unconfirmed alarm: %s" % alarms[:4])
        check(bool(zone_b) and zone_b[0].startswith("{03/02/2026 08:00}{Confirmed alarm "),
              "GETALARMS has the confirmed alarm: %s" % alarms[:4])
        check(peer.saw(lambda e: e.get("event") == "confirmedNotification" and e.get("ok")),
              "the device's confirmed notification was acknowledged")
        check(not any(e.get("event") == "confirmedNotification" and not e.get("ok")
                      for e in peer.reports()),
              "no confirmed notification was refused: %s" %
              [e for e in peer.reports() if e.get("event") == "confirmedNotification"][:3])
        if zone_a:
            line = zone_a[0]
            bnd = line[line.index("BND:") + 4:line.index("}", line.index("BND:"))]
            r = run(a, "COMMAND=GETDATA", "DRIVERCOMMAND=ACKALARM", "BND=" + bnd,
                    "USERNAME=operator")
            check(r[:1] == [TRUE], "ACKALARM: %s" % r)
            check(peer.saw(lambda e: e.get("event") == "ack" and
                           e["payload"]["eventObjectId"]["instance"] == 70000 and
                           e["payload"]["acknowledgeSource"] == "operator"),
                  "the device took the acknowledgement of AI 70000")
            r = run(a, "COMMAND=GETDATA", "DRIVERCOMMAND=ACKALARM", "BND=" + bnd[:-1],
                    "USERNAME=operator")
            check(r == [FALSE, "COMMANDERROR=Could not acknowledge the alarm."],
                  "odd binding: %s" % r)

        # Trend data: 30 records read from position 1.
        r = run(b, "COMMAND=GETTRENDDATA", "POINT={log}{x}{%s}" % at("TRN#1"))
        check(r[:1] == [TRUE] and len(r) > 3 and isinstance(r[3], bytes) and len(r[3]) == 480,
              "GETTRENDDATA: %s" % [type(x) for x in r])
        if len(r) > 3 and isinstance(r[3], bytes) and len(r[3]) == 480:
            values = [struct.unpack_from("<d", r[3], 16 * n)[0] for n in range(30)]
            check(values == [20 + n / 2 for n in range(30)], "trend values: %s" % values)
        check(peer.saw(lambda e: e.get("event") == "readRange" and e["position"] == 25 and
                       e["count"] == 6), "range reads 1, 13, 25")
        reads = [(e["position"], e["count"]) for e in peer.reports() if e.get("event") == "readRange"]
        check(reads == [(1, 12), (13, 12), (25, 6)], "range reads: %s" % reads)

        # Both leave; the link goes down with the last.
        for c in clients:
            c.call("CloseSite", ["DESCRIPTION=Plant"])
            check(c.poll_to_end(30)[:1] == [TRUE], "close")
        vntbus.release_all(clients)
        clients = []

        # The second npm stack at the same address, for a new site window.
        vntbus.end_processes(peer.proc)
        second = os.path.join(args.npm, "node-bacnet-device.js")
        if not os.path.isdir(os.path.join(args.npm, "node_modules", "node-bacnet")):
            check(False, "node-bacnet is installed in tests/npm")
        else:
            peer = Peer(args.npm, second, ("--device", "6"))
            c = vntbus.Client("VntBACnetServer")
            clients.append(c)
            c.call("SetOptions", ["VERSIONCHECK=1.7"])
            c.call("OpenSite", SITE)
            check(c.poll_to_end(30)[:1] == [TRUE], "the site opens again")
            found = False
            for _ in range(50):
                r = run(c, "COMMAND=SITESTATUS")
                if any(str(x).startswith("Device #6 / ") and "Vendor ID: 261" in str(x) for x in r):
                    found = True
                    break
                time.sleep(0.1)
            check(found, "the node-bacnet device answered Who-Is: %s" % r)
            points = [at("AIN#1"), at("AIN#2"), at("MSV#1"), at("AIN#3:77")]
            run(c, "COMMAND=SENDPOINTSLIST",
                *["POINT%d={p%d}{%s}" % (i, i, p) for i, p in enumerate(points)])
            want = ["POINT%d={%s}{VALUE=%s}" % (i, p, v)
                    for i, (p, v) in enumerate(zip(points, ["20.25", "20.5", "2", "Room 3"]))]
            got = []
            for _ in range(100):
                got = run(c, "COMMAND=GETPOINTSLIST")[3:]
                if len(got) == 4:
                    break
                time.sleep(0.1)
            check(got == want, "poll of the node-bacnet device: %s" % got)
            r = run(c, "COMMAND=POINTMODIFY", "POINT={v}{%s}{VALUE=42.5}{}" % at("AOUT#1"))
            check(r[:1] == [TRUE], "POINTMODIFY on node-bacnet: %s" % r)
            check(peer.saw(lambda e: "write" in e and e["write"]["property"] == 85 and
                           e["write"]["values"][0]["value"] == 42.5), "node-bacnet took 42.5")
            r = run(c, "COMMAND=GETDATA", "DRIVERCOMMAND=READPROPERTIES",
                    "POINTADDRESS=" + at("AIN#2"), "PROP0=85")
            check(r[3:] == ["PROP85=0C0000000219553E4441A400003F"], "raw read on node-bacnet: %s" % r)
            c.call("CloseSite", ["DESCRIPTION=Plant"])
            check(c.poll_to_end(30)[:1] == [TRUE], "close")
    finally:
        vntbus.release_all(clients)
        driver.stop()
        vntbus.end_processes(peer.proc)
        capture.stop()
        capture.check()
        shutil.rmtree(scratch, ignore_errors=True)
    return vntbus.report()


if __name__ == "__main__":
    sys.exit(main())
