"""A site whose link goes away while the driver works on it and comes back, driven over D-Bus,
for the lighting, Andover (telnet) and LonWorks drivers.

The device is simulated and ended in the middle of a command, with the background poll running:
  lighting  VntIntelligentLighting, vntsimlighting on a socat pseudo-terminal pair; socat and the
            simulator end (the driver's device hangs up and vanishes) and start again with the
            same link names;
  andover   VntAndoverCom on a loopback telnet port served by vntsimandover; the panel ends (the
            far end closes the connection) and starts again on the same port;
  lonworks  VntLonWorks on the socket backend served by vntsimlon; the interface ends and starts
            again on the same socket.

While the device is gone the command that ran and every command that needs the link fail with
"Link lost: <link>: <why>", SITESTATUS says so and that the driver reopens the link by itself,
GETPOINTSLIST lists no point, and an OpenSite of a second client fails with the same reason.
When the device is back (with another value for the point) the driver reopens the link, logs on
or sets the interface up again and resumes its poll with no host action: a read gives the new
value, GETPOINTSLIST lists it, and the second client is served.

Usage: link_lost_e2e.py --bin BINDIR --driver lighting|andover|lonworks"""
import argparse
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
ACTION = re.compile(r"^Reopening the link by itself: (\d+) attempts so far, "
                    r"the next within (\d+) seconds\.$")


def end(proc, pipes=True):
    """Ends a helper process started by the test (nothing when it is gone already)."""
    if proc is None:
        return
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if pipes:
        for pipe in (proc.stdout, proc.stderr):
            if pipe is not None:
                pipe.close()


def first_line(proc, prefix):
    """The simulator's ready line (it prints one once it serves)."""
    line = proc.stdout.readline()
    if not line.startswith(prefix):
        end(proc)
        raise RuntimeError("%s did not start: %r" % (prefix, line))
    return line


