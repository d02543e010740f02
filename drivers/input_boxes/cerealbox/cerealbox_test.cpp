// The CerealBox driver against an emulated box on a pseudo-terminal, its
// reports read back through analog, button and dial clients on a loopback
// connection. Time runs at 1/10: the 2 s watchdog fires after 200 ms.
#include "drivers/input_boxes/cerealbox/cerealbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/analog.h"
#include "core/button.h"
#include "core/dial.h"
#include "core/text.h"
#include "drivers/input_boxes/cerealbox/cerealbox_emulator.h"
#include "testing/test_support.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

using namespace dulo_cerealbox;
using dulo_emu::CerealBoxConfig;
using dulo_emu::CerealBoxEmulator;
using dulo_emu::EmulatorRunner;

// A box that answers "T", the configuration command and polls, and answers
// each poll with the next scripted report (then with a default one).
class ScriptedBox : public dulo_emu::Emulator {
 public:
  explicit ScriptedBox(const Counts &counts) : Emulator("scripted", kSync), counts_(counts) {}
  void push_report(const std::string &bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    script_.push_back(bytes);
  }

 protected:
  void handle_input(const std::string &bytes) override {
    pending_ += bytes;
    while (!pending_.empty()) {
      const char c = pending_[0];
      size_t used = 1;
      if (c == 'T') {
        queue(dulo_emu::FrameKind::kAnswer, identification_answer('B'));
      } else if (c == 'c') {
        if (pending_.size() < kCommandLength) return;
        used = kCommandLength;
        queue(dulo_emu::FrameKind::kAnswer, ack_answer());
      } else if (c == 'p') {
        if (pending_.size() < 2) return;
        used = 2;
        BoxValues values;
        values.analog_raw[0] = 4095;
        std::string report = encode_report(counts_, values);
        if (!script_.empty()) {
          report = script_.front();
          script_.pop_front();
        }
        queue(dulo_emu::FrameKind::kData, report);
      }
      pending_.erase(0, used);
    }
  }

 private:
  const Counts counts_;
  std::string pending_;
  std::deque<std::string> script_;  // guarded by mu_
};

struct Seen {
  std::vector<_dulo_ANALOGCB> analogs;
  std::vector<_dulo_BUTTONCB> buttons;
  std::vector<_dulo_DIALCB> dials;
  std::vector<std::string> texts;
  std::vector<timeval> analog_arrivals;  // real time each analog report reached the client
};

void on_analog(void *userdata, const _dulo_ANALOGCB info) {
  Seen *seen = static_cast<Seen *>(userdata);
  seen->analogs.push_back(info);
  timeval now;
  gettimeofday(&now, nullptr);
  seen->analog_arrivals.push_back(now);
}
void on_button(void *userdata, const _dulo_BUTTONCB info) {
  static_cast<Seen *>(userdata)->buttons.push_back(info);
}
void on_dial(void *userdata, const _dulo_DIALCB info) {
  static_cast<Seen *>(userdata)->dials.push_back(info);
}
void on_text(void *userdata, const _dulo_TEXTCB info) {
  static_cast<Seen *>(userdata)->texts.push_back(info.text);
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

class CerealBoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dulo_set_time_scale(0.1); }

  void SetUp() override { server_ = dulo_create_server_connection("loopback:"); }
  void TearDown() override {
    remotes_.clear();
    box_.reset();
    runner_.reset();
    device_.reset();
    server_->removeReference();
  }

  // Plays `device` on its own thread.
  void play(dulo_emu::Emulator *device) {
    device_.reset(device);
    ASSERT_TRUE(device->ok());
    runner_ = std::make_unique<EmulatorRunner>(device);
  }
  // The driver on `port` (the played device's by default) and its clients.
  dulo_CerealBox *make_box(int buttons, int channels, int encoders, std::string port = "") {
    if (port.empty()) port = device_->device_path();
    box_.reset(
        new dulo_CerealBox("Box0", server_, port.c_str(), 115200, buttons, channels, encoders));
    auto *analog = new dulo_Analog_Remote("Box0@localhost", server_);
    analog->register_change_handler(&seen_, on_analog);
    auto *button = new dulo_Button_Remote("Box0@localhost", server_);
    button->register_change_handler(&seen_, on_button);
    auto *dial = new dulo_Dial_Remote("Box0@localhost", server_);
    dial->register_change_handler(&seen_, on_dial);
    auto *text = new dulo_Text_Receiver("Box0@localhost", server_);
    text->register_message_handler(&seen_, on_text);
    remotes_.emplace_back(analog);
    remotes_.emplace_back(button);
    remotes_.emplace_back(dial);
    remotes_.emplace_back(text);
    // Each client pings on creation and the box answers with its cleared
    // values; those answers are not what the tests look at.
    for (int i = 0; i < 20; ++i) {
      server_->mainloop(nullptr);
      for (auto &r : remotes_) r->mainloop();
    }
    seen_ = Seen{};
    return box_.get();
  }
  bool run_until(const std::function<bool()> &done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      box_->mainloop();
      server_->mainloop(nullptr);
      for (auto &r : remotes_) r->mainloop();
      if (done()) return true;
      usleep(500);
    }
    return done();
  }
  int count_text(const std::string &text) const {
    int n = 0;
    for (const std::string &t : seen_.texts) n += t == text;
    return n;
  }

  dulo_Connection *server_ = nullptr;
  std::unique_ptr<dulo_emu::Emulator> device_;
  std::unique_ptr<EmulatorRunner> runner_;
  std::unique_ptr<dulo_CerealBox> box_;
  std::vector<std::unique_ptr<dulo_BaseClass>> remotes_;
  Seen seen_;
};

