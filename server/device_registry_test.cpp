/*
 * Tests the argument binder and the registries of device classes and setup calls. Each test builds
 * a list of argument specs and gives dulo_bind_config_arguments a line that split has cut into
 * words. The binder either fills a dulo_ConfigArgs with typed values or returns -1 and fills an
 * error text. In that text the class-name word counts as argument 1, so the first spec is reported
 * as argument 2. The registration tests check that dulo_DeviceRegistration and
 * dulo_SetupRegistration accept good entries, refuse malformed ones with a message on stderr, and
 * make accepted entries findable by name.
 */
#include "server/device_registry.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/serial_port.h"

namespace {

// A factory that builds nothing and a setup call that does nothing are enough here, because these
// tests only look at what the registries record.
dulo_BaseClass *no_device(dulo_Connection *, const dulo_ConfigArgs &) { return nullptr; }
int no_setup(dulo_BaseClass *, dulo_Connection *, const dulo_ConfigArgs &) { return 0; }

// Splits on each single space. A doubled or leading space yields an empty word, an empty line
// yields no words, and a trailing space adds nothing: "a " gives {"a"}.
std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < line.size()) {
    const size_t end = line.find(' ', pos);
    words.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return words;
}

// The arguments of a made-up serial tracker: every kind, two optional.
const std::vector<dulo_ArgSpec> kSpecs = {
    dulo_arg_device_name("name"),
    dulo_arg_text("port"),
    dulo_arg_long("baud", 300, 230400),
    dulo_arg_int("sensors", 1, 4),
    dulo_arg_double("rate"),
    dulo_arg_bool("filter"),
    dulo_arg_text("commands").or_default(nullptr),
    dulo_arg_int("timeout").or_default("250"),
};

// One binder input and the exact error text it must produce.
struct BindCase {
  const char *line;
  const char *error;  // "" when the line binds
};

// kSpecs has 6 required and 2 optional specs, and the class-name word counts too, so a line needs
// 7 to 9 words. The 6-word line below fails with "found 6". Overflow of an integer
// ("99999999999999999999") is reported as out of range, not as a non-integer. A leading "+", a
// fraction, "nan", "inf" and a unit suffix are all refused.
TEST(DeviceRegistry, BindsAndNamesWhatWasExpected) {
  const std::vector<BindCase> cases = {
      {"dulo_X T0 /dev/ttyS0 9600 2 60 1", ""},
      {"dulo_X T0 /dev/ttyS0 9600 2 -1.5e2 0 Y 10", ""},
      {"dulo_X T0 /dev/ttyS0 9600 2 60", "expected 7 to 9 arguments, found 6"},
      {"dulo_X T0 /dev/ttyS0 9600 2 60 1 a 1 extra", "expected 7 to 9 arguments, found 10"},
      {"dulo_X T0 /dev/ttyS0 fast 2 60 1",
       "argument 4 (baud): expected an integer, found \"fast\""},
      {"dulo_X T0 /dev/ttyS0 100 2 60 1",
       "argument 4 (baud): expected an integer from 300 to 230400, found \"100\""},
      {"dulo_X T0 /dev/ttyS0 9600 x 60 1", "argument 5 (sensors): expected an integer, found \"x\""},
      {"dulo_X T0 /dev/ttyS0 9600 2.5 60 1",
       "argument 5 (sensors): expected an integer, found \"2.5\""},
      {"dulo_X T0 /dev/ttyS0 9600 +2 60 1",
       "argument 5 (sensors): expected an integer, found \"+2\""},
      {"dulo_X T0 /dev/ttyS0 9600 99999999999999999999 60 1",
       "argument 5 (sensors): expected an integer from 1 to 4, found \"99999999999999999999\""},
      {"dulo_X T0 /dev/ttyS0 9600 5 60 1",
       "argument 5 (sensors): expected an integer from 1 to 4, found \"5\""},
      {"dulo_X T0 /dev/ttyS0 9600 2 60Hz 1", "argument 6 (rate): expected a number, found \"60Hz\""},
      {"dulo_X T0 /dev/ttyS0 9600 2 nan 1", "argument 6 (rate): expected a number, found \"nan\""},
      {"dulo_X T0 /dev/ttyS0 9600 2 inf 1", "argument 6 (rate): expected a number, found \"inf\""},
      {"dulo_X T0 /dev/ttyS0 9600 2 60 yes", "argument 7 (filter): expected 0 or 1, found \"yes\""},
      {"dulo_X T0 /dev/ttyS0 9600 2 60 1 a -",
       "argument 9 (timeout): expected an integer, found \"-\""},
      {"dulo_X Tr@cker /dev/ttyS0 9600 2 60 1",
       "argument 2 (name): expected a device name (at most 127 characters, no blanks or \"@\", not "
       "beginning with \"*\"), found \"Tr@cker\""},
      {"dulo_X *T0 /dev/ttyS0 9600 2 60 1",
       "argument 2 (name): expected a device name (at most 127 characters, no blanks or \"@\", not "
       "beginning with \"*\"), found \"*T0\""},
  };
  for (const BindCase &c : cases) {
    SCOPED_TRACE(c.line);
    dulo_ConfigArgs args;
    std::string error;
    // Both the return value and the exact error text are checked. On success the error must still
    // be the empty string.
    const int r = dulo_bind_config_arguments(kSpecs, split(c.line), 1, "f:1", &args, &error);
    EXPECT_EQ(r, *c.error == '\0' ? 0 : -1);
    EXPECT_EQ(error, c.error);
  }
}

