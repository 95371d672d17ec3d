"""VntIntelligentLighting over D-Bus against the simulated panel bus, directly and by modem.

The panels (vntsimlighting on a socat pseudo-terminal pair) are 1 "Lobby" and 3 "Garage" on a
line with the line-free token (the site in RS-485 mode, which a pseudo-terminal cannot take: not
an error); panel 2 is absent. A second pair carries the simulated modem
with panel 2 "Annex" behind it. Two host clients share the direct site: values, modify, site
time and status, the poll, SENDCOMMAND, a backup, the lock, and the results each client gets are
its own.

Usage: lighting_e2e.py --bin BINDIR"""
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
SITE = ["DESCRIPTION=Hall", "COMPORT=1", "CONNECTIONTYPE=DIRECT", "IP1=3", "SP3=3", "BP1=TRUE"]
MODEM_SITE = ["DESCRIPTION=Annex", "COMPORT=2", "CONNECTIONTYPE=MODEM",
              "PHONENUMBER=5551234", "IP1=2"]


SAMPLING = ["COMMANDSTATUS=LOCKED", "COMMANDERROR=collecting trend data."]


def run(client, *entries, seconds=60):
    """Runs a command to its end as a host does: started again while the driver is busy for
    the poll, and again after a trend sample (every quarter hour of the wall clock) held the
    site for a moment."""
    end = time.monotonic() + seconds
    while True:
        first = client.execute(*entries)
        if first[:1] == [WAITING] and time.monotonic() < end:
            time.sleep(0.2)
            continue
        r = first if first[:1] == ["COMMANDSTATUS=LOCKED"] else client.poll_to_end(seconds)
        if r[:2] == SAMPLING and time.monotonic() < end:
            time.sleep(0.2)
            continue
        return r


def open_site(client, keys, seconds=60):
    """OpenSite to its end, again when a trend sample held the site."""
    end = time.monotonic() + seconds
    while True:
        client.call("OpenSite", keys)
        r = client.poll_to_end(seconds)
        if r[:2] != SAMPLING or time.monotonic() > end:
            return r
        time.sleep(0.2)


