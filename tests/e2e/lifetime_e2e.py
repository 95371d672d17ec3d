"""Hosts leaving in the middle of a driver's waits, and clients sharing one site, against the
real VntModBus on a private bus. A silent line (a socat pseudo-terminal pair with nobody on the
far end) makes every exchange wait until it gives up.

Usage: lifetime_e2e.py --bin BINDIR"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vntbus  # noqa: E402
from vntbus import check  # noqa: E402

EXE = "VntModBus"
TRUE = "COMMANDSTATUS=TRUE"
FALSE = "COMMANDSTATUS=FALSE"
WAITING = "COMMANDSTATUS=Waiting for driver..."



def client(version=True):
    c = vntbus.Client(EXE)
    if version:
        c.call("SetOptions", ["VERSIONCHECK=1.7"])
    return c


def open_line(c, description="Line"):
    ok = bool(c.call("OpenSite", ["DESCRIPTION=" + description, "COMPORT=1", "BAUDRATE=38400",
                                  "BP2=TRUE"]))
    return ok, c.poll_to_end()


def read_point(c):
    return c.execute("COMMAND=POINTGETVALUE", "POINT={T}{1-HReg1}")


def alive(driver):
    if not driver.alive():
        return False
    probe = client()
    try:
        return bool(probe.call("OpenSite", ["DESCRIPTION=Probe", "OFFLINE=TRUE"]))
    finally:
        probe.release()
        probe.close()


def case_reopen_elsewhere(driver):
    a, b = client(), client()
    a.call("OpenSite", ["DESCRIPTION=North", "OFFLINE=TRUE"])
    a.poll_to_end()
    b.call("OpenSite", ["DESCRIPTION=North", "OFFLINE=TRUE"])
    b.poll_to_end()
    a.call("OpenSite", ["DESCRIPTION=South", "OFFLINE=TRUE"])
    a.poll_to_end()
    a.release()
    a.close()
    reply = [str(x) for x in b.call("SendPointsList",
                                    ["COMMAND=SENDPOINTSLIST", "POINT0={T}{1-HReg1}"])]
    check(reply[:1] == [TRUE], "points list of a client whose neighbour reopened elsewhere and left")
    check(alive(driver), "driver alive after a client reopened elsewhere and was released")
    b.release()
    b.close()


def case_release_mid_wait(driver):
    a = client()
    ok, answer = open_line(a)
    check(ok and answer[:1] == [TRUE], "the last client opens the silent line")
    started = read_point(a)
    a.release()  # while the read waits for a slave that never answers
    a.close()
    time.sleep(0.2)
    check(alive(driver), "driver alive right after its last client left mid-read")
    time.sleep(3.0)
    check(alive(driver), "driver alive after the abandoned read gave up")
    c = client()
    ok, answer = open_line(c)
    check(ok and answer[:1] == [TRUE], "the line opens again for a new client (started: %s)"
          % started[:1])
    c.release()
    c.close()


def case_host_killed_mid_wait(driver, bindir):
    script = (
        "import sys, time; sys.path.insert(0, %r); import vntbus\n"
        "c = vntbus.Client('VntModBus'); c.call('SetOptions', ['VERSIONCHECK=1.7'])\n"
        "c.call('OpenSite', ['DESCRIPTION=Line', 'COMPORT=1', 'BAUDRATE=38400', 'BP2=TRUE'])\n"
        "c.poll_to_end()\n"
        "c.execute('COMMAND=POINTGETVALUE', 'POINT={T}{1-HReg1}')\n"
        "print('reading', flush=True); time.sleep(60)\n" % os.path.dirname(os.path.abspath(__file__)))
    host = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    line = host.stdout.readline()
    host.send_signal(signal.SIGKILL)
    host.wait()
    host.stdout.close()
    check(line.strip() == "reading", "a host starts a read on the silent line")
    time.sleep(0.2)
    check(alive(driver), "driver alive after its host was killed mid-read")
    time.sleep(3.0)
    c = client()
    ok, answer = open_line(c)
    check(ok and answer[:1] == [TRUE], "the line opens again after the killed host's window went")
    c.release()
    c.close()


def case_close_during_own_read(driver):
    a = client()
    open_line(a)
    read_point(a)
    check(bool(a.call("CloseSite", [])), "CloseSite during the client's own read is accepted")
    answer = a.poll_to_end()
    # The poll answers the close, not the read it replaced.
    check(answer[:1] == [TRUE], "the close is answered: %s" % answer)
    a.release()
    a.close()
    time.sleep(0.5)


def case_open_while_other_owns(driver):
    a, b = client(), client()
    open_line(a)
    read_point(a)
    check(bool(b.call("OpenSite", ["DESCRIPTION=Line", "COMPORT=1", "BAUDRATE=38400",
                                   "BP2=TRUE"])), "a second client's OpenSite is accepted")
    first = b.execute("COMMAND=COMMANDSTATUS")
    check(first[:1] == [WAITING], "the second client waits its turn: %s" % first)
    mine = a.poll_to_end()
    check(mine == [FALSE, "COMMANDERROR=Could not read data from panel."],
          "the first client gets its own read's failure: %s" % mine)
    check(b.poll_to_end()[:1] == [TRUE], "then the second client's open is answered")
    for c in (a, b):
        c.release()
        c.close()
    time.sleep(0.5)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="vnt-lifetime-")
    socat, line, _ = vntbus.pty_pair(work, "line")  # nobody answers on the far end
    driver = None
    try:
        driver = vntbus.Driver(args.bin, EXE, vntbus.driver_home(work, line))
        case_reopen_elsewhere(driver)
        case_release_mid_wait(driver)
        case_host_killed_mid_wait(driver, args.bin)
        case_close_during_own_read(driver)
        case_open_while_other_owns(driver)
        check(driver.alive(), "driver still running at the end")
    finally:
        if driver is not None:
            driver.stop()
        vntbus.end_processes(socat)
        shutil.rmtree(work, ignore_errors=True)
    return vntbus.report()


if __name__ == "__main__":
    sys.exit(main())
