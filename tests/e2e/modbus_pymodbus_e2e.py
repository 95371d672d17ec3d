"""VntModBus against pymodbus as slave on a socat pseudo-terminal pair, driven over D-Bus.

Usage: modbus_pymodbus_e2e.py --bin BINDIR --framing rtu|ascii
The slave runs in a thread of this process, so its datastore is read and written directly."""
import argparse
import asyncio
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vntbus  # noqa: E402
from vntbus import check  # noqa: E402

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,  # noqa: E402
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncSerialServer  # noqa: E402
from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer  # noqa: E402




def block():
    return ModbusSequentialDataBlock(0, [0] * 100)


def make_context():
    slaves = {}
    for unit in (1, 2):
        slaves[unit] = ModbusSlaveContext(di=block(), co=block(), hr=block(), ir=block())
    return ModbusServerContext(slaves=slaves, single=False)


# pymodbus keeps wire address a at index a + 1 (zero_mode off); getValues/setValues take the
# wire address. Point N is wire address N - 1.
FC = {"Out": 1, "In": 2, "HReg": 3, "IReg": 4}


def store_get(ctx, unit, kind, n):
    return ctx[unit].getValues(FC[kind], n - 1, 1)[0]


def store_set(ctx, unit, kind, n, value):
    ctx[unit].setValues(FC[kind], n - 1, [value])


