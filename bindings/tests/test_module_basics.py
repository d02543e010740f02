"""The module without a server: its types, its one exception object, the
error texts of wrong calls, and what objects hold and release."""

import datetime
import gc
import sys
import unittest

import dulo
import dulo.sender


def initialised(kind, *args):
    return kind(*args)


class ModuleLayout(unittest.TestCase):
    def test_types_and_documentation(self):
        cases = [
            (dulo.Analog, "Analog", "dulo", ["mainloop", "register_change_handler",
                                             "unregister_change_handler"]),
            (dulo.Dial, "Dial", "dulo", ["mainloop", "register_change_handler",
                                         "unregister_change_handler"]),
            (dulo.Text, "Text", "dulo", ["mainloop", "register_change_handler",
                                         "unregister_change_handler"]),
            (dulo.sender.Text, "Text", "dulo.sender", ["mainloop", "send_message"]),
            (dulo.sender.Poser, "Poser", "dulo.sender", ["mainloop", "request_pose",
                                                         "request_pose_relative",
                                                         "request_pose_velocity",
                                                         "request_pose_velocity_relative"]),
        ]
        for kind, name, module, methods in cases:
            with self.subTest(kind=kind):
                self.assertEqual(kind.__name__, name)
                self.assertEqual(kind.__module__, module)
                self.assertEqual(kind.__doc__, name + " DULO objects")
                for m in methods:
                    self.assertTrue(callable(getattr(kind, m)), m)
        self.assertEqual(dulo.Analog.mainloop.__doc__, "Run the mainloop")
        self.assertEqual(dulo.Dial.register_change_handler.__doc__,
                         "Register a callback handler to handle a position change")
        self.assertEqual(dulo.Text.unregister_change_handler.__doc__,
                         "Unregister a callback handler to handle a position change")
        self.assertEqual(dulo.sender.Text.send_message.__doc__, "Send a text message")
        self.assertEqual(dulo.sender.__doc__, "DULO sender classes.")
        self.assertIs(sys.modules["dulo.sender"], dulo.sender)
        self.assertIsNot(dulo.Text, dulo.sender.Text)

    def test_one_error_object_the_one_of_the_type_added_last(self):
        # Every type adds an exception class "<Name>.error"; the one of the
        # sending Text, added last, is raised for every error.
        for module, name in [(dulo, "Analog"), (dulo, "Dial"), (dulo, "Text"),
                             (dulo.sender, "Poser"), (dulo.sender, "Text")]:
            self.assertTrue(issubclass(getattr(module, name + ".error"), Exception))
        self.assertIs(dulo.error, getattr(dulo.sender, "Text.error"))
        self.assertIsNot(dulo.error, getattr(dulo, "Text.error"))
        with self.assertRaises(dulo.error):
            dulo.Analog("Analog0").register_change_handler(1)


class ErrorTexts(unittest.TestCase):
    def test_wrong_calls_raise_the_error_object_with_their_text(self):
        usage = "invalid call : register_change_handler(userdata, callback)"
        send_usage = ("invalid call : send_message(message, severity = normal, level = 0, "
                      "datetime = NOW")
        f = lambda userdata, report: None
        analog = dulo.Analog("Analog0")
        dial = dulo.Dial("Dial0")
        text = dulo.Text("Text0")
        sender = dulo.sender.Text("Script0")  # no host: no connection
        poser = dulo.sender.Poser("Poser0")
        cases = [
            (lambda: analog.register_change_handler(1), usage),
            (lambda: analog.register_change_handler(), usage),
            (lambda: analog.register_change_handler(1, f, 2), usage),
            (lambda: analog.register_change_handler(1, "not callable"), usage),
            (lambda: dial.unregister_change_handler(1), usage),
            (lambda: text.register_change_handler(None), usage),
            # Removing what was never registered: the same text.
            (lambda: analog.unregister_change_handler(1, f), usage),
            (lambda: text.unregister_change_handler(1, f), usage),
            (lambda: sender.send_message(), send_usage),
            (lambda: sender.send_message(5), send_usage),
            (lambda: sender.send_message("x", "normal", "high"), send_usage),
            (lambda: sender.send_message("x", "normal", -1), send_usage),
            (lambda: sender.send_message("x", "normal", 0, None, 1), send_usage),
            (lambda: sender.send_message("x", "fatal"), "Severity must be normal, warning or error"),
            (lambda: sender.send_message("x", "warning", 2, 5),
             "Last argument must be a datetime object !"),
            (lambda: sender.send_message("x", "warning", 2, datetime.date(2020, 1, 1)),
             "Last argument must be a datetime object !"),
            (lambda: sender.send_message("x"), "dulo.sender.Text : send_message failed"),
            (lambda: dulo.Analog(), "invalid call : Analog(device_name, connection = None)"),
            (lambda: dulo.Dial(5), "invalid call : Dial(device_name, connection = None)"),
            (lambda: dulo.Text("a", "b"), "invalid call : Text(device_name, connection = None)"),
            (lambda: dulo.Analog("a", analog),  # a wrapper without a connection
             "invalid call : Analog(device_name, connection = None)"),
            (lambda: dulo.sender.Text(name="x"),
             "invalid call : Text(device_name, connection = None)"),
            (lambda: poser.request_pose((1, 2), (0, 0, 0, 1)),
             "invalid call : request_pose(position, orientation, datetime = NOW)"),
            (lambda: poser.request_pose_velocity((1, 2, 3), (0, 0, 0, "w"), 1.0),
             "invalid call : request_pose_velocity(velocity, orientation, interval, "
             "datetime = NOW)"),
            (lambda: poser.request_pose((1, 2, 3), (0, 0, 0, 1), 7),
             "Last argument must be a datetime object !"),
            (lambda: poser.request_pose((1, 2, 3), (0, 0, 0, 1)),
             "dulo.sender.Poser : request_pose failed"),
            (lambda: dulo.Analog.__new__(dulo.Analog).mainloop(), "Analog object is not initialised"),
            (lambda: dulo.sender.Text.__new__(dulo.sender.Text).send_message("x"),
             "Text object is not initialised"),
        ]
        for call, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(dulo.error) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)

    def test_a_method_of_one_type_refuses_an_object_of_another(self):
        with self.assertRaises(TypeError):
            dulo.Analog.mainloop(dulo.Dial("Dial0"))
        with self.assertRaises(TypeError):
            dulo.Text.mainloop(dulo.sender.Text("Script0"))


