// The digital-input placeholder: its limits, its line, and no reports.
#include "drivers/input_boxes/ni_dio24/ni_dio24.h"

#include <gtest/gtest.h>

#include <memory>

#include "emulators/serial_driver_test.h"

namespace {

class NiDio24Test : public dulo_test::DriverHarness {
 protected:
  void driver_pass() override {
    // Passes before the device exists drive nothing.
    if (device) device->mainloop();
  }
  void TearDown() override {
    // The device is released before the harness's own teardown.
    device.reset();
    DriverHarness::TearDown();
  }
  std::unique_ptr<dulo_Button_NI_DIO24> device;
};

TEST_F(NiDio24Test, ChannelCountsOutsideTheRangeGiveTwentyFour) {
  struct Case {
    int asked, got;
  } cases[] = {{0, 24}, {30, 24}, {-2, 24}, {8, 8}, {1, 1}, {24, 24}, {25, 24}};
  for (const Case &c : cases) {
    dulo_Button_NI_DIO24 d("Dio0", connection(), c.asked);
    EXPECT_EQ(d.button_count, c.got) << c.asked;
    // setNumChannels returns the same clamped count that construction produced.
    EXPECT_EQ(d.setNumChannels(c.asked), c.got);
  }
}

TEST_F(NiDio24Test, SaysItIsNotBuiltInAndReportsNothing) {
  device = std::make_unique<dulo_Button_NI_DIO24>("Dio0", connection(), 8);
  EXPECT_EQ(diagnostics().count("dulo_Button_NI_DIO24::dulo_Button_NI_DIO24(): Not compiled into DULO"), 1);
  EXPECT_EQ(diagnostics().count("Can't get connection"), 0);
  auto &seen = watch("Dio0");
  // Records from before the passes are cleared, so only reports from mainloop can count.
  seen.clear();
  run_passes(20);
  EXPECT_TRUE(seen.buttons.empty());
  // Only the device built without a connection prints this, so the count is exactly 1.
  dulo_Button_NI_DIO24 alone("Dio1", nullptr, 8);
  EXPECT_EQ(diagnostics().count("dulo_Button_NI_DIO24: Can't get connection!\n"), 1);
}

}  // namespace
