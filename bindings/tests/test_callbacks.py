"""Script callables inside mainloop(): a failing callable's exception comes
out of mainloop() and stops that call's deliveries only; callables that drop
or rebuild objects, their own included; and many callbacks that leave no
references behind."""

import gc
import sys
import time
import unittest

import dulo
from dulo_testing import Dulo, Recorder, loop_until

CONFIG = """\
dulo_Analog_Example_Server Analog0 2 200
dulo_Dial_Example_Server Dial0 4 1 200
"""

server = None


def setUpModule():
    global server
    server = Dulo(CONFIG)


def tearDownModule():
    server.close()


class Boom(Exception):
    pass


def let_reports_pile_up():
    time.sleep(0.15)


class FailingCallables(unittest.TestCase):
    def test_mainloop_raises_the_callables_exception_and_delivers_again_next_time(self):
        dial = dulo.Dial(server.name("Dial0"))
        raised = []
        calls = {"failing": 0, "after": 0}

        def failing(userdata, report):
            calls["failing"] += 1
            if len(raised) < 1:
                raised.append(Boom("first report"))
                raise raised[-1]

        def after(userdata, report):
            calls["after"] += 1

        dial.register_change_handler(None, failing)
        dial.register_change_handler(None, after)
        try:
            loop_until([dial], lambda: False, 10)
            self.fail("mainloop() did not raise: " + server.err())
        except Boom as e:
            self.assertIs(e, raised[0])
            frames = []
            tb = e.__traceback__
            while tb is not None:
                frames.append(tb.tb_frame.f_code.co_name)
                tb = tb.tb_next
            self.assertEqual(frames[-2:], ["loop_until", "failing"])
        # No callable ran after the failing one in that mainloop() call,
        # although four dials reported at once.
        self.assertEqual((calls["failing"], calls["after"]), (1, 0))
        self.assertTrue(loop_until([dial], lambda: calls["after"] >= 8))
        self.assertEqual(calls["failing"], calls["after"] + 1)

    def test_each_failing_mainloop_raises_once_and_the_objects_stay_whole(self):
        analog = dulo.Analog(server.name("Analog0"))
        seen = Recorder()

        def fail(userdata, report):
            raise Boom(report["channel"])

        analog.register_change_handler(None, fail)
        failures = 0
        for _ in range(5):
            let_reports_pile_up()
            try:
                analog.mainloop()
            except Boom:
                failures += 1
        self.assertGreaterEqual(failures, 4)
        analog.unregister_change_handler(None, fail)
        analog.register_change_handler(None, seen)
        self.assertTrue(loop_until([analog], lambda: len(seen.calls) >= 3))

    def test_keyboard_interrupt_in_a_callable_stops_the_script(self):
        analog = dulo.Analog(server.name("Analog0"))
        def interrupted(userdata, report):
            raise KeyboardInterrupt

        analog.register_change_handler(None, interrupted)
        with self.assertRaises(KeyboardInterrupt):
            loop_until([analog], lambda: False, 10)


class ObjectsChangedInsideCallables(unittest.TestCase):
    def test_callables_delete_and_recreate_objects(self):
        state = {"analog": None, "dial": None, "rebuilt": 0, "calls": 0}

        def fresh_analog():
            a = dulo.Analog(server.name("Analog0"))
            a.register_change_handler(state, on_analog)
            return a

        def on_analog(userdata, report):
            userdata["calls"] += 1
            # Drop this very object (its mainloop is running) and the dial,
            # and build both again.
            userdata["analog"] = fresh_analog()
            userdata["dial"] = dulo.Dial("Dial0", userdata["analog"])
            userdata["dial"].register_change_handler(userdata, on_dial)
            userdata["rebuilt"] += 1

        def on_dial(userdata, report):
            userdata["calls"] += 1
            # Rebuild this object in place, inside its own callable.
            userdata["dial"].__init__(server.name("Dial0"))
            userdata["dial"].register_change_handler(userdata, on_dial)

        state["analog"] = fresh_analog()
        deadline = time.monotonic() + 20
        while state["rebuilt"] < 20 and time.monotonic() < deadline:
            state["analog"].mainloop()
            if state["dial"] is not None:
                state["dial"].mainloop()
            time.sleep(0.005)
        self.assertGreaterEqual(state["rebuilt"], 20, server.err())
        state.clear()
        gc.collect()

    def test_a_callable_that_unregisters_itself_is_not_called_again(self):
        dial = dulo.Dial(server.name("Dial0"))
        calls = []

        def once(userdata, report):
            calls.append(report)
            dial.unregister_change_handler(userdata, once)

        dial.register_change_handler(None, once)
        seen = Recorder()
        dial.register_change_handler(None, seen)
        self.assertTrue(loop_until([dial], lambda: len(seen.calls) >= 10))
        self.assertEqual(len(calls), 1)

    def test_a_callable_may_run_another_objects_mainloop(self):
        analog = dulo.Analog(server.name("Analog0"))
        dial = dulo.Dial(server.name("Dial0"))
        turns = Recorder()
        dial.register_change_handler(None, turns)

        def nested(userdata, report):
            dial.mainloop()
            raise Boom("outer")

        analog.register_change_handler(None, nested)
        with self.assertRaisesRegex(Boom, "outer"):
            loop_until([analog], lambda: False, 10)


class References(unittest.TestCase):
    def test_a_thousand_callbacks_leave_no_references(self):
        dial = dulo.Dial(server.name("Dial0"))
        userdata = object()
        count = [0]

        def counter(u, report):
            count[0] += 1

        dial.register_change_handler(userdata, counter)
        self.assertTrue(loop_until([dial], lambda: count[0] >= 10))
        gc.collect()
        before = (sys.getrefcount(userdata), sys.getrefcount(counter), len(gc.get_objects()))
        self.assertTrue(loop_until([dial], lambda: count[0] >= 1010, 30))
        gc.collect()
        after = (sys.getrefcount(userdata), sys.getrefcount(counter), len(gc.get_objects()))
        self.assertEqual(after[:2], before[:2])
        self.assertLess(after[2] - before[2], 50)
        dial.unregister_change_handler(userdata, counter)
        self.assertEqual(sys.getrefcount(userdata), before[0] - 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
