"""VntAndoverCom over D-Bus against the simulated Infinity panel (vntsimandover), once on a socat
pseudo-terminal pair (a serial site) and once on a loopback telnet port (a telnet site).

Each panel carries the simulator's demo content: points AHU1, AHU2, DAT, OAT, quick list AHU,
schedule PANEL1 SCHED1, trend log DATLOG and two pending alarms, user and password "vnt". Two
host clients share the serial site: logon at open, values and states, a modify seen by the other
client, site time and status, schedules read and written, a trend dump, the scan filling the
points list, alarms polled from the panel and fetched once, the screen dump, a raw command, host
text refused (also a name far longer than the command line, at once), and a reopen after the
last close. The telnet site logs on, reads a value and closes, and its logoff keys reach the
panel before the link closes. An AC256 panel (vntsimandover --ac256) on a second pseudo-terminal
pair: logon, a value, a modify, site time, a history page, a schedule reload, GETSCHEDULE not
supported, and the scan, also of twelve nine-character names whose batch echo wraps.

One driver serves the three sites (the serial site on COM1, the AC256 site on COM2): the alarm
print program of the serial site first runs a minute after it opened, and the telnet and AC256
sites are checked meanwhile instead of after that minute.

Usage: andover_e2e.py --bin BINDIR"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vntbus  # noqa: E402
from vntbus import check  # noqa: E402

TRUE = "COMMANDSTATUS=TRUE"
FALSE = "COMMANDSTATUS=FALSE"
SERIAL_SITE = ["DESCRIPTION=Plant", "COMPORT=1", "CONNECTIONTYPE=DIRECT", "BAUDRATE=115200",
               "PANELTYPE=0", "LOGON=vnt", "PASSWORD=vnt", "BP1=TRUE"]


def run(client, *entries, seconds=90):
    client.execute(*entries)
    return client.poll_to_end(seconds)


def start_sim(bindir, *args):
    sim = subprocess.Popen([os.path.join(bindir, "vntsimandover")] + list(args),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = sim.stdout.readline()
    check(line.startswith("vntsimandover:"), "simulator ready: %s" % line.strip())
    return sim, line


def open_site(client, keys):
    check(bool(client.call("SetOptions", ["VERSIONCHECK=1.7"])), "version check")
    client.call("OpenSite", keys)
    return client.poll_to_end(120)


def serial_site(bindir, scratch, device, meanwhile):
    log = os.path.join(scratch, "bytes.log")
    sim, _ = start_sim(bindir, "--device", device, "--baud", "115200", "--log", log)
    clients = []
    try:
        for _ in range(2):
            c = vntbus.Client("VntAndoverCom")
            r = open_site(c, SERIAL_SITE)
            check(r[:1] == [TRUE] and not any(e.startswith("COMMANDERROR=C") for e in r),
                  "open and logon: %s" % r)
            clients.append(c)
        a_, b_ = clients

        r = run(a_, "COMMAND=POINTGETVALUE", "POINT={x}{DAT}{}{}")
        check(r[:1] == [TRUE] and "VALUE=12.5" in r, "POINTGETVALUE: %s" % r)
        r = run(b_, "COMMAND=POINTMODIFY", "POINT={x}{AHU2}{VALUE=61}{FALSE}")
        check(r[:1] == [TRUE], "POINTMODIFY: %s" % r)
        r = run(a_, "COMMAND=POINTGETVALUE", "POINT={x}{AHU2}{}{}")
        check("VALUE=61" in r, "the other client reads the new value: %s" % r)
        r = run(a_, "COMMAND=POINTGETDISABLED", "POINT={x}{AHU2}{}{}")
        check("DISABLED=FALSE" in r, "POINTGETDISABLED: %s" % r)
        r = run(a_, "COMMAND=POINTMODIFY", "POINT={x}{AHU1}{VALUE=72 AHU2}{}")
        check(r[:1] == [FALSE], "a value that is an expression over another point is refused")
        # A name no command line holds is refused before anything is typed, at once.
        start = time.monotonic()
        r = run(a_, "COMMAND=POINTGETVALUE", "POINT={x}{%s}{}{}" % ("N" * 100000))
        check(r[:2] == [FALSE, "COMMANDERROR=The command does not fit the panel's command line "
                               "of 76 characters."] and time.monotonic() - start < 10,
              "a 100000-character name is refused: %s" % r[:2])

        r = run(a_, "COMMAND=SITETIME")
        check(r[:1] == [TRUE] and any(e.startswith("SITETIME=") for e in r), "SITETIME: %s" % r)
        r = run(a_, "COMMAND=SITESTATUS")
        check(r[:1] == [TRUE] and "Active Panel: PANEL1" in r, "SITESTATUS: %s" % r)

        r = run(a_, "COMMAND=GETSCHEDULE", "PANELNAME=PANEL1", "SCHEDULENAME=SCHED1")
        check(r[:1] == [TRUE] and "SCHEDULEVALUE1=700" in r and "SCHEDULEVALUE168=0" in r,
              "GETSCHEDULE: %s" % r[:6])
        r = run(a_, "COMMAND=SETSCHEDULE", "PANELNAME=PANEL1", "SCHEDULENAME=SCHED1",
                "SCHEDULEVALUE0=ON", "SCHEDULEVALUE1=630", "SCHEDULEVALUE2=1730")
        check(r[:1] == [TRUE], "SETSCHEDULE: %s" % r)
        r = run(b_, "COMMAND=GETSCHEDULE", "PANELNAME=PANEL1", "SCHEDULENAME=SCHED1")
        check("SCHEDULEVALUE1=630" in r and "SCHEDULEVALUE3=9999" in r,
              "the schedule written reads back: %s" % r[:6])

        r = run(a_, "COMMAND=GETTRENDDATA", "POINT0={x}{DAT}{DATLOG}")
        data = [e for e in r if isinstance(e, bytes)]
        check(r[:1] == [TRUE] and data and len(data[0]) == 2049,
              "GETTRENDDATA gives 2049 bytes: %s" % [type(e).__name__ for e in r])

        r = run(a_, "COMMAND=SENDPOINTSLIST", "POINT0={x}{AHU1}{AHU}{1}", "POINT1={x}{OAT}")
        check(r[:1] == [TRUE], "SENDPOINTSLIST")

        def polled():
            got = run(b_, "COMMAND=GETPOINTSLIST")
            return "POINT0={AHU1}{VALUE=TRUE}" in got and any(
                e.startswith("POINT1={OAT}{VALUE=41.2") for e in got)
        check(vntbus.wait_until(polled, 120), "the scan fills the points list")

        # The other sites of the driver while the minute to the first alarm print passes.
        meanwhile()

        # The alarm print program runs once a minute with an alarm-polling client attached.
        def alarms():
            got = run(a_, "COMMAND=GETALARMS")
            return [e for e in got if isinstance(e, str) and e.startswith("ALARM")]
        fetched = []
        end = time.monotonic() + 150
        while time.monotonic() < end and len(fetched) < 2:
            fetched += alarms()
            if len(fetched) < 2:
                time.sleep(0.25)
        check(any("{High supply air temperature }{1}{1}{TRUE}{DAT}" in e for e in fetched),
              "alarms from the panel: %s" % fetched)
        r = run(b_, "COMMAND=GETALARMS")
        check(not any(isinstance(e, str) and e.startswith("ALARM") for e in r),
              "the other client gets no alarm already fetched: %s" % r)

        r = run(a_, "COMMAND=GETDATA", "DRIVERCOMMAND=TERMSCREENDUMP")
        lines = [e for e in r if isinstance(e, str) and re.match(r"LINE\d+=", e)]
        check(len(lines) == 25 and all(len(e.split("=", 1)[1]) == 80 for e in lines),
              "25 screen rows of 80 characters")
        r = run(a_, "COMMAND=GETDATA", "DRIVERCOMMAND=SENDCOMMAND", "COMMANDSTRING=OAT = 44")
        check(r[:1] == [TRUE], "SENDCOMMAND: %s" % r)
        r = run(b_, "COMMAND=POINTGETVALUE", "POINT={x}{OAT}{}{}")
        check("VALUE=44" in r, "the raw command reached the panel: %s" % r)
        r = run(a_, "COMMAND=SENDDATA")
        check(r[:2] == [FALSE, "COMMANDERROR=Command not supported"], "SENDDATA: %s" % r)

        with open(log, "rb") as f:
            received = f.read()
        check(b"vnt\rvnt\r" in received and b"72 AHU2" not in received and b"NNNN" not in received,
              "the panel's byte log holds the logon and no refused text")

        for c in clients:
            c.call("CloseSite", [])
            c.poll_to_end(60)
            c.release()
        clients = []
        c = vntbus.Client("VntAndoverCom")
        clients.append(c)
        r = open_site(c, SERIAL_SITE)
        check(r[:1] == [TRUE], "reopen after the last close: %s" % r)
        r = run(c, "COMMAND=POINTGETVALUE", "POINT={x}{DAT}{}{}")
        check("VALUE=12.5" in r, "reads after the reopen: %s" % r)
    finally:
        for c in clients:
            c.release()
        sim.terminate()
        sim.wait(10)


def telnet_site(bindir, scratch):
    log = os.path.join(scratch, "telnet-bytes.log")
    sim, line = start_sim(bindir, "--listen", "0", "--no-pacing", "--log", log)
    port = re.search(r"127\.0\.0\.1:(\d+)", line)
    check(port is not None, "listening port in: %s" % line.strip())
    c = None
    try:
        c = vntbus.Client("VntAndoverCom")
        r = open_site(c, ["DESCRIPTION=Annex", "CONNECTIONTYPE=DIRECT", "TELNET=TRUE",
                          "TELNETADD=127.0.0.1", "TELNETPORT=%s" % port.group(1),
                          "BAUDRATE=115200", "PANELTYPE=1", "LOGON=vnt", "PASSWORD=vnt"])
        check(r[:1] == [TRUE] and not any(e.startswith("COMMANDERROR=") for e in r),
              "telnet open and logon: %s" % r)
        r = run(c, "COMMAND=POINTGETVALUE", "POINT={x}{OAT}{}{}")
        check(r[:1] == [TRUE] and "VALUE=41.2" in r, "telnet POINTGETVALUE: %s" % r)
        c.call("CloseSite", [])
        r = c.poll_to_end(60)
        check(r[:1] == [TRUE], "telnet close: %s" % r)

        # The logoff ("L" and a carriage return from the top menu) went out before the link
        # closed.
        def logged_off():
            with open(log, "rb") as f:
                return f.read().endswith(b"L\r")
        check(vntbus.wait_until(logged_off, 10), "the telnet panel got the logoff keys")

        # A port nobody listens on: the open fails with the socket's reason.
        d = vntbus.Client("VntAndoverCom")
        r = open_site(d, ["DESCRIPTION=Nowhere", "CONNECTIONTYPE=DIRECT", "TELNET=TRUE",
                          "TELNETADD=127.0.0.1", "TELNETPORT=1", "PANELTYPE=0"])
        check(r[:1] == [FALSE] and any("refused" in e.lower() for e in r if isinstance(e, str)),
              "refused telnet connect: %s" % r)
        d.release()
    finally:
        if c is not None:
            c.release()
        sim.terminate()
        sim.wait(10)


def ac256_site(bindir, device):
    long_names = ["LONG%02dXXX" % i for i in range(12)]  # nine characters each
    points = []
    for i, name in enumerate(long_names):
        points += ["--point", "%s=%d" % (name, 100 + i)]
    sim, _ = start_sim(bindir, "--ac256", "--device", device, "--baud", "38400", *points)
    c = None
    try:
        c = vntbus.Client("VntAndoverCom")
        r = open_site(c, ["DESCRIPTION=Works", "COMPORT=2", "CONNECTIONTYPE=DIRECT",
                          "BAUDRATE=38400", "PANELTYPE=2", "LOGON=vnt", "PASSWORD=vnt"])
        check(r[:1] == [TRUE] and not any(e.startswith("COMMANDERROR=") for e in r),
              "AC256 open and logon: %s" % r)
        r = run(c, "COMMAND=POINTGETVALUE", "POINT={x}{OAT}{}{}")
        check(r[:1] == [TRUE] and any(e.startswith("VALUE=") for e in r),
              "AC256 POINTGETVALUE: %s" % r)
        r = run(c, "COMMAND=POINTMODIFY", "POINT={x}{AHU2}{VALUE=58}{}")
        check(r[:1] == [TRUE], "AC256 POINTMODIFY: %s" % r)
        r = run(c, "COMMAND=SITETIME")
        check(r[:1] == [TRUE] and any(e.startswith("SITETIME=") for e in r),
              "AC256 SITETIME: %s" % r)
        r = run(c, "COMMAND=GETTRENDDATA", "POINT0={x}{DAT}{}{1}{1}")
        data = [e for e in r if isinstance(e, bytes)]
        check(r[:1] == [TRUE] and data and len(data[0]) == 513,
              "AC256 GETTRENDDATA gives 513 bytes: %s" % [type(e).__name__ for e in r])
        r = run(c, "COMMAND=SETSCHEDULE", "DRUMNUMBER=1", "VARNUMBER=F3",
                "PROGRAMLINE0=:1000AB0102", "PROGRAMLINE1=;1000CD[DT00][VARB]",
                "SCHEDULEVALUE0=1", "SCHEDULEVALUE1=70")
        check(r[:1] == [TRUE], "AC256 SETSCHEDULE: %s" % r)
        r = run(c, "COMMAND=SENDPOINTSLIST", "POINT0={x}{DAT}", "POINT1={x}{OAT}")
        check(r[:1] == [TRUE], "AC256 SENDPOINTSLIST")

        def polled():
            got = run(c, "COMMAND=GETPOINTSLIST")
            return any(e.startswith("POINT0={DAT}{VALUE=") for e in got) and any(
                e.startswith("POINT1={OAT}{VALUE=") for e in got)
        check(vntbus.wait_until(polled, 60), "the AC256 scan fills the points list")

        # Ten nine-character names make a batch wider than a screen row: every value is read.
        r = run(c, "COMMAND=SENDPOINTSLIST",
                *["POINT%d={x}{%s}" % (i, n) for i, n in enumerate(long_names)])
        check(r[:1] == [TRUE], "AC256 SENDPOINTSLIST of long names")

        def long_polled():
            got = run(c, "COMMAND=GETPOINTSLIST")
            return all("POINT%d={%s}{VALUE=%d}" % (i, n, 100 + i) in got
                       for i, n in enumerate(long_names))
        check(vntbus.wait_until(long_polled, 60), "the AC256 scan reads twelve long names")
        r = run(c, "COMMAND=POINTGETVALUE", "POINT={x}{%s}{}{}" % long_names[11])
        check(r[:1] == [TRUE] and "VALUE=111" in r, "AC256 POINTGETVALUE of a long name: %s" % r)
        r = run(c, "COMMAND=GETSCHEDULE", "PANELNAME=P", "SCHEDULENAME=S")
        check(r[:1] == [FALSE] and not any(isinstance(e, str) and e.startswith("COMMANDERROR=")
                                           and len(e) > len("COMMANDERROR=") for e in r),
              "AC256 GETSCHEDULE fails without an error text: %s" % r)
        c.call("CloseSite", [])
        r = c.poll_to_end(60)
        check(r[:1] == [TRUE], "AC256 close: %s" % r)
    finally:
        if c is not None:
            c.release()
        sim.terminate()
        sim.wait(10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()
    scratch = tempfile.mkdtemp()
    socat, a, b = vntbus.pty_pair(scratch, "line")
    ac_socat, ac_a, ac_b = vntbus.pty_pair(scratch, "ac256-line")
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    with open(os.path.join(home, "Options.Ini"), "w") as f:
        f.write("[Ports]\r\nCOM1=%s\r\nCOM2=%s\r\n" % (a, ac_a))
    driver = vntbus.Driver(args.bin, "VntAndoverCom", home)
    try:
        def meanwhile():
            telnet_site(args.bin, scratch)
            ac256_site(args.bin, ac_b)
        serial_site(args.bin, scratch, b, meanwhile)
    finally:
        driver.stop()
        for proc in (socat, ac_socat):
            proc.terminate()
            proc.wait(10)
    print("andover e2e: all checks passed")


if __name__ == "__main__":
    main()
