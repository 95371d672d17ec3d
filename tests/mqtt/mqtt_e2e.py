"""vntmqtt against a real broker: mosquitto on loopback, the Modbus driver and pymodbus as the
device on a socat pseudo-terminal pair, a second bridge with its own bus, driver and device
publishing into the same broker.

Usage: mqtt_e2e.py --bin BINDIR"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import vntbus  # noqa: E402
from vntbus import check  # noqa: E402
from modbus_pymodbus_e2e import make_context, start_slave, store_get, store_set  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """mosquitto on 127.0.0.1 only, without persistence (a restart loses retained messages)."""

    def __init__(self, scratch, port):
        self.conf = os.path.join(scratch, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % port)
        self.port = port
        self.log = open(os.path.join(scratch, "mosquitto.log"), "ab")
        self.proc = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=self.log,
                                     stderr=self.log)

        def up():
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return True
            except OSError:
                return False
        if not vntbus.wait_until(up, 10):
            raise RuntimeError("mosquitto did not listen")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


class Subscriber:
    """mosquitto_sub on a topic filter: every message as (retained, topic, payload)."""

    def __init__(self, port, topic):
        self.proc = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-q", "1", "-t", topic,
             "-F", "%r %t %p"], stdout=subprocess.PIPE, text=True)
        self.messages = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            retained, topic, payload = line.rstrip("\n").split(" ", 2)
            try:
                body = json.loads(payload)
            except ValueError:
                body = payload
            with self.lock:
                self.messages.append((retained == "1", topic, body))

    def mark(self):
        """The position of the next message, for wait(since=...)."""
        with self.lock:
            return len(self.messages)

    def wait(self, pred, seconds=20, since=0):
        """The first message from position `since` that pred accepts, waiting up to seconds."""
        found = []

        def seen():
            with self.lock:
                for m in self.messages[since:]:
                    if pred(*m):
                        found.append(m)
                        return True
            return False
        vntbus.wait_until(seen, seconds, 0.05)
        return found[0] if found else None

    def all(self, topic):
        with self.lock:
            return [m for m in self.messages if m[1] == topic]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


def publish(port, topic, payload, retain=False):
    args = ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-q", "1", "-t", topic,
            "-m", payload]
    if retain:
        args.append("-r")
    subprocess.run(args, check=True, timeout=10)


def bridge_config(path, port, client_id, prefix):
    with open(path, "w") as f:
        f.write("""[Broker]
Host=127.0.0.1
Port=%d
ClientId=%s
TopicPrefix=%s
RepublishSeconds=0

