"""A trace of every driver's link, opened by the protocol analyser: each of the five drivers polls
a site against its simulated device, `vnthost trace SITE FILE --seconds 3` records the link, and
tshark must read frames from the file, none of them malformed, with the driver's own frames
dissected by the protocol of the link. `vnthost status --json --points SITE` must show the
link up, the exchanges counted (requests, answers and bytes each way) and the points read well.

  modbus    VntModBus, vntsimmodbus (RTU, slave 1) on a socat pseudo-terminal pair: mbrtu
            and a second site of the same driver in ASCII framing (slave 2 on another pair),
            whose well-formed frames are traced as the RTU frames they encode
  lighting  VntIntelligentLighting, vntsimlighting (panel 1) on a socat pair: data
  lonworks  VntLonWorks on the socket backend, vntsimlon (node 1/5 behind LON1): cnip/lon
  andover   VntAndoverCom, vntsimandover on a loopback telnet port: data-text-lines
  bacnet    VntBACnetServer at 127.0.0.32, the npm device at 127.0.0.33, each the other's
            broadcast target, so nothing leaves the machine: bvlc/bacnet/bacapp

The five drivers run at once, one process each, on the test's private bus.

Usage: traces_e2e.py --bin BINDIR --npm NPMDIR --peer SITEPEER_JS [--keep FOLDER]"""
import argparse
import json
import os
import re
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
TRACE_SECONDS = 3
# The analyser's expert severity of an error (a note is 0x400000, a warning 0x600000).
EXPERT_ERROR = 0x800000


def end(proc):
    """Ends a helper process of the test (nothing when it has ended already)."""
    if proc is None:
        return
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for pipe in (proc.stdout, proc.stderr):
        if pipe is not None:
            pipe.close()


def ready_line(proc, prefix):
    """The device's first line, which it prints once it serves."""
    line = proc.stdout.readline()
    if not line.startswith(prefix):
        raise RuntimeError("%s did not start: %r" % (prefix, line))
    # Whatever it reports later is not needed; a pipe nobody reads must not fill.
    os.set_blocking(proc.stdout.fileno(), False)
    return line


def drain(proc):
    if proc is not None and proc.stdout is not None and proc.poll() is None:
        try:
            while proc.stdout.readline():
                pass
        except (OSError, ValueError, TypeError):
            pass


def driver_home(scratch, exe, settings):
    """The program folder of a driver with the Options.Ini its sites need: settings maps a
    section to its keys."""
    home = os.path.join(scratch, exe)
    os.makedirs(home)
    with open(os.path.join(home, "Options.Ini"), "w") as f:
        for section, keys in settings.items():
            f.write("[%s]\r\n" % section)
            for key, value in keys.items():
                f.write("%s=%s\r\n" % (key, value))
    return home


