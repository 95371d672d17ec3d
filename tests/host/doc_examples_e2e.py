"""The examples of README.md and docs/ run as printed, against the simulated devices.

Every fenced block that shows commands is a ```sh block whose first line says what it is:

    # runnable example            run here, in order with the file's other runnable examples
    # not runnable here: REASON   shown only (a real modem, this machine's serial ports, ...)

A runnable block holds shell commands, a trailing backslash continuing a command. A block whose
commands start with "$ " prints the output of each command below it; that output is compared
line by line (the exit status is not: a printed error is an answer too). In a block without "$"
every command must exit with 0. A command ending in "&" runs in the background, and the next
one starts once it is ready: a driver holding its bus name, socat's links made, a port given
with --listen or --port listened on, a LonWorks interface socket made.

The runnable examples of one file share one session: they run in a fresh folder holding
`build` (the build) and `tests` (the sources' tests), with `build/bin` on PATH and "/tmp/"
standing for a fresh folder of the session; the session's background programs end with it.
Blocks with any other info string (```text, ```ini) are not commands and are not checked; a
block without one that shows commands is a fault of the document.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RUNNABLE = "# runnable example"
NOT_RUNNABLE = "# not runnable here:"
# The start of a line that shows a command, in a block without an info string.
COMMAND_LINE = re.compile(r"^(\$ |sudo |build/bin/|\./run\b|vnthost\b|vntbacnet\b|vntsim\w+\b|Vnt[A-Z]\w+ |"
                          r"socat |mkdir |printf |busctl |journalctl |systemctl |cmake |bench/|telnet |node |\(cd )")
# Files left out, with why (none now).
LEFT_OUT = {}
READY_TIMEOUT = 30
COMMAND_TIMEOUT = 300


class Block:
    def __init__(self, path, line, info, lines):
        self.path, self.line, self.info, self.lines = path, line, info, lines

    def where(self):
        return f"{self.path}:{self.line}"


def blocks_of(root, path):
    """The fenced blocks of one markdown file."""
    out = []
    with open(os.path.join(root, path), encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        if lines[i].startswith("```"):
            info, start, body = lines[i][3:].strip(), i + 1, []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            out.append(Block(path, start, info, body))
        i += 1
    return out


def commands_of(block):
    """(command, expected output lines or None) for each command of a runnable block."""
    joined = []
    for line in block.lines[1:]:
        if joined and joined[-1][1]:
            joined[-1] = (joined[-1][0][:-1].rstrip() + " " + line.strip(), line.rstrip().endswith("\\"))
        else:
            joined.append((line, line.rstrip().endswith("\\")))
    lines = [text for text, _ in joined]
    prompted = any(text.startswith("$ ") for text in lines)
    result = []
    for text in lines:
        if prompted:
            if text.startswith("$ "):
                result.append((text[2:], []))
            elif result:
                result[-1][1].append(text)
        elif text.strip() and not text.lstrip().startswith("#"):
            result.append((text, None))
    return result


class Session:
    """One file's runnable examples: a scratch folder and the background programs."""

    def __init__(self, build, source):
        self.scratch = tempfile.mkdtemp(prefix="vnt-doc-")
        self.work = os.path.join(self.scratch, "work")
        self.tmp = os.path.join(self.scratch, "tmp")
        os.makedirs(self.work)
        os.makedirs(self.tmp)
        os.symlink(build, os.path.join(self.work, "build"))
        os.symlink(os.path.join(source, "tests"), os.path.join(self.work, "tests"))
        self.env = dict(os.environ)
        self.env["PATH"] = os.path.join(build, "bin") + os.pathsep + self.env.get("PATH", "")
        self.background = []

    def local(self, text):
        return text.replace("/tmp/", self.tmp + "/")

    def run(self, command, timeout=COMMAND_TIMEOUT):
        p = subprocess.run(["bash", "-o", "pipefail", "-c", self.local(command)], cwd=self.work, env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)
        return p.returncode, p.stdout

    def start(self, command):
        """Starts a background command; answers None once it is ready, else why not."""
        log = os.path.join(self.scratch, f"background-{len(self.background)}.log")
        with open(log, "w") as out:
            p = subprocess.Popen(["bash", "-c", self.local(command)], cwd=self.work, env=self.env, stdout=out,
                                 stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        self.background.append(p)
        ready = readiness(self.local(command))
        deadline = time.monotonic() + READY_TIMEOUT
        while time.monotonic() < deadline:
            if ready():
                return None
            if p.poll() is not None:
                if ready():
                    return None
                with open(log) as f:
                    return f"ended with status {p.returncode} before it was ready:\n{f.read()}"
            time.sleep(0.05)
        with open(log) as f:
            return f"not ready after {READY_TIMEOUT} s:\n{f.read()}"

    def close(self):
        for p in self.background:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for p in self.background:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        shutil.rmtree(self.scratch, ignore_errors=True)


def bus_name_owned(name):
    p = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return p.returncode == 0 and "true" in p.stdout


def port_listened(port, address=None):
    """Whether a TCP socket listens on, or a UDP socket is bound to, the local port (on the IPv4
    address when one is given)."""
    want = None
    if address:
        want = "".join(f"{int(part):02X}" for part in reversed(address.split(".")))
    for table, states in (("/proc/net/tcp", {"0A"}), ("/proc/net/udp", None),
                          ("/proc/net/tcp6", {"0A"}), ("/proc/net/udp6", None)):
        try:
            with open(table) as f:
                rows = f.read().split("\n")[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) < 4:
                continue
            host, local_port = fields[1].rsplit(":", 1)
            if int(local_port, 16) == port and (states is None or fields[3] in states) and \
                    (want is None or host == want):
                return True
    return False


def readiness(command):
    """What shows that a background command is ready."""
    driver = re.search(r"(?:^|[/\s])(Vnt[A-Z]\w+)\s", command + " ")
    if driver and "--set-telnet-password" not in command:
        name = "com.vantrel." + driver.group(1)
        return lambda: bus_name_owned(name)
    links = re.findall(r"link=([^,\s]+)", command)
    if command.lstrip().startswith("socat") and links:
        return lambda: all(os.path.exists(link) for link in links)
    port = re.search(r"--(?:listen|port) (\d+)", command)
    if port and int(port.group(1)) != 0:
        interface = re.search(r"--interface (\d+\.\d+\.\d+\.\d+)", command)
        return lambda: port_listened(int(port.group(1)), interface.group(1) if interface else None)
    lon = re.search(r"vntsimlon .*--name (\S+) .*--folder (\S+)", command)
    if lon:
        folder = lon.group(2)
        return lambda: os.path.isdir(folder) and any(os.scandir(folder))
    started = time.monotonic()
    return lambda: time.monotonic() - started > 0.5


def check_marks(blocks):
    problems = []
    for b in blocks:
        first = b.lines[0] if b.lines else ""
        if b.info == "sh":
            if first == RUNNABLE:
                continue
            if first.startswith(NOT_RUNNABLE) and first[len(NOT_RUNNABLE):].strip():
                continue
            problems.append(f"{b.where()}: a sh block starts with neither \"{RUNNABLE}\" nor "
                            f"\"{NOT_RUNNABLE} REASON\"")
        elif b.info == "" and any(COMMAND_LINE.match(line) for line in b.lines):
            problems.append(f"{b.where()}: a block showing commands is not a sh block with its mark")
    return problems


def run_file(build, source, path, blocks):
    problems = []
    runnable = [b for b in blocks if b.info == "sh" and b.lines and b.lines[0] == RUNNABLE]
    if not runnable:
        return problems
    session = Session(build, source)
    try:
        for b in runnable:
            began = time.monotonic()
            failed = False
            for command, expected in commands_of(b):
                stripped = command.rstrip()
                if stripped.endswith("&") and not stripped.endswith("&&"):
                    why = session.start(stripped[:-1].rstrip())
                    if why:
                        problems.append(f"{b.where()}: `{command}` {why}")
                        failed = True
                        break
                    continue
                try:
                    rc, output = session.run(command)
                except subprocess.TimeoutExpired:
                    problems.append(f"{b.where()}: `{command}` did not end in {COMMAND_TIMEOUT} s")
                    failed = True
                    break
                if expected is None:
                    if rc != 0:
                        problems.append(f"{b.where()}: `{command}` exited with {rc}:\n{output}")
                        failed = True
                        break
                else:
                    got = [line.rstrip() for line in output.rstrip("\n").split("\n")] if output else []
                    want = [session.local(line).rstrip() for line in expected]
                    if got != want:
                        problems.append(f"{b.where()}: `{command}` printed\n" + "\n".join(got) +
                                        "\ninstead of\n" + "\n".join(want))
                        failed = True
                        break
            print(f"{b.where()}: {'FAILED' if failed else 'ok'} ({time.monotonic() - began:.1f} s)", flush=True)
            if failed:
                break  # the file's later examples may stand on this one
    finally:
        session.close()
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("files", nargs="*", help="markdown files below the sources (default: all)")
    args = parser.parse_args()
    build = os.path.dirname(os.path.abspath(args.bin))
    source = os.path.abspath(args.source)
    files = args.files or (["README.md"] + sorted(
        os.path.relpath(os.path.join(d, f), source)
        for sub in ("docs", "docs/commands")
        for d in [os.path.join(source, sub)]
        for f in os.listdir(d) if f.endswith(".md")))
    files = [f for f in files if f not in LEFT_OUT]
    problems = []
    for path in files:
        blocks = blocks_of(source, path)
        problems += check_marks(blocks)
    if not problems:
        for path in files:
            problems += run_file(build, source, path, blocks_of(source, path))
    for p in problems:
        print(p, file=sys.stderr)
    print(f"{len(problems)} problem(s)" if problems else "every example runs as printed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