def start_slave(ctx, device, framing):
    loop = asyncio.new_event_loop()
    ready = threading.Event()

    async def run():
        server = await StartAsyncSerialServer(
            context=ctx, framer=ModbusRtuFramer if framing == "rtu" else ModbusAsciiFramer,
            port=device, baudrate=38400, bytesize=8, parity="N", stopbits=2, timeout=0.005,
            ignore_missing_slaves=True, defer_start=True)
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--framing", choices=["rtu", "ascii"], required=True)
    args = ap.parse_args()
    rtu = args.framing == "rtu"

    scratch = tempfile.mkdtemp()
    socat, a, b = vntbus.pty_pair(scratch, "line")
    home = vntbus.driver_home(scratch, a)

    ctx = make_context()
    store_set(ctx, 1, "Out", 5, 1)
    store_set(ctx, 1, "In", 7, 1)
    store_set(ctx, 1, "HReg", 1, 300)
    store_set(ctx, 1, "IReg", 2, 65535)
    store_set(ctx, 2, "HReg", 10, 1234)
    loop = start_slave(ctx, os.path.realpath(b), args.framing)

    driver = vntbus.Driver(args.bin, "VntModBus", home)
    client = None
    try:
        client = vntbus.Client("VntModBus")
        check(bool(client.call("SetOptions", ["VERSIONCHECK=1.7"])), "version check")
        client.call("OpenSite", ["DESCRIPTION=Plant", "COMPORT=1", "BAUDRATE=38400",
                                 "CONNECTIONTYPE=DIRECT", "BP2=" + ("TRUE" if rtu else "FALSE")])
        r = client.poll_to_end()
        check(r[:1] == ["COMMANDSTATUS=TRUE"], "open site: %s" % r)

        def run(*entries, seconds=20):
            end = time.monotonic() + seconds
            while True:
                first = client.execute(*entries)
                if first[:1] != ["COMMANDSTATUS=Waiting for driver..."] or time.monotonic() > end:
                    break
                time.sleep(0.1)
            return poll(seconds)

        def poll(seconds=20):
            # A byte-array result arrives bare (ay): it is the end of the command as well.
            end = time.monotonic() + seconds
            while True:
                answer = client.call("ExecuteCommand", ["COMMAND=COMMANDSTATUS"])
                if getattr(answer, "signature", None) == "y":
                    return [bytes(answer)]
                r = [vntbus.to_py(x) for x in answer]
                if r[:1] in (["COMMANDSTATUS=TRUE"], ["COMMANDSTATUS=FALSE"],
                             ["COMMANDSTATUS=LOCKED"]) or time.monotonic() > end:
                    return r
                time.sleep(0.1)

        # Values against the datastore, every point type.
        for point, kind, unit, n in [("1-Out5", "Out", 1, 5), ("1-In7", "In", 1, 7),
                                     ("1-HReg1", "HReg", 1, 1), ("1-IReg2", "IReg", 1, 2),
                                     ("2-HReg10", "HReg", 2, 10), ("1-Out6", "Out", 1, 6)]:
            r = run("COMMAND=POINTGETVALUE", "POINT={p}{%s}" % point)
            v = store_get(ctx, unit, kind, n)
            want = ("TRUE" if v else "FALSE") if kind in ("Out", "In") else str(v)
            check(r[:1] == ["COMMANDSTATUS=TRUE"] and r[3] == "VALUE=" + want,
                  "POINTGETVALUE %s = %s: %s" % (point, want, r))

        # Writes land in the datastore.
        r = run("COMMAND=POINTMODIFY", "POINT={p}{1-HReg3}{VALUE=4321}{}")
        check(r[:1] == ["COMMANDSTATUS=TRUE"] and store_get(ctx, 1, "HReg", 3) == 4321,
              "POINTMODIFY 1-HReg3 := 4321: %s" % r)
        r = run("COMMAND=POINTMODIFY", "POINT={p}{1-Out6}{VALUE=ON}{}")
        check(r[:1] == ["COMMANDSTATUS=TRUE"] and store_get(ctx, 1, "Out", 6),
              "POINTMODIFY 1-Out6 := ON: %s" % r)
        r = run("COMMAND=POINTMODIFY", "POINT={p}{1-HReg3}{VALUE=70000}{}")
        check(r[:2] == ["COMMANDSTATUS=FALSE", "COMMANDERROR=Could not modify point."]
              and store_get(ctx, 1, "HReg", 3) == 4321, "out-of-range register value refused")

        # Exception replies: an address outside the slave's table.
        r = run("COMMAND=POINTGETVALUE", "POINT={p}{1-HReg500}")
        check(r[:2] == ["COMMANDSTATUS=FALSE", "COMMANDERROR=Could not read data from panel."],
              "POINTGETVALUE of an illegal address fails: %s" % r)
        r = run("COMMAND=POINTMODIFY", "POINT={p}{1-HReg500}{VALUE=1}{}")
        check(r[:2] == ["COMMANDSTATUS=FALSE", "COMMANDERROR=Could not modify point."],
              "POINTMODIFY of an illegal address fails: %s" % r)

        # SENDCOMMAND, both result forms.
        r = run("COMMAND=GETDATA", "DRIVERCOMMAND=SENDCOMMAND", "COMMANDSTRING=010300000001",
                "RETURNASBYTES=FALSE")
        want = bytes.fromhex("010302012c") + (bytes.fromhex("b809") if rtu else bytes([0xCD]))
        check(r == [want], "SENDCOMMAND as bytes: %s" % r)
        r = run("COMMAND=GETDATA", "DRIVERCOMMAND=SENDCOMMAND", "COMMANDSTRING=010300000001")
        # The reply as hex text: address, function, byte count, data and checksum.
        check(r[:1] == ["COMMANDSTATUS=TRUE"] and r[3] == "RETURNVALUE=" + want.hex().upper(),
              "SENDCOMMAND as text: %r" % r)
        r = run("COMMAND=GETDATA", "DRIVERCOMMAND=SENDCOMMAND", "COMMANDSTRING=010301F30001",
                "RETURNASBYTES=NO")
        check(len(r) == 1 and isinstance(r[0], bytes) and r[0][:3] == bytes([1, 0x83, 2]),
              "SENDCOMMAND returns the exception reply: %s" % r)
        r = run("COMMAND=GETDATA", "DRIVERCOMMAND=SENDCOMMAND", "COMMANDSTRING=0103XYZ")
        check(r[:1] == ["COMMANDSTATUS=FALSE"] and r[1].startswith("COMMANDERROR=COMMANDSTRING"),
              "SENDCOMMAND refuses text that is not hex pairs: %s" % r)

        # The background scan, with slave 9 absent: it drops out, the others keep being read.
        r = run("COMMAND=SENDPOINTSLIST", "POINT0={a}{1-HReg1}", "POINT1={b}{9-HReg1}",
                "POINT2={c}{2-HReg10}", "POINT3={d}{1-Out5}")
        check(r[:1] == ["COMMANDSTATUS=TRUE"], "SENDPOINTSLIST")
        wanted = {"POINT0={1-HReg1}{VALUE=300}", "POINT1={2-HReg10}{VALUE=1234}",
                  "POINT2={1-Out5}{VALUE=TRUE}"}
        got = []

        def scanned():
            nonlocal got
            got = run("COMMAND=GETPOINTSLIST")[3:]
            return set(got) == wanted
        check(vntbus.wait_until(scanned, 30, 0.5), "scan read every answering point: %s" % got)
        time.sleep(8)  # three failed reads of slave 9, each with its pause
        store_set(ctx, 2, "HReg", 10, 77)

        def updated():
            nonlocal got
            got = run("COMMAND=GETPOINTSLIST")[3:]
            return "POINT1={2-HReg10}{VALUE=77}" in got
        check(vntbus.wait_until(updated, 20, 0.5),
              "after slave 9 dropped out the others keep being read: %s" % got)
        check(not any("9-HReg1" in g for g in got), "slave 9 never has a value")

        client.call("CloseSite", ["DESCRIPTION=Plant"])
        client.poll_to_end()
    finally:
        vntbus.release_all([client] if client is not None else [])
        driver.stop()
        loop.call_soon_threadsafe(loop.stop)
        vntbus.end_processes(socat)
        shutil.rmtree(scratch, ignore_errors=True)
    return vntbus.report()


if __name__ == "__main__":
    sys.exit(main())
