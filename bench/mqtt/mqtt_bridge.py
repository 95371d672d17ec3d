#!/usr/bin/env python3
"""vntmqtt's throughput and delay against the poll floor, in real time on loopback.

One machine as a plant: a pymodbus RTU slave holding N registers on one end of a socat
pseudo-terminal pair, the Modbus driver on the other (COM1), vntmqtt with one site of N points
(1-HReg1..N) and mosquitto on a free port of 127.0.0.1 (no persistence). A mosquitto_sub on the
bridge's topics stamps every message as it arrives (%U, the same clock as this script's).

Measured:
  - the driver's own round: the time its scan takes to read the N points once (from the link's
    request counter over some seconds: N / requests a second); this and the bridge's Interval
    are the floor of a change's delay;
  - start: from the bridge's start until every point was published with good quality;
  - delay: one register changed at a random moment, until its new value arrives at the
    subscriber (median, 90th percentile, most) against the floor: one driver round plus one
    Interval at most, half of both on average;
  - all change: every register changed at once, until the N new values have arrived (points
    a second);
  - burst: the broker restarted; after the reconnect the bridge publishes every state again,
    and the rate of that burst is what the bridge and the broker carry without the driver.

Run on a private bus (needs socat, mosquitto, mosquitto-clients and Debian's python3-pymodbus):
  tests/e2e/run_on_private_bus.sh /usr/bin/python3 bench/mqtt/mqtt_bridge.py BUILD/bin \\
      [--points 1000] [--interval 200] [--samples 20]
"""
import argparse
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import vntbus  # noqa: E402
from modbus_pymodbus_e2e import start_slave  # noqa: E402
from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,  # noqa: E402
                                ModbusSlaveContext)

PREFIX = "bench"
SITE_TOPIC = PREFIX + "/modbus/North"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), 0.2).close()
        return True
    except OSError:
        return False


class Broker:
    def __init__(self, scratch, port):
        self.conf = os.path.join(scratch, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n"
                    "max_queued_messages 100000\n" % port)
        self.port = port
        self.log = open(os.path.join(scratch, "mosquitto.log"), "ab")
        self.proc = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=self.log,
                                     stderr=self.log)
        if not vntbus.wait_until(lambda: listening(self.port), 10):
            raise RuntimeError("mosquitto did not listen")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


class Subscriber:
    """Every message on PREFIX/# as (arrival time, topic, payload)."""

    def __init__(self, port):
        self.proc = subprocess.Popen(
            ["stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-q", "1",
             "-t", PREFIX + "/#", "-F", "%U %t %p"], stdout=subprocess.PIPE, text=True)
        self.messages = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            stamp, topic, payload = line.rstrip("\n").split(" ", 2)
            try:
                body = json.loads(payload)
            except ValueError:
                body = {}
            with self.lock:
                self.messages.append((float(stamp), topic, body))

    def mark(self):
        with self.lock:
            return len(self.messages)

    def since(self, mark):
        with self.lock:
            return self.messages[mark:]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


def point_topic(n):
    return "%s/points/P%d" % (SITE_TOPIC, n)


def write_config(path, port, points, interval):
    with open(path, "w") as f:
        f.write("[Broker]\nHost=127.0.0.1\nPort=%d\nClientId=bench-bridge\nTopicPrefix=%s\n"
                "RepublishSeconds=0\nQueueLimit=100000\n\n" % (port, PREFIX))
        f.write("[Site North]\nDriver=VntModBus\nOpenSite=DESCRIPTION=North COMPORT=1 "
                "BAUDRATE=38400 CONNECTIONTYPE=DIRECT BP2=TRUE\nInterval=%d\nAlarmInterval=0\n"
                % interval)
        for n in range(1, points + 1):
            f.write("Point%d={P%d}{1-HReg%d}\n" % (n, n, n))


def wait_values(sub, mark, wanted, seconds):
    """Waits until every topic of `wanted` (topic -> value) arrived with that value and good
    quality after `mark`; answers {topic: arrival time}."""
    got = {}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        seen = sub.since(mark)
        mark += len(seen)
        for stamp, topic, body in seen:
            if topic in wanted and topic not in got and body.get("quality") == "good" and \
                    body.get("value") == wanted[topic]:
                got[topic] = stamp
        if len(got) == len(wanted):
            return got
        time.sleep(0.01)
    return got


