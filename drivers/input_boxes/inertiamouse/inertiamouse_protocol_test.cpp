#include "drivers/input_boxes/inertiamouse/inertiamouse_protocol.h"

#include <gtest/gtest.h>

namespace {

using namespace dulo_inertia;

TEST(InertiaMouseProtocol, FieldsNameChannelAndReading) {
  struct Case {
    uint8_t p[4];
    int channel, raw;
  } cases[] = {
      {{0x10, 0x40, 0x00, 0x00}, 5, 0},
      {{0x10, 0x80, 0x00, 0x00}, 6, 0},
      {{0x00, 0x00, 0x00, 0x00}, 0, 0},
      {{0x00, 0xF0, 0xF0, 0xF0}, 3, 1023},
      {{0x00, 0x10, 0x00, 0x00}, 0, 256},
      {{0xEF, 0x0F, 0x0F, 0x0F}, 0, 0},      // only the named bits count
      {{0x10, 0xE0, 0xA0, 0x50}, 7, 0x2A5},
  };
  for (const Case &c : cases) {
    const Field f = decode_field(c.p);
    EXPECT_EQ(f.channel, c.channel) << std::hex << int(c.p[0]) << " " << int(c.p[1]);
    EXPECT_EQ(f.raw, c.raw);
    const std::string again = encode_field(f.channel, f.raw);
    const Field g = decode_field(reinterpret_cast<const uint8_t *>(again.data()));
    EXPECT_EQ(g.channel, f.channel);
    EXPECT_EQ(g.raw, f.raw);
  }
  EXPECT_EQ(field_input(256), 0.0);
  EXPECT_EQ(field_input(0), -1.0);
  EXPECT_EQ(field_input(1023), 2.99609375);
}

TEST(InertiaMouseProtocol, FilterChainAndIntegratorOverAShortSequence) {
  // Worked by hand: inputs 0.5, 0.5, -0.25 with button 0 held.
  //   step 1: highpass 0.5, lp_in 0.5 / 6.242183581 = 0.0801001754,
  //           lp_out 0.0801001754; a = 0.0200250439, value = a / 8 =
  //           0.0025031305; s = a < 0.125, so velocity 0.9 a = 0.0180225395
  //   step 2: highpass 0.475, lp_out 0.0801 + 0.0760952 + 0.67960 * 0.0801
  //           = 0.2106313651; value 0.0110878650; velocity 0.0636123427
  //   step 3: highpass -0.29875, lp_out 0.1713802398; value 0.0212587182;
  //           velocity 0.0958116624
  ChannelFilter f;
  double v = 0;
  const double want_value[3] = {0.0025031304826662708, 0.01108786502932154, 0.02125871816368107};
  const double want_velocity[3] = {0.01802253947519715, 0.06361234268343766, 0.09581166236340982};
  const double inputs[3] = {0.5, 0.5, -0.25};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(filter_step(&f, &v, inputs[i], true), want_value[i], 1e-12) << i;
    EXPECT_NEAR(v, want_velocity[i], 1e-12) << i;
  }
  // Released: value and velocity 0, the filters still run.
  EXPECT_EQ(filter_step(&f, &v, 0.75, false), 0.0);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(f.last_input, 0.75);
  // A large sum is not damped.
  ChannelFilter g;
  double w = 1.0;
  filter_step(&g, &w, 0.0, true);
  EXPECT_EQ(w, 1.0);
}

TEST(InertiaMouseProtocol, ButtonRecord) {
  EXPECT_EQ(encode_button_record(true, false), std::string("B\x01\0\n", 4));
  EXPECT_EQ(encode_button_record(true, true), std::string("B\x03\0\n", 4));
}

}  // namespace
