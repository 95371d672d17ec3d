#!/usr/bin/env python3
"""Each driver at work under the restrictions of its generated systemd unit, without systemd
(there is none to run the unit here): the test builds the same sandbox from the unit's own
lines and checks that the driver starts in it, serves a host and ends cleanly; the Modbus driver also
opens a site on a serial line (a pseudo-terminal pair, a Modbus slave behind it) and reads a
register through it.

From the unit, as systemd would apply it:
  - SystemCallFilter= (allow list less the "~" groups, expanded by systemd-analyze itself) with
    SystemCallErrorNumber=, and SystemCallArchitectures=native: a seccomp filter (libseccomp);
  - MemoryDenyWriteExecute=yes: systemd's second filter (no mapping both writable and
    executable, no mprotect to executable, no executable shared memory);
  - RestrictAddressFamilies=: socket() of any other family fails with EAFNOSUPPORT;
  - User=, CapabilityBoundingSet= (empty), NoNewPrivileges=yes: setpriv to an unprivileged user
    with no capability at all (needs root; else the test's own user);
  - ProtectProc=invisible and ProcSubset=pid: /proc mounted again with hidepid=invisible and
    subset=pid, and ProtectSystem= and ProtectHome=: /usr and /etc read-only, /home and /root
    empty, all in a private mount namespace (needs root; else left out).
Not emulated: the device cgroup (DevicePolicy=, DeviceAllow=), the namespace and SUID
restrictions, the memory and task limits (their use is reported against them).

Under strace (where installed) every call the driver made that the filters refused is listed,
and the test fails unless nothing was refused: the driver then needs nothing the unit takes
away. Its memory maps are read while it serves: no mapping is writable and executable.

The telnet drop-in (packaging/telnet-low-port.conf): in a network namespace of its own, the
Andover driver, as an unprivileged user holding only the capability the drop-in gives (ambient
CAP_NET_BIND_SERVICE, the bounding set just that one) and the unit's filters, opens its telnet
server on 127.0.0.1 port 23 and a client gets its banner; without the drop-in it cannot; nor with
a file capability (setcap) on the program under NoNewPrivileges=yes, which the same program
started by hand (privileges may be gained) does use.

Usage: unit_sandbox_test.py --bin DIR --units DIR --drivers "A;B" [--dropin FILE]
       (the sandbox stages are this script too: --stage ...)"""
import argparse
import ctypes
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


# --- the sandbox stages (run as separate processes, the last one execs the driver) ---------

SCMP_ACT_ALLOW = 0x7FFF0000
SCMP_CMP_EQ = 4
SCMP_CMP_MASKED_EQ = 7
PROT_WRITE, PROT_EXEC, SHM_EXEC = 0x2, 0x4, 0o100000
AF_MAX = 46
FAMILIES = {"AF_UNIX": 1, "AF_INET": 2, "AF_INET6": 10, "AF_NETLINK": 16, "AF_PACKET": 17}


def SCMP_ACT_ERRNO(e):
    return 0x00050000 | (e & 0xFFFF)


class ArgCmp(ctypes.Structure):
    _fields_ = [("arg", ctypes.c_uint), ("op", ctypes.c_int), ("datum_a", ctypes.c_uint64),
                ("datum_b", ctypes.c_uint64)]


def seccomp_lib():
    lib = ctypes.CDLL("libseccomp.so.2", use_errno=True)
    lib.seccomp_init.restype = ctypes.c_void_p
    lib.seccomp_init.argtypes = [ctypes.c_uint32]
    lib.seccomp_syscall_resolve_name.restype = ctypes.c_int
    lib.seccomp_syscall_resolve_name.argtypes = [ctypes.c_char_p]
    lib.seccomp_rule_add_array.restype = ctypes.c_int
    lib.seccomp_rule_add_array.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int,
                                           ctypes.c_uint, ctypes.POINTER(ArgCmp)]
    lib.seccomp_load.restype = ctypes.c_int
    lib.seccomp_load.argtypes = [ctypes.c_void_p]
    lib.seccomp_release.argtypes = [ctypes.c_void_p]
    return lib


