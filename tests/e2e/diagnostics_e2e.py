"""What an integrator sees of a Modbus site through `vnthost status` and `vnthost trace`: the
driver on an RTU site whose slave (vntsimmodbus on a socat pseudo-terminal pair) answers, stops
answering and answers again. A vnthost session keeps the site open with its points; the status
must show the link up with requests answered and the points good, then timeouts growing and the
points no longer good while the slave is gone, then the points good again. A trace of a few
seconds is copied out of the driver's folder and opened with tshark.

Usage: diagnostics_e2e.py --bin BINDIR"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vntbus  # noqa: E402
from vntbus import check  # noqa: E402

SITE = "Plant North"


def status(bindir, *extra):
    """`vnthost status --json` as (exit status, parsed output, standard error)."""
    done = subprocess.run([os.path.join(bindir, "vnthost"), "--driver", "VntModBus", "status",
                           "--json", *extra], capture_output=True, text=True, timeout=60)
    try:
        out = json.loads(done.stdout) if done.stdout.strip() else None
    except ValueError:
        out = None
    return done.returncode, out, done.stderr


def start_slave(bindir, far):
    sim = subprocess.Popen([os.path.join(bindir, "vntsimmodbus"), "--device", far, "--rtu",
                            "--slave", "1", "--value", "1-HReg1=300", "--value", "1-HReg2=42"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    sim.stdout.readline()  # it listens
    return sim


def stop_slave(sim):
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
    sim = start_slave(args.bin, far)
    driver = vntbus.Driver(args.bin, "VntModBus", home)
    host = None
    try:
        # Not running yet: the site is unknown, and said so as JSON and with a non-zero status.
        code, out, _ = status(args.bin, "Nowhere")
        check(code == 1 and isinstance(out, dict) and "Nowhere" in out.get("error", ""),
              "an unknown site is an error object: %s %s" % (code, out))

        # A host session keeps the site open with two points (lines arrive as it runs).
        host = subprocess.Popen([os.path.join(args.bin, "vnthost"), "--driver", "VntModBus",
                                 "--json"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        host.stdin.write("SetOptions VERSIONCHECK=1.7\n"
                         "OpenSite \"DESCRIPTION=%s\" COMPORT=1 BAUDRATE=38400 "
                         "CONNECTIONTYPE=DIRECT BP2=TRUE\n"
                         "Points POINT0={Supply}{1-HReg1} POINT1={Return}{1-HReg2}\n" % SITE)
        host.stdin.flush()

        last = {}

        def site_is(pred):
            def test():
                nonlocal last
                code, out, err = status(args.bin, SITE, "--points")
                last = {"code": code, "out": out, "err": err}
                return code == 0 and isinstance(out, list) and len(out) == 1 and pred(out[0])
            return test

        def all_points(quality):
            return lambda s: len(s["points"]) == 2 and all(
                p["quality"] == quality for p in s["points"])

        def counted(s):
            c = s["counters"]
            return c["requests"] > 0 and c["answers"] > 0 and c["bytes_out"] > 0

        check(vntbus.wait_until(site_is(lambda s: s["link"] == "up" and counted(s) and
                                        all_points("good")), 30, 0.3),
              "link up, requests answered, points good: %s" % last)
        site = last["out"][0] if last.get("out") else {}
        check(site.get("driver") == "VntModBus" and site.get("clients") == 1 and
              "COM1" in site.get("port", ""), "driver, port and clients: %s" % site)
        check(sorted(p["value"] for p in site.get("points", [])) == ["300", "42"],
              "the points' values: %s" % site.get("points"))
        check(all(p["last_good"] for p in site.get("points", [])), "last good read times")

        # Without a site, every open site; the text table names it.
        code, out, _ = status(args.bin)
        check(code == 0 and [s["site"] for s in out or []] == [SITE], "every site: %s" % out)
        text = subprocess.run([os.path.join(args.bin, "vnthost"), "status", "--points"],
                              capture_output=True, text=True, timeout=60)
        check(text.returncode == 0 and SITE in text.stdout and "1-HReg1" in text.stdout,
              "the status as a table:\n%s" % text.stdout)

        # A trace of two seconds, copied out and opened with tshark.
        pcap = os.path.join(scratch, "north.pcap")
        done = subprocess.run([os.path.join(args.bin, "vnthost"), "trace", SITE, pcap,
                               "--seconds", "2", "--json"], capture_output=True, text=True,
                              timeout=60)
        result = json.loads(done.stdout) if done.returncode == 0 else {}
        check(done.returncode == 0 and result.get("bytes", 0) > 24 and os.path.getsize(pcap) ==
              result["bytes"], "trace copied: %s %s" % (done.stdout, done.stderr))
        driver_file = result.get("driver_file", "")
        check(os.path.dirname(driver_file) == os.path.join(home, "Traces"),
              "the trace lives in the driver's folder: %s" % driver_file)
        if shutil.which("tshark"):
            shark = subprocess.run(["tshark", "-r", pcap], capture_output=True, text=True,
                                   timeout=60)
            frames = [l for l in shark.stdout.splitlines() if l.strip()]
            check(shark.returncode == 0 and len(frames) > 0,
                  "tshark reads %d frames: %s" % (len(frames), shark.stderr[-400:]))
            fields = subprocess.run(["tshark", "-r", pcap, "-T", "fields", "-e", "_ws.col.Protocol",
                                     "-e", "_ws.malformed"], capture_output=True, text=True,
                                    timeout=60).stdout.splitlines()
            split = [f.split("\t") for f in fields]
            check(split and all(f[0].startswith("Modbus") and f[1:] in ([], [""]) for f in split),
                  "every frame dissected as Modbus, none malformed: %s" % fields)
        else:
            print("tshark missing: the trace's frames not read")
        code, out, _ = status(args.bin, SITE)
        check(code == 0 and out[0]["trace"] == "", "the trace has ended: %s" % out)

        # Without --seconds the trace runs until vnthost is interrupted, and is still copied.
        pcap2 = os.path.join(scratch, "interrupted.pcap")
        tracer = subprocess.Popen([os.path.join(args.bin, "vnthost"), "trace", SITE, pcap2],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(vntbus.wait_until(lambda: (status(args.bin, SITE)[1] or [{}])[0].get("trace"), 30,
                                0.2), "the trace runs")

        def answers():
            return ((status(args.bin, SITE)[1] or [{}])[0].get("counters") or {}).get("answers", 0)
        first = answers()
        # A few exchanges in the trace before it is interrupted.
        check(vntbus.wait_until(lambda: answers() >= first + 2, 30, 0.2),
              "exchanges while the trace runs")
        tracer.send_signal(signal.SIGINT)
        out, err = tracer.communicate(timeout=60)
        check(tracer.returncode == 0 and os.path.getsize(pcap2) > 24 and "written to" in out,
              "an interrupted trace is copied: %s %s %s" % (tracer.returncode, out, err))
        code, out, _ = status(args.bin, SITE)
        check(code == 0 and out[0]["trace"] == "", "the interrupted trace has ended: %s" % out)

        # The slave vanishes: timeouts grow, the points are no longer good.
        before = last["out"][0]["counters"]["timeouts"]
        stop_slave(sim)
        check(vntbus.wait_until(site_is(lambda s: s["counters"]["timeouts"] > before + 1 and
                                        all(p["quality"] != "good" for p in s["points"])),
                                60, 0.5),
              "timeouts grow and the points fail: %s" % last)
        gone = last["out"][0] if last.get("out") else {}
        print("while the slave is gone: link %s, %s" % (gone.get("link"),
                                                        [p["quality"] for p in gone.get("points", [])]))

        # It comes back: the points read well again.
        sim = start_slave(args.bin, far)
        check(vntbus.wait_until(site_is(all_points("good")), 60, 0.5),
              "the points are good again: %s" % last)

        host.stdin.write("CloseSite\n")
        host.stdin.close()
        host.wait(60)
        closed = None

        def no_site():
            nonlocal closed
            closed = status(args.bin)
            return closed[0] == 0 and closed[1] == []
        # The window goes once the driver is back from the release.
        check(vntbus.wait_until(no_site, 30, 0.2), "no site once it is closed: %s" % (closed,))
    finally:
        if host is not None and host.poll() is None:
            host.kill()
            host.wait()
        driver.stop()
        stop_slave(sim)
        vntbus.end_processes(socat)
        shutil.rmtree(scratch, ignore_errors=True)
    # The driver is gone: status says so and fails.
    code, out, _ = status(args.bin)
    check(code == 3 and isinstance(out, dict) and "not running" in out.get("error", ""),
          "a driver that is not running: %s %s" % (code, out))
    return vntbus.report()


if __name__ == "__main__":
    sys.exit(main())