// A baud argument takes exactly the rates the serial layer sets up: one that
// passed the file but not the serial line would fail every reset for ever.
TEST(DeviceRegistry, BaudArgumentTakesTheSerialLinesRatesOnly) {
  // The lambda binds one word after the class name and returns the bound rate, or -1 on any
  // failure.
  const std::vector<dulo_ArgSpec> specs = {dulo_arg_baud("baud")};
  auto bind = [&](const std::string &word, std::string *error) {
    dulo_ConfigArgs args;
    const int r = dulo_bind_config_arguments(specs, {"dulo_X", word}, 1, "f:1", &args, error);
    return r == 0 ? args.long_integer("baud") : -1;
  };
  int accepted = 0;
  // Each listed rate and its two neighbours are offered, -1 included. The binder must accept a
  // rate exactly when dulo_commport_settings (8 data bits, no parity) accepts it.
  for (long base : {0L, 110L, 300L, 600L, 1200L, 2400L, 4800L, 9600L, 14400L, 19200L, 28800L,
                    38400L, 57600L, 76800L, 115200L, 230400L, 460800L}) {
    for (long rate : {base - 1, base, base + 1}) {
      SCOPED_TRACE(rate);
      termios tio{};
      // The serial layer's complaints about refused rates are captured only to keep them off the
      // test output.
      testing::internal::CaptureStderr();
      const bool serial_takes = dulo_commport_settings(rate, 8, dulo_SER_PARITY_NONE, false, &tio);
      testing::internal::GetCapturedStderr();
      std::string error;
      EXPECT_EQ(bind(std::to_string(rate), &error), serial_takes ? rate : -1) << error;
      accepted += serial_takes;
    }
  }
  // Nine rates pass: 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600 and 115200. The others, such
  // as 110, 14400, 230400 and 460800, and every neighbour of a rate, are refused.
  EXPECT_EQ(accepted, 9);
  // Words that are not plain decimal rates, including the empty word and an overflowing one, get
  // the same fixed message that lists the nine rates.
  for (const char *word : {"19201", "9600.0", "+9600", "fast", "", "99999999999999999999"}) {
    std::string error;
    EXPECT_EQ(bind(word, &error), -1) << word;
    EXPECT_EQ(error, std::string("argument 2 (baud): expected a baud rate (300, 1200, 2400, 4800, "
                                 "9600, 19200, 38400, 57600 or 115200), found \"") +
                         word + "\"");
  }
}

// Each spec kind has its own accessor. An optional argument left off reads as its default and
// given() reports false for it. A null default reads back as a null pointer.
TEST(DeviceRegistry, TypedValuesAndDefaults) {
  dulo_ConfigArgs args;
  std::string error;
  ASSERT_EQ(dulo_bind_config_arguments(kSpecs, split("dulo_X T0 /dev/ttyS0 115200 4 -0.25 1"), 1,
                                       "dulo.cfg:3", &args, &error),
            0)
      << error;
  EXPECT_STREQ(args.name(), "T0");
  EXPECT_STREQ(args.text("port"), "/dev/ttyS0");
  EXPECT_EQ(args.long_integer("baud"), 115200);
  EXPECT_EQ(args.integer("sensors"), 4);
  EXPECT_DOUBLE_EQ(args.real("rate"), -0.25);
  EXPECT_TRUE(args.flag("filter"));
  EXPECT_EQ(args.text("commands"), nullptr);  // left off, null default
  EXPECT_FALSE(args.given("commands"));
  EXPECT_EQ(args.integer("timeout"), 250);
  EXPECT_FALSE(args.given("timeout"));
  // where() returns the location string passed to the binder.
  EXPECT_EQ(args.where(), "dulo.cfg:3");
  // Asking for an unknown argument returns 0 and prints a complaint on stderr instead of failing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(args.integer("no_such_argument"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no argument named no_such_argument"),
            std::string::npos);
}