class Lifetime(unittest.TestCase):
    def test_registration_holds_the_pair_and_releases_only_what_it_took(self):
        userdata, f = object(), (lambda u, r: None)
        before = (sys.getrefcount(userdata), sys.getrefcount(f))
        analog = dulo.Analog("Analog0")
        dial = dulo.Dial("Dial0")
        analog.register_change_handler(userdata, f)
        analog.register_change_handler(userdata, f)
        dial.register_change_handler(userdata, f)
        held = (sys.getrefcount(userdata), sys.getrefcount(f))
        self.assertEqual(held, (before[0] + 1, before[1] + 1))
        # A removal the object never made changes nothing.
        with self.assertRaises(dulo.error):
            dulo.Dial("Dial1").unregister_change_handler(userdata, f)
        analog.unregister_change_handler(userdata, f)
        dial.unregister_change_handler(userdata, f)
        self.assertEqual((sys.getrefcount(userdata), sys.getrefcount(f)), held)
        analog.unregister_change_handler(userdata, f)
        self.assertEqual((sys.getrefcount(userdata), sys.getrefcount(f)), before)
        with self.assertRaises(dulo.error):
            analog.unregister_change_handler(userdata, f)

    def test_pairs_are_told_apart_by_both_objects(self):
        f, g, u, v = (lambda a, b: None), (lambda a, b: None), object(), object()
        analog = dulo.Analog("Analog0")
        analog.register_change_handler(u, f)
        for other in [(u, g), (v, f)]:
            with self.assertRaises(dulo.error):
                analog.unregister_change_handler(*other)
        self.assertTrue(analog.unregister_change_handler(u, f))

    def test_destroying_or_rebuilding_an_object_releases_its_registrations(self):
        userdata, f = object(), (lambda u, r: None)
        before = sys.getrefcount(userdata)
        analog = dulo.Analog("Analog0")
        analog.register_change_handler(userdata, f)
        analog.__init__("Analog1")  # a second __init__ replaces the first client
        self.assertEqual(sys.getrefcount(userdata), before)
        with self.assertRaises(dulo.error):
            analog.unregister_change_handler(userdata, f)
        analog.register_change_handler(userdata, f)
        del analog
        gc.collect()
        self.assertEqual(sys.getrefcount(userdata), before)

    def test_a_failed_init_leaves_the_object_as_it_was(self):
        userdata, f = object(), (lambda u, r: None)
        text = dulo.Text("Text0")
        text.register_change_handler(userdata, f)
        with self.assertRaises(dulo.error):
            text.__init__(42)
        self.assertTrue(text.unregister_change_handler(userdata, f))
        never = dulo.Text.__new__(dulo.Text)
        with self.assertRaises(dulo.error):
            never.__init__()
        del never  # nothing was built: nothing to destroy

    def test_destroying_an_object_keeps_the_exception_in_flight(self):
        def fail_while_dropping():
            analog = dulo.Analog("Analog0")
            analog.register_change_handler(object(), lambda u, r: None)
            sender = dulo.sender.Text("Script0")
            raise KeyError("kept")
        with self.assertRaisesRegex(KeyError, "kept"):
            fail_while_dropping()

    def test_many_objects_leave_nothing_behind(self):
        f = lambda u, r: None
        userdata = object()
        before = sys.getrefcount(userdata), sys.getrefcount(f)
        for i in range(300):
            for kind in (dulo.Analog, dulo.Dial, dulo.Text):
                o = kind("Device%d" % i)
                o.register_change_handler(userdata, f)
            dulo.sender.Text("Script%d" % i)
            dulo.sender.Poser("Poser%d" % i)
        del o
        self.assertEqual((sys.getrefcount(userdata), sys.getrefcount(f)), before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
