"""End to end: the real driver executables on a private bus, driven by vnthost and by the stock
python3-dbus client."""
import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

import dbus

import vntbus
from vntbus import DRIVERS, Client, Driver, name_has_owner, service, vnthost, wait_until

BIN = None

# A driver's bounds on one parameter list (framework/dbus/VariantMarshalling.h).
MAX_ENTRIES = 65536
MAX_TEXT = 16 * 1024 * 1024
VERSION = "VERSIONCHECK=1.7"


def nested(levels, leaf):
    """levels arrays of variants, each holding the next, around leaf."""
    for _ in range(levels):
        leaf = dbus.Array([leaf], signature="v")
    return leaf


def plain_arrays(b, elements):
    """b arrays, one in the other, around a list of variants: av, aav or aaav."""
    value = dbus.Array(elements, signature="v")
    for i in range(1, b):
        value = dbus.Array([value], signature="a" * i + "v")
    return value


def entries(count):
    """VERSIONCHECK, a password, then fillers: count strings in all."""
    return [VERSION, "PASSWORD=hunter2-do-not-log"] + ["K%d=%d" % (i, i) for i in range(count - 2)]


def text(chars):
    """VERSIONCHECK, a password and one long entry: chars characters in all."""
    head = [VERSION, "PASSWORD=hunter2-do-not-log"]
    return head + ["X=" + "x" * (chars - sum(map(len, head)) - 2)]


class EveryExecutable(unittest.TestCase):
    def test_open_lock_and_release_through_vnthost(self):
        for exe in DRIVERS:
            with self.subTest(exe=exe), tempfile.TemporaryDirectory() as home:
                # OFFLINE is honoured by the BACnet driver for point-to-point sites only: its
                # BACnet/IP site goes online, on loopback, broadcasting to loopback only.
                bacnet = ""
                if exe == "VntBACnetServer":
                    with open(os.path.join(home, "Options.Ini"), "w") as f:
                        f.write("[BACnet]\r\nBroadcastTarget=127.0.0.23\r\n")
                    bacnet = " SP4=127.0.0.22"
                driver = Driver(BIN, exe, home)
                try:
                    rc, answers, err = vnthost(
                        BIN, exe, "SetOptions VERSIONCHECK=1.7", "OpenSite DESCRIPTION=Plant LOCALCLIENT=TRUE OFFLINE=TRUE" + bacnet,
                        "Execute COMMAND=GETDATA DRIVERCOMMAND=LOCKCLIENT LOCKCOMMENT=e2e")
                    self.assertEqual(rc, 0, err)
                    ops = [a["op"] for a in answers]
                    self.assertEqual(ops[0], "CreateInstance")
                    self.assertEqual(answers[1]["result"], True)          # VERSIONCHECK
                    self.assertEqual(answers[2]["result"], True)          # OpenSite
                    self.assertEqual(answers[3]["COMMANDSTATUS"], "TRUE")  # connected
                    final = answers[-2]                                    # the polled command
                    self.assertEqual((final["COMMANDSTATUS"], final["COMMAND"]),
                                     ("TRUE", "COMMANDSTATUS"))
                    self.assertEqual(final["items"], [""] * 5)             # 4 result entries from index 3
                    self.assertEqual(answers[-1]["op"], "Release")
                    # A command the driver does not offer ends failed with the driver's text for
                    # it (the LonWorks driver's own is "Not Supported").
                    rc, answers, _ = vnthost(BIN, exe, "SetOptions VERSIONCHECK=1.7",
                                             "OpenSite DESCRIPTION=Plant OFFLINE=TRUE" + bacnet,
                                             "Execute COMMAND=SENDDATA")
                    self.assertEqual(rc, 1)
                    unsupported = ("Not Supported" if exe == "VntLonWorks"
                                   else "Command not supported")
                    end = {k: v for k, v in answers[-2].items() if k not in ("op", "params")}
                    self.assertEqual(end, {"COMMANDSTATUS": "FALSE", "COMMANDERROR": unsupported})
                    self.assertTrue(driver.alive())
                finally:
                    driver.stop()


