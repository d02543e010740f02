// The Atmel board driver and its command library against the emulated
// board on a pseudo-terminal, time at 1/10; clients read the channels and
// write through an analog-output client on the same connection.
#include "drivers/input_boxes/atmel/atmel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/input_boxes/atmel/atmel_commands.h"
#include "drivers/input_boxes/atmel/atmel_emulator.h"
#include "emulators/serial_driver_test.h"

namespace {

using dulo_emu::AtmelConfig;
using dulo_emu::AtmelEmulator;

// Runs the driver's mainloop once per harness pass at a tenth of real time. The board, the output
// client and the record watch are fixtures the tests share.
class AtmelTest : public dulo_test::DriverHarness {
 protected:
  double time_scale() const override { return 0.1; }
  void driver_pass() override {
    if (board_ != nullptr) board_->mainloop();
  }
  // The output client and the board are released before the harness's own TearDown runs.
  void TearDown() override {
    output_.reset();
    delete board_;
    board_ = nullptr;
    DriverHarness::TearDown();
  }
  // The length of the mode list is the channel count; the result is null when Create refuses.
  dulo_Atmel *make_board(int baud, const std::vector<int> &modes) {
    board_ = dulo_Atmel::Create("Atmel0", connection(), port().c_str(), baud,
                                static_cast<int>(modes.size()), modes);
    return board_;
  }
  dulo_Analog_Output_Remote &output() {
    if (output_ == nullptr) output_ = std::make_unique<dulo_Analog_Output_Remote>("Atmel0", connection());
    return *output_;
  }
  // Waits through run_until for the newest analog report to show the value on that channel; seen
  // must have been set by watch first.
  bool channel_is(int channel, double value) {
    return run_until([&] {
      return !seen->analogs.empty() && seen->analogs.back().values[channel] == value;
    });
  }

