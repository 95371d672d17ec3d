"""The Modbus driver's background scan and POINTGETVALUE on a line paced at real line speed,
against a plain libmodbus polling loop and against the wire-time floor.

Run it through scan_vs_libmodbus.sh, which puts it on a private session bus:
  bench/modbus/scan_vs_libmodbus.sh BUILD_DIR [--bauds 38400,9600] [--rounds 3] ...

Per baud rate, each phase on a fresh line:
  line_relay (two pseudo-terminal pairs, every byte released after its wire time, each byte
  logged with the time it was written and the time it came out) between the master's side and
  vntsimmodbus (RTU slaves 1..SLAVES, holding register n of slave s holds s * 100 + n).
  1. libmodbus_loop reads the points (registers 1..REGISTERS of every slave, one read of
     quantity 1 each) in LIB_ROUNDS + 1 rounds; the first is a warm-up.
  2. VntModBus on the session bus, COM1 mapped to the master's side through Options.Ini. A
     python3-dbus client opens the site (RTU, BAUDRATE), times POINTGETVALUE, then sends the same
     points as its points list and lets the scan run at least ROUNDS + 1 complete rounds
     (up to MAX_ROUNDS + 1 while within SCAN_TIME).
Rounds and line times come from the relay's log of the wire, so both sides are timed alike.

Definitions:
  round (100 reads)  first byte of the round's first request written -> last byte of its last
                     reply delivered. A driver round starts at its first point; the round ends
                     before the first point is read again.
  driver period      first point's request in one round -> in the next (the round plus the
                     scan's pause between rounds).
  rounds             the first round is a warm-up; rounds with a failed read (they hold a
                     time-out) are counted under "failed" and left out of the medians.
  floor              per point: request (8 bytes) + reply (7 bytes) + two 3.5-character
                     silences, at BITS bits per character; "wire + 1 gap" keeps only the
                     silence before each request (the simulated slave answers at once), "wire
                     only" none.
  POINTGETVALUE      host view: before ExecuteCommand -> the COMMANDSTATUS poll that returned
                     TRUE, polling every POLL ms; line: request's first byte written -> reply's
                     last byte delivered; floor: request + reply wire time (a host poll is no
                     part of it).
  CPU per exchange   libmodbus_loop: its CPU time over its whole run / its reads; the driver:
                     the CPU time of all its threads over the scan phase (process ticks and the
                     pauses between rounds included) / the exchanges on the wire meanwhile.
  trace (--trace)    the driver's pcap trace of the site runs over the scan phase (started
                     through the diagnostics interface before the CPU time is taken, stopped
                     after): its records and bytes a record, beside the link's counters
                     (since the site opened, read once the trace stopped).
"""
import argparse
import json
import os
import random
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import dbus

SERVICE = "com.vantrel.VntModBus"
FACTORY = "/VntModBusCom"
IFACE = "com.vantrel.IVntDeviceDriver"
DIAGNOSTICS = "com.vantrel.IVntDiagnostics"
PGV_POINT = (3, 7)  # slave 3, holding register 7


