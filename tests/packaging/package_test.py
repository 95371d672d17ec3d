#!/usr/bin/env python3
"""The Debian packages of a build: made with cpack from the built tree into a temporary folder,
then read back with dpkg-deb (fields, contents, maintainer scripts, every generated file) and
checked with lintian where it is installed (any error fails; warnings are listed)."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def ini_values(text):
    """key=value lines of a unit or activation file: every value of a key, in order."""
    values = {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;[":
            continue
        key, _, value = line.partition("=")
        values.setdefault(key.strip(), []).append(value.strip())
    return values


STUB = """#!/bin/sh
# Stand-in for {name}: records the call; users and groups live in $VNT_TEST_STATE/known.
echo "{name} $*" >> "$VNT_TEST_STATE/calls"
known="$VNT_TEST_STATE/known"
case "{name}" in
  getent) grep -qx "$1 $2" "$known"; exit $? ;;
  addgroup) for last; do :; done; echo "group $last" >> "$known" ;;
  adduser)
    for last; do :; done
    case " $* " in
      *" --system "*)
        echo "passwd $last" >> "$known"
        case " $* " in *" --group "*) echo "group $last" >> "$known" ;; esac ;;
    esac ;;
esac
exit 0
"""

# Runs in a private mount namespace over an empty /var/lib (tmpfs), so that the scripts' real
# mkdir, chmod and rm act on nothing of the machine's. Users, groups and ownership go to stubs.
RUNNER = """set -u
mount -t tmpfs vnt-test /var/lib || exit 99
[ "$(stat -f -c %T /var/lib)" = tmpfs ] || exit 99
export PATH="$VNT_TEST_STATE/stubs:$PATH"
phase() {
  echo "== $1" >> "$VNT_TEST_STATE/calls"
  shift
  "$@" >> "$VNT_TEST_STATE/output" 2>&1 || echo "FAILED $*" >> "$VNT_TEST_STATE/calls"
  find /var/lib -mindepth 1 -printf "%m %p\\n" | sort > "$VNT_TEST_STATE/tree.$(grep -c "^==" "$VNT_TEST_STATE/calls")"
}
phase install sh "$1/postinst" configure
phase upgrade sh "$1/postinst" configure 1.70
phase remove sh "$1/postrm" remove
phase purge sh "$1/postrm" purge
"""


def run_maintainer_scripts(ctrl, tmp, name="scripts"):
    """The scripts run for real over a throwaway /var/lib: install, upgrade, remove, purge.
    Returns None when this machine cannot make a mount namespace (not root, no unshare)."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return None
    state = os.path.join(tmp, name)
    stubs = os.path.join(state, "stubs")
    os.makedirs(stubs)
    for name in ("getent", "adduser", "addgroup", "chown", "systemctl", "deb-systemd-invoke",
                 "deb-systemd-helper", "dbus-send"):
        path = os.path.join(stubs, name)
        with open(path, "w") as f:
            f.write(STUB.replace("{name}", name))
        os.chmod(path, 0o755)
    with open(os.path.join(state, "known"), "w") as f:
        f.write("group dialout\n")
    env = dict(os.environ, VNT_TEST_STATE=state)
    res = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", RUNNER,
                          "runner", ctrl], env=env, capture_output=True, text=True)
    if res.returncode == 99:
        return None
    with open(os.path.join(state, "calls")) as f:
        calls = f.read().split("== ")[1:]
    phases = {}
    for i, block in enumerate(calls, start=1):
        name, _, lines = block.partition("\n")
        tree_path = os.path.join(state, f"tree.{i}")
        tree = open(tree_path).read().splitlines() if os.path.exists(tree_path) else []
        phases[name] = ([l for l in lines.splitlines() if l], tree)
    return phases