def start_sim(bindir, device, *extra):
    sim = subprocess.Popen([os.path.join(bindir, "vntsimlighting"), "--device", device] +
                           list(extra), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = sim.stdout.readline()
    check(line.startswith("vntsimlighting:"), "simulator ready: %s" % line.strip())
    return sim


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()

    scratch = tempfile.mkdtemp()
    socat, a, b = vntbus.pty_pair(scratch, "line")
    socat2, ma, mb = vntbus.pty_pair(scratch, "modem")
    home = vntbus.driver_home(scratch, a)
    with open(os.path.join(home, "Options.Ini"), "a") as f:
        f.write("COM2=%s\r\n" % ma)
    log = os.path.join(scratch, "bytes.log")
    sim = start_sim(args.bin, b, "--panel", "1=Lobby", "--panel", "3=Garage",
                    "--output", "1-1=1", "--input", "3-2=1", "--log", log)
    modem_sim = start_sim(args.bin, mb, "--modem", "5551234", "--panel", "2=Annex")

    driver = vntbus.Driver(args.bin, "VntIntelligentLighting", home)
    clients = []
    try:
        for _ in range(2):
            c = vntbus.Client("VntIntelligentLighting")
            check(bool(c.call("SetOptions", ["VERSIONCHECK=1.7"])), "version check")
            r = open_site(c, SITE)
            check(r[:1] == [TRUE], "open site: %s" % r)
            clients.append(c)
        a_, b_ = clients

        r = run(a_, "COMMAND=SITESTATUS")
        check(r[:1] == [TRUE] and "01: Lobby - Outputs: 48  Inputs: 48" in r
              and "03: Garage - Outputs: 48  Inputs: 48" in r
              and not any(x.startswith("02:") for x in r), "SITESTATUS lists panels 1 and 3")

        r = run(a_, "COMMAND=POINTGETVALUE", "POINT={p}{1-Out1}")
        check(r[:1] == [TRUE] and "VALUE=1" in r, "POINTGETVALUE 1-Out1: %s" % r)
        r = run(b_, "COMMAND=POINTGETVALUE", "POINT={p}{3-InOn2}")
        check(r[:1] == [TRUE] and "VALUE=1" in r, "POINTGETVALUE 3-InOn2: %s" % r)

        r = run(a_, "COMMAND=POINTMODIFY", "POINT={Lamp}{3-Out5}{=TRUE}{}")
        check(r[:1] == [TRUE], "POINTMODIFY 3-Out5=TRUE: %s" % r)
        r = run(b_, "COMMAND=POINTGETVALUE", "POINT={p}{3-Out5}")
        check(r[:1] == [TRUE] and "VALUE=1" in r, "the other client reads it on: %s" % r)
        r = run(a_, "COMMAND=POINTMODIFY", "POINT={Lamp}{3-InOn5}{=ON}{}")
        check(r[:2] == [FALSE, "COMMANDERROR=Could not modify point."], "inputs are not modified")

        r = run(a_, "COMMAND=SITETIME")
        check(r[:1] == [TRUE] and any(x.startswith("SITETIME=") for x in r), "SITETIME: %s" % r)

        r = run(a_, "COMMAND=GETDATA", "DRIVERCOMMAND=SENDCOMMAND", "COMMANDSTRING=0391")
        check(r[:1] == [TRUE] and "RETURNVALUE=Garage" in r, "SENDCOMMAND: %s" % r)

        # The poll keeps the points of both clients' lists current.
        r = run(a_, "COMMAND=SENDPOINTSLIST", "POINT0={p}{1-Out1}", "POINT1={p}{3-InOn2}",
                "POINT2={p}{3-Out5}")
        check(r[:1] == [TRUE], "SENDPOINTSLIST")
        got = []

        def polled():
            nonlocal got
            got = run(b_, "COMMAND=GETPOINTSLIST")[3:]
            return len(got) == 3
        check(vntbus.wait_until(polled, 30, 0.5), "the poll read every point: %s" % got)
        check(got == ["POINT0={1-Out1}{VALUE=TRUE}", "POINT1={3-InOn2}{VALUE=TRUE}",
                      "POINT2={3-Out5}{VALUE=TRUE}"], "polled values: %s" % got)

        # A backup of 16 bytes, and the lock it holds against the other client.
        r = run(a_, "COMMAND=GETDATA", "DRIVERCOMMAND=BACKUPSTART", "BACKUPPANEL=3",
                "BACKUPFROM=0", "BACKUPTO=15")
        check(r[:1] == [TRUE], "BACKUPSTART: %s" % r)
        r = b_.execute("COMMAND=SITETIME")
        r = b_.poll_to_end() if r[:1] not in (["COMMANDSTATUS=LOCKED"],) else r
        check(r[:1] == ["COMMANDSTATUS=LOCKED"], "the other client is locked out: %s" % r)
        r = run(a_, "COMMAND=GETDATA", "DRIVERCOMMAND=BACKUPUPDATE")
        check(len(r) == 1 and isinstance(r[0], bytes) and r[0].startswith(b"0000:")
              and r[0].endswith(b"\r\n") and len(r[0]) == 5 + 32 + 2,
              "BACKUPUPDATE gives the chunk as a bare byte array: %s" % r)
        r = run(a_, "COMMAND=GETDATA", "DRIVERCOMMAND=BACKUPUPDATE")
        check("BACKUPRESULT=COMPLETE" in r, "backup complete: %s" % r)
        r = run(a_, "COMMAND=GETDATA", "DRIVERCOMMAND=BACKUPABORT")
        check(r[:1] == [TRUE], "BACKUPABORT")
        r = run(b_, "COMMAND=SITETIME")
        check(r[:1] == [TRUE], "the other client goes on after the backup: %s" % r)

        # Trend data: configured, nothing collected yet (the first quarter hour is ahead).
        r = run(a_, "COMMAND=GETTRENDDATA", "TRENDPOINT0={a}{b}{3-Out5}")
        data = [x for x in r if isinstance(x, bytes)]
        check(r[:1] == [TRUE] and len(data) == 1 and len(data[0]) == 1537,
              "GETTRENDDATA gives 96 records and a zero byte")

        # Everything the driver sent went out inside the line handshake.
        with open(log, "rb") as f:
            sent = f.read()
        requests = sent.count(b"\xff*+[0193--:")
        releases = sent.count(b"\xff*+[0194--:")
        check(requests > 0 and releases > 0
              and sent.rfind(b"\xff*+[0194--:") > sent.rfind(b"\xff*+[0193--:"),
              "the driver asked for the line and gave it back (%d requests, %d releases)"
              % (requests, releases))

        for c in clients:
            c.call("CloseSite", ["DESCRIPTION=Hall"])
            c.poll_to_end(30)

        # By modem: dial, detect, hang up.
        m = vntbus.Client("VntIntelligentLighting")
        clients.append(m)
        m.call("SetOptions", ["VERSIONCHECK=1.7"])
        m.call("OpenSite", MODEM_SITE)
        r = m.poll_to_end(90)
        check(r[:1] == [TRUE], "modem site opens: %s" % r)
        r = run(m, "COMMAND=SITESTATUS")
        check("02: Annex - Outputs: 48  Inputs: 48" in r, "panel 2 behind the modem: %s" % r)
        m.call("CloseSite", ["DESCRIPTION=Annex"])
        r = m.poll_to_end(30)
        check(r[:1] == [TRUE], "modem hangs up: %s" % r)
    finally:
        vntbus.release_all(clients)
        driver.stop()
        vntbus.end_processes(sim, modem_sim, socat, socat2)
        shutil.rmtree(scratch, ignore_errors=True)
    return vntbus.report()


if __name__ == "__main__":
    sys.exit(main())