class OneDriver(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory()
        cls.driver = Driver(BIN, "VntModBus", cls.home.name)

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        cls.home.cleanup()

    def children(self):
        bus = dbus.SessionBus()
        xml = bus.get_object(service("VntModBus"), "/VntModBusCom").Introspect(
            dbus_interface="org.freedesktop.DBus.Introspectable")
        return [line.split('"')[1] for line in xml.splitlines() if line.strip().startswith("<node name=")]

    def test_call_from_a_second_connection_is_refused(self):
        owner = Client("VntModBus")
        other = dbus.SessionBus(private=True)
        try:
            stranger = other.get_object(service("VntModBus"), owner.path)
            for call in (lambda: stranger.OpenSite(dbus.Array(["DESCRIPTION=X"], signature="s"),
                                                   dbus_interface="com.vantrel.IVntDeviceDriver", signature="v"),
                         lambda: stranger.Release(dbus_interface="com.vantrel.Object")):
                with self.assertRaises(dbus.DBusException) as caught:
                    call()
                self.assertEqual(caught.exception.get_dbus_name(), "org.freedesktop.DBus.Error.AccessDenied")
            # The owner still has its object.
            self.assertTrue(owner.call("SetOptions", ["VERSIONCHECK=1.7"]))
        finally:
            owner.release()
            owner.close()
            other.close()

    def test_wrong_signatures_get_bus_errors(self):
        c = Client("VntModBus")
        try:
            with self.assertRaises(dbus.DBusException) as caught:
                c.obj.OpenSite("DESCRIPTION=X", dbus_interface="com.vantrel.IVntDeviceDriver", signature="s")
            self.assertEqual(caught.exception.get_dbus_name(), "org.freedesktop.DBus.Error.InvalidArgs")
            with self.assertRaises(dbus.DBusException) as caught:
                c.obj.Frobnicate(dbus_interface="com.vantrel.IVntDeviceDriver")
            self.assertEqual(caught.exception.get_dbus_name(), "org.freedesktop.DBus.Error.UnknownMethod")
            with self.assertRaises(dbus.DBusException) as caught:
                c.bus.get_object(service("VntModBus"), "/VntModBusCom/999999").Release(
                    dbus_interface="com.vantrel.Object")
            self.assertEqual(caught.exception.get_dbus_name(), "org.freedesktop.DBus.Error.UnknownObject")
        finally:
            c.release()
            c.close()

    def test_any_parameter_shape_is_answered(self):
        c = Client("VntModBus")
        try:
            self.assertTrue(c.call("SetOptions", ["VERSIONCHECK=1.7"]))
            self.assertTrue(c.call("OpenSite", ["DESCRIPTION=Shapes", "LOCALCLIENT=TRUE", "OFFLINE=TRUE"]))
            self.assertEqual(c.poll_to_end()[0], "COMMANDSTATUS=TRUE")
            shapes = {
                "empty": dbus.Array([], signature="s"),
                "scalar": dbus.String("COMMAND=COMMANDSTATUS"),
                "number": dbus.Int32(5),
                "double": dbus.Double(1.5),
                "variants": dbus.Array([dbus.String("COMMAND=NOPE", variant_level=1),
                                        dbus.Int64(7, variant_level=1)], signature="v"),
                "nested": dbus.Array([dbus.Array(["COMMAND=SITETIME"], signature="s", variant_level=1)],
                                     signature="v"),
                "struct": dbus.Array([dbus.Struct(("a", 1), variant_level=1)], signature="v"),
                "dict": dbus.Dictionary({"COMMAND": "SITETIME"}, signature="ss"),
                "thousands": dbus.Array(["K%d=%d" % (i, i) for i in range(20000)], signature="s"),
                "long": dbus.Array(["COMMAND=" + "X" * 1000000], signature="s"),
                # 64 containers in all, the deepest message the bus carries.
                "deep": nested(31, dbus.Array(["COMMAND=SITETIME"], signature="s")),
                "oversize": dbus.Array(["COMMAND=SITETIME"] + entries(MAX_ENTRIES), signature="s"),
            }
            # A list past the driver's bounds is refused with why (docs/commands/SendPointsList.md).
            refused = {
                "deep": "nested deeper than 32 containers",
                "oversize": "more than 65536 entries; a points list holds at most 65535 points "
                            "(POINT0 to POINT65534) beside its COMMAND, and a site polls more when "
                            "they come from several clients",
            }
            for name, value in shapes.items():
                with self.subTest(shape=name):
                    reply = [str(x) for x in c.obj.ExecuteCommand(value, dbus_interface="com.vantrel.IVntDeviceDriver",
                                                                  signature="v")]
                    self.assertEqual(reply[0], "COMMANDSTATUS=FALSE")
                    self.assertTrue(c.obj.SetOptions(value, dbus_interface="com.vantrel.IVntDeviceDriver",
                                                     signature="v") in (True, False))
                    points = [str(x) for x in c.obj.SendPointsList(value, dbus_interface="com.vantrel.IVntDeviceDriver",
                                                                   signature="v")]
                    why = "COMMANDERROR=the parameter list was refused: " + refused[name] if name in refused else ""
                    self.assertEqual(points, ["COMMANDSTATUS=FALSE", why, ""])
            # A bytes parameter list is one value that converts to text: it works as a command.
            reply = [str(x) for x in c.obj.ExecuteCommand(dbus.ByteArray(b"COMMAND=GETSCHEDULE"),
                                                          dbus_interface="com.vantrel.IVntDeviceDriver", signature="v")]
            self.assertEqual(reply[0], "COMMANDSTATUS=Reading Schedule...")
            self.assertEqual(c.poll_to_end(), ["COMMANDSTATUS=FALSE", "COMMANDERROR=Command not supported"])
            self.assertTrue(self.driver.alive())
        finally:
            c.release()
            c.close()

    def test_nested_and_oversize_lists_are_answered_and_refused(self):
        c = Client("VntModBus")
        try:
            def call(op, value):
                return getattr(c.obj, op)(value, dbus_interface="com.vantrel.IVntDeviceDriver", signature="v")
            # Arrays of variants nested to every depth the bus carries, in every alignment of
            # plain arrays and arrays of variants: each is answered at once with false / FALSE.
            for levels in range(32):
                for b in (1, 2, 3):
                    if 2 + 2 * levels + b > 64:
                        continue
                    with self.subTest(levels=levels, arrays=b):
                        value = nested(levels, plain_arrays(b, [dbus.String(VERSION)]))
                        self.assertEqual(bool(call("SetOptions", value)), levels == 0 and b == 1)
                        self.assertEqual(str(call("ExecuteCommand", value)[0]), "COMMANDSTATUS=FALSE")
            # The bounds on entries and text: at the bound the list is taken, one past it refused.
            for name, at_bound, past in (("entries", entries(MAX_ENTRIES), entries(MAX_ENTRIES + 1)),
                                         ("text", text(MAX_TEXT), text(MAX_TEXT + 1))):
                with self.subTest(bound=name):
                    self.assertTrue(call("SetOptions", dbus.Array(at_bound, signature="s")))
                    self.assertFalse(call("SetOptions", dbus.Array(past, signature="s")))
                    self.assertFalse(call("SetOptions", dbus.Array(past, signature="v")))
                    self.assertEqual(str(call("ExecuteCommand", dbus.Array(past, signature="s"))[0]),
                                     "COMMANDSTATUS=FALSE")
            self.assertTrue(self.driver.alive())
        finally:
            c.release()
            c.close()

    def test_a_list_too_deep_for_the_bus_leaves_the_driver_serving(self):
        # Deeper than 64 containers the bus drops the sender (and past some hundred levels
        # libdbus in the sender cannot build the message at all): the driver never sees it, and
        # the sender's object goes with its connection.
        for levels in (32, 64, 1000):
            script = (
                "import dbus, sys\n"
                "bus = dbus.SessionBus()\n"
                "f = bus.get_object('com.vantrel.VntModBus', '/VntModBusCom')\n"
                "o = bus.get_object('com.vantrel.VntModBus', str(f.CreateInstance(dbus_interface='com.vantrel.ClassFactory')))\n"
                "x = dbus.Array(['VERSIONCHECK=1.7'], signature='s')\n"
                "for _ in range(%d): x = dbus.Array([x], signature='v')\n"
                "try:\n"
                "    o.ExecuteCommand(x, dbus_interface='com.vantrel.IVntDeviceDriver', signature='v')\n"
                "    print('answered')\n"
                "except dbus.DBusException as e:\n"
                "    print(e.get_dbus_name())\n" % levels)
            with self.subTest(levels=levels):
                done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
                if levels < 100:
                    self.assertEqual(done.stdout.strip(), "org.freedesktop.DBus.Error.Disconnected")
                self.assertNotIn("answered", done.stdout)
                self.assertTrue(self.driver.alive())
                self.assertTrue(wait_until(lambda: self.children() == []))
                c = Client("VntModBus")
                try:
                    self.assertTrue(c.call("SetOptions", [VERSION]))
                finally:
                    c.release()
                    c.close()

    def test_a_second_driver_names_the_holder_of_the_bus_name(self):
        holder = str(dbus.SessionBus().get_name_owner(service("VntModBus")))
        exe = os.path.join(BIN, "VntModBus")
        with tempfile.TemporaryDirectory() as home:
            done = subprocess.run([exe, "--home", home], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertIn("VntModBus: the bus name com.vantrel.VntModBus is already owned by %s (pid %d, %s)\n"
                      % (holder, self.driver.proc.pid, os.path.realpath(exe)), done.stderr)
        self.assertTrue(self.driver.alive())

    def test_killed_host_releases_its_object_and_window(self):
        script = (
            "import sys, time, dbus\n"
            "bus = dbus.SessionBus()\n"
            "f = bus.get_object('com.vantrel.VntModBus', '/VntModBusCom')\n"
            "p = str(f.CreateInstance(dbus_interface='com.vantrel.ClassFactory'))\n"
            "o = bus.get_object('com.vantrel.VntModBus', p)\n"
            "I = 'com.vantrel.IVntDeviceDriver'\n"
            "def call(op, *e): return getattr(o, op)(dbus.Array(list(e), signature='s'), dbus_interface=I, signature='v')\n"
            "call('SetOptions', 'VERSIONCHECK=1.7')\n"
            "call('OpenSite', 'DESCRIPTION=Killed', 'OFFLINE=TRUE')\n"
            "def wait():\n"
            "    for _ in range(200):\n"
            "        s = str(call('ExecuteCommand', 'COMMAND=COMMANDSTATUS')[0])\n"
            "        if s in ('COMMANDSTATUS=TRUE', 'COMMANDSTATUS=FALSE', 'COMMANDSTATUS=LOCKED'): return s\n"
            "        time.sleep(0.05)\n"
            "    return 'no end'\n"
            "assert wait() == 'COMMANDSTATUS=TRUE'\n"
            "call('ExecuteCommand', 'COMMAND=GETDATA', 'DRIVERCOMMAND=LOCKCLIENT', 'LOCKCOMMENT=gone')\n"
            "assert wait() == 'COMMANDSTATUS=TRUE'\n"
            "print(p, flush=True)\n"
            "time.sleep(600)\n")
        host = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
        path = host.stdout.readline().strip()
        self.assertTrue(path.startswith("/VntModBusCom/"))
        self.assertIn(path.rsplit("/", 1)[1], self.children())
        host.send_signal(signal.SIGKILL)
        host.wait()
        host.stdout.close()
        self.assertTrue(wait_until(lambda: path.rsplit("/", 1)[1] not in self.children()))
        # Its window went with it: a new client finds the site unlocked.
        c = Client("VntModBus")
        try:
            c.call("SetOptions", ["VERSIONCHECK=1.7"])
            self.assertTrue(c.call("OpenSite", ["DESCRIPTION=Killed", "OFFLINE=TRUE"]))
            self.assertEqual(c.poll_to_end()[0], "COMMANDSTATUS=TRUE")
            c.execute("COMMAND=GETDATA", "DRIVERCOMMAND=LOCKCLIENT")
            self.assertEqual(c.poll_to_end()[0], "COMMANDSTATUS=TRUE")
        finally:
            c.release()
            c.close()

    def test_introspection_is_the_type_library(self):
        bus = dbus.SessionBus()
        xml = str(bus.get_object(service("VntModBus"), "/VntModBusCom").Introspect(
            dbus_interface="org.freedesktop.DBus.Introspectable"))
        for needle in ('interface name="com.vantrel.ClassFactory"', 'value="VntModBus.VntModBusCom"',
                       'value="1.70"', 'value="VntModBus Library"'):
            self.assertIn(needle, xml)
        c = Client("VntModBus")
        try:
            xml = str(c.obj.Introspect(dbus_interface="org.freedesktop.DBus.Introspectable"))
            self.assertIn('value="Dispatch interface for VntModBusCom Object"', xml)
            self.assertIn('<method name="ExecuteCommand">', xml)
        finally:
            c.release()
            c.close()


class Bounds(unittest.TestCase):
    """What one host may make a driver hold, from [Limits] of its Options.Ini, and OpenSite
    refusing lists that are not text."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory()
        with open(os.path.join(cls.home.name, "Options.Ini"), "w") as f:
            f.write("[Limits]\r\nObjectsPerClient=2\r\n")
        cls.driver = Driver(BIN, "VntModBus", cls.home.name)

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        cls.home.cleanup()

    def children(self):
        xml = dbus.SessionBus().get_object(service("VntModBus"), "/VntModBusCom").Introspect(
            dbus_interface="org.freedesktop.DBus.Introspectable")
        return [line for line in xml.splitlines() if line.strip().startswith("<node name=")]

    def test_objects_per_client_are_bounded_and_go_with_the_client(self):
        greedy = dbus.SessionBus(private=True)
        other = None
        try:
            first = Client("VntModBus", greedy)
            Client("VntModBus", greedy)
            factory = greedy.get_object(service("VntModBus"), "/VntModBusCom")
            for _ in range(3):
                with self.assertRaises(dbus.DBusException) as caught:
                    factory.CreateInstance(dbus_interface="com.vantrel.ClassFactory")
                self.assertEqual(caught.exception.get_dbus_name(), "com.vantrel.Error.TooManyObjects")
                self.assertEqual(caught.exception.get_dbus_message(),
                                 "This client already holds 2 automation objects, the most one client "
                                 "may hold; release one first")
            # A second client is served; a release makes room for the first one.
            other = Client("VntModBus")
            first.release()
            Client("VntModBus", greedy)
            self.assertEqual(len(self.children()), 3)
        finally:
            greedy.close()
        # Leaving the bus releases what the client held.
        self.assertTrue(wait_until(lambda: len(self.children()) == 1, 15))
        other.release()
        other.close()
        self.assertTrue(self.driver.alive())

    def test_open_site_refuses_a_list_that_is_not_text_and_tells_why(self):
        not_text = "not a list of KEY=VALUE texts"
        shapes = {
            "int32": (dbus.Int32(5), "the parameter list is a number, " + not_text),
            "NaN": (dbus.Double(float("nan")), "the parameter list is a number, " + not_text),
            "bytes": (dbus.ByteArray(b"DESCRIPTION=North"), "the parameter list is a byte array, " + not_text),
            "dict": (dbus.Dictionary({"DESCRIPTION": "North"}, signature="ss"),
                     "the parameter list is a value that is not text (a map or a structure), " + not_text),
            "too deep": (nested(16, dbus.Array(["DESCRIPTION=North"], signature="s")),
                         "the parameter list was refused: nested deeper than 32 containers"),
        }
        for name, (value, reason) in shapes.items():
            with self.subTest(shape=name):
                c = Client("VntModBus")
                try:
                    self.assertTrue(c.call("SetOptions", ["VERSIONCHECK=1.7"]))
                    self.assertFalse(c.obj.OpenSite(value, dbus_interface="com.vantrel.IVntDeviceDriver",
                                                    signature="v"))
                    self.assertEqual(c.execute("COMMAND=SITESTATUS"),
                                     ["COMMANDSTATUS=FALSE", "COMMANDERROR=" + reason])
                finally:
                    c.release()
                    c.close()
        c = Client("VntModBus")
        try:
            self.assertFalse(c.call("OpenSite", ["DESCRIPTION=North", "OFFLINE=TRUE"]))
            self.assertEqual(c.execute("COMMAND=COMMANDSTATUS"),
                             ["COMMANDSTATUS=FALSE", "COMMANDERROR=no interface version was accepted: "
                              "send SetOptions VERSIONCHECK=1.7 first"])
            self.assertTrue(c.call("SetOptions", ["VERSIONCHECK=1.7"]))
            self.assertTrue(c.call("OpenSite", ["DESCRIPTION=North", "OFFLINE=TRUE"]))
        finally:
            c.release()
            c.close()


class JsonAnswers(unittest.TestCase):
    def test_answers_of_a_simulated_slave_split_into_members(self):
        """vnthost --json against VntModBus and a simulated RTU slave: every line of standard
        output is one JSON object, the answers' keys and values split, byte arrays in hex."""
        with tempfile.TemporaryDirectory() as scratch:
            socat, a, b = vntbus.pty_pair(scratch, "line")
            sim = subprocess.Popen([os.path.join(BIN, "vntsimmodbus"), "--device", b, "--rtu",
                                    "--slave", "1", "--value", "1-HReg1=300"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            driver = Driver(BIN, "VntModBus", vntbus.driver_home(scratch, a))
            try:
                done = subprocess.run(
                    [os.path.join(BIN, "vnthost"), "--driver", "VntModBus", "--json",
                     "SetOptions VERSIONCHECK=1.7",
                     "OpenSite DESCRIPTION=Json COMPORT=1 BAUDRATE=38400 CONNECTIONTYPE=DIRECT BP2=TRUE",
                     'Execute COMMAND=POINTGETVALUE "POINT={Supply}{1-HReg1}"',
                     "Execute COMMAND=GETDATA DRIVERCOMMAND=SENDCOMMAND COMMANDSTRING=010300000001 "
                     "RETURNASBYTES=NO",
                     "CloseSite"],
                    capture_output=True, text=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = done.stdout.splitlines()
                answers = [json.loads(line) for line in lines]
                self.assertTrue(all(isinstance(a, dict) and "op" in a and "params" in a
                                    for a in answers), lines)
                # The polled ends of the two commands, each after its own request.
                value = next(a for a in answers if "VALUE" in a)
                self.assertEqual((value["COMMANDSTATUS"], value["VALUE"]), ("TRUE", "300"))
                self.assertNotIn("result", value)
                # 01 03 02 01 2c and the CRC: the reply bytes bare, in hex.
                self.assertIn(["010302012cb809"], [a.get("bytes") for a in answers])
                self.assertEqual(answers[-1], {"op": "Release", "params": [], "result": True})
            finally:
                driver.stop()
                vntbus.end_processes(sim, socat)


class Activation(unittest.TestCase):
    def test_regserver_then_activation_and_exit_after_last_release(self):
        exe = os.path.join(BIN, "VntLonWorks")
        done = subprocess.run([exe, "--regserver"], capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        service_file = os.path.join(os.environ["XDG_DATA_HOME"], "dbus-1/services/com.vantrel.VntLonWorks.service")
        with open(service_file) as f:
            content = f.read()
        self.assertIn("Exec=\"%s\" --automation" % exe, content)
        self.assertFalse(name_has_owner(service("VntLonWorks")))
        # dbus-send, a stock client, makes the first call: the bus starts the driver.
        out = subprocess.run(["dbus-send", "--session", "--print-reply",
                              "--dest=" + service("VntLonWorks"), "/VntLonWorksCom",
                              "com.vantrel.ClassFactory.CreateInstance"],
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn('object path "/VntLonWorksCom/', out.stdout)
        # dbus-send's connection has gone: its object is released and the driver ends.
        self.assertTrue(wait_until(lambda: not name_has_owner(service("VntLonWorks")), 15))
        # Started again by vnthost's call, used, and ended after the release.
        rc, answers, err = vnthost(BIN, "VntLonWorks", "SetOptions VERSIONCHECK=1.7",
                                     "OpenSite DESCRIPTION=Act OFFLINE=TRUE")
        self.assertEqual(rc, 0, err)
        self.assertTrue(wait_until(lambda: not name_has_owner(service("VntLonWorks")), 15))
        done = subprocess.run([exe, "--unregserver"], capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertFalse(os.path.exists(service_file))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    args, rest = parser.parse_known_args()
    BIN = os.path.abspath(args.bin)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