def log(*what):
    print(*what, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- the relay's log of the wire

def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def read_relay_log(path):
    """Bytes per direction: {'q': [(in_ns, out_ns, byte)], 'r': [...]}; a torn last line is left."""
    out = {"q": [], "r": []}
    with open(path) as f:
        text = f.read()
    for line in text.splitlines(keepends=True):
        if not line.endswith("\n"):
            break
        parts = line.split()
        if len(parts) != 4 or parts[0] not in out:
            continue
        out[parts[0]].append((int(parts[1]), int(parts[2]), int(parts[3], 16)))
    return out


def frame_length(kind, b):
    """Length of the RTU frame starting at b[0] (None: not enough bytes yet; 0: not a frame)."""
    if len(b) < 2:
        return None
    fc = b[1]
    if kind == "q":
        if 1 <= fc <= 6:
            return 8
        if fc in (15, 16):
            return 9 + b[6] if len(b) >= 7 else None
        return 0
    if fc & 0x80:
        return 5
    if 1 <= fc <= 4:
        return 5 + b[2] if len(b) >= 3 else None
    if fc in (5, 6, 15, 16):
        return 8
    return 0


def split_frames(kind, entries):
    """RTU frames with a good CRC: dicts of bytes and times. Bytes that fit no frame are skipped."""
    frames, junk, i = [], 0, 0
    data = [e[2] for e in entries]
    while i < len(entries):
        n = frame_length(kind, data[i:i + 8])
        if n is None or (n and i + n > len(entries)):
            break  # a frame still on its way
        body = data[i:i + n]
        if n and crc16(body[:-2]) == body[-2] | body[-1] << 8:
            frames.append({"kind": kind, "bytes": body, "first_in": entries[i][0],
                           "first_out": entries[i][1], "last_out": entries[i + n - 1][1]})
            i += n
        else:
            junk += 1
            i += 1
    return frames, junk


def exchanges(path):
    """Request/reply pairs from the relay's log, in order, and the count of stray bytes."""
    wire = read_relay_log(path)
    requests, junk_q = split_frames("q", wire["q"])
    replies, junk_r = split_frames("r", wire["r"])
    frames = sorted(requests + replies, key=lambda f: f["first_in"])
    out, pending = [], None
    for f in frames:
        if f["kind"] == "q":
            if pending:
                out.append(pending)
            b = f["bytes"]
            pending = {"slave": b[0], "fc": b[1], "reg": b[2] << 8 | b[3],
                       "req_in": f["first_in"], "req_last_out": f["last_out"],
                       "rep_in": None, "rep_last_out": None, "exception": False, "value": None}
        elif pending:
            b = f["bytes"]
            pending["rep_in"] = f["first_in"]
            pending["rep_last_out"] = f["last_out"]
            pending["exception"] = bool(b[1] & 0x80) or b[0] != pending["slave"]
            if b[1] in (3, 4) and b[2] == 2:
                pending["value"] = b[3] << 8 | b[4]
            out.append(pending)
            pending = None
    if pending:
        out.append(pending)
    return out, junk_q + junk_r


def lateness(path, char_ns):
    """How late the relay handed each byte over, against its wire schedule (microseconds)."""
    late = []
    for entries in read_relay_log(path).values():
        line_free, start, k = 0, 0, 0
        for t_in, t_out, _ in entries:
            if t_in >= line_free:
                start, k = t_in, 0
            k += 1
            line_free = start + int(char_ns * k)
            late.append((t_out - line_free) / 1e3)
    late.sort()
    if not late:
        return None
    return {"median_us": late[len(late) // 2], "p99_us": late[int(len(late) * 0.99)],
            "max_us": late[-1]}


def key(e):
    return (e["slave"], e["fc"], e["reg"])


def good(e):
    return e["rep_last_out"] is not None and not e["exception"]


# ---------------------------------------------------------------- processes

class Procs:
    def __init__(self):
        self.procs = []

    def start(self, args, out_path):
        out = open(out_path, "w")
        p = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        self.procs.append(p)
        return p

    def stop_all(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.procs = []


def wait_until(pred, seconds, step=0.02):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(step)
    return pred()


def start_line(args, procs, folder, baud):
    """The relay and the slaves; returns (master's device, relay log)."""
    os.makedirs(folder, exist_ok=True)
    master, line = os.path.join(folder, "com1"), os.path.join(folder, "line")
    relay_log = os.path.join(folder, "relay.log")
    relay = procs.start([os.path.join(args.bin, "line_relay"), "--baud", str(baud), "--bits",
                         str(args.bits), "--link-a", master, "--link-b", line, "--log", relay_log],
                        os.path.join(folder, "relay.out"))
    if not wait_until(lambda: os.path.lexists(master) and os.path.lexists(line), 5):
        raise RuntimeError("line_relay did not start (%s)" % relay.poll())
    values = []
    for s in range(1, args.slaves + 1):
        for n in range(1, args.registers + 1):
            values += ["--value", "%d-HReg%d=%d" % (s, n, s * 100 + n)]
    slaves = []
    for s in range(1, args.slaves + 1):
        slaves += ["--slave", str(s)]
    sim_out = os.path.join(folder, "sim.out")
    procs.start([os.path.join(args.bin, "vntsimmodbus"), "--device", os.path.realpath(line),
                 "--rtu", *slaves, *values], sim_out)
    if not wait_until(lambda: "vntsimmodbus:" in open(sim_out).read(), 10):
        raise RuntimeError("vntsimmodbus did not open " + os.path.realpath(line))
    return os.path.realpath(master), relay_log


def median(xs):
    return statistics.median(xs) if xs else None


def cpu_ns(pid):
    """CPU time of every thread of a running process so far (ns, from /proc/PID/task/*/schedstat)."""
    total = 0
    task = "/proc/%d/task" % pid
    for tid in os.listdir(task):
        try:
            with open(os.path.join(task, tid, "schedstat")) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return total


def children_cpu_s():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


# ---------------------------------------------------------------- phase 1: libmodbus

def run_libmodbus(args, baud, folder):
    procs = Procs()
    try:
        master, relay_log = start_line(args, procs, folder, baud)
        # Only libmodbus_loop ends (and is waited for) during the run: the children's CPU
        # time grows by its own.
        cpu_before = children_cpu_s()
        done = subprocess.run([os.path.join(args.bin, "libmodbus_loop"), master, str(baud),
                               str(args.lib_rounds + 1), str(args.slaves), str(args.registers)],
                              capture_output=True, text=True, timeout=600)
        lib_cpu_s = children_cpu_s() - cpu_before
        rounds = []
        for line in done.stdout.splitlines():
            f = line.split()
            rounds.append({"start": int(f[3]), "end": int(f[5]), "failed": int(f[11])})
        if len(rounds) != args.lib_rounds + 1:
            raise RuntimeError("libmodbus_loop failed: " + done.stderr.strip())
        if done.stderr.strip():
            log(done.stderr.strip())
    finally:
        procs.stop_all()
    ex, junk = exchanges(relay_log)
    result = {"rounds": [], "junk_bytes": junk,
              "relay_late": lateness(relay_log, args.bits * 1e9 / baud)}
    for i, r in enumerate(rounds):
        window = [e for e in ex if r["start"] <= e["req_in"] <= r["end"]]
        result["rounds"].append({
            "reads": len(window), "failed": r["failed"] + sum(not good(e) for e in window),
            "program_s": (r["end"] - r["start"]) / 1e9,
            "span_s": (window[-1]["rep_last_out"] - window[0]["req_in"]) / 1e9 if window else None,
            "warmup": i == 0})
    # A round with a failed read holds a time-out: it is left out of the figures.
    measured = [r for r in result["rounds"] if not r["warmup"] and not r["failed"]]
    result["measured_rounds"] = len(measured)
    result["round_s"] = median([r["span_s"] for r in measured])
    result["round_min_s"] = min((r["span_s"] for r in measured if r["span_s"]), default=None)
    result["program_round_s"] = median([r["program_s"] for r in measured])
    result["failed"] = sum(r["failed"] for r in result["rounds"])
    result["reads_per_round"] = sorted({r["reads"] for r in result["rounds"]})
    reads = sum(r["reads"] for r in result["rounds"])
    result["cpu_per_exchange_s"] = lib_cpu_s / reads if reads else None
    return result


# ---------------------------------------------------------------- phase 2: the driver

class Client:
    def __init__(self):
        self.bus = dbus.SessionBus(private=True)
        factory = self.bus.get_object(SERVICE, FACTORY)
        self.path = str(factory.CreateInstance(dbus_interface="com.vantrel.ClassFactory"))
        self.obj = self.bus.get_object(SERVICE, self.path)

    def call(self, op, entries):
        r = getattr(self.obj, op)(dbus.Array(entries, signature="s"), dbus_interface=IFACE,
                                  signature="v")
        if isinstance(r, dbus.Array) and r.signature == "y":
            return [bytes(r)]
        return [str(x) for x in r] if isinstance(r, (dbus.Array, list)) else r

    def execute(self, *entries):
        return self.call("ExecuteCommand", list(entries))

    def poll_to_end(self, poll_s=0.1, seconds=30):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            r = self.execute("COMMAND=COMMANDSTATUS")
            if r[:1] and r[0] in ("COMMANDSTATUS=TRUE", "COMMANDSTATUS=FALSE",
                                  "COMMANDSTATUS=LOCKED"):
                return r
            time.sleep(poll_s)
        return ["timeout"]

    def run(self, *entries, seconds=30):
        """Starts a command (again while the driver is busy with the scan) and waits for its end."""
        end = time.monotonic() + seconds
        r = self.execute(*entries)
        while r[:1] == ["COMMANDSTATUS=Waiting for driver..."] and time.monotonic() < end:
            time.sleep(0.05)
            r = self.execute(*entries)
        if r[:1] in (["COMMANDSTATUS=TRUE"], ["COMMANDSTATUS=FALSE"]):
            return r
        return self.poll_to_end(seconds=seconds)

    def close(self):
        try:
            self.obj.Release(dbus_interface="com.vantrel.Object")
        except dbus.DBusException:
            pass
        self.bus.close()


def pointgetvalue_samples(client, n, poll_ms, rng):
    point = "%d-HReg%d" % PGV_POINT
    want = "VALUE=%d" % (PGV_POINT[0] * 100 + PGV_POINT[1])
    samples = []
    for _ in range(n):
        time.sleep(rng.uniform(0, 0.1))  # start at any phase of the driver's process tick
        t0 = time.monotonic_ns()
        r = client.execute("COMMAND=POINTGETVALUE", "POINT={P}{%s}" % point)
        polls = 0
        while r[:1] not in (["COMMANDSTATUS=TRUE"], ["COMMANDSTATUS=FALSE"]):
            time.sleep(poll_ms / 1000)
            r = client.execute("COMMAND=COMMANDSTATUS")
            polls += 1
            if time.monotonic_ns() - t0 > 30e9:
                break
        t1 = time.monotonic_ns()
        samples.append({"t0": t0, "t1": t1, "polls": polls,
                        "ok": r[:1] == ["COMMANDSTATUS=TRUE"] and want in r})
    return samples


def pcap_summary(path):
    """Records and bytes of a pcap file: the file, the records' headers and what they carry."""
    with open(path, "rb") as f:
        data = f.read()
    records, carried, at = 0, 0, 24
    swap = "<" if data[:4] in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
    linktype = struct.unpack(swap + "I", data[20:24])[0] if len(data) >= 24 else None
    while at + 16 <= len(data):
        incl = struct.unpack(swap + "I", data[at + 8:at + 12])[0]
        records += 1
        carried += incl
        at += 16 + incl
    return {"bytes": len(data), "records": records, "carried": carried, "linktype": linktype}


def run_driver(args, baud, folder):
    procs = Procs()
    client = None
    result = {}
    try:
        master, relay_log = start_line(args, procs, folder, baud)
        home = os.path.join(folder, "home")
        os.makedirs(home, exist_ok=True)
        with open(os.path.join(home, "Options.Ini"), "w") as f:
            f.write("[Ports]\r\nCOM1=%s\r\n" % master)
        driver = procs.start([os.path.join(args.bin, "VntModBus"), "--home", home],
                             os.path.join(folder, "driver.out"))
        bus = dbus.SessionBus()
        if not wait_until(lambda: bus.name_has_owner(SERVICE) or driver.poll() is not None, 10):
            raise RuntimeError("VntModBus did not take its bus name")
        client = Client()
        client.call("SetOptions", ["VERSIONCHECK=1.7"])
        client.call("OpenSite", ["DESCRIPTION=Bench", "COMPORT=1", "BAUDRATE=%d" % baud,
                                 "CONNECTIONTYPE=DIRECT", "BP2=TRUE"])
        r = client.poll_to_end()
        if r[:1] != ["COMMANDSTATUS=TRUE"]:
            raise RuntimeError("OpenSite: %s" % r)

        # POINTGETVALUE on an idle line (no points list yet, so no scan).
        rng = random.Random(baud)
        pgv = {}
        for poll_ms in args.polls:
            pgv[poll_ms] = pointgetvalue_samples(client, args.pgv, poll_ms, rng)

        # The scan: the same points as the libmodbus loop, in the same order.
        entries = ["COMMAND=SENDPOINTSLIST"]
        i = 0
        for s in range(1, args.slaves + 1):
            for n in range(1, args.registers + 1):
                entries.append("POINT%d={P%d}{%d-HReg%d}" % (i, i, s, n))
                i += 1
        t_list = time.monotonic_ns()
        r = client.run(*entries)
        if r[:1] != ["COMMANDSTATUS=TRUE"]:
            raise RuntimeError("SENDPOINTSLIST: %s" % r)
        if args.trace:
            diagnostics = dbus.Interface(bus.get_object(SERVICE, FACTORY), DIAGNOSTICS)
            result["trace_file"] = os.path.join(home, "Traces",
                                                str(diagnostics.StartTrace("Bench")))
        # The driver's CPU time over the scan (every thread; the pauses between rounds and the
        # process ticks included), against the exchanges on the wire meanwhile.
        cpu_start, t_cpu_start = cpu_ns(driver.pid), time.monotonic_ns()
        # Reads of the first point that close N rounds after the warm-up round: N + 2. At least
        # ROUNDS rounds; more, up to MAX_ROUNDS, while the scan has run less than SCAN_TIME.
        need, most = args.rounds + 2, max(args.rounds, args.max_rounds) + 2
        last_count, last_change, shown = -1, time.monotonic(), 0
        started = time.monotonic()
        while True:
            ex = [e for e in exchanges(relay_log)[0] if e["req_in"] >= t_list]
            firsts = [e for e in ex if key(e) == key(ex[0])] if ex else []
            if len(firsts) >= most or (len(firsts) >= need and
                                       time.monotonic() - started > args.scan_time):
                break
            if len(ex) != last_count:
                if len(firsts) != shown:
                    shown = len(firsts)
                    log("%d baud: driver scan round %d (at least %d)" % (baud, shown, need - 1))
                last_count, last_change = len(ex), time.monotonic()
            if time.monotonic() - last_change > args.stall:
                raise RuntimeError("the scan stopped: no read for %d s" % args.stall)
            if time.monotonic() - started > args.max_scan:
                raise RuntimeError("the scan took longer than %d s" % args.max_scan)
            time.sleep(0.5)
        cpu_end, t_cpu_end = cpu_ns(driver.pid), time.monotonic_ns()
        if args.trace:
            diagnostics.StopTrace("Bench")
            result["trace"] = pcap_summary(result["trace_file"])
            result["counters"] = json.loads(str(diagnostics.GetStatus("Bench", False)))[0]["counters"]
        values = client.run("COMMAND=GETPOINTSLIST")[3:]
        want = set()
        i = 0
        for s in range(1, args.slaves + 1):
            for n in range(1, args.registers + 1):
                want.add("POINT%d={%d-HReg%d}{VALUE=%d}" % (i, s, n, s * 100 + n))
                i += 1
        result["points_list_ok"] = set(values) == want
        result["points_list_wrong"] = sorted(set(values) ^ want)[:10]
        client.call("CloseSite", ["DESCRIPTION=Bench"])
        client.poll_to_end()
    finally:
        if client:
            client.close()
        procs.stop_all()

    ex, junk = exchanges(relay_log)
    result["junk_bytes"] = junk
    result["relay_late"] = lateness(relay_log, args.bits * 1e9 / baud)

    # POINTGETVALUE against the wire.
    result["pgv"] = {}
    for poll_ms, samples in pgv.items():
        rows = []
        for s in samples:
            match = [e for e in ex if s["t0"] <= e["req_in"] <= s["t1"] and
                     key(e) == (PGV_POINT[0], 3, PGV_POINT[1] - 1)]
            e = match[0] if match else None
            line = good(e) if e else False
            rows.append({"host_s": (s["t1"] - s["t0"]) / 1e9, "ok": s["ok"] and line,
                         "line_s": (e["rep_last_out"] - e["req_in"]) / 1e9 if line else None,
                         "before_s": (e["req_in"] - s["t0"]) / 1e9 if e else None,
                         "after_s": (s["t1"] - e["rep_last_out"]) / 1e9 if line else None,
                         "exchanges": len(match)})
        result["pgv"][poll_ms] = rows

    # Scan rounds.
    scan = [e for e in ex if e["req_in"] >= t_list]
    firsts = [i for i, e in enumerate(scan) if key(e) == key(scan[0])]
    rounds = []
    for r in range(len(firsts) - 1):
        window = scan[firsts[r]:firsts[r + 1]]
        last = max((e for e in window if e["rep_last_out"]), key=lambda e: e["rep_last_out"],
                   default=None)
        rounds.append({
            "reads": len(window), "failed": sum(not good(e) for e in window),
            "span_s": (last["rep_last_out"] - window[0]["req_in"]) / 1e9 if last else None,
            "period_s": (scan[firsts[r + 1]]["req_in"] - window[0]["req_in"]) / 1e9,
            "warmup": r == 0})
    measured = [r for r in rounds if not r["warmup"] and not r["failed"]]
    result["rounds"] = rounds
    result["measured_rounds"] = len(measured)
    result["round_s"] = median([r["span_s"] for r in measured])
    result["round_min_s"] = min((r["span_s"] for r in measured if r["span_s"]), default=None)
    result["period_s"] = median([r["period_s"] for r in measured])
    result["failed"] = sum(r["failed"] for r in rounds)
    result["reads_per_round"] = sorted({r["reads"] for r in rounds})
    gaps = []
    for r in range(1, len(firsts) - 1):
        w = scan[firsts[r]:firsts[r + 1]]
        gaps += [(b["req_in"] - a["rep_last_out"]) / 1e9 for a, b in zip(w, w[1:])
                 if a["rep_last_out"]]
    result["gap_after_reply_s"] = median(gaps)
    during = [e for e in scan if t_cpu_start <= e["req_in"] <= t_cpu_end]
    result["cpu_exchanges"] = len(during)
    result["cpu_per_exchange_s"] = ((cpu_end - cpu_start) / 1e9 / len(during)) if during else None
    result["scan_exchanges"] = len(scan)
    return result


# ---------------------------------------------------------------- report

def fmt_s(x):
    if x is None:
        return "-"
    return "%.3f s" % x if x < 10 else "%.1f s" % x


def fmt_ms(x):
    return "-" if x is None else "%.1f ms" % (x * 1000)


def table(rows):
    widths = [max(len(str(r[i])) for r in rows) for i in range(len(rows[0]))]
    for n, r in enumerate(rows):
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
        if n == 0:
            print("  ".join("-" * w for w in widths))


def report(args, results):
    npoints = args.slaves * args.registers
    print("Taken %s on %d cores, binaries from %s" %
          (time.strftime("%Y-%m-%d %H:%M"), os.cpu_count(), args.bin))
    print()
    print("Scan round: %d points (%d slaves x %d holding registers, one read of quantity 1 "
          "each), RTU, %d bits per character; median (and fastest) of the rounds after the "
          "first" % (npoints, args.slaves, args.registers, args.bits))
    rows = [["baud", "libmodbus round", "driver round", "ratio", "target", "driver period",
             "floor", "wire + 1 gap", "wire only", "rounds (lib/drv)", "failed (lib/drv)"]]
    for baud, r in results.items():
        char = args.bits / baud
        floor = npoints * (8 + 7 + 2 * 3.5) * char
        wire = npoints * (8 + 7) * char
        one_gap = npoints * (8 + 7 + 3.5) * char
        lm, dr = r["libmodbus"], r["driver"]
        ratio = dr["round_s"] / lm["round_s"] if dr.get("round_s") and lm.get("round_s") else None
        rows.append([baud, "%s (%s)" % (fmt_s(lm.get("round_s")), fmt_s(lm.get("round_min_s"))),
                     "%s (%s)" % (fmt_s(dr.get("round_s")), fmt_s(dr.get("round_min_s"))),
                     "-" if ratio is None else "%.2f" % ratio, "<= 1.3",
                     fmt_s(dr.get("period_s")), fmt_s(floor), fmt_s(one_gap), fmt_s(wire),
                     "%d / %d" % (lm.get("measured_rounds", 0), dr.get("measured_rounds", 0)),
                     "%d / %d" % (lm.get("failed", 0), dr.get("failed", 0))])
    table(rows)
    print()
    print("POINTGETVALUE %d-HReg%d on an idle line, ExecuteCommand to COMMANDSTATUS=TRUE, "
          "%d samples per host poll interval (median, min..max); the floor is the wire time "
          "of request and reply, and both ratios are to it (the host view holds the host's "
          "own polling as well, up to one poll interval)" % (*PGV_POINT, args.pgv))
    rows = [["baud", "host poll", "host view", "min..max", "line exchange", "before line",
             "after line", "floor (wire)", "line / floor", "host view / floor", "failed"]]
    for baud, r in results.items():
        char = args.bits / baud
        floor = (8 + 7) * char
        for poll_ms, samples in r["driver"]["pgv"].items():
            host = [s["host_s"] for s in samples]
            ok = [s for s in samples if s["ok"]]
            line = median([s["line_s"] for s in ok])
            rows.append([baud, "%d ms" % poll_ms, fmt_ms(median(host)),
                         "%s..%s" % (fmt_ms(min(host)), fmt_ms(max(host))),
                         fmt_ms(line),
                         fmt_ms(median([s["before_s"] for s in ok])),
                         fmt_ms(median([s["after_s"] for s in ok])),
                         fmt_ms(floor), "-" if line is None else "%.2f" % (line / floor),
                         "%.2f" % (median(host) / floor), len(samples) - len(ok)])
    table(rows)
    print()
    print("CPU time per exchange (user + system): libmodbus_loop over its whole run, the driver "
          "(every thread) over its scan, the pauses between rounds included")
    rows = [["baud", "libmodbus", "driver", "ratio", "driver exchanges", "load average"]]
    for baud, r in results.items():
        lm, dr = r["libmodbus"], r["driver"]
        a, b = lm.get("cpu_per_exchange_s"), dr.get("cpu_per_exchange_s")
        rows.append([baud, "-" if a is None else "%.0f us" % (a * 1e6),
                     "-" if b is None else "%.0f us" % (b * 1e6),
                     "%.2f" % (b / a) if a and b else "-", dr.get("cpu_exchanges", 0),
                     r.get("load", "-")])
    table(rows)
    print()
    if args.trace:
        print("The driver's trace over the scan phase: pcap records and bytes (the file's, the "
              "records' own), against the link's counters when it stopped")
        rows = [["baud", "link type", "records", "file bytes", "a record", "frame bytes a record",
                 "requests", "answers", "bytes out + in"]]
        for baud, r in results.items():
            t, c = r["driver"].get("trace"), r["driver"].get("counters", {})
            if not t:
                continue
            rows.append([baud, t["linktype"], t["records"], t["bytes"],
                         "%.1f" % ((t["bytes"] - 24) / t["records"]) if t["records"] else "-",
                         "%.1f" % (t["carried"] / t["records"]) if t["records"] else "-",
                         c.get("requests", "-"), c.get("answers", "-"),
                         c.get("bytes_out", 0) + c.get("bytes_in", 0)])
        table(rows)
        print()
    for baud, r in results.items():
        lm, dr = r["libmodbus"], r["driver"]
        print("%d baud: reads per round libmodbus %s, driver %s; libmodbus's own round timing "
              "%s; driver's median gap from a reply to the next request %s; points list "
              "values %s; stray bytes on the wire %d" %
              (baud, lm["reads_per_round"], dr["reads_per_round"], fmt_s(lm["program_round_s"]),
               fmt_ms(dr.get("gap_after_reply_s")), "ok" if dr.get("points_list_ok") else "WRONG",
               lm["junk_bytes"] + dr["junk_bytes"]))
        for name, phase in (("libmodbus", lm), ("driver", dr)):
            late = phase["relay_late"]
            if late:
                char_us = args.bits * 1e6 / baud
                print("%d baud, %s phase: relay hands bytes over late by median %.0f us, "
                      "99th percentile %.0f us, at most %.0f us (one character: %.0f us)%s" %
                      (baud, name, late["median_us"], late["p99_us"], late["max_us"], char_us,
                       "  WARNING: the machine held the relay up; the line's timing is off, "
                       "rerun on a quieter machine" if late["p99_us"] > char_us else ""))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", required=True, help="the build's bin folder")
    ap.add_argument("--bauds", default="38400,9600")
    ap.add_argument("--bits", type=int, default=11, help="bits per character on the wire")
    ap.add_argument("--rounds", type=int, default=3,
                    help="measured driver scan rounds after the first, at least")
    ap.add_argument("--max-rounds", type=int, default=10,
                    help="measured driver scan rounds at most, while within --scan-time")
    ap.add_argument("--scan-time", type=int, default=60,
                    help="seconds of scan after which no further round is started")
    ap.add_argument("--lib-rounds", type=int, default=10,
                    help="measured libmodbus rounds after the first")
    ap.add_argument("--slaves", type=int, default=5)
    ap.add_argument("--registers", type=int, default=20, help="holding registers per slave")
    ap.add_argument("--pgv", type=int, default=15, help="POINTGETVALUE samples per poll interval")
    ap.add_argument("--polls", default="2,100", help="host poll intervals in ms")
    ap.add_argument("--stall", type=int, default=20, help="give up after this long without a read")
    ap.add_argument("--max-scan", type=int, default=900, help="give up the scan after (s)")
    ap.add_argument("--keep", help="keep the logs in this folder")
    ap.add_argument("--trace", action="store_true",
                    help="run the driver's pcap trace of the site over the scan phase")
    ap.add_argument("--json", help="write every figure to this file")
    args = ap.parse_args()
    args.polls = [int(x) for x in args.polls.split(",")]
    bauds = [int(x) for x in args.bauds.split(",")]

    scratch = args.keep or tempfile.mkdtemp(prefix="scan-bench-")
    results = {}
    try:
        for baud in bauds:
            log("%d baud: libmodbus loop" % baud)
            lm = run_libmodbus(args, baud, os.path.join(scratch, "%d-libmodbus" % baud))
            log("%d baud: driver" % baud)
            dr = run_driver(args, baud, os.path.join(scratch, "%d-driver" % baud))
            results[baud] = {"libmodbus": lm, "driver": dr,
                             "load": "%.2f %.2f %.2f" % os.getloadavg()}
    except Exception:
        log("scan_vs_libmodbus: failed; the logs are in " + scratch)
        raise
    report(args, results)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    if not args.keep:
        shutil.rmtree(scratch, ignore_errors=True)
    bad = any(r["libmodbus"]["failed"] or r["driver"]["failed"] or
              not r["driver"].get("points_list_ok") or
              not all(s["ok"] for rows in r["driver"]["pgv"].values() for s in rows)
              for r in results.values())
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