def rule(lib, ctx, action, name, *conditions):
    nr = lib.seccomp_syscall_resolve_name(name.encode())
    if nr < 0:
        return  # not a system call of this architecture
    arr = (ArgCmp * max(1, len(conditions)))(*conditions)
    rc = lib.seccomp_rule_add_array(ctx, action, nr, len(conditions), arr)
    if rc != 0:
        raise OSError(-rc, f"seccomp rule for {name}")


def load(lib, ctx):
    rc = lib.seccomp_load(ctx)
    lib.seccomp_release(ctx)
    if rc != 0:
        raise OSError(-rc, "seccomp_load")


def stage_seccomp(filter_file, command):
    """Loads the unit's filters into this process and runs the command under them."""
    with open(filter_file) as f:
        lines = dict(l.rstrip("\n").split("=", 1) for l in f if "=" in l)
    lib = seccomp_lib()
    # The filters systemd stacks: the kernel takes the strictest answer of all. The allow list
    # goes last, as it may refuse seccomp() itself.
    ctx = lib.seccomp_init(SCMP_ACT_ALLOW)
    families = [int(x) for x in lines.get("families", "").split()]
    if families:
        for family in range(AF_MAX):
            if family not in families:
                rule(lib, ctx, SCMP_ACT_ERRNO(97), "socket",  # EAFNOSUPPORT
                     ArgCmp(0, SCMP_CMP_EQ, family, 0))
    if lines.get("mdwe") == "yes":
        eperm = SCMP_ACT_ERRNO(1)
        both = PROT_WRITE | PROT_EXEC
        for name in ("mmap", "mmap2"):
            rule(lib, ctx, eperm, name, ArgCmp(2, SCMP_CMP_MASKED_EQ, both, both))
        for name in ("mprotect", "pkey_mprotect"):
            rule(lib, ctx, eperm, name, ArgCmp(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC))
        rule(lib, ctx, eperm, "shmat", ArgCmp(2, SCMP_CMP_MASKED_EQ, SHM_EXEC, SHM_EXEC))
    load(lib, ctx)
    ctx = lib.seccomp_init(SCMP_ACT_ERRNO(int(lines["errno"])))
    for name in lines["allow"].split():
        rule(lib, ctx, SCMP_ACT_ALLOW, name)
    load(lib, ctx)
    os.execv(command[0], command)


def stage_mounts(network, command):
    """Root in a private mount (and maybe network) namespace: the unit's view of the system."""
    steps = [["mount", "-t", "proc", "-o", "hidepid=invisible,subset=pid", "proc", "/proc"]]
    for path in ("/usr", "/etc"):
        steps += [["mount", "--bind", path, path], ["mount", "-o", "remount,bind,ro", path]]
    for path in ("/home", "/root"):
        if os.path.isdir(path):
            steps.append(["mount", "-t", "tmpfs", "-o", "mode=0755", "vnt-sandbox", path])
    if network:
        steps.append(["ip", "link", "set", "lo", "up"])
    for step in steps:
        subprocess.run(step, check=True)
    os.execvp(command[0], command)


# --- the test ---------------------------------------------------------------------------------

def unit_settings(path):
    values = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and line[0] not in "#;[":
                key, _, value = line.partition("=")
                values.setdefault(key.strip(), []).append(value.strip())
    return values


def syscall_group(name, analyze, seen=None):
    """The system calls of a name or @group, as systemd-analyze expands them."""
    if not name.startswith("@"):
        return {name}
    seen = seen if seen is not None else set()
    if name in seen:
        return set()
    seen.add(name)
    out = subprocess.run([analyze, "syscall-filter", name], capture_output=True, text=True,
                         check=True).stdout
    calls = set()
    for line in out.splitlines()[1:]:
        item = line.strip()
        if item and not item.startswith("#"):
            calls |= syscall_group(item, analyze, seen)
    return calls


def unit_filter(unit, analyze):
    """The system calls the unit allows: the allow list, less each "~" line."""
    allowed = None
    for value in unit.get("SystemCallFilter", []):
        deny = value.startswith("~")
        names = set()
        for item in value.lstrip("~").split():
            names |= syscall_group(item, analyze)
        if deny:
            allowed = (allowed if allowed is not None else set()) - names
        else:
            allowed = (allowed if allowed is not None else set()) | names
    return allowed