def elf_hardening(path):
    """What readelf tells of a program: position independent, RELRO, immediate binding, the
    stack protector, fortified libc calls, and no executable stack."""
    header = run(["readelf", "-h", path])
    dynamic = run(["readelf", "-d", path])
    segments = run(["readelf", "-lW", path])
    symbols = run(["readelf", "--dyn-syms", "-W", path])
    stack = [l for l in segments.splitlines() if "GNU_STACK" in l]
    return {
        "PIE": re.search(r"Type:\s+DYN", header) is not None and
               re.search(r"\(FLAGS_1\).*\bPIE\b", dynamic) is not None,
        "RELRO": "GNU_RELRO" in segments,
        "BIND_NOW": re.search(r"\(FLAGS\).*\bBIND_NOW\b", dynamic) is not None or
                    re.search(r"\(FLAGS_1\).*\bNOW\b", dynamic) is not None,
        "stack protector": "__stack_chk_fail" in symbols,
        "fortify": re.search(r"\b__\w+_chk\b", symbols.replace("__stack_chk_fail", "")) is not None,
        "no executable stack": bool(stack) and not stack[0].rstrip().endswith("RWE"),
    }


def check_mqtt_package(args, deb, tmp, bindir, unitdir):
    """vantrel-mqtt: the bridge's unit (its own user, in the operators group, installed but never
    enabled or started by the package), its example configuration as a conffile that the
    packaged program accepts, and maintainer scripts that make the user."""
    user, ops = args.mqtt_user, args.operators
    root = os.path.join(tmp, "mqtt-files")
    run(["dpkg-deb", "-x", deb, root])
    depends = run(["dpkg-deb", "-f", deb, "Depends"])
    for wanted in ("vantrel-drivers", "libmosquitto", "adduser"):
        check(wanted in depends, f"vantrel-mqtt depends on {wanted}: {depends.strip()}")

    unit_name = "vantrel-vntmqtt.service"
    unit_path = os.path.join(root, unitdir.lstrip("/"), unit_name)
    with open(unit_path) as f:
        unit = ini_values(f.read())
    config = "/etc/vantrel/vntmqtt.ini"
    wanted = {
        "User": [user], "Group": [user], "SupplementaryGroups": [ops],
        "ExecStart": [f"{bindir}/vntmqtt --system --config {config}"],
        "Restart": ["on-failure"], "RestartPreventExitStatus": ["2"],
        "Wants": ["network-online.target"], "WantedBy": ["multi-user.target"],
        "NoNewPrivileges": ["yes"], "ProtectSystem": ["strict"], "ProtectHome": ["yes"],
        "PrivateTmp": ["yes"], "PrivateDevices": ["yes"], "CapabilityBoundingSet": [""],
        "RestrictAddressFamilies": ["AF_UNIX AF_INET AF_INET6"],
    }
    for key, value in wanted.items():
        check(unit.get(key) == value, f"{unit_name}: {key}={value} (got {unit.get(key)})")
    after = " ".join(unit.get("After", [])).split()
    for target in ("network-online.target", "dbus.service"):
        check(target in after, f"{unit_name}: After={target} ({after})")
    check("StateDirectory" not in unit and "DeviceAllow" not in unit,
          f"{unit_name}: no state folder and no device")
    analyze = shutil.which("systemd-analyze")
    if analyze:
        res = subprocess.run([analyze, "verify", unit_path], capture_output=True, text=True)
        parse = [l for l in (res.stdout + res.stderr).splitlines()
                 if re.search(r"\.service:\d+: ", l)]
        check(not parse, f"{unit_name}: systemd reads every line ({parse})")

    # The example configuration: a conffile, and good enough for the program's own check.
    members = run(["sh", "-c", 'dpkg-deb --ctrl-tarfile "$1" | tar -t', "sh", deb]).split()
    ctrl = os.path.join(tmp, "mqtt-control")
    run(["dpkg-deb", "-e", deb, ctrl])
    check("./conffiles" in members, "vantrel-mqtt: control archive holds conffiles")
    if "./conffiles" in members:
        with open(os.path.join(ctrl, "conffiles")) as f:
            check(f.read().split() == [config], f"vantrel-mqtt: {config} is its only conffile")
    example = os.path.join(root, config.lstrip("/"))
    res = subprocess.run([os.path.join(root, bindir.lstrip("/"), "vntmqtt"), "--check",
                          "--config", example], capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    check(res.returncode == 0 and "site " in res.stdout and "127.0.0.1" in res.stdout,
          f"the example configuration passes vntmqtt --check ({res.returncode}: "
          f"{res.stdout.strip()} {res.stderr.strip()})")
    with open(example) as f:
        text = f.read()
    check(not re.search(r"^\s*Password\s*=", text, re.M | re.I),
          "the example configuration holds no password")

    for script in ("postinst", "prerm", "postrm"):
        path = os.path.join(ctrl, script)
        check(f"./{script}" in members and os.stat(path).st_mode & 0o777 == 0o755,
              f"vantrel-mqtt: {script}, mode 0755")
        with open(path) as f:
            text = f.read()
        check(text.startswith("#!/bin/sh\n") and "\nset -e\n" in text and "@" not in text,
              f"vantrel-mqtt {script}: sh, set -e, every template value filled in")
        check(subprocess.run(["sh", "-n", path]).returncode == 0, f"vantrel-mqtt {script}: syntax")
    with open(os.path.join(ctrl, "prerm")) as f:
        check(unit_name in f.read(), f"vantrel-mqtt prerm stops {unit_name}")

    phases = run_maintainer_scripts(ctrl, tmp, "mqtt-scripts")
    if phases is None:
        print("vantrel-mqtt maintainer scripts not run (needs root and a mount namespace)")
        return
    check(set(phases) == {"install", "upgrade", "remove", "purge"},
          f"vantrel-mqtt: every phase ran ({sorted(phases)})")
    everything = []
    for name, (calls, tree) in phases.items():
        check(not any(c.startswith("FAILED") for c in calls), f"vantrel-mqtt {name}: exit 0")
        check(tree == [], f"vantrel-mqtt {name}: nothing made in /var/lib ({tree})")
        everything += calls
    calls = phases.get("install", ([], []))[0]
    for call in (f"addgroup --system --quiet {ops}",
                 f"adduser --system --quiet --group --home /nonexistent --no-create-home "
                 f"--shell /usr/sbin/nologin --gecos Vantrel MQTT bridge {user}",
                 f"adduser --quiet {user} {ops}",
                 f"deb-systemd-helper update-state {unit_name}"):
        check(call in calls, f"vantrel-mqtt install: {call} (calls: {calls})")
    calls = phases.get("upgrade", ([], []))[0]
    check(not any(c.startswith("addgroup") or c.startswith("adduser --system") for c in calls),
          f"vantrel-mqtt upgrade: no user or group made again ({calls})")
    check(f"adduser --quiet {user} {ops}" in calls,
          "vantrel-mqtt upgrade: the user stays an operator")
    # Installed, never enabled or started by the package: the configuration comes first.
    check(not any(re.search(r"\b(enable|start|restart)\b", c) and "try-restart" not in c
                  for c in everything),
          f"vantrel-mqtt: the scripts neither enable nor start the bridge ({everything})")
    check(f"deb-systemd-helper purge {unit_name}" in phases.get("purge", ([], []))[0],
          "vantrel-mqtt purge: the unit's enablement goes")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--drivers", required=True, help="semicolon-separated driver programs")
    ap.add_argument("--tools", required=True, help="semicolon-separated tool programs")
    ap.add_argument("--mqtt", default="", help="the MQTT bridge program, when it is packaged")
    ap.add_argument("--mqtt-user", default="vntmqtt")
    ap.add_argument("--user", default="vnt")
    ap.add_argument("--operators", default="vnt-operators")
    ap.add_argument("--prefix", default="/usr")
    ap.add_argument("--bindir", default="/usr/bin")
    ap.add_argument("--bus-policy-test", help="the private-bus test to run on the package")
    ap.add_argument("--hardened", action="store_true",
                    help="built with Debian's hardening flags (./run package): every program "
                         "has RELRO, immediate binding and the stack protector")
    args = ap.parse_args()
    drivers = [p for p in args.drivers.split(";") if p]
    tools = [p for p in args.tools.split(";") if p]
    mqtt = [p for p in args.mqtt.split(";") if p]
    packages = {"vantrel-drivers", "vantrel-tools"} | ({"vantrel-mqtt"} if mqtt else set())

    with tempfile.TemporaryDirectory() as tmp:
        # The unpacked driver runs as another user in one check below.
        os.chmod(tmp, 0o755)
        out = os.path.join(tmp, "packages")
        subprocess.run(["cpack", "-G", "DEB", "--config",
                        os.path.join(args.build, "CPackConfig.cmake"), "-B", out],
                       check=True, stdout=subprocess.DEVNULL)
        debs = {}
        for name in os.listdir(out):
            m = re.match(r"(vantrel-[a-z]+)_[^_]+_[^_]+\.deb$", name)
            if m:
                debs[m.group(1)] = os.path.join(out, name)
        check(set(debs) == packages, f"cpack makes {sorted(packages)} (made: {sorted(debs)})")
        if set(debs) != packages:
            return 1

        # Control fields.
        for pkg, deb in debs.items():
            fields = run(["dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends",
                          "Maintainer", "Description"])
            check(f"Package: {pkg}" in fields, f"{pkg}: Package field")
            depends = re.search(r"^Depends: (.*)$", fields, re.M)
            depends = depends.group(1) if depends else ""
            for lib in ("libc6", "libqt6core6"):
                check(lib in depends, f"{pkg}: Depends names {lib} (shlibdeps): {depends}")
        drivers_depends = run(["dpkg-deb", "-f", debs["vantrel-drivers"], "Depends"])
        check("adduser" in drivers_depends, "vantrel-drivers depends on adduser")
        check("dbus-system-bus" in drivers_depends, "vantrel-drivers depends on a system bus")
        check("libqt6dbus6" in drivers_depends, "vantrel-drivers depends on QtDBus")

        # Contents: every program, unit, activation file, the policy and the documents.
        contents = {}
        for pkg, deb in debs.items():
            listing = run(["dpkg-deb", "-c", deb])
            # "... ./path" or, for a link, "... ./path -> target".
            contents[pkg] = {line.split(" -> ")[0].split()[-1].lstrip(".")
                             for line in listing.splitlines()}
            for line in listing.splitlines():
                check(" root/root " in line, f"{pkg}: owned by root: {line}")
            check(f"{args.prefix}/share/doc/{pkg}/copyright" in contents[pkg], f"{pkg}: copyright")
            check(f"{args.prefix}/share/doc/{pkg}/changelog.gz" in contents[pkg], f"{pkg}: changelog")
        bindir = args.bindir
        unitdir = f"{args.prefix}/lib/systemd/system"
        datadir = f"{args.prefix}/share"
        expected = {pkg: [] for pkg in packages}
        for p in drivers:
            expected["vantrel-drivers"] += [
                f"{bindir}/{p}",
                f"{unitdir}/vantrel-{p}.service",
                f"{datadir}/dbus-1/system-services/com.vantrel.{p}.service",
            ]
        expected["vantrel-drivers"].append(f"{datadir}/dbus-1/system.d/com.vantrel.conf")
        if "VntAndoverCom" in drivers:
            expected["vantrel-drivers"].append(
                f"{datadir}/doc/vantrel-drivers/examples/telnet-low-port.conf")
        expected["vantrel-drivers"] += [f"/etc/vantrel/{p}" for p in drivers]
        expected["vantrel-tools"] += [f"{bindir}/{p}" for p in tools]
        # Manual pages of every program, bash completion for the command-line tools.
        expected["vantrel-drivers"] += [f"{datadir}/man/man1/{p}.1.gz" for p in drivers]
        expected["vantrel-tools"] += [f"{datadir}/man/man1/{p}.1.gz" for p in tools]
        for p in sorted({"vnthost", "vntbacnet", "vntmodbus"} & set(tools)):
            expected["vantrel-tools"].append(f"{datadir}/bash-completion/completions/{p}")
        for p in mqtt:
            expected["vantrel-mqtt"] += [
                f"{bindir}/{p}", f"{unitdir}/vantrel-{p}.service", f"/etc/vantrel/{p}.ini",
                f"{datadir}/man/man1/{p}.1.gz", f"{datadir}/bash-completion/completions/{p}",
            ]
        for pkg, paths in expected.items():
            for path in paths:
                check(path in contents[pkg], f"{pkg} holds {path}")
        # /etc/vantrel/<Program> leads to the program folder (a link, so one copy of each file).
        listing = run(["dpkg-deb", "-c", debs["vantrel-drivers"]])
        for p in drivers:
            check(re.search(rf"^l\S+ .* \./etc/vantrel/{p} -> /var/lib/vantrel/{p}$", listing,
                            re.M) is not None, f"/etc/vantrel/{p} links to /var/lib/vantrel/{p}")
        check(not any(p.startswith("/etc/dbus-1") for pkg in contents for p in contents[pkg]),
              "the bus policy is the package's (/usr/share), not the administrator's (/etc)")
        for p in tools:
            check(f"{bindir}/{p}" not in contents["vantrel-drivers"], f"{p} only in vantrel-tools")

        # The generated files, read from the unpacked package.
        root = os.path.join(tmp, "drivers")
        run(["dpkg-deb", "-x", debs["vantrel-drivers"], root])
        for p in drivers:
            bus = f"com.vantrel.{p}"
            unit_name = f"vantrel-{p}.service"
            with open(os.path.join(root, datadir.lstrip("/"), "dbus-1/system-services", bus + ".service")) as f:
                text = f.read()
            act = ini_values(text)
            check(text.lstrip().startswith("#") or text.startswith("[D-BUS Service]"),
                  f"{bus}.service: a D-Bus service file")
            check("[D-BUS Service]" in text, f"{bus}.service: [D-BUS Service] section")
            check(act.get("Name") == [bus], f"{bus}.service: Name={bus}")
            check(act.get("SystemdService") == [unit_name],
                  f"{bus}.service: SystemdService={unit_name}")
            check(act.get("User") == [args.user], f"{bus}.service: User={args.user}")
            exec_line = (act.get("Exec") or [""])[0].split()
            check(exec_line[:1] == [f"{bindir}/{p}"] and "--system" in exec_line and
                  "--automation" in exec_line, f"{bus}.service: Exec runs {p} --system --automation")

            with open(os.path.join(root, unitdir.lstrip("/"), unit_name)) as f:
                unit = ini_values(f.read())
            wanted = {
                "Type": "dbus", "BusName": bus, "User": args.user, "Group": args.user,
                "SupplementaryGroups": "dialout", "NoNewPrivileges": "yes",
                "ProtectSystem": "strict", "ProtectHome": "yes", "PrivateTmp": "yes",
                "StateDirectory": f"vantrel/{p}", "PrivateDevices": "no",
                "RestrictAddressFamilies": "AF_UNIX AF_INET AF_INET6 AF_NETLINK",
            }
            for key, value in wanted.items():
                check(unit.get(key) == [value], f"{unit_name}: {key}={value} (got {unit.get(key)})")
            start = (unit.get("ExecStart") or [""])[0].split()
            check(start[:1] == [f"{bindir}/{p}"] and "--system" in start and "--automation" in start
                  and f"/var/lib/vantrel/{p}" in start,
                  f"{unit_name}: ExecStart runs {p} on the system bus in /var/lib/vantrel/{p}")
            check(os.access(os.path.join(root, start[0].lstrip("/")), os.X_OK),
                  f"{unit_name}: ExecStart's program is in the package")
            for dev in ("char-ttyS rw", "char-ttyUSB rw", "char-ttyACM rw"):
                check(dev in unit.get("DeviceAllow", []), f"{unit_name}: DeviceAllow={dev}")
            # systemd's own reading of the unit, where systemd-analyze is installed: no unknown
            # key, no value it ignores. (Missing programs and targets are this machine's.)
            analyze = shutil.which("systemd-analyze")
            if analyze:
                res = subprocess.run([analyze, "verify", os.path.join(root, unitdir.lstrip("/"),
                                                                      unit_name)],
                                     capture_output=True, text=True)
                parse = [l for l in (res.stdout + res.stderr).splitlines()
                         if re.search(r"\.service:\d+: ", l)]
                check(not parse, f"{unit_name}: systemd reads every line ({parse})")

        # The programs as packaged (stripped): position independent and without an executable
        # stack always (the compiler's default); with the hardening flags also RELRO, immediate
        # binding, the stack protector and fortified libc calls.
        tools_root = os.path.join(tmp, "tools")
        run(["dpkg-deb", "-x", debs["vantrel-tools"], tools_root])
        if shutil.which("readelf"):
            wanted = ["PIE", "no executable stack"]
            if args.hardened:
                wanted += ["RELRO", "BIND_NOW", "stack protector", "fortify"]
            hardened = [(root, drivers), (tools_root, tools)]
            if mqtt:
                mqtt_root = os.path.join(tmp, "mqtt")
                run(["dpkg-deb", "-x", debs["vantrel-mqtt"], mqtt_root])
                hardened.append((mqtt_root, mqtt))
            for unpacked, programs in hardened:
                for p in programs:
                    found = elf_hardening(os.path.join(unpacked, bindir.lstrip("/"), p))
                    missing = [w for w in wanted if not found[w]]
                    check(not missing, f"{p}: {', '.join(wanted)} (missing: {missing})")
        else:
            print("readelf missing: the programs' hardening not checked")

        # The bus policy: the service user and root own the names, the operators may call them,
        # nobody else is given anything.
        policy = ET.parse(os.path.join(root, datadir.lstrip("/"), "dbus-1/system.d/com.vantrel.conf")).getroot()
        rules = {}
        for pol in policy.findall("policy"):
            key = tuple(sorted(pol.attrib.items()))
            for rule in pol:
                rules.setdefault(key, []).append((rule.tag, tuple(sorted(rule.attrib.items()))))
        names = {f"com.vantrel.{p}" for p in drivers}
        def allowed(key, attr):
            return {dict(a)[attr] for tag, a in rules.get(key, []) if tag == "allow" and attr in dict(a)}
        check(allowed((("user", args.user),), "own") == names, f"policy: {args.user} owns every name")
        check(allowed((("user", "root"),), "own") == names, "policy: root owns every name")
        check(allowed((("group", args.operators),), "send_destination") == names,
              f"policy: {args.operators} may call every driver")
        others = set(rules) - {(("user", args.user),), (("user", "root"),),
                               (("group", args.operators),)}
        check(not others, f"policy: no other policy blocks ({others})")
        check(all(dict(a).keys() <= {"own", "send_destination"} for key in rules
                  for tag, a in rules[key]), "policy: only own and send_destination rules")

        # The installed package at work: its own program, activation file and policy, taken from
        # the unpacked package, on a private system bus. An operator's call starts the driver by
        # bus activation as an unprivileged user and is served; an outsider is refused.
        if args.bus_policy_test and "VntModBus" in drivers:
            res = subprocess.run(
                [args.bus_policy_test, os.path.join(root, bindir.lstrip("/")),
                 os.path.join(root, datadir.lstrip("/"), "dbus-1/system.d/com.vantrel.conf"),
                 os.path.join(root, datadir.lstrip("/"),
                              "dbus-1/system-services/com.vantrel.VntModBus.service"),
                 bindir, args.user, args.operators, sys.executable],
                capture_output=True, text=True, timeout=120)
            print(res.stdout, end="")
            if res.returncode == 77:
                print("packaged driver on a private bus: skipped:", res.stdout.strip())
            else:
                check(res.returncode == 0, "the packaged driver starts by bus activation for an "
                      f"operator and refuses outsiders ({res.stderr[-800:]})")

        # Maintainer scripts.
        ctrl = os.path.join(tmp, "control")
        run(["dpkg-deb", "-e", debs["vantrel-drivers"], ctrl])
        members = run(["sh", "-c", 'dpkg-deb --ctrl-tarfile "$1" | tar -t', "sh",
                       debs["vantrel-drivers"]]).split()
        for script in ("postinst", "prerm", "postrm"):
            check(f"./{script}" in members, f"control archive holds {script}")
            path = os.path.join(ctrl, script)
            check(os.stat(path).st_mode & 0o777 == 0o755, f"{script} is mode 0755")
            with open(path) as f:
                text = f.read()
            check(text.startswith("#!/bin/sh\n") and "\nset -e\n" in text, f"{script}: sh, set -e")
            check("@" not in text, f"{script}: every template value filled in")
            check(subprocess.run(["sh", "-n", path]).returncode == 0, f"{script}: sh syntax")
        with open(os.path.join(ctrl, "postinst")) as f:
            postinst = f.read().replace("\\\n", " ")  # continued lines joined
        check(re.search(r"addgroup --system .*\"\$operators\"", postinst) and
              f"operators={args.operators}\n" in postinst, "postinst creates the operators group")
        check(re.search(r"adduser --system .*--group .*\"\$user\"", postinst) and
              f"user={args.user}\n" in postinst, "postinst creates the system user and its group")
        check('adduser --quiet "$user" dialout' in postinst, "postinst adds the user to dialout")
        for p in drivers:
            check(p in postinst, f"postinst makes the folder of {p}")
        with open(os.path.join(ctrl, "postrm")) as f:
            check('"$1" = purge' in f.read(), "postrm cleans up on purge")

        # The maintainer scripts run: users, groups and folders as they should be after an
        # install, an upgrade, a removal and a purge.
        phases = run_maintainer_scripts(ctrl, tmp)
        if phases is None:
            print("maintainer scripts not run (needs root and a mount namespace)")
        else:
            u, ops, state = args.user, args.operators, "/var/lib/vantrel"
            check(set(phases) == {"install", "upgrade", "remove", "purge"},
                  f"every phase ran ({sorted(phases)})")
            for name, (calls, tree) in phases.items():
                check(not any(c.startswith("FAILED") for c in calls), f"{name}: scripts exit 0")
            calls, tree = phases.get("install", ([], []))
            for call in (f"addgroup --system --quiet {ops}",
                         f"adduser --system --quiet --group --home {state} --no-create-home "
                         f"--shell /usr/sbin/nologin --gecos Vantrel drivers {u}",
                         f"adduser --quiet {u} dialout",
                         f"chown {u}:{u} {state}"):
                check(call in calls, f"install: {call} (calls: {calls})")
            wanted_tree = [f"750 {state}"] + [f"750 {state}/{p}" for p in drivers]
            check(tree == sorted(wanted_tree), f"install: state folders {tree}")
            for p in drivers:
                check(f"chown {u}:{u} {state}/{p}" in calls, f"install: {state}/{p} owned by {u}")
            calls, tree = phases.get("upgrade", ([], []))
            check(not any(c.startswith("addgroup") or c.startswith("adduser --system")
                          for c in calls), f"upgrade: no user or group made again ({calls})")
            check(tree == sorted(wanted_tree), f"upgrade: state folders kept {tree}")
            check(phases.get("remove", ([], []))[1] == sorted(wanted_tree),
                  "remove: state folders kept")
            check(phases.get("purge", ([], ["?"]))[1] == [], "purge: state folders gone")

        with open(os.path.join(ctrl, "prerm")) as f:
            prerm = f.read()
        for p in drivers:
            check(f"vantrel-{p}.service" in prerm, f"prerm stops vantrel-{p}.service")

        if mqtt:
            check_mqtt_package(args, debs["vantrel-mqtt"], tmp, bindir, unitdir)

        # lintian, where installed: errors fail, warnings are listed.
        lintian = shutil.which("lintian")
        if lintian:
            res = subprocess.run([lintian, "--no-cfg", "--allow-root", *debs.values()],
                                 capture_output=True, text=True)
            tags = [l for l in res.stdout.splitlines() if re.match(r"^[EWIXPO]: ", l)]
            for line in tags:
                print("lintian:", line)
            errors = [l for l in tags if l.startswith("E: ")]
            check(not errors, f"lintian reports no errors ({len(errors)} found)")
        else:
            print("lintian not installed: not run")

    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("packages verified")
    return 0


if __name__ == "__main__":
    sys.exit(main())
