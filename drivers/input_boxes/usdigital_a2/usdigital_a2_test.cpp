// The absolute-encoder placeholder: its limits, its line, and its empty
// reports.
#include "drivers/input_boxes/usdigital_a2/usdigital_a2.h"

#include <gtest/gtest.h>

#include <memory>

#include "emulators/serial_driver_test.h"

namespace {

class UsDigitalA2Test : public dulo_test::DriverHarness {
 protected:
  void driver_pass() override {
    // A pass does nothing until a test has created the device.
    if (device) device->mainloop();
  }
  void TearDown() override {
    // The device is destroyed before the harness tears down.
    device.reset();
    DriverHarness::TearDown();
  }
  std::unique_ptr<dulo_Analog_USDigital_A2> device;
};

TEST_F(UsDigitalA2Test, ChannelLimits) {
  dulo_Analog_USDigital_A2 d("Enc0", connection(), 0, 0, 1);
  // Constructed with 0 channels.
  EXPECT_EQ(d.channel_count, 0);
  struct Case {
    int asked, got;
  } cases[] = {{16, 15}, {-3, 0}, {0, 0}, {15, 15}, {7, 7}, {1000, 15}};
  for (const Case &c : cases) {
    EXPECT_EQ(d.setNumChannels(c.asked), c.got) << c.asked;
    EXPECT_EQ(d.channel_count, c.got);
  }
  EXPECT_EQ(diagnostics().count("Not compiled in; define DULO_USE_USDIGITAL"), 1);
}

TEST_F(UsDigitalA2Test, ReportsEveryPassOrOnlyOnChange) {
  device = std::make_unique<dulo_Analog_USDigital_A2>("Enc0", connection(), 0, 0, 0);
  auto &seen = watch("Enc0");
  seen.clear();
  run_passes(10);
  // In every-pass mode, nearly every one of the 10 passes must send a report, and each report has
  // no channels.
  EXPECT_GE(seen.analogs.size(), 8u);
  for (const auto &a : seen.analogs) EXPECT_EQ(a.channel_count, 0);
  device = std::make_unique<dulo_Analog_USDigital_A2>("Enc0", connection(), 0, 0, 1);
  seen.clear();
  run_passes(10);
  // With no channels nothing ever changes, so change-only mode sends at most one report.
  EXPECT_LE(seen.analogs.size(), 1u);
}

}  // namespace
