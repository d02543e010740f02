// dulo_Keyboard on the loopback connection: its notice, its silence, and the
// states it answers a client's ping with.
#include "drivers/linux_input/keyboard/keyboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "drivers/linux_input/input_driver_test.h"

namespace {

using dulo_test::DeviceRecords;
using dulo_test::kAllRecords;

class KeyboardTest : public dulo_test::InputDriverTest<dulo_Keyboard> {};

// The notice is counted after construction and again after 50 passes, so a second copy printed
// during the passes fails the test.
TEST_F(KeyboardTest, SaysItHasNoSourceOnceAndSendsNothing) {
  make_driver("Keyboard0");
  EXPECT_EQ(diagnostics().count("dulo_Keyboard:: Not implement on this architecture"), 1);
  DeviceRecords &r = watch("Keyboard0", kAllRecords);
  run_passes(50);
  EXPECT_TRUE(r.buttons.empty());
  EXPECT_TRUE(r.texts.empty());
  EXPECT_EQ(diagnostics().count("Not implement"), 1);
  // 256 is the button_count the constructor takes from dulo_MAX_BUTTONS.
  EXPECT_EQ(driver()->button_count, 256);
}

TEST_F(KeyboardTest, AnswersAPingWith256ReleasedButtons) {
  make_driver("Keyboard0");
  std::vector<_dulo_BUTTONSTATECB> states;
  dulo_Button_Remote client("Keyboard0@localhost", connection());
  // The handler's void pointer is the states vector, and each state report received is appended to
  // it.
  client.register_states_handler(&states, [](void *user, const _dulo_BUTTONSTATECB info) {
    static_cast<std::vector<_dulo_BUTTONSTATECB> *>(user)->push_back(info);
  });
  also_run(&client);
  ASSERT_EQ(client.send_ping(), 0);
  // Waits for the report that answers the ping before checking that all 256 states are released.
  ASSERT_TRUE(run_until([&] { return !states.empty(); }));
  EXPECT_EQ(states[0].button_count, 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(states[0].states[i], 0) << i;
}

}  // namespace
