"""Texts and poses: text callables against the fixture server (every
severity, levels, a text that is not UTF-8), dulo.sender.Text sending texts
that servers receive, and dulo.sender.Poser sending requests."""

import datetime
import os
import re
import tempfile
import unittest

import dulo
import dulo.sender
from dulo_testing import (Child, Dulo, Recorder, fixture_server, loop_for, loop_until,
                          program)

fixture = None


def setUpModule():
    global fixture
    fixture = fixture_server()


def tearDownModule():
    fixture.close()


def connected(receiver):
    """Runs `receiver` until the fixture's texts reach it (its connection is
    up), so that what is sent next on that connection reaches the server."""
    seen = Recorder()
    receiver.register_change_handler(None, seen)
    ok = loop_until([receiver], lambda: seen.calls)
    receiver.unregister_change_handler(None, seen)
    return ok


class Receiving(unittest.TestCase):
    def test_every_severity_and_level_arrives(self):
        text = dulo.Text(fixture.name("Text0"))
        seen = Recorder()
        text.register_change_handler("u", seen)
        wanted = {("plain words", "normal", 0), ("mind the step", "warning", 3),
                  ("it broke", "error", 7), ("high level", "normal", 4000000000)}
        got = lambda: {(r["message"], r["severity"], r["level"]) for r in seen.reports()}
        self.assertTrue(loop_until([text], lambda: wanted <= got()), (got(), fixture.err()))
        for userdata, report in seen.calls:
            self.assertEqual(userdata, "u")
            self.assertEqual(set(report), {"time", "message", "severity", "level"})
            self.assertIsInstance(report["time"], datetime.datetime)

    def test_text_that_is_not_utf8_arrives_with_replacement_characters(self):
        text = dulo.Text(fixture.name("Text0"))
        seen = Recorder()
        text.register_change_handler(None, seen)
        latin = lambda: [r for r in seen.reports() if r["message"].startswith("caf")]
        self.assertTrue(loop_until([text], latin), fixture.err())
        self.assertEqual(latin()[0]["message"], "caf\ufffd \ufffd\ufffd end")
        self.assertEqual(latin()[0]["level"], 1)


class Sending(unittest.TestCase):
    def heard(self, count):
        """The texts the fixture heard from Script0: (severity, level, time, text)."""
        lines = lambda: re.findall(r"^text (\d) (\d+) (\d+\.\d+) (.*)$", fixture.out(), re.M)
        loop_until([], lambda: len(lines()) >= count, 5.0)
        return lines()

    def test_send_message_reaches_the_server_with_severity_level_and_time(self):
        listener = dulo.Text(fixture.name("Text0"))
        sender = dulo.sender.Text("Script0", listener)
        self.assertTrue(connected(listener))
        before = len(self.heard(0))
        stamp = datetime.datetime(2021, 6, 5, 4, 3, 2, 123456)
        self.assertIs(sender.send_message("first"), True)
        self.assertIs(sender.send_message("second", "warning", 5, stamp), True)
        self.assertIs(sender.send_message("third", "error"), True)
        loop_until([sender], lambda: len(self.heard(0)) >= before + 3, 5.0)
        heard = self.heard(before + 3)[before:]
        self.assertEqual([(s, l, t) for s, l, _, t in heard],
                         [("0", "0", "first"), ("1", "5", "second"), ("2", "0", "third")])
        now = datetime.datetime.now().timestamp()
        self.assertLess(abs(float(heard[0][2]) - now), 60)  # stamped when sent
        self.assertEqual(heard[1][2], "%.6f" % stamp.timestamp())


class Posing(unittest.TestCase):
    def test_requests_reach_the_poser(self):
        listener = dulo.Text(fixture.name("Text0"))
        poser = dulo.sender.Poser("Poser0", listener)
        self.assertTrue(connected(listener))
        stamp = datetime.datetime(2022, 1, 2, 3, 4, 5, 600000)
        self.assertIs(poser.request_pose((1, 2, 3), (0, 0, 0, 1), stamp), True)
        self.assertTrue(poser.request_pose_relative([0.5, 0, 0], (0, 0, 0, 1)))
        self.assertTrue(poser.request_pose_velocity((0.1, 0.2, 0.3), (0, 0, 0, 1), 0.5))
        self.assertTrue(poser.request_pose_velocity_relative((0, 0, 0.1), (0, 0, 0, 1), 2))
        self.assertTrue(loop_until([poser], lambda: "relative_velocity " in fixture.out()),
                        fixture.out())
        out = fixture.out()
        self.assertIn("pose %.6f 1 2 3 0 0 0 1\n" % stamp.timestamp(), out)
        self.assertRegex(out, r"relative_pose \d+\.\d+ 1.5 2 3 0 0 0 1\n")
        self.assertRegex(out, r"\nvelocity \d+\.\d+ 0.1 0.2 0.3 0 0 0 1 0.5\n")
        self.assertRegex(out, r"relative_velocity \d+\.\d+ 0.1 0.2 0.4 0 0 0 1 2\n")


class LoggedAndReplayed(unittest.TestCase):
    def test_a_sent_text_is_logged_by_the_server_and_replayed(self):
        logs = tempfile.TemporaryDirectory(prefix="dulo_logs_")
        self.addCleanup(logs.cleanup)
        incoming = os.path.join(logs.name, "incoming")
        with Dulo("dulo_Analog_Example_Server Analog0 1 50\n", ["-li", incoming]) as server:
            analog = dulo.Analog(server.name("Analog0"))
            sender = dulo.sender.Text("Script0", analog)
            seen = Recorder()
            analog.register_change_handler(None, seen)
            self.assertTrue(loop_until([analog], lambda: seen.calls), server.err())
            sender.send_message("logged words", "warning", 2)
            loop_for([sender], 0.3)
            del analog, sender
            self.assertEqual(server.stop(), 0, server.err())
        # One file per client: the first one's.
        log = incoming + "-1"
        self.assertTrue(os.path.exists(log), os.listdir(logs.name))
        # device_print replays it (it leaves warnings to the text printer, on
        # standard error) ...
        with Child([program("device_print"), "Script0@file://" + log]) as printer:
            self.assertTrue(printer.wait_for_output("logged words", 10, in_stderr=True),
                            printer.out() + printer.err())
        # ... and so does a script.
        text = dulo.Text("Script0@file://" + log)
        replayed = Recorder()
        text.register_change_handler(None, replayed)
        self.assertTrue(loop_until([text], lambda: replayed.calls))
        report = replayed.reports()[0]
        self.assertEqual((report["message"], report["severity"], report["level"]),
                         ("logged words", "warning", 2))


if __name__ == "__main__":
    unittest.main(verbosity=2)