ERRNOS = {"EPERM": 1, "EACCES": 13, "ENOSYS": 38}


def write_filter_file(path, unit, allowed):
    errno_name = (unit.get("SystemCallErrorNumber") or ["EPERM"])[-1]
    families = []
    for value in unit.get("RestrictAddressFamilies", []):
        families += [str(FAMILIES[f]) for f in value.split()]
    with open(path, "w") as f:
        # Calls systemd always lets through, whatever the list.
        always = {"execve", "exit", "exit_group", "rt_sigreturn", "sigreturn", "getrlimit"}
        f.write("allow=" + " ".join(sorted(allowed | always)) + "\n")
        f.write(f"errno={ERRNOS[errno_name]}\n")
        f.write("families=" + " ".join(families) + "\n")
        f.write("mdwe=" + (unit.get("MemoryDenyWriteExecute") or ["no"])[-1] + "\n")


def refused_calls(trace, program):
    """The calls that failed with EPERM or EAFNOSUPPORT in the driver (every thread) after it
    started, from an strace -f log."""
    tracked = set()
    refused = []
    started = False
    pending = {}
    for line in trace.splitlines():
        m = re.match(r"(\d+)\s+(.*)$", line)
        if not m:
            continue
        pid, rest = int(m.group(1)), m.group(2)
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest
            continue
        r = re.match(r"<\.\.\. (\w+) resumed>(.*)$", rest)
        if r:
            rest = pending.pop(pid, r.group(1) + "(") + r.group(2)
        call = re.match(r"(\w+)\((.*)\)\s+= (.*)$", rest)
        if not call:
            continue
        name, result = call.group(1), call.group(3)
        if (name == "execve" and result.startswith("0") and f'"{program}"' in rest.split(",")[0]):
            tracked = {pid}
            started = True
            continue
        if not started or pid not in tracked:
            continue
        if name in ("clone", "clone3", "fork", "vfork") and re.match(r"\d+", result):
            tracked.add(int(re.match(r"\d+", result).group(0)))
        if re.match(r"-1 (EPERM|EAFNOSUPPORT) ", result):
            refused.append(f"{name}({call.group(2)[:120]}) = {result}")
    return started, refused


def wx_mappings(pid):
    try:
        with open(f"/proc/{pid}/maps") as f:
            return [l.strip() for l in f if len(l.split()) > 1 and "w" in l.split()[1]
                    and "x" in l.split()[1]]
    except OSError:
        return ["(maps not readable)"]


