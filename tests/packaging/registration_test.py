#!/usr/bin/env python3
"""--regserver --system from a build tree: written below a staging root (--root), the activation
file and the bus policy must give what the packages give. The driver runs as the registering
user (the one behind sudo when registered through sudo) in a program folder of its own, that user
and root may own the name, and only the operators group may call it: the same rules as the
packaged policy, with the package's service user replaced by the registering user. When run as
root, the written files also go through the private-bus test of the packaged policy: an
operator's call starts the driver and is served, an outsider is refused by the bus.
--unregserver removes both files; a wrong option exits with 2 and writes nothing."""
import argparse
import grp
import os
import pwd
import shlex
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

BUS = "com.vantrel.VntModBus"
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def rules_for(policy_file, bus, replace_user=None):
    """{(policy attribute, value): {(rule tag, attribute, value)}} of the rules naming `bus`;
    blocks that name nothing of it are left out."""
    result = {}
    for pol in ET.parse(policy_file).getroot().findall("policy"):
        for key, value in pol.attrib.items():
            if replace_user and key == "user" and value == replace_user[0]:
                value = replace_user[1]
            for rule in pol:
                for attr, target in rule.attrib.items():
                    if target == bus:
                        result.setdefault((key, value), set()).add((rule.tag, attr, target))
    return result


def register(args, env, root, *extra):
    return subprocess.run([os.path.join(args.bin, "VntModBus"), *extra, "--system", "--root", root],
                          env=env, capture_output=True, text=True, timeout=60,
                          stdin=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--packaged-policy", required=True)
    ap.add_argument("--service-user", required=True)
    ap.add_argument("--operators", required=True)
    ap.add_argument("--bus-policy-test")
    ap.add_argument("--python", default=sys.executable)
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)

    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)
        home = os.path.join(tmp, "home")
        env = {k: v for k, v in os.environ.items() if k != "SUDO_USER"}
        env.update(VNT_HOME=home, QT_QPA_PLATFORM="offscreen")
        me = pwd.getpwuid(os.getuid()).pw_name

        # name, extra environment, user the driver must run as
        cases = [("registered by the current user", {}, me)]
        if os.geteuid() == 0:
            cases.append(("registered through sudo", {"SUDO_USER": "daemon"}, "daemon"))
        for name, extra_env, user in cases:
            root = os.path.join(tmp, "root-" + str(len(failures)) + "-" + user)
            res = register(args, dict(env, **extra_env), root, "--regserver")
            service = os.path.join(root, "usr/share/dbus-1/system-services", BUS + ".service")
            policy = os.path.join(root, "etc/dbus-1/system.d", BUS + ".conf")
            check(res.returncode == 0, f"{name}: exit 0 ({res.returncode}: {res.stderr})")
            check(res.stdout.split("\n")[:2] == ["registered " + service, "registered " + policy],
                  f"{name}: names both files ({res.stdout!r})")
            if res.returncode != 0:
                continue
            try:
                grp.getgrnam(args.operators)
                group_exists = True
            except KeyError:
                group_exists = False
            check(group_exists or f"group {args.operators} does not exist" in res.stderr,
                  f"{name}: warns when the operators group is missing ({res.stderr!r})")

            values = {}
            with open(service) as f:
                lines = f.read().splitlines()
            check(lines[:1] == ["[D-BUS Service]"], f"{name}: a D-Bus service file")
            for line in lines[1:]:
                key, _, value = line.partition("=")
                values[key] = value
            check(values.get("Name") == BUS, f"{name}: Name={BUS}")
            check(values.get("User") == user, f"{name}: User={user} ({values.get('User')})")
            check("SystemdService" not in values, f"{name}: started by the bus, not by a unit")
            exec_args = shlex.split(values.get("Exec", ""))
            check(exec_args == [os.path.join(args.bin, "VntModBus"), "--automation", "--system",
                                "--home", home],
                  f"{name}: Exec runs this build's driver on the system bus in its folder "
                  f"({exec_args})")

            got = rules_for(policy, BUS)
            want = rules_for(args.packaged_policy, BUS, (args.service_user, user))
            check(got == want, f"{name}: the policy's rules are the package's (got {got}, want {want})")
            check(not any(k == "context" for k, _ in got) and
                  all(k in ("user", "group") for k, _ in got),
                  f"{name}: no rule for everyone ({sorted(got)})")
            senders = {key for key, rules in got.items()
                       if any(attr == "send_destination" for _, attr, _ in rules)}
            check(senders == {("group", args.operators)},
                  f"{name}: only {args.operators} may call ({senders})")

            if args.bus_policy_test and user == "daemon":
                res = subprocess.run([args.bus_policy_test, args.bin, policy, service, args.bin,
                                      "daemon", args.operators, args.python, home],
                                     capture_output=True, text=True, timeout=120)
                print(res.stdout, end="")
                check(res.returncode == 0,
                      f"{name}: on a private system bus, operators are served and outsiders "
                      f"refused ({res.returncode}: {res.stderr[-500:]})")

            res = register(args, env, root, "--unregserver")
            check(res.returncode == 0 and not os.path.exists(service) and
                  not os.path.exists(policy) and res.stdout.count("unregistered ") == 2,
                  f"{name}: --unregserver removes both files ({res.returncode}: {res.stdout!r})")

        root = os.path.join(tmp, "root-wrong")
        res = register(args, env, root, "--regserver", "--no-such-option")
        check(res.returncode == 2 and not os.path.exists(root) and "no-such-option" in res.stderr,
              f"a wrong option exits with 2 and writes nothing ({res.returncode}: {res.stderr!r})")

    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
