"""Replay: a script reads a server's log through a file connection and gets
the reports a live client got, with their time stamps."""

import os
import tempfile
import unittest

import dulo
from dulo_testing import Dulo, Recorder, loop_until


def key(report):
    return report["time"], report["channel"]


class Replay(unittest.TestCase):
    def test_a_replayed_log_gives_the_live_reports(self):
        logs = tempfile.TemporaryDirectory(prefix="dulo_logs_")
        self.addCleanup(logs.cleanup)
        log = os.path.join(logs.name, "outgoing")
        live = Recorder()
        with Dulo("dulo_Analog_Example_Server Analog0 2 50\n", ["-lo", log]) as server:
            analog = dulo.Analog(server.name("Analog0"))
            analog.register_change_handler(None, live)
            self.assertTrue(loop_until([analog], lambda: len(live.calls) >= 20), server.err())
            del analog
            self.assertEqual(server.stop(), 0, server.err())

        replay = dulo.Analog("Analog0@file://" + log)
        replayed = Recorder()
        replay.register_change_handler("r", replayed)
        wanted = [key(r) for r in live.reports()]
        got = lambda: [key(r) for r in replayed.reports()]
        self.assertTrue(loop_until([replay], lambda: set(wanted) <= set(got()), 20),
                        (len(wanted), len(got())))
        # In the same order (a log may hold a report twice: the server
        # answers every ping of a client with its values).
        rest = iter(got())
        self.assertTrue(all(k in rest for k in wanted), (wanted, got()))
        self.assertTrue(all(len(r["channel"]) == 2 for r in replayed.reports()))

    def test_a_log_that_cannot_be_read_gives_an_object_that_reports_nothing(self):
        missing = dulo.Analog("Analog0@file:///nonexistent/dulo/log")
        seen = Recorder()
        missing.register_change_handler(None, seen)
        for _ in range(20):
            self.assertIs(missing.mainloop(), True)
        self.assertEqual(seen.calls, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