def status_value(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "?"


class Sandbox:
    """One driver started in the unit's sandbox on the test's private bus."""

    def __init__(self, args, scratch, unit, allowed, program, extra_setpriv=(), network=False,
                 executable=None, strace=True, home=None, filters=True, user=None):
        self.program = program
        self.home = home or os.path.join(scratch, "home-" + program)
        os.makedirs(self.home, exist_ok=True)
        filter_file = os.path.join(scratch, "filter-" + program)
        write_filter_file(filter_file, unit, allowed)
        exe = executable or os.path.join(args.bin, program)
        self.exe = exe
        driver = [exe, "--bus", args.address, "--automation", "--home", self.home]
        command = [sys.executable, os.path.abspath(__file__), "--stage", "seccomp", "--filters",
                   filter_file, "--", *driver] if filters else driver
        root = os.geteuid() == 0
        if root:
            user = user or args.service_user
            uid, gid = user_ids(user)
            os.chown(self.home, uid, gid)
            setpriv = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups",
                       "--no-new-privs", "--inh-caps=-all", "--bounding-set=-all"]
            if extra_setpriv:
                setpriv = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups",
                           *(["--no-new-privs"] if filters else []), *extra_setpriv]
            command = ["unshare", "--mount", "--propagation", "private"] + \
                (["--net"] if network else []) + \
                [sys.executable, os.path.abspath(__file__), "--stage", "mounts"] + \
                (["--network"] if network else []) + ["--", *setpriv, *command]
        self.trace = os.path.join(scratch, "trace-" + program) if strace else None
        if self.trace:
            command = ["strace", "-f", "-qq", "-s", "64", "-o", self.trace, *command]
        self.log = open(os.path.join(scratch, "log-" + program), "w+")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        runtime = os.path.join(scratch, "runtime-" + program)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        if root:
            os.chown(runtime, *user_ids(user))
        env.update(HOME=self.home, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
        self.proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=self.log,
                                     env=env)

    def text(self):
        self.log.seek(0)
        return self.log.read()

    def end(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def user_ids(user):
    import pwd
    entry = pwd.getpwnam(user)
    return entry.pw_uid, entry.pw_gid


def wait_until(pred, seconds):
    """Bounded wait for a real process's start-up or end."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


def serve_one_host(args, sandbox, unit):
    """A host creates an object, sets its options and releases it; the driver ends by itself."""
    import dbus
    import vntbus
    name = vntbus.service(sandbox.program)
    bus = dbus.bus.BusConnection(args.address)
    try:
        up = wait_until(lambda: bool(bus.name_has_owner(name)) or sandbox.proc.poll() is not None,
                        60)
        check(up and sandbox.proc.poll() is None,
              f"{sandbox.program}: starts in the sandbox and takes its bus name"
              + ("" if up and sandbox.proc.poll() is None else "\n" + sandbox.text()))
        if not up or sandbox.proc.poll() is not None:
            return
        dbus_iface = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                    "org.freedesktop.DBus")
        pid = int(dbus_iface.GetConnectionUnixProcessID(name))
        uid = int(dbus_iface.GetConnectionUnixUser(name))
        if os.geteuid() == 0:
            check(uid == user_ids(args.service_user)[0],
                  f"{sandbox.program}: runs as {args.service_user} (uid {uid})")
            check(status_value(pid, "CapEff") == "0000000000000000" and
                  status_value(pid, "CapBnd") == "0000000000000000",
                  f"{sandbox.program}: holds no capability")
        check(status_value(pid, "NoNewPrivs") == "1" and status_value(pid, "Seccomp") == "2",
              f"{sandbox.program}: no new privileges, seccomp filter on")
        factory = bus.get_object(name, vntbus.DRIVERS[sandbox.program])
        path = str(factory.CreateInstance(dbus_interface="com.vantrel.ClassFactory"))
        obj = bus.get_object(name, path)
        ok = obj.SetOptions(dbus.Array(["VERSIONCHECK=1.7"], signature="s"),
                            dbus_interface=vntbus.IFACE, signature="v")
        check(bool(ok), f"{sandbox.program}: serves SetOptions in the sandbox")
        wx = wx_mappings(pid)
        check(not wx, f"{sandbox.program}: no writable and executable memory {wx}")
        if sandbox.program == "VntModBus":
            serial_site(args, sandbox, obj)
            if os.geteuid() == 0:
                second_instance(args, sandbox, unit, str(bus.get_name_owner(name)), pid)
        threads, peak = status_value(pid, "Threads"), status_value(pid, "VmHWM")
        print(f"     {sandbox.program}: {threads} threads (TasksMax="
              f"{(unit.get('TasksMax') or ['-'])[-1]}), peak resident {peak} (MemoryMax="
              f"{(unit.get('MemoryMax') or ['-'])[-1]})")
        obj.Release(dbus_interface="com.vantrel.Object")
    finally:
        bus.close()
    ended = wait_until(lambda: sandbox.proc.poll() is not None, 60)
    check(ended and sandbox.proc.returncode == 0,
          f"{sandbox.program}: ends by itself after the last release, status "
          f"{sandbox.proc.returncode}" + ("" if ended and sandbox.proc.returncode == 0
                                          else "\n" + sandbox.text()))


SLAVE = """import logging, os, sys
sys.path.insert(0, sys.argv[1])
logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
import modbus_pymodbus_e2e as s
ctx = s.make_context()
s.store_set(ctx, 1, "HReg", 1, 4242)
s.start_slave(ctx, sys.argv[2], "rtu")
print("ready", flush=True)
sys.stdin.read()
os._exit(0)
"""


def serial_site(args, sandbox, obj):
    """The Modbus driver opens a site on a serial line (a pseudo-terminal pair, a Modbus slave at
    the other end) and reads a register through it: termios, the port's notifiers and timers
    under the filters."""
    try:
        import modbus_pymodbus_e2e  # noqa: F401 (the slave below needs it)
        import vntbus
    except ImportError as e:
        print(f"     {sandbox.program}: serial site not run ({e})")
        return
    if not shutil.which("socat"):
        print(f"     {sandbox.program}: serial site not run (socat missing)")
        return
    scratch = os.path.dirname(sandbox.home)
    socat, driver_end, slave_end = vntbus.pty_pair(scratch, "serial-line")
    slave = None
    try:
        if os.geteuid() == 0:
            os.chown(driver_end, user_ids(args.service_user)[0], -1)
        # The port map is read when the site's window is made, so it may come now.
        with open(os.path.join(sandbox.home, "Options.Ini"), "w") as f:
            f.write(f"[Ports]\r\nCOM1={driver_end}\r\n")
        # The slave in a process of its own: its serial transport keeps a thread busy after its
        # loop stops, which only the end of its process ends.
        slave = subprocess.Popen([sys.executable, "-c", SLAVE, os.path.join(HERE, "..", "e2e"),
                                  slave_end], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
        check(slave.stdout.readline().strip() == "ready", "the Modbus slave is ready")

        def call(op, *entries):
            return obj.get_dbus_method(op, vntbus.IFACE)(
                vntbus.dbus.Array(list(entries), signature="s"), signature="v")

        def until_done():
            result = []

            def done():
                nonlocal result
                answer = call("ExecuteCommand", "COMMAND=COMMANDSTATUS")
                result = [vntbus.to_py(x) for x in answer]
                return result[:1] in (["COMMANDSTATUS=TRUE"], ["COMMANDSTATUS=FALSE"])
            wait_until(done, 30)
            return result

        call("OpenSite", "DESCRIPTION=Sandboxed", "COMPORT=1", "BAUDRATE=38400",
             "CONNECTIONTYPE=DIRECT", "BP1=TRUE", "BP2=TRUE")
        opened = until_done()
        check(opened[:1] == ["COMMANDSTATUS=TRUE"],
              f"{sandbox.program}: opens a site on a serial line in the sandbox {opened}")
        r = []
        if opened[:1] == ["COMMANDSTATUS=TRUE"]:
            def asked():
                first = [vntbus.to_py(x) for x in call("ExecuteCommand", "COMMAND=POINTGETVALUE",
                                                       "POINT={p}{1-HReg1}")]
                return first[:1] != ["COMMANDSTATUS=Waiting for driver..."]
            wait_until(asked, 30)
            r = until_done()
        check("VALUE=4242" in r, f"{sandbox.program}: reads a register over the line {r}")
        call("CloseSite")
    finally:
        if slave is not None:
            slave.kill()
            slave.wait()
        socat.terminate()
        socat.wait()


def second_instance(args, first, unit, owner, pid):
    """A second instance, as another user in the same sandbox, finds the name taken. Its /proc
    does not show the first one (ProtectProc=invisible), so the reason names the holder by its
    process and the user the bus knows it by."""
    scratch = os.path.dirname(first.home)
    other = Sandbox(args, scratch, unit, unit_filter(unit, shutil.which("systemd-analyze")),
                    first.program, strace=False, home=os.path.join(scratch, "home-second"),
                    user="nobody")
    try:
        ended = wait_until(lambda: other.proc.poll() is not None, 60)
        text = other.text()
        want = (f"{first.program}: the bus name com.vantrel.{first.program} is already owned by "
                f"{owner} (pid {pid}, user {args.service_user})")
        check(ended and other.proc.returncode == 1 and want in text,
              f"a second instance as another user names the holder by pid and user"
              + ("" if ended and want in text else f"\n  wanted: {want}\n  got: {text}"))
    finally:
        other.end()


def check_refused(sandbox):
    if not sandbox.trace:
        print(f"     {sandbox.program}: strace missing: refused calls not listed")
        return
    with open(sandbox.trace) as f:
        started, refused = refused_calls(f.read(), sandbox.exe)
    check(started, f"{sandbox.program}: traced from its start")
    check(not refused, f"{sandbox.program}: made no call the unit refuses " + "\n  ".join(
        [""] + refused[:40]))


def start_bus(scratch):
    socket_path = os.path.join(scratch, "bus")
    conf = os.path.join(scratch, "bus.conf")
    with open(conf, "w") as f:
        f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket_path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow send_type="method_return"/>
    <allow receive_type="method_return"/>
    <allow receive_type="signal"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
""")
    bus = subprocess.Popen(["dbus-daemon", "--config-file", conf, "--nofork", "--nosyslog"],
                           stderr=subprocess.DEVNULL)
    if not wait_until(lambda: os.path.exists(socket_path), 30):
        raise RuntimeError("the private bus did not start")
    return bus, "unix:path=" + socket_path