// A rest spec takes every remaining word, none included. The count it needs is the class word plus
// the required count, so "call" alone gives "at least 2".
TEST(DeviceRegistry, RemainingArguments) {
  const std::vector<dulo_ArgSpec> specs = {dulo_arg_int("count"), dulo_arg_rest("commands")};
  dulo_ConfigArgs args;
  std::string error;
  ASSERT_EQ(dulo_bind_config_arguments(specs, split("call 2 a b c"), 1, "f:1", &args, &error), 0);
  EXPECT_EQ(args.rest(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(args.given("commands"));
  ASSERT_EQ(dulo_bind_config_arguments(specs, split("call 2"), 1, "f:1", &args, &error), 0);
  EXPECT_TRUE(args.rest().empty());
  EXPECT_EQ(dulo_bind_config_arguments(specs, split("call"), 1, "f:1", &args, &error), -1);
  EXPECT_EQ(error, "expected at least 2 arguments, found 1");
}

TEST(DeviceRegistry, RegistersAndFindsClassesAndSetupCalls) {
  // The registrations are static, so a repeated test run builds each of them once; a second
  // construction of the same class name would be refused as a duplicate.
  static dulo_DeviceRegistration reg("dulo_Test_Registry", {dulo_arg_int("n")}, no_device);
  static dulo_SetupRegistration setup("dulo_Test_Registry", "test_add_thing",
                                      {dulo_arg_device_name("thing")}, no_setup);
  ASSERT_TRUE(reg.accepted());
  ASSERT_TRUE(setup.accepted());
  const dulo_DeviceClassEntry *entry = dulo_find_device_class("dulo_Test_Registry");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->args.size(), 1u);
  EXPECT_EQ(dulo_find_device_class("dulo_Test_Nothing"), nullptr);
  // Setup calls are looked up by class and call name together, while dulo_is_setup_call_name
  // checks only the call name.
  EXPECT_NE(dulo_find_setup_call("dulo_Test_Registry", "test_add_thing"), nullptr);
  EXPECT_EQ(dulo_find_setup_call("dulo_Other", "test_add_thing"), nullptr);
  EXPECT_TRUE(dulo_is_setup_call_name("test_add_thing"));
  EXPECT_FALSE(dulo_is_setup_call_name("test_add_nothing"));
  ASSERT_EQ(dulo_setup_calls_of("dulo_Test_Registry").size(), 1u);
  const auto names = dulo_device_class_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "dulo_Test_Registry"), names.end());
}

// Each registration breaks one rule. Every broken rule must leave its registration refused and put
// its reason on stderr. The first registration of a class name is still accepted.
TEST(DeviceRegistry, RefusesMalformedRegistrations) {
  testing::internal::CaptureStderr();
  dulo_DeviceRegistration twice_a("dulo_Test_Twice", {}, no_device);
  dulo_DeviceRegistration twice_b("dulo_Test_Twice", {}, no_device);
  dulo_DeviceRegistration prefix("Test_NoPrefix", {}, no_device);
  dulo_DeviceRegistration order("dulo_Test_Order",
                                {dulo_arg_int("a").or_default("1"), dulo_arg_int("b")}, no_device);
  dulo_DeviceRegistration rest("dulo_Test_Rest", {dulo_arg_rest("r"), dulo_arg_int("b")}, no_device);
  // A range whose lower bound 5 exceeds its upper bound 1 is empty.
  dulo_DeviceRegistration range("dulo_Test_Range", {dulo_arg_int("a", 5, 1)}, no_device);
  dulo_DeviceRegistration fallback("dulo_Test_Default", {dulo_arg_int("a").or_default("x")},
                                   no_device);
  dulo_DeviceRegistration same("dulo_Test_Same", {dulo_arg_int("a"), dulo_arg_text("a")}, no_device);
  // A setup call name beginning with dulo_ is refused, which keeps it distinct from class names
  // that must begin with it.
  dulo_SetupRegistration setup("dulo_Test_Twice", "dulo_add", {}, no_setup);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(twice_a.accepted());
  for (const auto *r : {&twice_b, &prefix, &order, &rest, &range, &fallback, &same}) {
    EXPECT_FALSE(r->accepted());
  }
  EXPECT_FALSE(setup.accepted());
  for (const char *why : {"dulo_Test_Twice: registered twice", "must begin with dulo_",
                          "required argument b follows an optional one",
                          "argument r takes the rest but is not last", "argument a has an empty range",
                          "argument a has a default that it would not accept",
                          "argument a is listed twice", "may not begin with dulo_"}) {
    EXPECT_NE(err.find(why), std::string::npos) << why;
  }
}

// Required arguments print bare, optional ones in brackets, and a rest argument as "[name...]".
TEST(DeviceRegistry, UsageLine) {
  EXPECT_EQ(dulo_usage_line("dulo_X name", {dulo_arg_int("n"), dulo_arg_text("c").or_default(nullptr),
                                            dulo_arg_rest("more")}),
            "dulo_X name n [c] [more...]");
}

}  // namespace