  dulo_Atmel *board_ = nullptr;
  std::unique_ptr<dulo_Analog_Output_Remote> output_;
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(AtmelTest, LibraryExchangesAreByteExact) {
  auto *board = play_new<AtmelEmulator>(AtmelConfig{});
  termios saved;
  const int fd = openPort(port().c_str(), 9600, &saved);
  ASSERT_GE(fd, 0);
  board->set_reg(5, 200);
  // getRegister sends 0x8A and decodes the answer 0x8B 0x48 to 128 + 0x48 = 200.
  EXPECT_EQ(getRegister(fd, 5), 200);  // the echo 0x8B for the request 0x8A
  EXPECT_EQ(setRegister(fd, 6, 200), 1);
  EXPECT_EQ(board->reg(6), 200);
  // The read sent one address byte. The write sent 0x8C with bit 0 set for the value's bit 7,
  // giving 0x8D, then 0x48.
  EXPECT_EQ(board->received(), std::string("\x8A\x8D\x48", 3));
  unsigned char cmd[2] = {0x8A, 0};
  EXPECT_EQ(getCmd(fd, cmd), 1);
  EXPECT_EQ(cmd[0], 0x8B);
  EXPECT_EQ(cmd[1], 0x48);
  // Setting bit 0 of register 6 turns 200 into 201.
  EXPECT_EQ(setBitReg(fd, 6, 0, 1), 1);
  EXPECT_EQ(board->reg(6), 201);
  // An address byte without bit 7 is refused by both exchanges with -7.
  unsigned char no_bit7[2] = {0x0A, 0};
  EXPECT_EQ(getCmd(fd, no_bit7), -7);
  EXPECT_EQ(setCmd(fd, no_bit7), -7);
  EXPECT_EQ(getCmd(-1, cmd), 6);
  board->set_deaf(true);
  // With the board ignoring requests, both exchanges give -6.
  EXPECT_EQ(getRegister(fd, 5), -6);
  EXPECT_EQ(setRegister(fd, 5, 1), -6);
  EXPECT_EQ(closePort(fd, &saved), 1);
}

TEST_F(AtmelTest, ClientsReadAndWriteRegisters) {
  auto *board = play_new<AtmelEmulator>(AtmelConfig{});
  board->set_reg(0, 7);
  ASSERT_NE(make_board(9600, {101, 102, 103, 0}), nullptr);
  // Only the channels with modes 101 and 102 are read at set-up: 0x80 for register 0 and 0x82 for
  // register 1.
  EXPECT_EQ(board->received(), std::string("\x80\x82", 2));  // the set-up reads
  seen = &watch("Atmel0", dulo_test::kAnalogRecords);
  ASSERT_TRUE(channel_is(0, 7));
  EXPECT_EQ(seen->analogs.back().values[1], 1);
  EXPECT_EQ(seen->analogs.back().values[2], -1);  // write only: never read
  EXPECT_EQ(seen->analogs.back().values[3], -1);  // not in use
  board->set_reg(0, 9);
  ASSERT_TRUE(channel_is(0, 9));

  const struct {
    int channel;
    double value;
    double seen;
  } table[] = {{1, 200, 200}, {2, 33, 33}, {2, 300, -23}, {0, 5, -24}, {1, -1, 200}};
  for (const auto &row : table) {
    output().request_change_channel_value(row.channel, row.value);
    ASSERT_TRUE(channel_is(row.channel, row.seen)) << row.channel << " " << row.value;
  }
  EXPECT_EQ(board->reg(1), 200);
  EXPECT_EQ(board->reg(2), 33);
  EXPECT_EQ(board->reg(0), 9);
}

TEST_F(AtmelTest, DeafBoardGivesWriteAndReadErrors) {
  auto *board = play_new<AtmelEmulator>(AtmelConfig{});
  ASSERT_NE(make_board(38400, {102, 101}), nullptr);
  seen = &watch("Atmel0", dulo_test::kAnalogRecords);
  ASSERT_TRUE(channel_is(1, 1));
  board->set_deaf(true);
  output().request_change_channel_value(0, 50);
  // Once the board is deaf, the write to channel 0 and the reads of channel 1 both show up as
  // negative channel values.
  ASSERT_TRUE(channel_is(0, -22));
  ASSERT_TRUE(channel_is(1, -21));
}

TEST_F(AtmelTest, SilentBoardIsLostAndOtherRatesRunAt9600) {
  auto *board = play_new<AtmelEmulator>(AtmelConfig{});
  dulo_Atmel *b = make_board(19200, {101});
  ASSERT_NE(b, nullptr);
  int losses = 0;
  b->on_board_lost = [&losses] { ++losses; };
  // 19200 Bd is refused with a diagnostic, and the port runs at 9600.
  EXPECT_EQ(diagnostics().count("dulo_Atmel: 19200 Bd is not available; using 9600 Bd\n"), 1);
  seen = &watch("Atmel0", dulo_test::kAnalogRecords);
  ASSERT_TRUE(channel_is(0, 0));
  // Silencing stops even the idle bytes; the test then waits for on_board_lost to fire.
  board->set_silent(true);
  ASSERT_TRUE(run_until([&] { return losses > 0; }));
  EXPECT_EQ(diagnostics().count("Killing Program!!!\n"), 1);
}

TEST_F(AtmelTest, CreateRefusesWhatItCannotServe) {
  play_new<AtmelEmulator>(AtmelConfig{});
  // 129 channels are more than the driver takes; below, a port that cannot be opened is refused as
  // well.
  EXPECT_EQ(make_board(9600, std::vector<int>(129, 101)), nullptr);
  EXPECT_EQ(diagnostics().count("dulo_Atmel: the requested number of channels is not available\n"), 1);
  EXPECT_EQ(dulo_Atmel::Create("Atmel1", connection(), "/nonexistent/atmel", 9600, 1, {101}), nullptr);
  EXPECT_EQ(diagnostics().count("dulo_Atmel: can't Open serial port\n"), 1);
}

}  // namespace