[Site North]
Driver=VntModBus
OpenSite=DESCRIPTION=North COMPORT=1 BAUDRATE=38400 CONNECTIONTYPE=DIRECT BP2=TRUE
Interval=200
AlarmInterval=0
Point1={Supply}{1-HReg1}
Point2={Setpoint}{1-HReg2}
Writable=Setpoint
""" % (port, client_id, prefix))


class Machine:
    """One plant machine: a pymodbus device on a pty pair, its Modbus driver and its bridge."""

    def __init__(self, args, scratch, name, port, bus_env=None):
        self.dir = os.path.join(scratch, name)
        os.makedirs(self.dir)
        self.socat, a, b = vntbus.pty_pair(self.dir, "line")
        self.home = vntbus.driver_home(self.dir, a)
        self.ctx = make_context()
        self.loop = start_slave(self.ctx, os.path.realpath(b), "rtu")
        env = dict(os.environ, **(bus_env or {}))
        self.log = open(os.path.join(self.dir, "driver.log"), "wb")
        self.driver = subprocess.Popen([os.path.join(args.bin, "VntModBus"), "--home", self.home],
                                       stdout=subprocess.DEVNULL, stderr=self.log, env=env)
        self.config = os.path.join(self.dir, "bridge.ini")
        self.prefix = "vnt/" + name
        bridge_config(self.config, port, "bridge-" + name, self.prefix)
        self.env = env
        self.bin = args.bin
        self.bridge = None
        self.bridge_log = open(os.path.join(self.dir, "bridge.log"), "wb")

    def start_bridge(self):
        # The driver takes its name on the bus first; the bridge keeps trying anyway.
        self.bridge = subprocess.Popen([os.path.join(self.bin, "vntmqtt"), "--config",
                                        self.config], stdout=subprocess.DEVNULL,
                                       stderr=self.bridge_log, env=self.env)

    def stop(self):
        for proc in (self.bridge, self.driver):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
        # The device's loop runs in a daemon thread and ends with the test.
        vntbus.end_processes(self.socat)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()
    scratch = tempfile.mkdtemp()
    port = free_port()
    broker = Broker(scratch, port)
    sub = Subscriber(port, "vnt/#")
    a = Machine(args, scratch, "plant-a", port)
    b = None
    second_bus = None
    try:
        store_set(a.ctx, 1, "HReg", 1, 300)
        # A write left retained on the broker reaches the bridge when it subscribes: it would be
        # written again at every connect, so it is refused.
        publish(port, a.prefix + "/modbus/North/points/Setpoint/set", "77", retain=True)
        a.start_bridge()
        supply = a.prefix + "/modbus/North/points/Supply"
        setpoint = a.prefix + "/modbus/North/points/Setpoint"

        m = sub.wait(lambda r, t, p: t == a.prefix + "/status" and p.get("state") == "online")
        check(m is not None, "the bridge says online on its status topic")
        m = sub.wait(lambda r, t, p: t == supply and p.get("quality") == "good")
        check(m is not None and m[2]["value"] == 300 and m[2]["time"],
              "a point arrives with its value, good quality and time: %s" % (m,))

        store_set(a.ctx, 1, "HReg", 1, 301)
        m = sub.wait(lambda r, t, p: t == supply and p.get("value") == 301)
        check(m is not None and m[2]["quality"] == "good", "a register change arrives")

        # Writes: a writable point reaches the register; the result is published.
        publish(port, setpoint + "/set", "55")
        m = sub.wait(lambda r, t, p: t == setpoint + "/result" and p.get("value") == "55")
        check(m is not None and m[2]["result"] == "done" and store_get(a.ctx, 1, "HReg", 2) == 55,
              "a write of a writable point reaches the register: %s" % (m,))
        m = sub.wait(lambda r, t, p: t == setpoint and p.get("value") == 55)
        check(m is not None, "the written value is read back and published")

        # A point not marked writable is never written, whatever arrives.
        publish(port, supply + "/set", "999")
        m = sub.wait(lambda r, t, p: t == supply + "/result")
        check(m is not None and m[2]["result"] == "failed" and "not writable" in m[2]["error"],
              "a write to a point not writable is refused: %s" % (m,))
        publish(port, setpoint + "/set", "1}{VALUE=7")
        m = sub.wait(lambda r, t, p: t == setpoint + "/result" and "brace" in p.get("error", ""))
        check(m is not None and m[2]["result"] == "failed", "a value with braces is refused")
        m = sub.wait(lambda r, t, p: t == setpoint + "/result" and "retain" in p.get("error", ""))
        check(m is not None, "a write left retained on the broker is refused")
        publish(port, setpoint + "/set", "", retain=True)  # clears the retained message
        check(store_get(a.ctx, 1, "HReg", 1) == 301 and store_get(a.ctx, 1, "HReg", 2) == 55,
              "no refused write reached a register")
        check(not any(t == setpoint + "/result" and p.get("value") == "77" and
                      p.get("result") == "done" for r, t, p in sub.messages),
              "the retained write was never written")

        # The device vanishes: its points turn bad; it comes back: good again.
        slave = a.ctx[1]
        before = sub.mark()
        del a.ctx[1]
        m = sub.wait(lambda r, t, p: t == supply and p.get("quality") != "good", 30, before)
        check(m is not None and m[2]["quality"] == "failed",
              "a device that vanishes turns the quality bad: %s" % (m,))
        before = sub.mark()
        a.ctx[1] = slave
        # The driver tries a point that failed three times once a minute.
        m = sub.wait(lambda r, t, p: t == supply and p.get("quality") == "good", 80, before)
        check(m is not None, "the device back: the quality is good again")

        # The broker restarts (losing every retained message); a change made meanwhile and every
        # point's state arrive again, and nothing comes twice as new.
        setpoint_before = sub.all(setpoint)[-1][2]
        sub.stop()
        broker.stop()
        store_set(a.ctx, 1, "HReg", 1, 302)

        def away():
            with open(os.path.join(a.dir, "bridge.log"), errors="replace") as f:
                return "away" in f.read()
        check(vntbus.wait_until(away, 20), "the bridge notices the broker is away")
        broker.start()
        sub = Subscriber(port, "vnt/#")
        m = sub.wait(lambda r, t, p: t == supply and p.get("value") == 302, 40)
        check(m is not None, "a change made while the broker was away arrives after its restart")
        m = sub.wait(lambda r, t, p: t == setpoint, 20)
        check(m is not None and m[2]["time"] == setpoint_before["time"],
              "an unchanged point is published again with its old time, not as new: %s / %s"
              % (m, setpoint_before))
        # A subscriber that comes now finds every state retained on the new broker.
        late = Subscriber(port, a.prefix + "/#")
        m = late.wait(lambda r, t, p: t == setpoint and r)
        check(m is not None and m[2]["time"] == setpoint_before["time"],
              "the restarted broker holds the point's state again")
        m = late.wait(lambda r, t, p: t == a.prefix + "/status" and r)
        check(m is not None and m[2]["state"] == "online", "and the bridge's status")
        late.stop()

        # A second machine: its own bus, driver, device and bridge, into the same broker.
        second_bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                      stdout=subprocess.PIPE, text=True)
        address = second_bus.stdout.readline().strip()
        b = Machine(args, scratch, "plant-b", port, {"DBUS_SESSION_BUS_ADDRESS": address})
        store_set(b.ctx, 1, "HReg", 1, 900)
        b.start_bridge()
        m = sub.wait(lambda r, t, p: t == b.prefix + "/modbus/North/points/Supply" and
                     p.get("value") == 900, 30)
        check(m is not None, "a second bridge publishes its own site of the same name beside")
        m = sub.wait(lambda r, t, p: t == supply and p.get("value") == 302)
        check(m is not None and not sub.wait(lambda r, t, p: t == supply and p.get("value") == 900, 1),
              "the two bridges' topics do not clash")
        # A bridge that dies: its last will tells subscribers; the other stays online.
        before = sub.mark()
        b.bridge.send_signal(signal.SIGKILL)
        b.bridge.wait(5)
        m = sub.wait(lambda r, t, p: t == b.prefix + "/status" and p.get("state") == "offline",
                     40, before)
        check(m is not None, "a bridge that dies is seen offline through its last will")
        online = [x for x in sub.all(a.prefix + "/status")]
        check(online and online[-1][2]["state"] == "online", "the other bridge stays online")

        # A clean stop says offline itself.
        before = sub.mark()
        a.bridge.send_signal(signal.SIGTERM)
        check(a.bridge.wait(15) == 0, "the bridge ends cleanly on SIGTERM")
        m = sub.wait(lambda r, t, p: t == a.prefix + "/status" and p.get("state") == "offline",
                     20, before)
        check(m is not None, "a bridge that stops says offline")
    finally:
        for machine in (a, b):
            if machine is not None:
                machine.stop()
        if second_bus is not None:
            second_bus.terminate()
            second_bus.wait(5)
        sub.stop()
        broker.stop()
        for machine in (a, b):
            if machine is not None:
                for name in ("bridge.log", "driver.log"):
                    path = os.path.join(machine.dir, name)
                    if vntbus.FAILS and os.path.exists(path):
                        print("--- %s %s\n%s" % (machine.dir, name, open(path, errors="replace").read()[-3000:]))
        shutil.rmtree(scratch, ignore_errors=True)
    return vntbus.report()


if __name__ == "__main__":
    sys.exit(main())
