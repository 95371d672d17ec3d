"""Helpers shared by the end-to-end tests: start a driver on the test's bus, call it with the
stock python3-dbus client, run vnthost."""
import json
import os
import subprocess
import tempfile
import time

import dbus

DRIVERS = {
    "VntAndoverCom": "/VntAndoverComDriver",
    "VntIntelligentLighting": "/VntIntelligentLightingDriver",
    "VntBACnetServer": "/VntBACnetServerDriver",
    "VntModBus": "/VntModBusCom",
    "VntLonWorks": "/VntLonWorksCom",
}
IFACE = "com.vantrel.IVntDeviceDriver"


def service(exe):
    return "com.vantrel." + exe


def wait_until(pred, seconds=10.0, step=0.02):
    """Waits for a process-level condition (a name on the bus, a process ending), bounded."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(step)
    return pred()


def name_has_owner(name):
    bus = dbus.SessionBus()
    return bool(bus.name_has_owner(name))


class Driver:
    """One driver process on the session bus of the test."""

    def __init__(self, bindir, exe, home, extra=()):
        self.exe = exe
        # The driver's log goes to a file: a pipe nobody reads would block a chatty driver.
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([os.path.join(bindir, exe), "--home", home, *extra],
                                     stdout=subprocess.DEVNULL, stderr=self.log)
        if not wait_until(lambda: name_has_owner(service(exe)) or self.proc.poll() is not None):
            raise RuntimeError(exe + " did not take its bus name")
        if self.proc.poll() is not None:
            raise RuntimeError(exe + " ended: " + self.stderr_text())

    def stderr_text(self):
        """What the driver wrote to standard error so far."""
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        """Ends the driver. A driver that already ended on its own (a crash, a sanitizer report)
        fails the test with what it wrote."""
        ended = not self.alive()
        if ended:
            code = self.proc.returncode
            text = self.stderr_text()
            self.log.close()
            raise RuntimeError("%s ended by itself with status %s:\n%s" % (self.exe, code, text))
        if self.alive():
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Client:
    """An automation object created over its own private connection (one host client)."""

    def __init__(self, exe, bus=None):
        self.bus = bus or dbus.SessionBus(private=True)
        factory = self.bus.get_object(service(exe), DRIVERS[exe])
        self.path = str(factory.CreateInstance(dbus_interface="com.vantrel.ClassFactory"))
        self.obj = self.bus.get_object(service(exe), self.path)
        self.exe = exe

    def call(self, op, params):
        arg = params if not isinstance(params, list) else dbus.Array(params, signature="s")
        return getattr(self.obj, op)(arg, dbus_interface=IFACE, signature="v")

    def execute(self, *entries):
        """The reply as a list: texts as str, byte arrays as bytes (a bare byte-array reply,
        which ends a command as COMMANDSTATUS=TRUE would, becomes a list of one bytes)."""
        reply = self.call("ExecuteCommand", list(entries))
        if isinstance(reply, dbus.Array) and reply.signature == "y":
            return [bytes(reply)]
        return [to_py(x) for x in reply]

    def poll_to_end(self, seconds=10.0):
        result = []

        def ended():
            nonlocal result
            result = self.execute("COMMAND=COMMANDSTATUS")
            return result and (isinstance(result[0], bytes) or
                               result[0] in ("COMMANDSTATUS=TRUE", "COMMANDSTATUS=FALSE",
                                             "COMMANDSTATUS=LOCKED"))
        wait_until(ended, seconds, 0.1)
        return result

    def release(self):
        self.obj.Release(dbus_interface="com.vantrel.Object")

    def close(self):
        self.bus.close()


def to_py(v):
    if isinstance(v, dbus.Array) and v.signature == "y":
        return bytes(v)
    if isinstance(v, (dbus.String, str)):
        return str(v)
    return v


def vnthost(bindir, exe, *lines, json_out=True, timeout=60):
    args = [os.path.join(bindir, "vnthost"), "--driver", exe]
    if json_out:
        args.append("--json")
    args += list(lines)
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    answers = [json.loads(l) for l in done.stdout.splitlines() if l.strip()] if json_out else done.stdout
    return done.returncode, answers, done.stderr


# Checks of a script-style test: each prints one line; report() ends the run.
FAILS = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        FAILS.append(what)
    return cond


def report():
    """Prints the outcome of every check; the exit status of the test."""
    if FAILS:
        print("%d check(s) failed" % len(FAILS))
        return 1
    print("all checks passed")
    return 0


def release_all(clients):
    """Releases clients at the end of a test, whatever state the driver is in."""
    for c in clients:
        try:
            c.release()
        except Exception:
            pass


def end_processes(*procs):
    """Ends helper processes (socat, simulated devices) started by a test."""
    for proc in procs:
        if proc.poll() is None:
            proc.terminate()
        proc.wait(5)


def pty_pair(scratch, name):
    """A socat pseudo-terminal pair under scratch: (process, end a, end b), ends as real paths."""
    a, b = os.path.join(scratch, name + "-a"), os.path.join(scratch, name + "-b")
    proc = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b],
                            stderr=subprocess.DEVNULL)
    wait_until(lambda: os.path.exists(a) and os.path.exists(b), 10)
    return proc, os.path.realpath(a), os.path.realpath(b)


def driver_home(scratch, com1):
    """A driver's program folder under scratch whose Options.Ini maps COM1 to com1."""
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    with open(os.path.join(home, "Options.Ini"), "w") as f:
        f.write("[Ports]\r\nCOM1=%s\r\n" % com1)
    return home

