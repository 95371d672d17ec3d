"""vnthost with its script on standard input: each line runs as it arrives, against a real driver
on a private bus, and the exit status follows the same rules as for a script in arguments."""
import argparse
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from vntbus import Driver  # noqa: E402

BIN = None
EXE = "VntLonWorks"  # its base site window opens offline and ends unknown commands failed


class Session:
    """One vnthost process whose standard input the test writes line by line."""

    def __init__(self, *options):
        self.proc = subprocess.Popen([os.path.join(BIN, "vnthost"), "--driver", EXE, "--json", *options],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.answers = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.answers.put(json.loads(line))
        self.answers.put(None)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def answer(self):
        """The next answer; a bound of 60 s only keeps a broken vnthost from hanging the test."""
        try:
            return self.answers.get(timeout=60)
        except queue.Empty:
            raise AssertionError("vnthost gave no answer while its input stayed open") from None

    def finish(self):
        """Closes standard input; answers the exit status, the remaining answers and stderr."""
        self.proc.stdin.close()
        rc = self.proc.wait(60)
        self.reader.join(60)
        rest = []
        while (a := self.answers.get_nowait()) is not None:
            rest.append(a)
        err = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return rc, rest, err


class StandardInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory()
        cls.driver = Driver(BIN, EXE, cls.home.name)

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        cls.home.cleanup()

    def test_each_line_runs_as_it_arrives(self):
        s = Session()
        # The object is made before any line is written.
        self.assertEqual(s.answer()["op"], "CreateInstance")
        s.send("SetOptions VERSIONCHECK=1.7")
        self.assertEqual(s.answer(), {"op": "SetOptions", "params": ["VERSIONCHECK=1.7"], "result": True})
        s.send("# a comment, then a blank line")
        s.send("")
        s.send("OpenSite DESCRIPTION=Live OFFLINE=TRUE")
        self.assertEqual(s.answer()["result"], True)
        self.assertEqual(s.answer()["COMMANDSTATUS"], "TRUE")    # connected
        s.send("Execute COMMAND=GETDATA DRIVERCOMMAND=LOCKCLIENT LOCKCOMMENT=live")
        self.assertEqual(s.answer()["params"][0], "COMMAND=GETDATA")
        self.assertEqual(s.answer()["COMMANDSTATUS"], "TRUE")    # the polled end
        self.assertTrue(s.proc.poll() is None)
        rc, rest, err = s.finish()
        self.assertEqual(rc, 0, err)
        self.assertEqual([a["op"] for a in rest], ["Release"])

    def test_exit_status_and_where_the_session_stops(self):
        opened = ["SetOptions VERSIONCHECK=1.7", "OpenSite DESCRIPTION=Stops OFFLINE=TRUE"]
        cases = [
            # (lines after the site is open, options, exit status, SetOptions answers, stderr holds)
            (["Execute COMMAND=GETSCHEDULE", "SetOptions VERSIONCHECK=1.7"], [], 1, 1, ""),
            (["Execute COMMAND=GETSCHEDULE", "SetOptions VERSIONCHECK=1.7"], ["--keep-going"], 1, 2, ""),
            (["Frobnicate", "SetOptions VERSIONCHECK=1.7"], [], 2, 1, 'unknown operation "frobnicate"'),
            (["Frobnicate", "SetOptions VERSIONCHECK=1.7"], ["--keep-going"], 2, 1, 'unknown operation'),
            (["Wait x"], [], 2, 1, "wait takes one number of seconds"),
            # Send does not poll: a command still running when it answers has not failed.
            (["Send COMMAND=GETSCHEDULE", "SetOptions VERSIONCHECK=1.7"], [], 0, 2, ""),
            ([], [], 0, 1, ""),
        ]
        for lines, options, status, set_options, message in cases:
            with self.subTest(lines=lines, options=options):
                s = Session(*options)
                s.send("\n".join(opened + lines))  # one write: vnthost may end before reading all
                rc, answers, err = s.finish()
                self.assertEqual(rc, status, err)
                self.assertIn(message, err)
                # A failure of the session is also an error object among the answers, with the
                # text standard error has.
                errors = [a["error"] for a in answers if "error" in a]
                if message:
                    self.assertEqual(len(errors), 1, answers)
                    self.assertIn(message, errors[0])
                    self.assertIn("vnthost: " + errors[0], err)
                else:
                    self.assertEqual(errors, [])
                answers = [a for a in answers if "error" not in a]
                ops = [a["op"] for a in answers]
                self.assertEqual(ops[0], "CreateInstance")
                self.assertEqual(ops.count("SetOptions"), set_options)
                self.assertEqual(ops[-1], "Release")
        self.assertTrue(self.driver.alive())

    def test_send_refused_at_once_fails(self):
        # Without a site the driver ends every command at once with COMMANDSTATUS=FALSE.
        for options, status, set_options in (([], 1, 1), (["--keep-going"], 1, 2)):
            with self.subTest(options=options):
                s = Session(*options)
                s.send("SetOptions VERSIONCHECK=1.7\nSend COMMAND=SITETIME\nSetOptions VERSIONCHECK=1.7")
                rc, answers, err = s.finish()
                self.assertEqual(rc, status, err)
                sent = [a for a in answers if a["op"] == "ExecuteCommand"]
                self.assertEqual([a["COMMANDSTATUS"] for a in sent], ["FALSE"])
                self.assertEqual([a["op"] for a in answers].count("SetOptions"), set_options)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    args, rest = parser.parse_known_args()
    BIN = os.path.abspath(args.bin)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