def requests_count(bin_dir):
    out = subprocess.run([os.path.join(bin_dir, "vnthost"), "--driver", "VntModBus", "--json",
                          "status", "North"], stdout=subprocess.PIPE, text=True, timeout=30).stdout
    sites = json.loads(out)
    return sites[0]["counters"]["requests"]


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin")
    ap.add_argument("--points", type=int, default=1000)
    ap.add_argument("--interval", type=int, default=200, help="the bridge's Interval in ms")
    ap.add_argument("--samples", type=int, default=20)
    args = ap.parse_args()
    n = args.points
    scratch = tempfile.mkdtemp()
    port = free_port()
    broker = Broker(scratch, port)
    sub = Subscriber(port)
    socat, a, b = vntbus.pty_pair(scratch, "line")
    home = vntbus.driver_home(scratch, a)
    hr = ModbusSequentialDataBlock(0, [0] * (n + 10))
    ctx = ModbusServerContext(slaves={1: ModbusSlaveContext(
        di=ModbusSequentialDataBlock(0, [0] * 10), co=ModbusSequentialDataBlock(0, [0] * 10),
        hr=hr, ir=ModbusSequentialDataBlock(0, [0] * 10))}, single=False)

    def set_reg(i, value):
        ctx[1].setValues(3, i - 1, [value])

    for i in range(1, n + 1):
        set_reg(i, 1000 + i)
    start_slave(ctx, os.path.realpath(b), "rtu")
    driver_log = open(os.path.join(scratch, "driver.log"), "wb")
    driver = subprocess.Popen([os.path.join(args.bin, "VntModBus"), "--home", home],
                              stdout=subprocess.DEVNULL, stderr=driver_log)
    vntbus.wait_until(lambda: vntbus.name_has_owner("com.vantrel.VntModBus"), 20)
    config = os.path.join(scratch, "bridge.ini")
    write_config(config, port, n, args.interval)
    bridge_log = open(os.path.join(scratch, "bridge.log"), "wb")
    bridge = None
    results = {}
    try:
        mark = sub.mark()
        t0 = time.time()
        bridge = subprocess.Popen([os.path.join(args.bin, "vntmqtt"), "--config", config],
                                  stdout=subprocess.DEVNULL, stderr=bridge_log)
        got = wait_values(sub, mark, {point_topic(i): 1000 + i for i in range(1, n + 1)}, 300)
        if len(got) != n:
            raise RuntimeError("only %d of %d points arrived at the start" % (len(got), n))
        results["start_s"] = max(got.values()) - t0

        # The driver's own round, from its request counter.
        r0, t_r0 = requests_count(args.bin), time.monotonic()
        time.sleep(5)
        r1, t_r1 = requests_count(args.bin), time.monotonic()
        rate = (r1 - r0) / (t_r1 - t_r0)
        results["driver_requests_per_s"] = rate
        results["driver_round_s"] = n / rate if rate > 0 else float("inf")

        # One register changed at a random moment: its delay to the subscriber.
        delays = []
        value = 20000
        for _ in range(args.samples):
            time.sleep(random.uniform(0, results["driver_round_s"] + args.interval / 1000.0))
            i = random.randint(1, n)
            value += 1
            mark = sub.mark()
            t_set = time.time()
            set_reg(i, value)
            got = wait_values(sub, mark, {point_topic(i): value}, 60)
            if not got:
                raise RuntimeError("a change of P%d did not arrive" % i)
            delays.append(list(got.values())[0] - t_set)
        results["delay_s"] = delays

        # Every register at once.
        mark = sub.mark()
        t_set = time.time()
        for i in range(1, n + 1):
            set_reg(i, 5000 + i)
        got = wait_values(sub, mark, {point_topic(i): 5000 + i for i in range(1, n + 1)}, 300)
        if len(got) != n:
            raise RuntimeError("only %d of %d changes arrived" % (len(got), n))
        results["all_change_s"] = max(got.values()) - t_set

        # The broker restarts; the bridge publishes every state again after its reconnect.
        sub.stop()
        broker.stop()
        time.sleep(1)
        broker.start()
        sub = Subscriber(port)
        time.sleep(0.3)
        mark = sub.mark()
        got = wait_values(sub, mark, {point_topic(i): 5000 + i for i in range(1, n + 1)}, 120)
        if len(got) != n:
            raise RuntimeError("only %d of %d states came again after the restart" % (len(got), n))
        burst = max(got.values()) - min(got.values())
        results["burst_s"] = burst
    finally:
        for proc in (bridge, driver):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
        vntbus.end_processes(socat)
        sub.stop()
        broker.stop()
        shutil.rmtree(scratch, ignore_errors=True)

    interval_s = args.interval / 1000.0
    round_s = results["driver_round_s"]
    d = results["delay_s"]
    print("points %d, bridge Interval %d ms" % (n, args.interval))
    print("driver round (floor of a change): %.3f s (%.0f requests/s)"
          % (round_s, results["driver_requests_per_s"]))
    print("start to every point published good: %.2f s" % results["start_s"])
    print("delay of one change, %d samples: median %.3f s, 90%% %.3f s, most %.3f s"
          % (len(d), statistics.median(d), pct(d, 90), max(d)))
    print("  floor: mean %.3f s (half a round + half an Interval), most %.3f s (a round + an "
          "Interval); ratio median / mean floor %.2f, most / most floor %.2f"
          % ((round_s + interval_s) / 2, round_s + interval_s,
             statistics.median(d) / ((round_s + interval_s) / 2), max(d) / (round_s + interval_s)))
    print("every register changed at once: all %d arrived in %.2f s (%.0f points/s; the driver's "
          "round %.2f s, ratio %.2f)" % (n, results["all_change_s"], n / results["all_change_s"],
                                         round_s, results["all_change_s"] / round_s))
    print("after a broker restart: %d states again in %.3f s (%.0f messages/s)"
          % (n, results["burst_s"], n / results["burst_s"] if results["burst_s"] > 0 else 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
