"""What a monitoring system scrapes from a driver: the Modbus driver with [Diagnostics]
MetricsPort= set, on an RTU site whose slave (vntsimmodbus on a socat pseudo-terminal pair)
answers, vanishes and comes back, while a vnthost session keeps the site open with two points.
GET /metrics on 127.0.0.1 must show the link up with requests answered and both points good, then
timeouts growing and no point good while the slave is gone, then the points good again. A second
driver whose metrics port is taken warns and serves on.

Usage: metrics_e2e.py --bin BINDIR"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vntbus  # noqa: E402
from vntbus import check  # noqa: E402

SITE = "Boiler House"

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:  # the strict reader of the unit tests checked the format itself
    text_string_to_metric_families = None


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scrape(port, path="/metrics"):
    """(status, content type, body) of one GET on the loopback port."""
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=10) as r:
            return r.status, r.headers.get("Content-Type", ""), r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Content-Type", ""), e.read().decode()


def samples(text):
    """{(name, frozenset(labels)): value} of the exposition text."""
    out = {}
    if text_string_to_metric_families is not None:
        for family in text_string_to_metric_families(text):
            for s in family.samples:
                out[(s.name, frozenset(s.labels.items()))] = s.value
        return out
    import re
    for line in text.splitlines():
        if line.startswith("#") or not line:
            continue
        m = re.match(r'^([a-z_]+)(?:\{(.*)\})? (\S+)$', line)
        labels = dict(re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', m.group(2) or ""))
        labels = {k: v.replace('\\"', '"').replace("\\n", "\n").replace("\\\\", "\\")
                  for k, v in labels.items()}
        out[(m.group(1), frozenset(labels.items()))] = float(m.group(3))
    return out


def site_value(all_samples, name, **extra):
    """The value of one series of SITE, or None."""
    for (n, labels), value in all_samples.items():
        d = dict(labels)
        if n == name and d.get("site") == SITE and all(d.get(k) == v for k, v in extra.items()):
            return value
    return None


def start_slave(bindir, far):
    sim = subprocess.Popen([os.path.join(bindir, "vntsimmodbus"), "--device", far, "--rtu",
                            "--slave", "1", "--value", "1-HReg1=300", "--value", "1-HReg2=42"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    sim.stdout.readline()  # it listens
    return sim


def stop_slave(sim):
    if sim.poll() is None:
        sim.terminate()
    sim.wait(5)
    sim.stdout.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()
    scratch = tempfile.mkdtemp()
    socat, near, far = vntbus.pty_pair(scratch, "line")
    home = vntbus.driver_home(scratch, near)
    port = free_port()
    with open(os.path.join(home, "Options.Ini"), "a") as f:
        f.write("[Diagnostics]\r\nMetricsPort=%d\r\n" % port)
    sim = start_slave(args.bin, far)
    driver = vntbus.Driver(args.bin, "VntModBus", home)
    host = None
    try:
        code, ctype, body = scrape(port)
        check(code == 200 and ctype.startswith("text/plain; version=0.0.4"),
              "scraped before any site: %s %s" % (code, ctype))
        check(samples(body).get(("vnt_sites", frozenset())) == 0, "no site open yet")
        code, _, _ = scrape(port, "/")
        check(code == 404, "another path is not found: %s" % code)

        host = subprocess.Popen([os.path.join(args.bin, "vnthost"), "--driver", "VntModBus",
                                 "--json"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, text=True)
        host.stdin.write("SetOptions VERSIONCHECK=1.7\n"
                         "OpenSite \"DESCRIPTION=%s\" COMPORT=1 BAUDRATE=38400 "
                         "CONNECTIONTYPE=DIRECT BP2=TRUE\n"
                         "Points POINT0={Supply}{1-HReg1} POINT1={Return}{1-HReg2}\n"
                         % SITE)
        host.stdin.flush()

        last = {}

        def scraped(pred):
            def test():
                code, _, text = scrape(port)
                last["s"] = samples(text) if code == 200 else {}
                return code == 200 and pred(last["s"])
            return test

        def shown():
            s = last.get("s", {})
            return {name: site_value(s, name, **extra) for name, extra in (
                ("vnt_link_up", {}), ("vnt_requests_total", {}), ("vnt_answers_total", {}),
                ("vnt_timeouts_total", {}), ("vnt_points", {"quality": "good"}))}

        check(vntbus.wait_until(scraped(lambda s: site_value(s, "vnt_link_up") == 1 and
                                        site_value(s, "vnt_answers_total") and
                                        site_value(s, "vnt_points", quality="good") == 2),
                                30, 0.3),
              "link up, answers counted, both points good: %s" % shown())
        s = last["s"]
        check(site_value(s, "vnt_requests_total") >= site_value(s, "vnt_answers_total") > 0,
              "requests and answers")
        check(site_value(s, "vnt_bytes_total", direction="out") > 0 and
              site_value(s, "vnt_bytes_total", direction="in") > 0, "bytes each way")
        check(site_value(s, "vnt_link_state", state="up") == 1, "the state series")
        check(site_value(s, "vnt_clients") == 1, "one client")
        age = site_value(s, "vnt_oldest_good_read_age_seconds")
        check(age is not None and 0 <= age < 30, "the oldest good value is fresh: %s" % age)
        labels = [dict(l) for (n, l) in s if n == "vnt_link_up" and dict(l).get("site") == SITE]
        check(labels and labels[0].get("driver") == "VntModBus" and "COM1" in labels[0]["port"],
              "driver and port labels: %s" % labels)

        # The slave vanishes: timeouts grow, no point stays good.
        before = site_value(s, "vnt_timeouts_total")
        stop_slave(sim)
        check(vntbus.wait_until(scraped(lambda s: site_value(s, "vnt_timeouts_total") > before + 1
                                        and site_value(s, "vnt_points", quality="good") == 0),
                                60, 0.5),
              "timeouts grow and no point is good: %s" % shown())
        check(site_value(last["s"], "vnt_oldest_good_read_age_seconds") is None,
              "no age while no value is good")

        # It comes back.
        sim = start_slave(args.bin, far)
        check(vntbus.wait_until(scraped(lambda s: site_value(s, "vnt_points", quality="good")
                                        == 2), 60, 0.5),
              "both points good again: %s" % shown())

        # Another driver whose port is taken (by the first one's endpoint) warns and serves on.
        other_home = os.path.join(scratch, "other")
        os.makedirs(other_home)
        with open(os.path.join(other_home, "Options.Ini"), "w") as f:
            f.write("[Diagnostics]\r\nMetricsPort=%d\r\n" % port)
        other = vntbus.Driver(args.bin, "VntLonWorks", other_home)
        try:
            check(vntbus.wait_until(lambda: "metrics not served" in other.stderr_text(), 10),
                  "a port in use is a warning: %s" % other.stderr_text()[-400:])
            check(other.alive(), "that driver runs on")
        finally:
            other.stop()

        host.stdin.write("CloseSite\n")
        host.stdin.close()
        host.wait(60)
        check(vntbus.wait_until(scraped(lambda s: s.get(("vnt_sites", frozenset())) == 0), 10),
              "no site once it is closed")
    finally:
        if host is not None and host.poll() is None:
            host.kill()
            host.wait()
        driver.stop()
        stop_slave(sim)
        vntbus.end_processes(socat)
        shutil.rmtree(scratch, ignore_errors=True)
    return vntbus.report()


if __name__ == "__main__":
    sys.exit(main())
