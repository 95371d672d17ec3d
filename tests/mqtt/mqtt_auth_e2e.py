"""vntmqtt against a broker that wants TLS and a password: mosquitto on loopback with a CA and a
server certificate made here with openssl, a password file made with mosquitto_passwd and no
anonymous clients; the Modbus driver and a pymodbus device on a socat pseudo-terminal pair as
in mqtt_e2e.py.

Usage: mqtt_auth_e2e.py --bin BINDIR"""
import argparse
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mqtt_e2e  # noqa: E402
from mqtt_e2e import Machine, Subscriber, free_port  # noqa: E402
import vntbus  # noqa: E402
from vntbus import check  # noqa: E402
from modbus_pymodbus_e2e import store_get, store_set  # noqa: E402

USER = "plant-a"
SECRET = "Tq7-secret-zx41"
WRONG = "Wv9-wrong-kp28"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


def make_ca(folder, name):
    """A self-signed CA: (certificate, key)."""
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + name,
            cwd=folder)
    return cert, key


def make_signed(folder, name, ca, extensions):
    """A key and a certificate signed by ca (certificate, key): (certificate, key)."""
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    csr, ext = os.path.join(folder, name + ".csr"), os.path.join(folder, name + ".ext")
    with open(ext, "w") as f:
        f.write(extensions)
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", csr, "-subj", "/CN=" + name, cwd=folder)
    openssl("x509", "-req", "-in", csr, "-CA", ca[0], "-CAkey", ca[1], "-CAcreateserial",
            "-out", cert, "-days", "2", "-extfile", ext, cwd=folder)
    return cert, key


class SecureBroker(mqtt_e2e.Broker):
    """mosquitto on 127.0.0.1 with two TLS listeners (the second also wants a client
    certificate), a password file and no anonymous clients."""

    def __init__(self, scratch, port, cert_port, ca, server, passwords):
        self.conf = os.path.join(scratch, "mosquitto.conf")
        me = pwd.getpwuid(os.getuid()).pw_name  # as root: stay root, to read the test's files
        with open(self.conf, "w") as f:
            f.write("user %s\npersistence false\nper_listener_settings false\n"
                    "allow_anonymous false\npassword_file %s\n"
                    "log_dest stderr\nlog_type all\n" % (me, passwords))
            for p, need_cert in ((port, False), (cert_port, True)):
                f.write("listener %d 127.0.0.1\ncafile %s\ncertfile %s\nkeyfile %s\n"
                        "require_certificate %s\n"
                        % (p, ca[0], server[0], server[1], "true" if need_cert else "false"))
        self.port = port
        self.logpath = os.path.join(scratch, "mosquitto.log")
        self.log = open(self.logpath, "ab")
        self.proc = None
        self.start()

    def text(self):
        with open(self.logpath, errors="replace") as f:
            return f.read()


class SecureSubscriber(Subscriber):
    """mosquitto_sub over TLS with the user name and password."""

    def __init__(self, port, topic, ca):
        self.proc = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-q", "1", "-t", topic,
             "-F", "%r %t %p", "--cafile", ca, "-u", USER, "-P", SECRET, "-i", "watcher"],
            stdout=subprocess.PIPE, text=True)
        self.messages = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()


