/*
 * Checks dulo_plan_config against a registry that holds only two made-up classes and one set-up
 * call, all registered by static objects before any test runs. The table test runs each case
 * through a fresh plan with the file name dulo.cfg. It compares three things: the fault messages,
 * the planned devices as rendered by planned_of, and the notes for skipped set-up lines. The
 * second test follows one line through to its typed values.
 */
#include "server/config_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// These stubs exist because a registration with a null factory or set-up function is refused,
// which would leave the made-up classes out of the registry.
dulo_BaseClass *no_device(dulo_Connection *, const dulo_ConfigArgs &) { return nullptr; }
int no_setup(dulo_BaseClass *, dulo_Connection *, const dulo_ConfigArgs &) { return 0; }

// Two made-up classes, one of them with set-up calls.
dulo_DeviceRegistration reg_serial("dulo_Test_Serial",
                                   {dulo_arg_text("port"), dulo_arg_long("baud"),
                                    dulo_arg_int("filtering"), dulo_arg_int("stations"),
                                    dulo_arg_text("commands"), dulo_arg_int("timestamps")},
                                   no_device);
// A dulo_Test_Soft line holds four words: the class, the device name, an int sensors and a finite
// double rate. So in "dulo_Test_Soft T0 x 60" the word x is argument 3.
dulo_DeviceRegistration reg_soft("dulo_Test_Soft", {dulo_arg_int("sensors"), dulo_arg_double("rate")},
                                 no_device);
// This call is registered for dulo_Test_Serial only, so the same line under a dulo_Test_Soft
// device faults as a missing set-up target. On a set-up line the call name is word 1, so station
// is word 3, and "add_test_button B0 4 3" faults because 4 is outside 0 to 3.
dulo_SetupRegistration reg_button("dulo_Test_Serial", "add_test_button",
                                  {dulo_arg_device_name("button_name"), dulo_arg_int("station", 0, 3),
                                   dulo_arg_int("buttons", 1, 8)},
                                  no_setup);

struct Case {
  const char *what;
  std::string text;
  std::vector<std::string> faults;
  std::vector<std::string> planned;  // "Name(class)+setups" for each planned device
  // Defaults to empty so that the cases that expect no notes can leave it out.
  std::vector<std::string> notes = {};
};

// Renders each planned device as its first device-name argument with its class, then "+call:name"
// for each set-up in plan order, e.g. "T0(dulo_Test_Serial)+add_test_button:B0".
std::vector<std::string> planned_of(const dulo_ConfigPlan &plan) {
  std::vector<std::string> out;
  for (const auto &d : plan.devices) {
    std::string s = std::string(d.args.name()) + "(" + d.entry->class_name + ")";
    for (const auto &u : d.setups) s += "+" + u.entry->call_name + ":" + u.args.name();
    out.push_back(s);
  }
  return out;
}

// Eight words: class, name, then port, baud, filtering, stations, the empty quoted commands and
// timestamps. baud is registered as a plain long, so "fast" in its place faults as "expected an
// integer" rather than as a bad baud rate.
const char kSerial[] = "dulo_Test_Serial T0 /dev/ttyS0 115200 0 2 \"\" 0\n";

