/*
 * Checks decode_event against a table of records. The table covers axis scaling at both ends of
 * the 16-bit range, the limit between axis 127 and axis 128, the low byte of a button value, and
 * types that decode as kOther once the init flag is masked. The test also checks axis_value's
 * results for 16384 and -32768.
 */
#include "drivers/linux_input/joylin/joylin_protocol.h"

#include <gtest/gtest.h>

namespace {

using namespace dulo_joylin;

// Builds a record field by field; the time stays 0 because decode_event does not read it.
js_event record(int type, int number, int value) {
  js_event e{};
  e.type = static_cast<__u8>(type);
  e.number = static_cast<__u8>(number);
  e.value = static_cast<__s16>(value);
  return e;
}

TEST(JoylinProtocol, EventsToChanges) {
  struct Case {
    js_event e;
    Kind kind;
    int number;
    double value;
  } cases[] = {
      {record(JS_EVENT_AXIS, 1, 16384), Kind::kAxis, 1, 16384 / 32767.0},
      {record(JS_EVENT_AXIS, 0, -32767), Kind::kAxis, 0, -1.0},
      {record(JS_EVENT_AXIS, 0, -32768), Kind::kAxis, 0, -32768 / 32767.0},
      {record(JS_EVENT_AXIS, 0, 32767), Kind::kAxis, 0, 1.0},
      {record(JS_EVENT_AXIS | JS_EVENT_INIT, 2, 0), Kind::kAxis, 2, 0.0},
      {record(JS_EVENT_AXIS, 127, 100), Kind::kAxis, 127, 100 / 32767.0},
      {record(JS_EVENT_AXIS, 128, 100), Kind::kOther, 0, 0},
      {record(JS_EVENT_AXIS, 255, 100), Kind::kOther, 0, 0},
      {record(JS_EVENT_BUTTON, 5, 1), Kind::kButton, 5, 1},
      {record(JS_EVENT_BUTTON, 5, 0), Kind::kButton, 5, 0},
      {record(JS_EVENT_BUTTON | JS_EVENT_INIT, 255, 1), Kind::kButton, 255, 1},
      {record(JS_EVENT_BUTTON, 3, 0x0102), Kind::kButton, 3, 2},  // the low byte
      {record(0, 1, 1), Kind::kOther, 0, 0},
      {record(4, 1, 1), Kind::kOther, 0, 0},
      {record(JS_EVENT_INIT, 1, 1), Kind::kOther, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.e.type) << " number " << int(c.e.number));
    const Change ch = decode_event(c.e);
    EXPECT_EQ(ch.kind, c.kind);
    // For kOther only the kind is compared, because the number and the value are then the
    // defaults.
    if (c.kind == Kind::kOther) continue;
    EXPECT_EQ(ch.number, c.number);
    EXPECT_DOUBLE_EQ(ch.value, c.value);
  }
  EXPECT_NEAR(axis_value(16384), 0.500015, 1e-6);
  // -32768 lands just past -1 because the scale divides by 32767, not 32768.
  EXPECT_NEAR(axis_value(-32768), -1.00003, 1e-5);
}

}  // namespace
