// The inertia-mouse driver against records fed on a terminal.
#include "drivers/input_boxes/inertiamouse/inertiamouse.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/input_boxes/inertiamouse/inertiamouse_emulator.h"
#include "emulators/serial_driver_test.h"

namespace {

using namespace dulo_inertia;
using dulo_emu::InertiaMouseConfig;
using dulo_emu::InertiaMouseEmulator;

std::string data_record(const std::initializer_list<std::pair<int, int>> &fields) {
  std::string r = "D";
  for (const auto &f : fields) r += encode_field(f.first, f.second);
  r += '\n';
  return r;
}

class InertiaMouseTest : public dulo_test::SerialDriverTest<dulo_inertiamouse> {
 protected:
  double time_scale() const override { return 0.05; }
  InertiaMouseEmulator *quiet_mouse() {
    auto *e = play_new<InertiaMouseEmulator>(InertiaMouseConfig{0});
    mouse = make_driver("Inertia0", e->device_path(), 115200);
    seen = &watch("Inertia0");
    EXPECT_TRUE(run_until([&] { return mouse->mouse_state == dulo_BOX_SYNCING; }));
    seen->clear();
    return e;
  }
  dulo_inertiamouse *mouse = nullptr;
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(InertiaMouseTest, FieldsInAnyOrderAndChannelFiveAfterChannelFour) {
  auto *e = quiet_mouse();
  // Channel 4 first: every later field of the record still counts (channel
  // 3 is left out, its filter untouched).
  e->send_bytes(data_record({{4, 512}, {5, 0}, {0, 300}, {1, 300}, {2, 300}, {1, 300}}));
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
  const _dulo_ANALOGCB &a = seen->analogs.back();
  ASSERT_EQ(a.channel_count, 6);
  EXPECT_EQ(a.values[4], 1.0);
  EXPECT_EQ(a.values[5], -1.0);
  // Button 0 released: filtered channels report 0 whatever comes.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.values[i], 0.0);
  // Held: the first filtered input gives the hand-worked first step.
  e->send_bytes(encode_button_record(true, false) +
                data_record({{5, 256}, {4, 256}, {3, 384}, {2, 256}, {1, 256}, {0, 256}}));
  ASSERT_TRUE(run_until([&] { return seen->analogs.size() >= 2 && !seen->buttons.empty(); }));
  EXPECT_NEAR(seen->analogs.back().values[3], 0.0025031304826662708, 1e-12);
  EXPECT_EQ(seen->analogs.back().values[4], 0.0);
  EXPECT_EQ(seen->buttons[0].button_index, 0);
}

TEST_F(InertiaMouseTest, BadRecordsAndAnIdleMouseIsNeverReset) {
  auto *e = quiet_mouse();
  // Channel 6: the record is dropped with the message, nothing sent.
  std::string bad = "D" + std::string("\x10\x80\x00\x00", 4) + encode_field(4, 512) +
                    encode_field(0, 0) + encode_field(1, 0) + encode_field(2, 0) +
                    encode_field(3, 0) + "\n";
  e->send_bytes(bad);
  ASSERT_TRUE(run_until([&] { return seen->count_text("dulo_inertiamouse: Too-large channel value") == 1; }));
  // A record without its newline: dropped; the next byte starts a record.
  std::string no_newline = data_record({{4, 256}, {5, 256}, {0, 0}, {1, 0}, {2, 0}, {3, 0}});
  no_newline.back() = 'x';
  e->send_bytes(no_newline + data_record({{4, 384}, {5, 256}, {0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
  EXPECT_EQ(seen->count_text("dulo_inertiamouse: No newline in record"), 1);
  EXPECT_EQ(seen->analogs.back().values[4], 0.5);
  // Quiet far beyond any watchdog: no reset.
  run_for(300);
  EXPECT_EQ(mouse->mouse_state, dulo_BOX_SYNCING);
  EXPECT_EQ(seen->count_text("Too long since last report"), 0);
  // An unknown record byte resets (and reading goes on).
  e->send_bytes("Q");
  ASSERT_TRUE(run_until([&] { return diagnostics().count("dulo_inertiamouse: Unknown command (Q), resetting\n") == 1; }));
  e->send_bytes(data_record({{4, 128}, {5, 256}, {0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  ASSERT_TRUE(run_until([&] { return seen->analogs.back().values[4] == -0.5; }));
}

}  // namespace