class Modbus:
    """Each rig starts its device and answers the Options.Ini settings its site needs."""
    name = "modbus"
    exe = "VntModBus"
    site = ["DESCRIPTION=Plant North", "COMPORT=1", "BAUDRATE=38400", "CONNECTIONTYPE=DIRECT",
            "BP2=TRUE"]
    points = ["POINT0={Supply}{1-HReg1}", "POINT1={Return}{1-HReg2}"]
    # The protocols of the link's frames; frames outside them may only be plain bytes under
    # these Protocol columns (a reply that arrived in pieces, the line's own bytes).
    expected = ("mbrtu", "modbus")
    others = ("Modbus RTU", "Line")
    unit = "1"

    def start(self, bindir, scratch, procs):
        socat, near, far = vntbus.pty_pair(scratch, "modbus")
        procs.append(socat)
        sim = subprocess.Popen([os.path.join(bindir, "vntsimmodbus"), "--device", far, "--rtu",
                                "--slave", "1", "--value", "1-HReg1=300", "--value",
                                "1-HReg2=42"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        procs.append(sim)
        sim.stdout.readline()  # it listens
        os.set_blocking(sim.stdout.fileno(), False)
        return {"Ports": {"COM1": near}}


class ModbusAscii:
    """A second site of the same Modbus driver, in ASCII framing: a well-formed frame is traced
    as the RTU frame it encodes, anything else as the line's text."""
    name = "modbus-ascii"
    exe = "VntModBus"
    site = ["DESCRIPTION=Plant South", "COMPORT=2", "BAUDRATE=38400", "CONNECTIONTYPE=DIRECT",
            "BP2=FALSE"]
    points = ["POINT0={Supply}{2-HReg1}", "POINT1={Flow}{2-IReg2}"]
    expected = ("mbrtu", "modbus")
    others = ("Modbus ASCII", "Line")
    unit = "2"

    def start(self, bindir, scratch, procs):
        socat, near, far = vntbus.pty_pair(scratch, "modbus-ascii")
        procs.append(socat)
        sim = subprocess.Popen([os.path.join(bindir, "vntsimmodbus"), "--device", far,
                                "--slave", "2", "--value", "2-HReg1=7", "--value", "2-IReg2=9"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        procs.append(sim)
        sim.stdout.readline()  # it listens
        os.set_blocking(sim.stdout.fileno(), False)
        return {"Ports": {"COM2": near}}


class Lighting:
    name = "lighting"
    exe = "VntIntelligentLighting"
    site = ["DESCRIPTION=Hall", "COMPORT=1", "CONNECTIONTYPE=DIRECT", "IP1=1"]
    points = ["POINT0={p}{1-Out1}"]
    expected = ("data",)
    column = "Lighting"
    others = ("Line",)

    def start(self, bindir, scratch, procs):
        socat, near, far = vntbus.pty_pair(scratch, "lighting")
        procs.append(socat)
        sim = subprocess.Popen([os.path.join(bindir, "vntsimlighting"), "--device", far,
                                "--panel", "1=Lobby", "--output", "1-1=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        procs.append(sim)
        ready_line(sim, "vntsimlighting:")
        return {"Ports": {"COM1": near}}


class LonWorks:
    name = "lonworks"
    exe = "VntLonWorks"
    site = ["DESCRIPTION=Plant", "SP1=LON1"]
    points = ["POINT0={t}{0:1:5:0:105:0:3:105}"]
    expected = ("ip", "udp", "cnip", "lon")
    others = ("LonWorks",)  # the interface's local commands and completion events

    def start(self, bindir, scratch, procs):
        sockets = os.path.join(scratch, "lon")
        os.makedirs(sockets)
        sim = subprocess.Popen([os.path.join(bindir, "vntsimlon"), "--name", "LON1", "--folder",
                                sockets, "--node", "1/5", "--value", "1/5/0=0866"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        procs.append(sim)
        ready_line(sim, "vntsimlon:")
        return {"LonWorks": {"Backend": "socket", "SocketFolder": sockets}}


class Andover:
    name = "andover"
    exe = "VntAndoverCom"
    points = ["POINT0={x}{OAT}"]
    expected = ("data-text-lines",)
    column = "Terminal"
    others = ("Line",)

    def start(self, bindir, scratch, procs):
        sim = subprocess.Popen([os.path.join(bindir, "vntsimandover"), "--listen", "0",
                                "--no-pacing"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        procs.append(sim)
        port = int(re.search(r"127\.0\.0\.1:(\d+)", ready_line(sim, "vntsimandover:")).group(1))
        self.site = ["DESCRIPTION=Annex", "CONNECTIONTYPE=DIRECT", "TELNET=TRUE",
                     "TELNETADD=127.0.0.1", "TELNETPORT=%d" % port, "BAUDRATE=115200",
                     "PANELTYPE=1", "LOGON=vnt", "PASSWORD=vnt"]
        return {}


class Bacnet:
    name = "bacnet"
    exe = "VntBACnetServer"
    US = "127.0.0.32"
    PEER = "127.0.0.33"
    PORT = 47808
    site = ["DESCRIPTION=Tower", "SP4=" + US]
    points = ["POINT0={p0}{%s:%d-AIN#1}" % (PEER, PORT)]
    expected = ("ip", "udp", "bvlc", "bacnet", "bacapp")
    others = ()

    def __init__(self, npm, peer):
        self.npm, self.peer = os.path.abspath(npm), os.path.abspath(peer)

    def start(self, bindir, scratch, procs):
        # The npm device's broadcasts go to the driver's address, the driver's to the device's.
        sim = subprocess.Popen(["node", self.peer, "--interface", self.PEER, "--port",
                                str(self.PORT), "--broadcast", "%s:%d" % (self.US, self.PORT),
                                "--device", "7", "--value", "21.5"],
                               cwd=self.npm, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
        procs.append(sim)
        if ready_line(sim, "READY").strip() != "READY":
            raise RuntimeError("the npm device did not start")
        return {"BACnet": {"BroadcastTarget": self.PEER}}


def run(client, *entries, seconds=60):
    """Runs a command to its end as a host does: started again while the driver is busy."""
    deadline = time.monotonic() + seconds
    while True:
        first = client.execute(*entries)
        if first[:1] == [WAITING] and time.monotonic() < deadline:
            time.sleep(0.1)
            continue
        if first and first[0] in (TRUE, FALSE, "COMMANDSTATUS=LOCKED"):
            return first
        return client.poll_to_end(seconds)


def status(bindir, exe, site):
    """`vnthost status --json --points SITE` of one driver: the site's snapshot, or None."""
    done = subprocess.run([os.path.join(bindir, "vnthost"), "--driver", exe, "status", "--json",
                           "--points", site], capture_output=True, text=True, timeout=60)
    try:
        out = json.loads(done.stdout) if done.returncode == 0 else None
    except ValueError:
        return None
    return out[0] if isinstance(out, list) and len(out) == 1 else None


def counted(snap):
    c = (snap or {}).get("counters", {})
    return (c.get("requests", 0) > 0 and c.get("answers", 0) > 0 and c.get("bytes_out", 0) > 0
            and c.get("bytes_in", 0) > 0)


def read_well(rig, snap):
    points = (snap or {}).get("points", [])
    return len(points) == len(rig.points) and all(
        p.get("quality") == "good" and p.get("last_good") for p in points)


FIELDS = ("frame.time_epoch", "frame.protocols", "_ws.col.Protocol", "_ws.malformed",
          "_ws.expert.severity", "exported_pdu.p2p_dir", "ip.src", "ip.dst", "mbrtu.unit_id")


def dissect(pcap):
    """tshark's reading of a trace: (exit status, one dict of FIELDS per frame, stderr); the
    protocols as a list."""
    args = ["tshark", "-r", pcap, "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=,"]
    for field in FIELDS:
        args += ["-e", field]
    done = subprocess.run(args, capture_output=True, text=True, timeout=120)
    rows = []
    for line in done.stdout.splitlines():
        if not line.strip():
            continue
        row = dict(zip(FIELDS, line.split("\t") + [""] * len(FIELDS)))
        row["frame.protocols"] = row["frame.protocols"].split(":")
        rows.append(row)
    return done.returncode, rows, done.stderr


def ours(rig, row):
    """Whether a frame is dissected as the link's own protocol."""
    return (all(p in row["frame.protocols"] for p in rig.expected) and
            row["_ws.col.Protocol"] == getattr(rig, "column", row["_ws.col.Protocol"]))


def plain_other(rig, row):
    """Whether a frame is plain bytes of the link outside its protocol's frames."""
    return (row["frame.protocols"] == ["exported_pdu", "data"] and
            row["_ws.col.Protocol"] in rig.others)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--npm", required=True)
    ap.add_argument("--peer", required=True)
    ap.add_argument("--keep", help="a folder to copy the traces to")
    args = ap.parse_args()
    if not shutil.which("tshark"):
        print("FAIL tshark is not installed")
        return 1

    rigs = [Modbus(), ModbusAscii(), Lighting(), LonWorks(), Andover()]
    if os.path.isdir(os.path.join(args.npm, "node_modules", "@bacnet-js", "client")):
        rigs.append(Bacnet(args.npm, args.peer))
    else:
        check(False, "npm ci in tests/npm has not run: no BACnet device")

    scratch = tempfile.mkdtemp()
    procs = []
    drivers = {}
    clients = []
    try:
        # One driver process per driver program, whatever number of sites it serves.
        settings = {}
        for rig in rigs:
            for section, keys in rig.start(args.bin, scratch, procs).items():
                settings.setdefault(rig.exe, {}).setdefault(section, {}).update(keys)
        homes = {}
        for rig in rigs:
            if rig.exe not in drivers:
                homes[rig.exe] = driver_home(scratch, rig.exe, settings.get(rig.exe, {}))
                drivers[rig.exe] = vntbus.Driver(args.bin, rig.exe, homes[rig.exe])

        # Every site opens at once; each open is then followed to its end.
        opened = {}
        for rig in rigs:
            c = vntbus.Client(rig.exe)
            clients.append(c)
            opened[rig.name] = c
            c.call("SetOptions", ["VERSIONCHECK=1.7"])
            c.call("OpenSite", rig.site)
        for rig in rigs:
            r = opened[rig.name].poll_to_end(60)
            check(r[:1] == [TRUE], "%s: the site opens: %s" % (rig.name, r))
            r = run(opened[rig.name], "COMMAND=SENDPOINTSLIST", *rig.points)
            check(r[:1] == [TRUE], "%s: SENDPOINTSLIST: %s" % (rig.name, r))

        # Each site counts its exchanges: requests answered, bytes each way.
        snaps = {}

        def all_counted():
            for proc in procs:
                drain(proc)
            for rig in rigs:
                snap = snaps.get(rig.name)
                if not (counted(snap) and read_well(rig, snap)):
                    snaps[rig.name] = status(args.bin, rig.exe, rig.site[0].split("=", 1)[1])
            return all(counted(snaps.get(rig.name)) and read_well(rig, snaps.get(rig.name))
                       for rig in rigs)
        vntbus.wait_until(all_counted, 60, 0.3)
        for rig in rigs:
            snap = snaps.get(rig.name) or {}
            check(counted(snap), "%s: requests, answers and bytes each way counted: %s"
                  % (rig.name, snap.get("counters")))
            check(snap.get("link") == "up", "%s: the link is up: %s %s"
                  % (rig.name, snap.get("link"), snap.get("reason")))
            check(read_well(rig, snap), "%s: every point read well: %s"
                  % (rig.name, snap.get("points")))

        # Every site's trace at once, each copied out of its driver's folder.
        tracers = {}
        began = time.time()
        for rig in rigs:
            pcap = os.path.join(scratch, rig.name + ".pcap")
            tracers[rig.name] = (pcap, subprocess.Popen(
                [os.path.join(args.bin, "vnthost"), "--driver", rig.exe, "trace",
                 rig.site[0].split("=", 1)[1], pcap, "--seconds", str(TRACE_SECONDS), "--json"],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))

        def traced():
            for proc in procs:
                drain(proc)
            return all(t.poll() is not None for _, t in tracers.values())
        vntbus.wait_until(traced, 60 + TRACE_SECONDS, 0.1)
        ended = time.time()
        for rig in rigs:
            pcap, tracer = tracers[rig.name]
            out, err = tracer.communicate(timeout=60 + TRACE_SECONDS)
            try:
                result = json.loads(out) if tracer.returncode == 0 else {}
            except ValueError:
                result = {}
            copied = os.path.exists(pcap) and os.path.getsize(pcap) == result.get("bytes", -1)
            check(tracer.returncode == 0 and copied,
                  "%s: the trace is written: %s %s" % (rig.name, out.strip(), err.strip()))
            if not copied:
                continue
            driver_file = result.get("driver_file", "")
            check(os.path.dirname(driver_file) == os.path.join(homes[rig.exe], "Traces"),
                  "%s: the trace lives in the driver's folder: %s" % (rig.name, driver_file))

            code, rows, err = dissect(pcap)
            check(code == 0 and len(rows) > 0,
                  "%s: tshark reads %d frames%s" % (rig.name, len(rows),
                                                    "" if rows else ": " + err[-400:].strip()))
            stamps = [float(r["frame.time_epoch"] or 0) for r in rows]
            check(stamps == sorted(stamps) and all(began - 1 <= t <= ended + 1 for t in stamps),
                  "%s: every frame stamped in order within the trace's %.1f s: %s .. %s"
                  % (rig.name, ended - began, stamps[:1], stamps[-1:]))
            if args.keep:
                shutil.copy(pcap, args.keep)
            kinds = sorted({"%s (%s)" % (":".join(r["frame.protocols"]), r["_ws.col.Protocol"])
                            for r in rows})
            bad = [r for r in rows if r["_ws.malformed"] or "_ws.malformed" in r["frame.protocols"]
                   or "malformed" in r["frame.protocols"]]
            check(not bad, "%s: no frame malformed: %s" % (rig.name, bad[:3]))
            errors = [r for r in rows if any(int(v, 0) >= EXPERT_ERROR for v in
                                             r["_ws.expert.severity"].split(",") if v)]
            check(not errors, "%s: no frame with an error-level remark: %s"
                  % (rig.name, errors[:3]))
            mine = [r for r in rows if ours(rig, r)]
            check(len(mine) > 0, "%s: %d of %d frames dissected as %s: %s"
                  % (rig.name, len(mine), len(rows), "/".join(rig.expected), kinds))
            stray = [r for r in rows if not ours(rig, r) and not plain_other(rig, r)]
            check(not stray, "%s: every other frame is the link's plain bytes: %s"
                  % (rig.name, stray[:3]))
            ways = {r["exported_pdu.p2p_dir"] for r in mine}
            check(ways == {"0", "1"}, "%s: frames sent and received: %s" % (rig.name, ways))
            if hasattr(rig, "unit"):
                units = {r["mbrtu.unit_id"] for r in mine}
                check(units == {rig.unit}, "%s: only the site's own slave in its trace: %s"
                      % (rig.name, units))
            if rig.name == "bacnet":
                ends = {a for r in rows for a in (r["ip.src"], r["ip.dst"])}
                check(ends == {Bacnet.US, Bacnet.PEER},
                      "bacnet: datagrams between the driver and the device only: %s" % ends)
            print("     %s: %d frames, %d as %s; %s" % (rig.name, len(rows), len(mine),
                                                       "/".join(rig.expected), kinds))

        for rig in rigs:
            c = opened[rig.name]
            c.call("CloseSite", [rig.site[0]])
            check(c.poll_to_end(60)[:1] == [TRUE], "%s: the site closes" % rig.name)
    finally:
        vntbus.release_all(clients)
        for name, driver in drivers.items():
            try:
                if vntbus.FAILS:
                    sys.stdout.write("--- %s stderr ---\n%s--- end ---\n"
                                     % (driver.exe, driver.stderr_text()[-4000:]))
                driver.stop()
            except RuntimeError as e:
                check(False, "%s: %s" % (name, e))
        for proc in reversed(procs):
            end(proc)
        shutil.rmtree(scratch, ignore_errors=True)
    return vntbus.report()


if __name__ == "__main__":
    sys.exit(main())
