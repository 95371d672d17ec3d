"""VntBACnetServer over D-Bus against the npm BACnet device (tests/bacnet/site/sitepeer.js) on
loopback, with the device going away and coming back.

The driver's station is 127.0.0.22, the npm device 127.0.0.23, both on UDP port 47808; each is
the other's broadcast target (the driver's from Options.Ini in its fresh program folder), so
nothing leaves the machine. The site polls analog input 1 of the device until GETPOINTSLIST lists
it. Then the device process is killed: within the poll's give-up time GETPOINTSLIST no longer
lists the point (its last read failed) and POINTGETVALUE fails. The device is started again on
the same address and port, with another value: the point is listed again with the new value,
with no host action.

Usage: bacnet_link_e2e.py --bin BINDIR --npm NPMDIR --peer SITEPEER_JS"""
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
US = "127.0.0.22"
PEER = "127.0.0.23"
PORT = 47808
# IP3: the APDU timeout (ms), one retry.
APDU_TIMEOUT_MS = 1000
SITE = ["DESCRIPTION=Plant", "SP4=" + US, "IP3=%d" % APDU_TIMEOUT_MS]
POINT = "%s:%d-AIN#1" % (PEER, PORT)
# The poll pauses 2 s after its last point; a read it gets no answer to is given up after the
# stack's longest wait for it: (retries + 1) * (APDU timeout + 200 ms) + 4 segment timeouts
# (2 s each) + 1 s.
GIVE_UP_S = 2 + (2 * (APDU_TIMEOUT_MS + 200) + 4 * 2000 + 1000) / 1000.0


def run(client, *entries, seconds=30):
    """Runs a command to its end as a host does: started again while the driver is busy."""
    end = time.monotonic() + seconds
    while True:
        first = client.execute(*entries)
        if first[:1] == [WAITING] and time.monotonic() < end:
            time.sleep(0.1)
            continue
        if first and first[0] in (TRUE, FALSE):
            return first
        return client.poll_to_end(seconds)


def listed_is(client, want, seen):
    """Whether GETPOINTSLIST lists exactly `want`; what it listed goes into `seen`."""
    seen[:] = run(client, "COMMAND=GETPOINTSLIST")[3:]
    return seen == want


def end(proc, kill=False):
    """Ends a helper process of the test (nothing when it has ended already)."""
    if proc is None:
        return
    if proc.poll() is None:
        if kill:
            proc.kill()
        else:
            proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if proc.stdout is not None:
        proc.stdout.close()
    if proc.stderr is not None:
        proc.stderr.close()


def start_device(npm, script, value):
    """The npm device on PEER:PORT; its report lines are not needed (read and dropped)."""
    proc = subprocess.Popen(
        ["node", script, "--interface", PEER, "--port", str(PORT), "--broadcast",
         "%s:%d" % (US, PORT), "--device", "7", "--value", value],
        cwd=npm, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if line.strip() != "READY":
        err = proc.stderr.read() if proc.poll() is not None else ""
        end(proc)
        raise RuntimeError("npm device did not start: %r %s" % (line, err))
    os.set_blocking(proc.stdout.fileno(), False)
    return proc


def drain(proc):
    """Reads what the device reported so far, so that its pipe never fills."""
    if proc is not None and proc.poll() is None:
        while proc.stdout.readline():
            pass


def wait_for(pred, seconds, device=None):
    """Polls pred until it holds or the deadline passes; answers (held, seconds taken)."""
    start = time.monotonic()
    while True:
        drain(device)
        if pred():
            return True, time.monotonic() - start
        if time.monotonic() - start > seconds:
            return False, time.monotonic() - start
        time.sleep(0.1)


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
    device = None
    driver = None
    clients = []
    try:
        device = start_device(args.npm, args.peer, "21.5")
        driver = vntbus.Driver(args.bin, "VntBACnetServer", home)
        a = vntbus.Client("VntBACnetServer")
        clients.append(a)
        a.call("SetOptions", ["VERSIONCHECK=1.7"])
        check(bool(a.call("OpenSite", SITE)), "OpenSite answers true")
        r = a.poll_to_end(30)
        check(r[:1] == [TRUE], "the site connects: %s" % r)

        r = run(a, "COMMAND=SENDPOINTSLIST", "POINT0={p0}{%s}" % POINT)
        check(r[:1] == [TRUE], "SENDPOINTSLIST: %s" % r)
        want = ["POINT0={%s}{VALUE=21.5}" % POINT]
        got = []
        ok, _ = wait_for(lambda: listed_is(a, want, got), 30, device)
        check(ok, "the poll lists the point: %s" % got)

        # The device is killed: its next read fails and the point is no longer served.
        end(device, kill=True)
        device = None
        ok, took = wait_for(lambda: listed_is(a, [], got), GIVE_UP_S + 2)
        check(ok, "GETPOINTSLIST leaves the point out within %.1f s (%.1f s): %s" %
              (GIVE_UP_S, took, got))
        r = run(a, "COMMAND=POINTGETVALUE", "POINT={p0}{%s}" % POINT, seconds=GIVE_UP_S + 5)
        check(r[:1] == [FALSE], "POINTGETVALUE fails while the device is gone: %s" % r)
        r = run(a, "COMMAND=GETPOINTSLIST")
        check(r[:1] == [TRUE] and r[3:] == [], "still nothing listed: %s" % r)

        # The device is back on the same address and port, with another value; no host action.
        device = start_device(args.npm, args.peer, "23.25")
        want = ["POINT0={%s}{VALUE=23.25}" % POINT]
        ok, took = wait_for(lambda: listed_is(a, want, got), GIVE_UP_S + 5, device)
        check(ok, "the point is listed again with the device's new value (%.1f s): %s" %
              (took, got))
        r = run(a, "COMMAND=POINTGETVALUE", "POINT={p0}{%s}" % POINT)
        check(r[:1] == [TRUE] and r[3:] == ["VALUE=23.25"], "POINTGETVALUE: %s" % r)

        a.call("CloseSite", ["DESCRIPTION=Plant"])
        check(a.poll_to_end(30)[:1] == [TRUE], "close")
    finally:
        vntbus.release_all(clients)
        try:
            if driver is not None:
                driver.stop()
        finally:
            end(device)
            shutil.rmtree(scratch, ignore_errors=True)
    return vntbus.report()


if __name__ == "__main__":
    sys.exit(main())
