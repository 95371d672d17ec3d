"""The pymodbus side of bench_modbus_pty: an RTU slave, or an RTU client that times its reads.

Usage:
  pymodbus_peer.py slave DEVICE BAUD
      Serves slave 1 (holding registers 0..99 hold 1000 + their address) on DEVICE; prints
      "ready" once the port is open and serves until it is terminated.
  pymodbus_peer.py client DEVICE BAUD N [GAP_MS]
      Reads holding registers 0..9 of slave 1 once to warm up, then N times, each timed on its
      own with GAP_MS (default 0) of pause before it, outside the timing; prints
      "reads N failed F mean_us M median_us D min_us L".

8 data bits, no parity, 2 stop bits on both, as the e2e tests use on pseudo-terminals. Run it
with Debian's /usr/bin/python3, which has python3-pymodbus."""
import asyncio
import statistics
import sys
import time

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.transaction import ModbusRtuFramer


def slave(device, baud):
    from pymodbus.server import StartAsyncSerialServer

    def block():
        return ModbusSequentialDataBlock(0, [1000 + a for a in range(101)])

    ctx = ModbusServerContext(
        slaves={1: ModbusSlaveContext(di=block(), co=block(), hr=block(), ir=block())},
        single=False)

    async def run():
        # The same server settings as the e2e tests, so the slave answers as it does there.
        server = await StartAsyncSerialServer(
            context=ctx, framer=ModbusRtuFramer, port=device, baudrate=baud, bytesize=8,
            parity="N", stopbits=2, timeout=0.005, ignore_missing_slaves=True, defer_start=True)
        await server.start()
        print("ready", flush=True)
        await server.serve_forever()

    asyncio.run(run())


def client(device, baud, n, gap_ms):
    from pymodbus.client import ModbusSerialClient

    c = ModbusSerialClient(port=device, framer=ModbusRtuFramer, baudrate=baud, bytesize=8,
                           parity="N", stopbits=2, timeout=1, retries=0)
    if not c.connect():
        print("cannot open", device, flush=True)
        return 1
    failed = 0
    warm = c.read_holding_registers(0, 10, slave=1)
    if warm.isError():
        failed += 1
    times = []
    for _ in range(n):
        if gap_ms > 0:
            time.sleep(gap_ms / 1000.0)
        start = time.perf_counter()
        r = c.read_holding_registers(0, 10, slave=1)
        times.append((time.perf_counter() - start) * 1e6)
        if r.isError() or list(r.registers) != [1000 + a for a in range(1, 11)]:
            failed += 1
    c.close()
    print("reads %d failed %d mean_us %.1f median_us %.1f min_us %.1f"
          % (n, failed, statistics.mean(times), statistics.median(times), min(times)),
          flush=True)
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "slave":
        slave(sys.argv[2], int(sys.argv[3]))
        return 0
    if len(sys.argv) in (5, 6) and sys.argv[1] == "client":
        gap = int(sys.argv[5]) if len(sys.argv) == 6 else 0
        return client(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), gap)
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