def telnet_options(home, port):
    """The server enabled on 127.0.0.1 with a password (stored as its salted hash): without a
    password it would close every connection at once."""
    import hashlib
    salt = os.urandom(16)
    digest = hashlib.sha256(salt + b"sandbox").hexdigest()
    with open(os.path.join(home, "Options.Ini"), "w") as f:
        f.write(f"[TelnetServer]\nEnabled=1\nTelnetPort={port}\nListenAddress=127.0.0.1\n"
                f"TelnetPassword=sha256${salt.hex()}${digest}\n")


def banner_in_namespace(pid, port):
    """A client in the driver's network namespace connects and reads what the server sends."""
    script = ("import socket,sys\n"
              "s=socket.create_connection(('127.0.0.1',%d),10)\n"
              "s.settimeout(10)\n"
              "data=b''\n"
              "while b'Password' not in data:\n"
              "    chunk=s.recv(4096)\n"
              "    if not chunk: break\n"
              "    data+=chunk\n"
              "sys.stdout.write(data.decode('latin-1'))\n" % port)
    res = subprocess.run(["nsenter", f"--target={pid}", "--net", sys.executable, "-c", script],
                         capture_output=True, text=True, timeout=30)
    return res.stdout + res.stderr


def telnet_case(args, scratch, unit, allowed, name, extra_setpriv, executable, listens,
                filters=True):
    """The Andover driver's telnet server on port 23 in its own network namespace."""
    home = os.path.join(scratch, "home-telnet-" + name)
    os.makedirs(home)
    telnet_options(home, 23)
    sandbox = Sandbox(args, scratch, unit, allowed, "VntAndoverCom", extra_setpriv, network=True,
                      executable=executable, strace=False, home=home, filters=filters)
    try:
        said = lambda text: text in sandbox.text()
        decided = wait_until(lambda: said("telnet server listening on") or
                             said("telnet server not listening") or
                             sandbox.proc.poll() is not None, 60)
        text = sandbox.text()
        if listens:
            ok = decided and "telnet server listening on 127.0.0.1 port 23" in text
            check(ok, f"telnet port 23 {name}: the server listens" + ("" if ok else "\n" + text))
            if not ok:
                return
            # unshare, the stages and setpriv each exec the next: the process is the driver.
            pid = sandbox.proc.pid
            got = banner_in_namespace(pid, 23)
            check("Password" in got, f"telnet port 23 {name}: a client gets the banner {got!r}")
        else:
            ok = decided and re.search(r"telnet server not listening on 127.0.0.1 port 23 :.*"
                                       r"(ermission|ccess|protected)", text) is not None
            check(ok, f"telnet port 23 {name}: the server cannot listen" +
                  ("" if ok else "\n" + text))
    finally:
        sandbox.end()