TEST(ConfigPlan, TableOfGoodAndBadLines) {
  // These cases expect the same name on two different classes, and on a set-up call's own device,
  // to pass, while a repeat within one class or one call faults. A faulty device line turns the
  // set-up lines after it into notes, not faults, so they never attach to the device above.
  const std::vector<Case> cases = {
      {"one device", "dulo_Test_Soft T0 2 60\n", {}, {"T0(dulo_Test_Soft)"}},
      {"comments, quotes and a continued line",
       "# trackers\n"
       "dulo_Test_Serial T0 \"/dev/serial/by id/a\" \\\n"
       "    115200 0 2 \"Y\" 0   # two stations\n",
       {},
       {"T0(dulo_Test_Serial)"}},
      {"set-up lines follow their device",
       std::string(kSerial) + "  add_test_button B0 0 3\n  add_test_button B1 1 2\ndulo_Test_Soft S 1 1\n",
       {},
       {"T0(dulo_Test_Serial)+add_test_button:B0+add_test_button:B1", "S(dulo_Test_Soft)"}},
      {"wrong count",
       "dulo_Test_Serial T0 /dev/ttyS0 115200 0\n",
       {"dulo.cfg:1: dulo_Test_Serial: expected 8 arguments, found 5"},
       {}},
      {"bad number",
       "\n\ndulo_Test_Soft T0 x 60\n",
       {"dulo.cfg:3: dulo_Test_Soft: argument 3 (sensors): expected an integer, found \"x\""},
       {}},
      {"unknown class", "dulo_Foo F0 1\ndulo_Test_Soft T0 1 1\n",
       {"dulo.cfg:1: unknown device class dulo_Foo"},
       {"T0(dulo_Test_Soft)"}},
      {"unknown word", "Tracker0 1 1\n", {"dulo.cfg:1: unknown device class or set-up call Tracker0"}, {}},
      {"missing set-up target: wrong class",
       "dulo_Test_Soft T0 1 1\nadd_test_button B0 0 3\n",
       {"dulo.cfg:2: add_test_button: missing set-up target (dulo_Test_Soft on line 1 has no set-up "
        "call add_test_button)"},
       {"T0(dulo_Test_Soft)"}},
      {"missing set-up target: no device", "add_test_button B0 0 3\n",
       {"dulo.cfg:1: add_test_button: missing set-up target (no device line comes before it)"},
       {}},
      {"bad set-up argument", std::string(kSerial) + "add_test_button B0 4 3\n",
       {"dulo.cfg:2: add_test_button: argument 3 (station): expected an integer from 0 to 3, found "
        "\"4\""},
       {"T0(dulo_Test_Serial)"}},
      {"unterminated quote", "dulo_Test_Soft T0 \"1 1\ndulo_Test_Soft T1 1 1\n",
       {"dulo.cfg:1: unterminated quoted string (a quote must close on its own line)"},
       {"T1(dulo_Test_Soft)"}},
      {"duplicate device name", "dulo_Test_Soft T0 1 1\n\ndulo_Test_Soft T0 2 2\n",
       {"dulo.cfg:3: dulo_Test_Soft: device name T0 is already used on line 1"},
       {"T0(dulo_Test_Soft)"}},
      {"set-up call reusing its own device name",
       std::string(kSerial) + "add_test_button B0 0 3\nadd_test_button B0 1 3\n",
       {"dulo.cfg:3: add_test_button: device name B0 is already used on line 2"},
       {"T0(dulo_Test_Serial)+add_test_button:B0"}},
      {"one name for devices of different classes",
       "dulo_Test_Soft T0 1 1\n" + std::string(kSerial) + "add_test_button T0 0 3\n",
       {},
       {"T0(dulo_Test_Soft)", "T0(dulo_Test_Serial)+add_test_button:T0"}},
      // The set-up lines of a faulty device never go to the device above it.
      {"set-up lines of a faulty device are skipped",
       std::string(kSerial) + "dulo_Test_Serial T1 /dev/ttyS1 fast 0 2 \"\" 0\nadd_test_button B0 0 3\n",
       {"dulo.cfg:2: dulo_Test_Serial: argument 4 (baud): expected an integer, found \"fast\""},
       {"T0(dulo_Test_Serial)"},
       {"dulo.cfg:3: add_test_button: skipped with its device (line 2)"}},
      {"set-up lines after an unreadable line are skipped",
       std::string(kSerial) + "dulo_Test_Serial T1 \"/dev/ttyS1 115200 0 2 \"\" 0\nadd_test_button B0 0 3\n",
       {"dulo.cfg:2: expected a blank after a closing quote"},
       {"T0(dulo_Test_Serial)"},
       {"dulo.cfg:3: add_test_button: skipped with its device (line 2)"}},
      {"set-up lines after an unknown class are skipped",
       "dulo_Test_Sirial T1 1\nadd_test_button B0 0 3\n",
       {"dulo.cfg:1: unknown device class dulo_Test_Sirial"},
       {},
       {"dulo.cfg:2: add_test_button: skipped with its device (line 1)"}},
      {"faults come in line order",
       "dulo_Test_Soft A x 1\ndulo_Test_Soft B \"1\ndulo_Foo C\n",
       {"dulo.cfg:1: dulo_Test_Soft: argument 3 (sensors): expected an integer, found \"x\"",
        "dulo.cfg:2: unterminated quoted string (a quote must close on its own line)",
        "dulo.cfg:3: unknown device class dulo_Foo"},
       {}},
  };
  for (const Case &c : cases) {
    // Labels any failed expectation with the case's description, since all cases share one test.
    SCOPED_TRACE(c.what);
    dulo_ConfigPlan plan;
    // The file name shows up only as the prefix of each fault and note.
    dulo_plan_config(c.text, "dulo.cfg", &plan);
    EXPECT_EQ(plan.faults, c.faults);
    EXPECT_EQ(planned_of(plan), c.planned);
    EXPECT_EQ(plan.notes, c.notes);
  }
}

TEST(ConfigPlan, ArgumentsReachTheFactoryTyped) {
  dulo_ConfigPlan plan;
  // The configuration text holds the quoted words "/dev/a b" and "Y\"X". The blank stays inside
  // the first word, and the backslash-quote reaches the text as a plain quote.
  dulo_plan_config("dulo_Test_Serial T0 \"/dev/a b\" 9600 1 3 \"Y\\\"X\" 1\n", "x.cfg", &plan);
  ASSERT_EQ(plan.devices.size(), 1u);
  const dulo_ConfigArgs &a = plan.devices[0].args;
  EXPECT_STREQ(a.text("port"), "/dev/a b");
  EXPECT_EQ(a.long_integer("baud"), 9600);
  EXPECT_EQ(a.integer("stations"), 3);
  EXPECT_STREQ(a.text("commands"), "Y\"X");
  // where joins the file name and the line number with a colon.
  EXPECT_EQ(plan.devices[0].where, "x.cfg:1");
}

}  // namespace
