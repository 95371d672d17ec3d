#!/usr/bin/env python3
"""A small telnet client driven line by line, for tests of the driver's telnet server.

Requests on standard input, one per line; one answer line each on standard output:
  connect PORT          connect to 127.0.0.1:PORT                -> ok | error TEXT
  send HEX              send data bytes (0xFF doubled as IAC IAC) -> ok
  sendraw HEX           send the bytes as they are                -> ok
  expect HEX MS         wait up to MS ms until the data received since the last take holds
                        HEX                                       -> ok DATA | timeout DATA
  expectsize N MS       wait until N data bytes were received     -> ok DATA | timeout DATA
  take                  the data received so far, then forget it  -> ok DATA
  commands              telnet commands received (IAC sequences, IAC IAC excluded), then
                        forget them                               -> ok HEX
  waitclosed MS         wait until the server closes the connection -> ok DATA | timeout DATA
  quit
DATA and HEX are hexadecimal ("-" for nothing). Telnet commands from the server are taken apart
from the data: IAC IAC is one data byte 0xFF, IAC DO/DONT/WILL/WONT x and IAC SB ... IAC SE are
commands. The client itself never answers a command: what it offers and what it gets back is up
to the test.
"""
import select
import socket
import sys
import time

IAC, SB, SE = 255, 250, 240
OPTION_VERBS = (251, 252, 253, 254)


class Client:
    def __init__(self):
        self.sock = None
        self.data = bytearray()
        self.commands = bytearray()
        self.pending = bytearray()  # an IAC sequence cut between two reads
        self.closed = False

    def connect(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setblocking(False)

    def decode(self, raw):
        buf = self.pending + raw
        self.pending = bytearray()
        i = 0
        while i < len(buf):
            b = buf[i]
            if b != IAC:
                self.data.append(b)
                i += 1
                continue
            if i + 1 >= len(buf):
                self.pending = buf[i:]
                return
            verb = buf[i + 1]
            if verb == IAC:
                self.data.append(IAC)
                i += 2
            elif verb in OPTION_VERBS:
                if i + 2 >= len(buf):
                    self.pending = buf[i:]
                    return
                self.commands += buf[i:i + 3]
                i += 3
            elif verb == SB:
                end = buf.find(bytes([IAC, SE]), i + 2)
                if end < 0:
                    self.pending = buf[i:]
                    return
                self.commands += buf[i:end + 2]
                i = end + 2
            else:
                self.commands += buf[i:i + 2]
                i += 2

    def pump(self, timeout):
        if self.closed or self.sock is None:
            return
        ready, _, _ = select.select([self.sock], [], [], max(timeout, 0))
        if not ready:
            return
        try:
            raw = self.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            raw = b""
        if not raw:
            self.closed = True
            return
        self.decode(bytearray(raw))

    def wait(self, done, ms):
        end = time.monotonic() + ms / 1000.0
        while not done():
            left = end - time.monotonic()
            if left <= 0 or self.closed:
                return done()
            self.pump(min(left, 0.05))
        return True

    def send(self, raw):
        self.sock.setblocking(True)
        try:
            self.sock.sendall(raw)
        finally:
            self.sock.setblocking(False)


def hexof(b):
    return bytes(b).hex() if b else "-"


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def main():
    c = Client()
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        verb, args = parts[0], parts[1:]
        try:
            if verb == "quit":
                break
            elif verb == "connect":
                c.connect(int(args[0]))
                answer = "ok"
            elif verb == "send":
                c.send(unhex(args[0]).replace(b"\xff", b"\xff\xff"))
                answer = "ok"
            elif verb == "sendraw":
                c.send(unhex(args[0]))
                answer = "ok"
            elif verb == "expect":
                want = unhex(args[0])
                ok = c.wait(lambda: want in c.data, int(args[1]))
                answer = ("ok " if ok else "timeout ") + hexof(c.data)
            elif verb == "expectsize":
                n = int(args[0])
                ok = c.wait(lambda: len(c.data) >= n, int(args[1]))
                answer = ("ok " if ok else "timeout ") + hexof(c.data)
            elif verb == "take":
                c.pump(0)
                answer = "ok " + hexof(c.data)
                c.data = bytearray()
            elif verb == "commands":
                c.pump(0)
                answer = "ok " + hexof(c.commands)
                c.commands = bytearray()
            elif verb == "waitclosed":
                ok = c.wait(lambda: c.closed, int(args[0]))
                answer = ("ok " if ok else "timeout ") + hexof(c.data)
            else:
                answer = "error unknown request " + verb
        except Exception as e:  # the test reads the reason
            answer = "error " + str(e).replace("\n", " ")
        sys.stdout.write(answer + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