def dropin_capabilities(path):
    """setpriv arguments for what the drop-in gives: the ambient set and the bounding set."""
    values = unit_settings(path)
    ambient = " ".join(values.get("AmbientCapabilities", [])).split()
    bounding = " ".join(values.get("CapabilityBoundingSet", [])).split()
    names = lambda caps: ",".join("+" + c.lower().replace("cap_", "") for c in caps)
    return ambient, bounding, ["--inh-caps=-all," + names(ambient),
                               "--ambient-caps=" + names(ambient),
                               "--bounding-set=-all," + names(bounding)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stage")
    ap.add_argument("--filters")
    ap.add_argument("--network", action="store_true")
    ap.add_argument("--bin")
    ap.add_argument("--units")
    ap.add_argument("--drivers", default="")
    ap.add_argument("--dropin")
    ap.add_argument("--service-user", default="daemon")
    ap.add_argument("--sanitized", action="store_true")
    ap.add_argument("command", nargs="*")
    args = ap.parse_args()
    if args.stage == "seccomp":
        stage_seccomp(args.filters, args.command)
    if args.stage == "mounts":
        stage_mounts(args.network, args.command)

    if args.sanitized:
        # The sanitizer runtime itself needs what a unit refuses (the leak checker stops the
        # program with ptrace at its end): the packaged programs are never built so.
        print("skipped: a sanitizer build")
        return 77
    analyze = shutil.which("systemd-analyze")
    for tool, why in ((analyze, "systemd-analyze"), (shutil.which("dbus-daemon"), "dbus-daemon")):
        if not tool:
            print(f"skipped: {why} missing")
            return 77
    try:
        seccomp_lib()
    except OSError:
        print("skipped: libseccomp missing")
        return 77
    root = os.geteuid() == 0
    if not root:
        print("not root: the driver runs as this user, without the unit's mounts and the "
              "telnet cases")
    strace = shutil.which("strace") is not None
    drivers = [d for d in args.drivers.split(";") if d]
    with tempfile.TemporaryDirectory() as scratch:
        os.chmod(scratch, 0o755)
        bus, args.address = start_bus(scratch)
        try:
            for program in drivers:
                unit_path = os.path.join(args.units, f"vantrel-{program}.service")
                unit = unit_settings(unit_path)
                allowed = unit_filter(unit, analyze)
                check(allowed is not None and "execve" in allowed and "setuid" not in allowed,
                      f"{program}: the unit filters system calls")
                if allowed is None:
                    continue
                sandbox = Sandbox(args, scratch, unit, allowed, program, strace=strace)
                try:
                    serve_one_host(args, sandbox, unit)
                finally:
                    sandbox.end()
                check_refused(sandbox)

            if root and args.dropin and "VntAndoverCom" in drivers and shutil.which("nsenter"):
                unit = unit_settings(os.path.join(args.units, "vantrel-VntAndoverCom.service"))
                allowed = unit_filter(unit, analyze)
                ambient, bounding, caps = dropin_capabilities(args.dropin)
                check(ambient == ["CAP_NET_BIND_SERVICE"] and bounding == ["CAP_NET_BIND_SERVICE"],
                      f"the drop-in gives CAP_NET_BIND_SERVICE alone ({ambient}, {bounding})")
                telnet_case(args, scratch, unit, allowed, "with the drop-in", caps, None, True)
                telnet_case(args, scratch, unit, allowed, "under the unit alone",
                            ["--inh-caps=-all", "--bounding-set=-all"], None, False)
                setcap = shutil.which("setcap")
                if setcap:
                    copy = os.path.join(scratch, "VntAndoverCom")
                    shutil.copy2(os.path.join(args.bin, "VntAndoverCom"), copy)
                    subprocess.run([setcap, "cap_net_bind_service=+ep", copy], check=True)
                    # The unit's bounding set is empty; a file capability can do nothing there,
                    # and under NoNewPrivileges=yes not even with the capability in the set.
                    telnet_case(args, scratch, unit, allowed, "with setcap on the program",
                                ["--inh-caps=-all", "--bounding-set=-all,+net_bind_service"],
                                copy, False)
                    # Started by hand, outside the unit (privileges may be gained), the file
                    # capability does its work.
                    telnet_case(args, scratch, unit, allowed, "with setcap, started by hand",
                                ["--inh-caps=-all"], copy, True, filters=False)
            elif args.dropin:
                print("telnet drop-in cases not run (need root, nsenter and the Andover driver)")
        finally:
            bus.terminate()
            bus.wait()

    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
