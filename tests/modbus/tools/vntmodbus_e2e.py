"""vntmodbus, the real program, against real slaves on socat pseudo-terminal pairs: vntsimmodbus
(RTU; ASCII on a line that echoes) and pymodbus (RTU, in a thread of this process, so its
datastore is read and written directly); pymodbus with ASCII framing on a loopback TCP port for
the telnet link. Ctrl-C ends a poll cleanly.

Usage: vntmodbus_e2e.py --bin BINDIR"""
import argparse
import asyncio
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
import vntbus  # noqa: E402
from vntbus import check  # noqa: E402

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,  # noqa: E402
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncSerialServer  # noqa: E402
from pymodbus.server.async_io import ModbusTcpServer  # noqa: E402
from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer  # noqa: E402

BIN = None
PYMODBUS_LINE = ("-b", "38400", "-P", "none", "-s", "2")


def tool(*args, timeout=30):
    r = subprocess.run([os.path.join(BIN, "vntmodbus")] + [str(a) for a in args],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def objects(text):
    try:
        return [json.loads(line) for line in text.splitlines()]
    except ValueError:
        return None


def start_sim(device, *args):
    """vntsimmodbus on device; returns once it serves the line (its first line on stdout)."""
    sim = subprocess.Popen([os.path.join(BIN, "vntsimmodbus"), "--device", device] + list(args),
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    ready = sim.stdout.readline().decode()
    check("slaves on" in ready, "vntsimmodbus serves %s: %r" % (device, ready))
    return sim


def against_sim(scratch):
    socat, a, b = vntbus.pty_pair(scratch, "rtu")
    sim = start_sim(b, "--rtu", "--slave", "1", "--slave", "2=exception:2", "--slave",
                    "3=silent", "--slave", "4=badchecksum", "--value", "1-HReg1=300",
                    "--value", "1-IReg2=7", "--value", "1-Out5=1")
    try:
        rc, out, err = tool("-1", "-c", "3", a)
        check(rc == 0 and out == "[1]: 300\n[2]: 0\n[3]: 0\n" and err == "",
              "sim: holding registers: %d %r %r" % (rc, out, err))
        rc, out, err = tool("-1", "-t", "3", "-r", "2", a)
        check(rc == 0 and out == "[2]: 7\n", "sim: input register: %d %r %r" % (rc, out, err))
        rc, out, err = tool("-1", "-t", "0", "-r", "4", "-c", "3", a)
        check(rc == 0 and out == "[4]: 0\n[5]: 1\n[6]: 0\n", "sim: coils: %d %r" % (rc, out))
        rc, out, err = tool("-r", "9", a, "4321")
        check(rc == 0 and out == "Written 1 reference to slave 1.\n",
              "sim: write: %d %r %r" % (rc, out, err))
        rc, out, err = tool("-1", "-r", "9", a)
        check(rc == 0 and out == "[9]: 4321\n", "sim: written value reads back: %r" % out)
        rc, out, err = tool("-1", "-a", "2", a)
        check(rc == 1 and out == "" and
              err == "vntmodbus: slave 2: exception 2 (Illegal Data Address)\n",
              "sim: exception reply exits 1 and is named: %d %r" % (rc, err))
        rc, out, err = tool("-1", "-a", "3", "-o", "0.3", a)
        check(rc == 1 and err == "vntmodbus: slave 3: no answer within 300 ms\n",
              "sim: silent slave times out: %d %r" % (rc, err))
        rc, out, err = tool("-1", "-a", "4", a)
        check(rc == 1 and err == "vntmodbus: slave 4: CRC error in the answer\n",
              "sim: broken checksum: %d %r" % (rc, err))
        rc, out, err = tool("-1", "--json", "-a", "1:4", "-o", "0.3", a)
        lines = objects(out)
        check(rc == 1 and lines is not None and len(lines) == 4, "sim: --json lines: %r" % out)
        if lines and len(lines) == 4:
            check(lines[0]["ok"] and lines[0]["values"] == [300] and lines[0]["slave"] == 1 and
                  lines[0]["reference"] == 1 and "time" in lines[0],
                  "sim: --json values: %r" % lines[0])
            check([x.get("kind") for x in lines[1:]] == ["exception", "timeout", "checksum"] and
                  lines[1]["exception"] == 2 and
                  lines[1]["exceptionName"] == "Illegal Data Address" and
                  all(not x["ok"] and x["error"] for x in lines[1:]),
                  "sim: --json errors are objects: %r" % lines[1:])
    finally:
        vntbus.end_processes(sim, socat)


def against_echoing_ascii_sim(scratch):
    socat, a, b = vntbus.pty_pair(scratch, "ascii")
    sim = start_sim(b, "--echo", "--slave", "7", "--value", "7-HReg1=42")
    try:
        rc, out, err = tool("-1", "-m", "ascii", "-R", "-a", "7", "-c", "2", a)
        check(rc == 0 and out == "[1]: 42\n[2]: 0\n",
              "ascii echo: read over the echo: %d %r %r" % (rc, out, err))
        rc, out, err = tool("-m", "ascii", "-R", "-a", "7", "-r", "2", a, "77")
        check(rc == 0, "ascii echo: single write over the echo: %d %r" % (rc, err))
        rc, out, err = tool("-1", "-m", "ascii", "-R", "-a", "7", "-r", "2", a)
        check(rc == 0 and out == "[2]: 77\n", "ascii echo: the write landed: %r" % out)
        rc, out, err = tool("-m", "ascii", "-R", "-a", "8", "-o", "0.3", "-r", "2", a, "1")
        check(rc == 1 and err == "vntmodbus: slave 8: no answer within 300 ms\n",
              "ascii echo: the echo of a write to a missing slave is no answer: %d %r" % (rc, err))
        rc, out, err = tool("scan", "-m", "ascii", "-R", "-a", "1:10", "-o", "0.1", a)
        check(rc == 0 and out == "Slave 7: answers\n", "ascii echo: scan finds slave 7: %r" % out)
        rc, out, err = tool("scan", "--json", "-m", "ascii", "-R", "-a", "1:3", "-o", "0.1", a)
        lines = objects(out)
        check(rc == 1 and lines is not None and len(lines) == 1 and
              lines[0]["error"] == "no slave answered",
              "ascii echo: an empty scan fails as JSON: %d %r" % (rc, out))
        # Ctrl-C ends a poll at once, cleanly.
        poll = subprocess.Popen([os.path.join(BIN, "vntmodbus"), "-m", "ascii", "-R", "-a", "7",
                                 "-l", "100", a], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = poll.stdout.readline().decode() + poll.stdout.readline().decode()
        poll.send_signal(signal.SIGINT)
        try:
            rc = poll.wait(5)
        except subprocess.TimeoutExpired:
            poll.kill()
            rc = None
        check(first == "-- Polling slave 7...\n[1]: 42\n" and rc == 0,
              "Ctrl-C ends the poll: %r %r" % (first, rc))
    finally:
        vntbus.end_processes(sim, socat)


def start_pymodbus(ctx, device):
    loop = asyncio.new_event_loop()
    ready = threading.Event()

    async def run():
        server = await StartAsyncSerialServer(
            context=ctx, framer=ModbusRtuFramer, port=device, baudrate=38400, bytesize=8,
            parity="N", stopbits=2, timeout=0.005, ignore_missing_slaves=True, defer_start=True)
        await server.start()
        ready.set()
        await server.serve_forever()

    def main():
        asyncio.set_event_loop(loop)
        try:
            loop.run_until_complete(run())
        except Exception as e:  # the loop is stopped at the end of the test
            print("slave ended:", e, flush=True)

    threading.Thread(target=main, daemon=True).start()
    ready.wait(10)
    return loop


def against_pymodbus(scratch):
    """pymodbus's line settings (38400 baud, no parity, 2 stop bits) are the tool's -b -P -s."""
    socat, a, b = vntbus.pty_pair(scratch, "pymodbus")

    def block():
        return ModbusSequentialDataBlock(0, [0] * 100)

    ctx = ModbusServerContext(slaves={1: ModbusSlaveContext(di=block(), co=block(), hr=block(),
                                                            ir=block())}, single=False)
    # pymodbus keeps wire address w at index w + 1; setValues/getValues take the wire address.
    ctx[1].setValues(3, 0, [300, 65535])
    ctx[1].setValues(4, 1, [7])
    ctx[1].setValues(1, 4, [1])
    loop = start_pymodbus(ctx, b)
    try:
        rc, out, err = tool(*PYMODBUS_LINE, "-1", "-c", "2", a)
        check(rc == 0 and out == "[1]: 300\n[2]: 65535\n",
              "pymodbus: holding registers: %d %r %r" % (rc, out, err))
        rc, out, err = tool(*PYMODBUS_LINE, "-1", "-t", "3", "-r", "2", a)
        check(rc == 0 and out == "[2]: 7\n", "pymodbus: input register: %d %r" % (rc, out))
        rc, out, err = tool(*PYMODBUS_LINE, "-1", "-t", "0", "-r", "4", "-c", "3", a)
        check(rc == 0 and out == "[4]: 0\n[5]: 1\n[6]: 0\n", "pymodbus: coils: %d %r" % (rc, out))
        rc, out, err = tool(*PYMODBUS_LINE, "-r", "11", a, "1234")
        check(rc == 0 and ctx[1].getValues(3, 10, 1) == [1234],
              "pymodbus: single write lands: %d %r" % (rc, err))
        rc, out, err = tool(*PYMODBUS_LINE, "-t", "4:float", "-B", "-r", "21", a, "3.5", "-2")
        check(rc == 0 and ctx[1].getValues(3, 20, 4) == [0x4060, 0, 0xC000, 0],
              "pymodbus: 32-bit floats land: %d %r %r" % (rc, err, ctx[1].getValues(3, 20, 4)))
        rc, out, err = tool(*PYMODBUS_LINE, "-1", "-t", "4:float", "-B", "-r", "21", "-c", "2",
                            a)
        check(rc == 0 and out == "[21]: 3.5\n[23]: -2\n", "pymodbus: floats read back: %r" % out)
        rc, out, err = tool(*PYMODBUS_LINE, "-t", "0", "-r", "30", a, "1", "0", "1")
        check(rc == 0 and ctx[1].getValues(1, 29, 3) == [True, False, True],
              "pymodbus: several coils land: %d %r" % (rc, err))
        rc, out, err = tool(*PYMODBUS_LINE, "-1", "--json", "-r", "200", a)
        lines = objects(out)
        check(rc == 1 and lines is not None and len(lines) == 1 and
              lines[0].get("exception") == 2 and
              err == "vntmodbus: slave 1: exception 2 (Illegal Data Address)\n",
              "pymodbus: an illegal address is exception 2: %d %r %r" % (rc, out, err))
        rc, out, err = tool("scan", *PYMODBUS_LINE, "-a", "1:5", "-o", "0.1", a)
        check(rc == 0 and out == "Slave 1: answers\n", "pymodbus: scan finds slave 1: %r" % out)
    finally:
        loop.call_soon_threadsafe(loop.stop)
        vntbus.end_processes(socat)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def against_pymodbus_over_telnet():
    """pymodbus with ASCII framing on a loopback TCP port, as behind a terminal server."""
    ctx = ModbusServerContext(slaves={1: ModbusSlaveContext(
        di=ModbusSequentialDataBlock(0, [0] * 100), co=ModbusSequentialDataBlock(0, [0] * 100),
        hr=ModbusSequentialDataBlock(0, [0] * 100), ir=ModbusSequentialDataBlock(0, [0] * 100))},
        single=False)
    ctx[1].setValues(3, 0, [300, 65535])
    port = free_port()
    loop = asyncio.new_event_loop()

    async def run():
        server = ModbusTcpServer(ctx, framer=ModbusAsciiFramer, address=("127.0.0.1", port),
                                 allow_reuse_address=True, defer_start=True)
        await server.serve_forever()

    def main():
        asyncio.set_event_loop(loop)
        try:
            loop.run_until_complete(run())
        except Exception as e:  # the loop is stopped at the end of the test
            print("slave ended:", e, flush=True)

    threading.Thread(target=main, daemon=True).start()
    try:
        check(vntbus.wait_until(lambda: accepts(port), 10), "pymodbus listens on %d" % port)
        where = "127.0.0.1:%d" % port
        rc, out, err = tool("-1", "-m", "ascii", "-c", "2", "--telnet", where)
        check(rc == 0 and out == "[1]: 300\n[2]: 65535\n",
              "telnet: read: %d %r %r" % (rc, out, err))
        rc, out, err = tool("-m", "ascii", "-r", "5", "--telnet", where, "--", "-2")
        check(rc == 0 and ctx[1].getValues(3, 4, 1) == [65534],
              "telnet: a negative value after -- lands: %d %r" % (rc, err))
    finally:
        loop.call_soon_threadsafe(loop.stop)
    rc, out, err = tool("-1", "-m", "ascii", "--json", "--telnet", "127.0.0.1:%d" % free_port())
    lines = objects(out)
    check(rc == 1 and err.startswith("vntmodbus: telnet 127.0.0.1:") and "\n" == err[-1] and
          err.count("\n") == 1 and lines is not None and len(lines) == 1 and
          lines[0]["kind"] == "link",
          "telnet: nobody listening is one clear line: %d %r %r" % (rc, out, err))


def bad_arguments():
    for args, message in [
            (["-a", "300", "/dev/null"], "bad slave address 300"),
            (["-t", "9", "/dev/null"], "bad value for -t: 9"),
            (["-c", "200", "/dev/null"], "at most 125 values"),
            (["-t", "3", "/dev/null", "5"], "input registers are read-only"),
            (["--frobnicate", "/dev/null"], "unknown option --frobnicate"),
            ([], "no device given")]:
        rc, out, err = tool(*args)
        check(rc == 2 and out == "" and message in err,
              "bad arguments %s: %d %r" % (args, rc, err))
        rc, out, err = tool("--json", *args)
        lines = objects(out)
        check(rc == 2 and lines is not None and len(lines) == 1 and
              lines[0]["kind"] == "argument" and message in lines[0]["error"],
              "bad arguments as JSON %s: %r" % (args, out))
    rc, out, err = tool("-1", "--json", "/nonexistent/ttyNONE")
    lines = objects(out)
    check(rc == 1 and lines is not None and len(lines) == 1 and lines[0]["kind"] == "link" and
          err == "vntmodbus: /nonexistent/ttyNONE: no such device\n",
          "a device that is not there: %d %r %r" % (rc, out, err))


def main():
    global BIN
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    BIN = ap.parse_args().bin
    scratch = tempfile.mkdtemp()
    try:
        bad_arguments()
        against_sim(scratch)
        against_echoing_ascii_sim(scratch)
        against_pymodbus(scratch)
        against_pymodbus_over_telnet()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return vntbus.report()


if __name__ == "__main__":
    rc = main()
    sys.stdout.flush()
    # The slave's serial transport keeps its thread busy after its loop stopped.
    os._exit(rc)
