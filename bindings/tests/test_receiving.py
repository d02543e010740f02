"""Receiving types against a real server: the dictionaries analog and dial
callables get, an analog device of no channels, objects sharing one
connection, and registrations coming and going."""

import datetime
import unittest

import dulo
from dulo_testing import Dulo, Recorder, loop_for, loop_until

CONFIG = """\
dulo_Analog_Example_Server Analog0 3 50
dulo_Dial_Example_Server Dial0 2 1 20
dulo_Analog_Server Empty0 0
"""

server = None


def setUpModule():
    global server
    server = Dulo(CONFIG)


def tearDownModule():
    server.close()


def near_now(test, stamp):
    test.assertIsInstance(stamp, datetime.datetime)
    test.assertLess(abs((stamp - datetime.datetime.now()).total_seconds()), 60)


class Analog(unittest.TestCase):
    def test_reports_arrive_as_time_and_channel_tuple(self):
        analog = dulo.Analog(server.name("Analog0"))
        seen, userdata = Recorder(), object()
        self.assertIs(analog.register_change_handler(userdata, seen), True)
        self.assertTrue(loop_until([analog], lambda: len(seen.calls) >= 5), server.err())
        for got_userdata, report in seen.calls:
            self.assertIs(got_userdata, userdata)
            self.assertEqual(set(report), {"time", "channel"})
            near_now(self, report["time"])
            channels = report["channel"]
            self.assertIsInstance(channels, tuple)
            self.assertEqual(len(channels), 3)
            for value in channels:
                self.assertIsInstance(value, float)
                self.assertTrue(-1.0 <= value <= 1.0, value)
        # The values move: the example device's channels are waves.
        self.assertGreater(len({r["channel"] for r in seen.reports()}), 1)
        times = [r["time"] for r in seen.reports()]
        self.assertEqual(times, sorted(times))

    def test_a_device_of_no_channels_gives_an_empty_tuple(self):
        empty = dulo.Analog(server.name("Empty0"))
        seen = Recorder()
        empty.register_change_handler(None, seen)
        self.assertTrue(loop_until([empty], lambda: seen.calls), server.err())
        self.assertEqual(seen.reports()[0]["channel"], ())
        self.assertIsNone(seen.calls[0][0])

    def test_a_removed_callable_is_called_no_more_and_pairs_count_once_each(self):
        analog = dulo.Analog(server.name("Analog0"))
        seen, other = Recorder(), Recorder()
        analog.register_change_handler("a", seen)
        analog.register_change_handler("a", seen)  # twice: called twice a report
        analog.register_change_handler("b", other)
        self.assertTrue(loop_until([analog], lambda: len(other.calls) >= 3))
        self.assertEqual(len(seen.calls), 2 * len(other.calls))
        analog.unregister_change_handler("a", seen)
        seen.calls.clear(), other.calls.clear()
        self.assertTrue(loop_until([analog], lambda: len(other.calls) >= 3))
        self.assertEqual(len(seen.calls), len(other.calls))
        analog.unregister_change_handler("a", seen)
        seen.calls.clear()
        loop_for([analog], 0.2)
        self.assertEqual(seen.calls, [])


class Dial(unittest.TestCase):
    def test_reports_arrive_as_time_dial_and_change(self):
        dial = dulo.Dial(server.name("Dial0"))
        seen = Recorder()
        dial.register_change_handler(7, seen)
        self.assertTrue(loop_until([dial], lambda: {r["dial"] for r in seen.reports()} == {0, 1}),
                        server.err())
        for userdata, report in seen.calls:
            self.assertEqual(userdata, 7)
            self.assertEqual(set(report), {"time", "dial", "change"})
            near_now(self, report["time"])
            self.assertIsInstance(report["dial"], int)
            self.assertIsInstance(report["change"], float)
            # One turn a second, twenty reports a second.
            self.assertAlmostEqual(report["change"], 0.05, places=6)

    def test_objects_may_share_a_connection(self):
        analog = dulo.Analog(server.name("Analog0"))
        dial = dulo.Dial("Dial0", analog)  # no host: the analog's connection
        empty = dulo.Analog("Empty0", dial)
        turns, values, nothing = Recorder(), Recorder(), Recorder()
        dial.register_change_handler(None, turns)
        analog.register_change_handler(None, values)
        empty.register_change_handler(None, nothing)
        # Dropping the lender keeps the connection of the borrowers.
        del analog
        self.assertTrue(loop_until([dial], lambda: turns.calls and nothing.calls), server.err())
        self.assertEqual(nothing.reports()[-1]["channel"], ())


if __name__ == "__main__":
    unittest.main(verbosity=2)
