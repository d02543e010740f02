// The ad-box driver against an emulated box on a terminal.
#include "drivers/input_boxes/adbox/adbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

#include "drivers/input_boxes/adbox/adbox_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_value.h"

namespace {

using dulo_emu::ADBoxConfig;
using dulo_emu::ADBoxEmulator;

class ADBoxTest : public dulo_test::SerialDriverTest<dulo_ADBox> {
 protected:
  // Times run at a tenth, so the second between detection tries takes about 0.1 s.
  double time_scale() const override { return 0.1; }
};

TEST_F(ADBoxTest, DetectsTheModelThenPollsAndReports) {
  // Channels 0 and 1 are fixed at the ends of the range; channel 2 keeps the emulator's 512, and
  // fixing values stops the ramps.
  auto *box = play_new<ADBoxEmulator>(ADBoxConfig{14});
  box->set_button(0, true);
  box->set_raw(0, 1023);
  box->set_raw(1, 0);
  dulo_ADBox *b = make_driver("AD0", box->device_path(), 9600);
  auto &seen = watch("AD0");
  ASSERT_TRUE(run_until([&] { return !seen.analogs.empty() && !seen.buttons.empty(); }));
  EXPECT_EQ(diagnostics().count("dulo_ADBox: ad-box with 16 digital and 6 analog ports detected\n"), 1)
      << diagnostics().text();
  // The model is taken from the 14-byte answer.
  EXPECT_EQ(b->byte_count, 14);
  const _dulo_ANALOGCB &a = seen.analogs.back();
  ASSERT_EQ(a.channel_count, 6);
  EXPECT_EQ(a.values[0], 1.0);
  EXPECT_EQ(a.values[1], 0.0);
  EXPECT_DOUBLE_EQ(a.values[2], static_cast<double>(512.0f / 1023.0f));
  // Only button 0 changes, released to pressed, so one button record is expected.
  ASSERT_EQ(seen.buttons.size(), 1u);
  EXPECT_EQ(seen.buttons[0].button_index, 0);
  const long polls = box->polls();
  // Twenty more polls without a short-read message show each answer is read whole before the next
  // 'U' is sent.
  ASSERT_TRUE(run_until([&] { return box->polls() >= polls + 20; }));
  // One request outstanding at a time: answers never pile up.
  EXPECT_EQ(diagnostics().count("could only read"), 0);
}

TEST_F(ADBoxTest, WrongLengthIsNeverAcceptedAndNeverHoldsTheLoop) {
  // Length 15 matches no model, so every answer is fifteen filler bytes and detection keeps
  // failing.
  auto *box = play_new<ADBoxEmulator>(ADBoxConfig{15});
  dulo_ADBox *b = make_driver("AD0", box->device_path(), 9600);
  timeval start;
  gettimeofday(&start, nullptr);
  int passes = 0;
  ASSERT_TRUE(run_until([&] {
    ++passes;
    // The second detection message marks the retry after the first try failed.
    return diagnostics().count("dulo_ADBox: trying to detect ad-box\n") >= 2;
  }));
  timeval end;
  gettimeofday(&end, nullptr);
  EXPECT_EQ(b->byte_count, 0);
  // Two tries a second apart (0.1 s here), with many passes in between.
  EXPECT_GE(dulo_TimevalDurationSeconds(end, start), 0.1);
  // Many passes while waiting show mainloop returns between tries instead of blocking.
  EXPECT_GT(passes, 5);
  // Once answers have 18 bytes, a later detection try finds that model.
  box->set_answer_length(18);
  ASSERT_TRUE(run_until([&] { return b->byte_count == 18; }));
}

TEST_F(ADBoxTest, ShortAnswerSendsTheDriverBackToDetection) {
  auto *box = play_new<ADBoxEmulator>(ADBoxConfig{19});
  dulo_ADBox *b = make_driver("AD0", box->device_path(), 9600);
  auto &seen = watch("AD0");
  ASSERT_TRUE(run_until([&] { return seen.analogs.size() >= 2; }));
  EXPECT_EQ(b->dulo_Button::button_count, 24);
  // The next answer has 10 of the 19 bytes; after the quiet window the driver reports the short
  // read and goes back to detection.
  box->set_answer_length(10);
  ASSERT_TRUE(run_until([&] { return diagnostics().count("dulo_ADBox: could only read 10 chars, 19 expected\n") == 1; }))
      << diagnostics().text();
  box->set_answer_length(19);
  ASSERT_TRUE(run_until([&] { return b->byte_count == 19; }));
}

TEST_F(ADBoxTest, PortThatDoesNotOpenIsNeverClosed) {
  // The port cannot open, so the driver stays not ready with no descriptor.
  dulo_ADBox *b = make_driver("AD0", "/nonexistent/adbox-port", 9600);
  EXPECT_EQ(b->ready, 0);
  EXPECT_EQ(b->port_fd, -1);
  EXPECT_EQ(diagnostics().count("dulo_ADBox: Cannot Open serial port\n"), 1);
  run_passes(10);
  // Descriptor 0 survives the driver.
  make_driver("AD1", "/nonexistent/adbox-port", 9600);
  // Descriptor 0 is still open after passes of a driver with no port and after building a second
  // one.
  EXPECT_NE(fcntl(0, F_GETFD), -1);
}

}  // namespace