class Lighting:
    """Panel 1 on a socat pseudo-terminal pair; COM1 names the link, not the pseudo-terminal
    behind it, so the device comes back under the same name."""
    exe = "VntIntelligentLighting"
    link = "COM1"
    site = ["DESCRIPTION=Hall", "COMPORT=1", "CONNECTIONTYPE=DIRECT", "IP1=1"]
    entry = "{p}{1-Out1}"
    other = ("COMMAND=SITETIME",)
    values = ("1", "0")        # output 1 of panel 1, before and after
    listed = ("TRUE", "FALSE")
    back_within = 20  # the longest pause (5 s), the open and the set-up, on a loaded machine

    def __init__(self, bindir, scratch):
        self.bindir = bindir
        self.a = os.path.join(scratch, "ttyS0")
        self.b = os.path.join(scratch, "far")
        self.home = os.path.join(scratch, "home")
        os.makedirs(self.home)
        with open(os.path.join(self.home, "Options.Ini"), "w") as f:
            f.write("[Ports]\r\nCOM1=%s\r\n" % self.a)
        self.socat = self.sim = None

    def start(self, second):
        self.socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + self.a, "pty,raw,echo=0,link=" + self.b],
            stderr=subprocess.DEVNULL)
        vntbus.wait_until(lambda: os.path.exists(self.a) and os.path.exists(self.b), 10)
        # Answers late enough that the device can go in the middle of an exchange.
        self.sim = subprocess.Popen(
            [os.path.join(self.bindir, "vntsimlighting"), "--device", self.b, "--panel",
             "1=Lobby", "--output", "1-1=%s" % self.values[1 if second else 0],
             "--fault", "1=late:300"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first_line(self.sim, "vntsimlighting:")

    def stop(self):
        # socat first: the driver's end hangs up at once.
        end(self.socat, pipes=False)
        end(self.sim)
        self.socat = self.sim = None
        vntbus.wait_until(lambda: not os.path.lexists(self.a), 5)

    def read_ok(self, r, second):
        return r[:1] == [TRUE] and "VALUE=%s" % self.values[1 if second else 0] in r

    def listed_ok(self, got, second):
        return got == ["POINT0={1-Out1}{VALUE=%s}" % self.listed[1 if second else 0]]


class Andover:
    """An Infinity panel on a loopback telnet port; the second panel listens on the same port."""
    exe = "VntAndoverCom"
    entry = "{x}{OAT}"
    other = ("COMMAND=SITETIME",)
    values = ("41.2", "55.5")  # OAT, before and after
    back_within = 30  # also the telnet logon, which pauses a second between its steps

    def __init__(self, bindir, scratch):
        self.bindir = bindir
        self.home = os.path.join(scratch, "home")
        os.makedirs(self.home)
        self.port = 0
        self.sim = None

    @property
    def link(self):
        return "telnet 127.0.0.1:%d" % self.port

    @property
    def site(self):
        return ["DESCRIPTION=Annex", "CONNECTIONTYPE=DIRECT", "TELNET=TRUE",
                "TELNETADD=127.0.0.1", "TELNETPORT=%d" % self.port, "BAUDRATE=115200",
                "PANELTYPE=1", "LOGON=vnt", "PASSWORD=vnt"]

    def start(self, second):
        args = [os.path.join(self.bindir, "vntsimandover"), "--listen", str(self.port),
                "--no-pacing", "--answer-ms", "300"]
        if second:
            args += ["--point", "OAT=%s" % self.values[1]]
        self.sim = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)
        line = first_line(self.sim, "vntsimandover:")
        port = int(re.search(r"127\.0\.0\.1:(\d+)", line).group(1))
        if self.port and port != self.port:
            raise RuntimeError("the panel came back on port %d, not %d" % (port, self.port))
        self.port = port

    def stop(self):
        end(self.sim)
        self.sim = None

    def read_ok(self, r, second):
        return r[:1] == [TRUE] and any(
            isinstance(e, str) and e.startswith("VALUE=%s" % self.values[1 if second else 0])
            for e in r)

    def listed_ok(self, got, second):
        return len(got) == 1 and got[0].startswith(
            "POINT0={OAT}{VALUE=%s" % self.values[1 if second else 0])


class LonWorks:
    """Node 1/5 behind interface LON1 on the socket backend; the second interface listens on the
    same socket. The point is the node's space temperature (21.50 and 22.00 degrees C)."""
    exe = "VntLonWorks"
    link = "LON1"
    site = ["DESCRIPTION=Plant", "SP1=LON1"]
    entry = "{t}{0:1:5:0:105:0:3:105}"
    other = ("COMMAND=POINTMODIFY", "POINT={t}{0:1:5:0:105:0:3:105}{VALUE=20}{}{}")
    values = ("21.5000", "22.0000")
    raw = ("0866", "0898")
    back_within = 20  # the longest pause (5 s), the open and the set-up, on a loaded machine

    def __init__(self, bindir, scratch):
        self.bindir = bindir
        self.sockets = os.path.join(scratch, "lon")
        os.makedirs(self.sockets)
        self.home = os.path.join(scratch, "home")
        os.makedirs(self.home)
        with open(os.path.join(self.home, "Options.Ini"), "w") as f:
            f.write("[LonWorks]\r\nBackend=socket\r\nSocketFolder=%s\r\n" % self.sockets)
        self.sim = None

    def start(self, second):
        self.sim = subprocess.Popen(
            [os.path.join(self.bindir, "vntsimlon"), "--name", "LON1", "--folder", self.sockets,
             "--node", "1/5", "--value", "1/5/0=%s" % self.raw[1 if second else 0],
             "--delay", "300"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first_line(self.sim, "vntsimlon:")

    def stop(self):
        end(self.sim)
        self.sim = None

    def read_ok(self, r, second):
        return r[:1] == [TRUE] and "VALUE=%s" % self.values[1 if second else 0] in r

    def listed_ok(self, got, second):
        return got == ["POINT0={0:1:5:0:105:0:3:105}{VALUE=%s}" % self.values[1 if second else 0]]


RIGS = {"lighting": Lighting, "andover": Andover, "lonworks": LonWorks}


def start(client, *entries, seconds=30):
    """Starts a command as a host does: again while the driver answers that it is busy."""
    deadline = time.monotonic() + seconds
    while True:
        first = client.execute(*entries)
        if first[:1] != [WAITING] or time.monotonic() > deadline:
            return first
        time.sleep(0.1)


def run(client, *entries, seconds=30):
    """Runs a command to its end."""
    first = start(client, *entries, seconds=seconds)
    if first[:1] in (["COMMANDSTATUS=LOCKED"], [TRUE], [FALSE]) or (
            first and isinstance(first[0], bytes)):
        return first
    return client.poll_to_end(seconds)


def open_site(client, keys, seconds=60):
    check(bool(client.call("SetOptions", ["VERSIONCHECK=1.7"])), "version check")
    client.call("OpenSite", keys)
    return client.poll_to_end(seconds)


def lost_error(rig):
    return "COMMANDERROR=Link lost: %s" % rig.link


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--driver", required=True, choices=sorted(RIGS))
    args = ap.parse_args()

    scratch = tempfile.mkdtemp()
    rig = RIGS[args.driver](args.bin, scratch)
    driver = None
    clients = []
    try:
        rig.start(False)
        driver = vntbus.Driver(args.bin, rig.exe, rig.home)
        a = vntbus.Client(rig.exe)
        clients.append(a)
        r = open_site(a, rig.site)
        check(r[:1] == [TRUE] and not any(isinstance(e, str) and e.startswith("COMMANDERROR=")
                                          and len(e) > len("COMMANDERROR=") for e in r),
              "open site: %s" % r)
        description = rig.site[0].split("=", 1)[1]

        r = run(a, "COMMAND=SENDPOINTSLIST", "POINT0=" + rig.entry)
        check(r[:1] == [TRUE], "SENDPOINTSLIST: %s" % r)
        got = []

        def listed(second):
            def test():
                nonlocal got
                got = run(a, "COMMAND=GETPOINTSLIST")[3:]
                return rig.listed_ok(got, second)
            return test
        check(vntbus.wait_until(listed(False), 30, 0.3), "the poll reads the point: %s" % got)
        r = run(a, "COMMAND=POINTGETVALUE", "POINT=" + rig.entry)
        check(rig.read_ok(r, False), "POINTGETVALUE before: %s" % r)

        # The device goes in the middle of a command, the poll running.
        first = start(a, "COMMAND=POINTGETVALUE", "POINT=" + rig.entry)
        rig.stop()
        t0 = time.monotonic()
        r = a.poll_to_end(30) if first[:1] not in ([TRUE], [FALSE]) else first
        check(r[:1] == [FALSE] and len(r) > 1 and str(r[1]).startswith(lost_error(rig)),
              "the command that ran when the device went fails with the link's reason: %s "
              "(first answer %s, ended %.1f s after the device went)"
              % (r, first[:1], time.monotonic() - t0))

        status = []

        def lost():
            nonlocal status
            status = run(a, "COMMAND=SITESTATUS")
            return len(status) > 4 and str(status[4]).startswith("Link lost: " + rig.link)
        check(vntbus.wait_until(lost, 10, 0.2), "SITESTATUS says the link is lost: %s" % status)
        check(status[:1] == [TRUE] and status[3:4] == [description] and len(status) == 6
              and ACTION.match(str(status[5])) is not None,
              "SITESTATUS: the site, the loss, the reopening: %s" % status[3:])
        reason = str(status[4])

        for entries in (("COMMAND=POINTGETVALUE", "POINT=" + rig.entry), rig.other):
            t0 = time.monotonic()
            r = run(a, *entries)
            took = time.monotonic() - t0
            check(r[:2] == [FALSE, "COMMANDERROR=" + reason] and took < 3,
                  "%s fails at once with the link's reason (%.1f s): %s" % (entries[0], took, r))
        r = run(a, "COMMAND=GETPOINTSLIST")
        check(r[:1] == [TRUE] and r[3:] in ([], [""]), "GETPOINTSLIST lists no point: %s" % r)

        # A second client opening the site meanwhile: refused with the reason, but attached.
        b = vntbus.Client(rig.exe)
        clients.append(b)
        r = open_site(b, rig.site)
        check(r[:1] == [FALSE] and len(r) > 1 and str(r[1]).startswith(
            "COMMANDERROR=" + reason), "OpenSite while the link is lost: %s" % r)

        # At least one attempt to reopen found nothing.
        def attempted():
            nonlocal status
            status = run(a, "COMMAND=SITESTATUS")
            m = ACTION.match(str(status[5])) if len(status) > 5 else None
            return m is not None and int(m.group(1)) >= 1
        check(vntbus.wait_until(attempted, 10, 0.3),
              "an attempt to reopen failed while the device was gone: %s" % status[3:])
        check(str(status[4]) == reason, "the first reason is kept: %s" % status[3:])
        r = run(a, "COMMAND=GETPOINTSLIST")
        check(r[:1] == [TRUE] and r[3:] in ([], [""]), "still no point listed: %s" % r)

        # The device comes back with another value: no host action from here on.
        rig.start(True)
        t0 = time.monotonic()
        r = []

        def reads():
            nonlocal r
            r = run(a, "COMMAND=POINTGETVALUE", "POINT=" + rig.entry)
            return rig.read_ok(r, True)
        ok = vntbus.wait_until(reads, rig.back_within + 10, 0.3)
        took = time.monotonic() - t0
        check(ok and took <= rig.back_within,
              "the link is back by itself within %d s (%.1f s): %s"
              % (rig.back_within, took, r))
        check(vntbus.wait_until(listed(True), 20, 0.3),
              "GETPOINTSLIST lists the point again: %s" % got)
        status = run(a, "COMMAND=SITESTATUS")
        check(status[:1] == [TRUE] and not any("Link lost" in str(e) for e in status)
              and len(status) > 6, "SITESTATUS as online: %s" % status[3:8])
        r = run(b, "COMMAND=POINTGETVALUE", "POINT=" + rig.entry)
        check(rig.read_ok(r, True), "the client refused meanwhile is served: %s" % r)

        for c in (b, a):
            c.call("CloseSite", ["DESCRIPTION=" + description])
            r = c.poll_to_end(60)
            check(r[:1] == [TRUE], "CloseSite: %s" % r)
    finally:
        vntbus.release_all(clients)
        try:
            if driver is not None:
                if vntbus.FAILS:
                    sys.stdout.write("--- %s stderr ---\n%s--- end ---\n"
                                     % (rig.exe, driver.stderr_text()[-20000:]))
                driver.stop()
        finally:
            rig.stop()
            shutil.rmtree(scratch, ignore_errors=True)
    return vntbus.report()


if __name__ == "__main__":
    sys.exit(main())