TEST_F(CerealBoxTest, ResetsAndReportsAnalogButtonsAndDials) {
  auto *emulator = new CerealBoxEmulator(CerealBoxConfig{5, 3, 1, 'Q'});
  play(emulator);
  for (int i = 0; i < 8; ++i) emulator->set_button(i, i == 0 || i == 4);
  emulator->set_analog_raw(0, 0);
  emulator->set_analog_raw(1, 4095);
  emulator->set_analog_raw(2, 2048);
  emulator->set_encoder_delta(0, 1);
  testing::internal::CaptureStdout();
  dulo_CerealBox *box = make_box(5, 3, 1);
  const bool ok = run_until([&] { return seen_.dials.size() >= 3 && seen_.buttons.size() >= 2; });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);

  EXPECT_NE(out.find("dulo_CerealBox: Box of type Q found\nCerealBox reset complete.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(box->expected_length, 14);
  const std::string command = bytes({'c', 0x28, 0x31, '!', '!', 0x22, 0x22, '!', '!', 0x0A});
  EXPECT_EQ(emulator->received().substr(0, 13), "T" + command + "pE");
  ASSERT_FALSE(seen_.analogs.empty());
  const _dulo_ANALOGCB &a = seen_.analogs.front();
  ASSERT_EQ(a.channel_count, 3);
  EXPECT_EQ(a.values[0], -1.0);
  EXPECT_EQ(a.values[1], 1.0);
  EXPECT_DOUBLE_EQ(a.values[2], 2.0 * 2048 / 4095 - 1);
  ASSERT_EQ(seen_.buttons.size(), 2u);  // only the changes from "all released"
  EXPECT_EQ(seen_.buttons[0].button_index, 0);
  EXPECT_EQ(seen_.buttons[1].button_index, 4);
  EXPECT_EQ(seen_.buttons[1].pressed, 1);
  for (const _dulo_DIALCB &d : seen_.dials) {
    EXPECT_EQ(d.dial_index, 0);
    EXPECT_EQ(d.change, 1.0 / 4096);
  }
  // One report, one time stamp on all three kinds.
  EXPECT_TRUE(dulo_TimevalEqual(a.report_time, seen_.buttons[0].report_time));
  EXPECT_TRUE(dulo_TimevalEqual(a.report_time, seen_.dials[0].report_time));
  EXPECT_NE(box->state, dulo_BOX_RESETTING);
}

TEST_F(CerealBoxTest, StrayByteCostsOnePass) {
  auto *emulator = new CerealBoxEmulator(CerealBoxConfig{8, 1, 0, 'B'});
  play(emulator);
  make_box(8, 1, 0);
  ASSERT_TRUE(run_until([&] { return emulator->polls() >= 3; }));
  testing::internal::CaptureStderr();
  emulator->inject_garbage(1);
  const long polls = emulator->polls();
  const bool ok = run_until([&] { return emulator->polls() >= polls + 5; });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok);
  EXPECT_NE(err.find("dulo_CerealBox: Syncing (looking for 'p', got '#')\n"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("failed to read"), std::string::npos) << err;
  EXPECT_EQ(count_text("Too long since last report, resetting"), 0);
}

TEST_F(CerealBoxTest, BadRecordIsDroppedAndTheWatchdogResetsTheBox) {
  const Counts counts{0, 1, 0};
  auto *box_device = new ScriptedBox(counts);
  play(box_device);
  BoxValues mid;
  mid.analog_raw[0] = 2048;
  std::string bad = encode_report(counts, mid);
  bad.back() = 'X';
  box_device->push_report(encode_report(counts, BoxValues{}));  // raw 0: -1.0
  box_device->push_report(bad);
  make_box(0, 1, 0);
  testing::internal::CaptureStderr();
  // After the watchdog's reset the default reports (+1.0) come.
  const bool ok =
      run_until([&] { return !seen_.analogs.empty() && seen_.analogs.back().values[0] == 1.0; });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << err;
  EXPECT_NE(err.find("dulo_CerealBox: No carriage return in record\n"), std::string::npos) << err;
  EXPECT_NE(err.find("CerealBox failed to read... current_time="), std::string::npos) << err;
  EXPECT_EQ(count_text("Too long since last report, resetting"), 1);
  // The bad record's value never reached a client.
  ASSERT_EQ(seen_.analogs.size(), 2u);
  EXPECT_EQ(seen_.analogs[0].values[0], -1.0);
  const std::string received = box_device->received();
  EXPECT_EQ(received.find("pET"), received.find("pE") + 2 * 1) << "no poll after the bad record";
}

TEST_F(CerealBoxTest, SplitReportIsStampedWithItsFirstByte) {
  auto *emulator = new CerealBoxEmulator(CerealBoxConfig{0, 2, 2, 'B'});
  play(emulator);
  emulator->set_split(true, 30);
  emulator->set_encoder_delta(1, -1);
  make_box(0, 2, 2);
  ASSERT_TRUE(run_until([&] { return seen_.analogs.size() >= 2 && seen_.dials.size() >= 2; }));
  for (size_t i = 0; i < seen_.analogs.size(); ++i) {
    EXPECT_GE(dulo_TimevalDurationSeconds(seen_.analog_arrivals[i], seen_.analogs[i].report_time),
              0.025);
  }
  for (const _dulo_DIALCB &d : seen_.dials) {
    if (d.dial_index == 1) {
      EXPECT_EQ(d.change, -1.0 / 4096);
    }
  }
  EXPECT_EQ(count_text("Too long since last report, resetting"), 0);
}

TEST_F(CerealBoxTest, BadVersionFailsTheResetAndTheNextPassRetries) {
  auto *emulator = new CerealBoxEmulator(CerealBoxConfig{0, 1, 0, 'B'});
  play(emulator);
  emulator->corrupt_answers(1);
  testing::internal::CaptureStderr();
  make_box(0, 1, 0);
  const bool ok = run_until([&] { return !seen_.analogs.empty(); });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << err;
  EXPECT_NE(err.find("dulo_CerealBox: Bad EEPROM version (want 3.07, got 3.06)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(emulator->received().substr(0, 3), "TTc");
}

TEST_F(CerealBoxTest, CountsAboveTheLimitsAreCut) {
  auto *emulator = new CerealBoxEmulator(CerealBoxConfig{24, 8, 8, 'B'});
  play(emulator);
  testing::internal::CaptureStderr();
  dulo_CerealBox *box = make_box(30, 9, 12);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "dulo_CerealBox: Can only support 24 buttons, not 30\n"
            "dulo_CerealBox: Can only support 8 analogs, not 9\n"
            "dulo_CerealBox: Can only support 8 encoders, not 12\n");
  EXPECT_EQ(box->num_buttons, 24);
  EXPECT_EQ(box->num_channels, 8);
  EXPECT_EQ(box->num_encoders, 8);
  EXPECT_EQ(box->dulo_Button::button_count, 24);
  EXPECT_EQ(box->channel_count, 8);
  EXPECT_EQ(box->dial_count, 8);
  ASSERT_TRUE(run_until([&] { return !seen_.analogs.empty(); }));
  EXPECT_EQ(box->expected_length, 56);
  EXPECT_EQ(seen_.analogs.back().channel_count, 8);
}

TEST_F(CerealBoxTest, MissingPortIsRetriedWithoutFlooding) {
  auto *emulator = new CerealBoxEmulator(CerealBoxConfig{0, 1, 0, 'B'});
  play(emulator);
  dulo_test::TempDir dir;
  const std::string link = dir.file("box");
  testing::internal::CaptureStderr();
  dulo_CerealBox *box = make_box(0, 1, 0, link);
  run_until([] { return false; }, 250);  // about two retries
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(box->port_fd, -1);
  EXPECT_EQ(box->state, dulo_BOX_RESETTING);
  EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 8) << err;
  ASSERT_EQ(symlink(emulator->device_path().c_str(), link.c_str()), 0);
  ASSERT_TRUE(run_until([&] { return !seen_.analogs.empty(); }));
}

}  // namespace
