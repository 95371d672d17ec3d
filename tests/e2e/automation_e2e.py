"""End to end: the real driver executables on a private bus, driven by vnthost and by the stock
python3-dbus client."""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import unittest

import dbus

from vntbus import DRIVERS, Client, Driver, name_has_owner, service, vnthost, wait_until

BIN = None


class EveryExecutable(unittest.TestCase):
    def test_open_lock_and_release_through_vnthost(self):
        for exe in DRIVERS:
            with self.subTest(exe=exe), tempfile.TemporaryDirectory() as home:
                driver = Driver(BIN, exe, home)
                try:
                    rc, answers, err = vnthost(
                        BIN, exe, "SetOptions VERSIONCHECK=1.7", "OpenSite DESCRIPTION=Plant LOCALCLIENT=TRUE OFFLINE=TRUE",
                        "Execute COMMAND=GETDATA DRIVERCOMMAND=LOCKCLIENT LOCKCOMMENT=e2e")
                    self.assertEqual(rc, 0, err)
                    ops = [a["op"] for a in answers]
                    self.assertEqual(ops[0], "CreateInstance")
                    self.assertEqual(answers[1]["result"], True)          # VERSIONCHECK
                    self.assertEqual(answers[2]["result"], True)          # OpenSite
                    self.assertEqual(answers[3]["result"][0], "COMMANDSTATUS=TRUE")  # connected
                    final = answers[-2]["result"]                          # the polled command
                    self.assertEqual(final[:2], ["COMMANDSTATUS=TRUE", "COMMAND=COMMANDSTATUS"])
                    self.assertEqual(len(final), 7)                        # 4 result entries from index 3
                    self.assertEqual(answers[-1]["op"], "Release")
                    # A command the driver does not offer ends "Command not supported".
                    rc, answers, _ = vnthost(BIN, exe, "SetOptions VERSIONCHECK=1.7",
                                             "OpenSite DESCRIPTION=Plant OFFLINE=TRUE",
                                             "Execute COMMAND=GETSCHEDULE")
                    self.assertEqual(rc, 1)
                    self.assertEqual(answers[-2]["result"],
                                     ["COMMANDSTATUS=FALSE", "COMMANDERROR=Command not supported"])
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
                    self.assertEqual(points, ["COMMANDSTATUS=FALSE", "", ""])
            # A bytes parameter list is one value that converts to text: it works as a command.
            reply = [str(x) for x in c.obj.ExecuteCommand(dbus.ByteArray(b"COMMAND=GETSCHEDULE"),
                                                          dbus_interface="com.vantrel.IVntDeviceDriver", signature="v")]
            self.assertEqual(reply[0], "COMMANDSTATUS=Reading Schedule...")
            self.assertEqual(c.poll_to_end(), ["COMMANDSTATUS=FALSE", "COMMANDERROR=Command not supported"])
            self.assertTrue(self.driver.alive())
        finally:
            c.release()
            c.close()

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
        # busctl, a stock client, makes the first call: the bus starts the driver.
        out = subprocess.run(["busctl", "--user", "call", service("VntLonWorks"), "/VntLonWorksCom",
                              "com.vantrel.ClassFactory", "CreateInstance"], capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertTrue(out.stdout.startswith('o "/VntLonWorksCom/'))
        # busctl's connection has gone: its object is released and the driver ends.
        self.assertTrue(wait_until(lambda: not name_has_owner(service("VntLonWorks")), 15))
        # Started again by vnthost's call, used, and ended after the release.
        rc, answers, err = vnthost(BIN, "VntLonWorks", "SetOptions VERSIONCHECK=1.7", "OpenSite DESCRIPTION=Act")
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