class Run:
    """One bridge process of the machine with its own configuration, prefix and log."""

    def __init__(self, machine, name, port, broker_lines):
        self.prefix = "vnt/" + name
        self.config = os.path.join(machine.dir, name + ".ini")
        self.logpath = os.path.join(machine.dir, name + ".log")
        with open(self.config, "w") as f:
            f.write("[Broker]\nHost=127.0.0.1\nPort=%d\nClientId=bridge-%s\nTopicPrefix=%s\n"
                    "RepublishSeconds=0\n%s\n"
                    "[Site North]\nDriver=VntModBus\n"
                    "OpenSite=DESCRIPTION=North COMPORT=1 BAUDRATE=38400 CONNECTIONTYPE=DIRECT "
                    "BP2=TRUE\nInterval=200\nAlarmInterval=0\nPoint1={Supply}{1-HReg1}\n"
                    "Point2={Setpoint}{1-HReg2}\nWritable=Setpoint\n"
                    % (port, name, self.prefix, broker_lines))
        self.log = open(self.logpath, "wb")
        self.proc = subprocess.Popen([os.path.join(machine.bin, "vntmqtt"), "--config",
                                      self.config], stdout=subprocess.DEVNULL, stderr=self.log,
                                     env=machine.env)

    def text(self):
        with open(self.logpath, errors="replace") as f:
            return f.read()

    def cmdline(self):
        with open("/proc/%d/cmdline" % self.proc.pid, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                return self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        return self.proc.returncode


def secret_free(run, what):
    """Neither password is in the bridge's log or on its command line."""
    log, cmdline = run.text(), run.cmdline() if run.proc.poll() is None else ""
    check(not any(s in log or s in cmdline for s in (SECRET, WRONG)),
          "%s: no password in the bridge's log or on its command line" % what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()
    for tool in ("openssl", "mosquitto", "mosquitto_passwd", "mosquitto_sub", "mosquitto_pub"):
        if shutil.which(tool) is None:
            print("FAIL %s is not installed" % tool)
            return 1
    scratch = tempfile.mkdtemp()
    pki = os.path.join(scratch, "pki")
    os.makedirs(pki)
    ca = make_ca(pki, "site-ca")
    other_ca = make_ca(pki, "other-ca")
    server = make_signed(pki, "broker", ca, "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\n"
                         "extendedKeyUsage=serverAuth\n")
    client = make_signed(pki, "bridge-client", ca, "extendedKeyUsage=clientAuth\n")
    passwords = os.path.join(pki, "passwd")
    subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, USER, SECRET], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    good_file, wrong_file = os.path.join(pki, "good.pw"), os.path.join(pki, "wrong.pw")
    with open(good_file, "w") as f:
        f.write(SECRET + "\n")
    with open(wrong_file, "w") as f:
        f.write(WRONG + "\n")

    port, cert_port = free_port(), free_port()
    broker = SecureBroker(scratch, port, cert_port, ca, server, passwords)
    sub = SecureSubscriber(port, "vnt/#", ca[0])
    machine = Machine(args, scratch, "plant-a", port)
    runs = []

    def run(name, lines, on_port=port):
        r = Run(machine, name, on_port, lines)
        runs.append(r)
        return r

    def published_under(prefix):
        with sub.lock:
            return [m for m in sub.messages if m[1].startswith(prefix + "/")]

    try:
        store_set(machine.ctx, 1, "HReg", 1, 300)
        check(vntbus.wait_until(lambda: "SUBSCRIBE from watcher" in broker.text(), 10),
              "the test's subscriber is let in with the CA and its credentials")

        # The right CA, user name and password file: the points arrive.
        good = run("good", "CAFile=%s\nUsername=%s\nPasswordFile=%s" % (ca[0], USER, good_file))
        supply = good.prefix + "/modbus/North/points/Supply"
        m = sub.wait(lambda r, t, p: t == good.prefix + "/status" and p.get("state") == "online")
        check(m is not None, "over TLS with the password the bridge says online")
        m = sub.wait(lambda r, t, p: t == supply and p.get("quality") == "good")
        check(m is not None and m[2]["value"] == 300,
              "over TLS with the password a point arrives with good quality: %s" % (m,))
        store_set(machine.ctx, 1, "HReg", 1, 301)
        m = sub.wait(lambda r, t, p: t == supply and p.get("value") == 301)
        check(m is not None, "a register change arrives over TLS")
        setpoint = good.prefix + "/modbus/North/points/Setpoint"
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-q", "1",
                        "--cafile", ca[0], "-u", USER, "-P", SECRET, "-t", setpoint + "/set",
                        "-m", "42"], check=True, timeout=10)
        m = sub.wait(lambda r, t, p: t == setpoint + "/result" and p.get("value") == "42")
        check(m is not None and m[2]["result"] == "done" and
              store_get(machine.ctx, 1, "HReg", 2) == 42,
              "a write over TLS reaches the register: %s" % (m,))
        secret_free(good, "connected")
        check(good.stop() == 0, "the bridge ends cleanly")
        m = sub.wait(lambda r, t, p: t == good.prefix + "/status" and p.get("state") == "offline")
        check(m is not None, "and says offline over TLS")

        # A wrong password: refused at every attempt; the bridge keeps trying, says why, and
        # nothing of it reaches the broker.
        mark = len(broker.text())
        wrong = run("wrongpw", "CAFile=%s\nUsername=%s\nPasswordFile=%s"
                    % (ca[0], USER, wrong_file))

        def refusals():
            # The broker names a refused client <unknown>: only this bridge connects meanwhile.
            return len(re.findall(r"disconnected, not authori[sz]ed", broker.text()[mark:]))
        check(vntbus.wait_until(lambda: refusals() >= 3, 30),
              "the broker refuses the wrong password and the bridge tries again (%d attempts)"
              % refusals())
        check(wrong.proc.poll() is None, "the bridge with a wrong password keeps running")
        check(vntbus.wait_until(lambda: "not authori" in wrong.text(), 10),
              "the bridge's log says why it is refused: %s" % wrong.text()[-600:])
        secret_free(wrong, "refused")
        check(published_under(wrong.prefix) == [],
              "nothing is published with a wrong password: %s" % published_under(wrong.prefix))
        wrong.stop()

        # A password file that cannot be read: the bridge ends at once, naming it.
        missing = os.path.join(pki, "missing.pw")
        cases = [("a missing password file", missing), ("a folder as password file", pki)]
        if os.geteuid() != 0:
            locked = os.path.join(pki, "locked.pw")
            shutil.copy(good_file, locked)
            os.chmod(locked, 0)
            cases.append(("a password file without read permission", locked))
        for what, path in cases:
            bad = run("unreadable", "CAFile=%s\nUsername=%s\nPasswordFile=%s" % (ca[0], USER, path))
            try:
                rc = bad.proc.wait(15)
            except subprocess.TimeoutExpired:
                rc = None
            check(rc is not None and rc != 0 and path in bad.text(),
                  "%s: the bridge exits non-zero at start naming it (%s): %s"
                  % (what, rc, bad.text()[-300:]))

        # TLS with a CA that did not sign the broker's certificate: refused, nothing published.
        mark = len(broker.text())
        foreign = run("wrongca", "CAFile=%s\nUsername=%s\nPasswordFile=%s"
                      % (other_ca[0], USER, good_file))
        check(vntbus.wait_until(lambda: "certificate verify failed" in foreign.text(), 20),
              "with a foreign CA the bridge's log says the broker's certificate is not trusted: %s"
              % foreign.text()[-600:])
        check(vntbus.wait_until(lambda: "unknown ca" in broker.text()[mark:], 10),
              "the broker sees the handshake fail")
        # A refused handshake does not end the bridge's attempts (a broker's certificate may be
        # put right): it tries again after its pause.
        check(vntbus.wait_until(lambda: broker.text()[mark:].count("unknown ca") >= 2, 15),
              "the bridge tries again after a refused handshake")
        check(published_under(foreign.prefix) == [],
              "nothing is published over a broker certificate the CA did not sign")
        secret_free(foreign, "foreign CA")
        foreign.stop()

        # The listener that wants a client certificate: with CertFile and KeyFile the bridge is
        # let in; without them it is not.
        store_set(machine.ctx, 1, "HReg", 1, 303)
        with_cert = run("clientcert", "CAFile=%s\nCertFile=%s\nKeyFile=%s\nUsername=%s\n"
                        "PasswordFile=%s" % (ca[0], client[0], client[1], USER, good_file),
                        cert_port)
        m = sub.wait(lambda r, t, p: t == with_cert.prefix + "/modbus/North/points/Supply" and
                     p.get("value") == 303, 30)
        check(m is not None and m[2]["quality"] == "good",
              "with a client certificate the bridge publishes: %s" % (m,))
        check(with_cert.stop() == 0, "the bridge with a client certificate ends cleanly")
        mark = len(broker.text())
        no_cert = run("nocert", "CAFile=%s\nUsername=%s\nPasswordFile=%s"
                      % (ca[0], USER, good_file), cert_port)
        check(vntbus.wait_until(
            lambda: "did not return a certificate" in broker.text()[mark:], 20),
            "the broker refuses a bridge without a client certificate")
        check(vntbus.wait_until(
            lambda: re.search(r"MQTT.*(away|not reached|error)", no_cert.text(), re.I), 10),
            "the bridge's log says it cannot connect: %s" % no_cert.text()[-600:])
        check(published_under(no_cert.prefix) == [],
              "nothing is published without the client certificate")
        no_cert.stop()
    finally:
        for r in runs:
            r.stop()
        machine.stop()
        sub.stop()
        broker.stop()
        if vntbus.FAILS:
            for path in [r.logpath for r in runs] + [broker.logpath]:
                if os.path.exists(path):
                    print("--- %s\n%s" % (path, open(path, errors="replace").read()[-3000:]))
        shutil.rmtree(scratch, ignore_errors=True)
    return vntbus.report()


if __name__ == "__main__":
    sys.exit(main())
