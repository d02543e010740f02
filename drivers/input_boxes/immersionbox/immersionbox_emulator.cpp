/*
 * Plays the box side of the Immersion serial protocol for tests and the emulator tool.
 * handle_input scans the driver's bytes one at a time. A 0xCF starts collecting a 25-byte stream
 * command, identification commands get an immediate reply, and any other byte joins an
 * eight-character window that spots the IMMC and BEGIN handshake strings. Once a stream command is
 * complete, on_tick sends a data packet each period in that command's layout. The test-side
 * setters and readers take mu_ around the state that handle_input and on_tick share.
 */
#include "drivers/input_boxes/immersionbox/immersionbox_emulator.h"

#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_immersionbox;

ImmersionBoxEmulator::ImmersionBoxEmulator(const ImmersionBoxConfig &config,
                                           std::unique_ptr<Transport> transport)
    : Emulator("immersionbox", 0x80, std::move(transport)), config_(config), next_(Clock::now()) {}

void ImmersionBoxEmulator::set_buttons(uint8_t bits) {
  std::lock_guard<std::mutex> lock(mu_);
  buttons_ = bits;
  // From now on on_tick sends these bits instead of the counting pattern.
  buttons_fixed_ = true;
}

void ImmersionBoxEmulator::spoil_answer_to(uint8_t command) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only one command can be spoiled at a time. The default of 0 lies outside 0xC8...0xCE, so
  // nothing is spoiled until this is called.
  spoiled_ = command;
}

void ImmersionBoxEmulator::send_raw(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // This is queued as data rather than as an answer, so tests can inject malformed packets such as
  // a header with no button byte.
  queue(FrameKind::kData, bytes);
}

long ImmersionBoxEmulator::packets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return packets_;
}

uint8_t ImmersionBoxEmulator::stream_command() const {
  std::lock_guard<std::mutex> lock(mu_);
  return command_;
}

void ImmersionBoxEmulator::handle_input(const std::string &bytes) {
  for (char ch : bytes) {
    const uint8_t b = static_cast<uint8_t>(ch);
    // While a stream command is being collected, every byte goes into stream_ until 25 are held,
    // even bytes that look like commands or handshake text.
    if (in_stream_command_) {
      stream_ += ch;
      if (stream_.size() < kStreamCommandLength) continue;
      in_stream_command_ = false;
      // Byte 3 carries the layout command byte, as stream_command() places it. Bytes 1, 2 and
      // 4...24 are not checked.
      command_ = static_cast<uint8_t>(stream_[3]);
      // The echo is the single byte 0xCF, and the first packet is due one period after it.
      queue(FrameKind::kAnswer, std::string(1, static_cast<char>(kStreamCommand)));
      streaming_ = true;
      next_ = Clock::now() + std::chrono::milliseconds(config_.period_ms);
      continue;
    }
    // A 0xCF seen outside a stream command starts one, and the byte itself is kept as stream_[0].
    if (b == kStreamCommand) {
      in_stream_command_ = true;
      stream_.assign(1, ch);
      continue;
    }
    if (b >= CMD_GETNAME && b <= CMD_GETVERS) {
      // The reply text is numbered from CMD_GETNAME, so the name is "IBOX text 0" and the version
      // (0xCE) is "IBOX text 6".
      std::string reply = identification_reply(b, "IBOX text " + std::to_string(b - CMD_GETNAME));
      // Spoiling clears bit 7 of the echoed byte, for example 0xCA becomes 0x4A, and
      // identification_text rejects that.
      if (b == spoiled_) reply[0] = static_cast<char>(b & 0x7F);
      queue(FrameKind::kAnswer, reply);
      continue;
    }
    text_ += ch;
    // Only the last 8 bytes are kept, so a handshake string is still matched when it is split
    // across calls or follows stray bytes.
    if (text_.size() > 8) text_.erase(0, text_.size() - 8);
    if (text_.size() >= 4 && text_.compare(text_.size() - 4, 4, S_INITIALIZE) == 0) {
      streaming_ = false;
      // Every IMMC stops the stream and counts a try, but it is only echoed from try answer_on_try
      // on. With answer_on_try 3, the first two get no reply.
      if (++tries_ >= config_.answer_on_try) queue(FrameKind::kAnswer, S_INITIALIZE);
      text_.clear();
    } else if (text_.size() >= 5 && text_.compare(text_.size() - 5, 5, S_START) == 0) {
      queue(FrameKind::kAnswer, kStartAnswer);
      text_.clear();
    }
  }
}

// Returns the milliseconds until the next packet is due, or -1 while not streaming.
double ImmersionBoxEmulator::on_tick(Clock::time_point now) {
  if (!streaming_) return -1;
  if (now >= next_) {
    ++packets_;
    // Buttons that are not fixed advance once every 8 packets: packets 1...7 send 0 and packets
    // 8...15 send 1. The 7-bit mask wraps after 127.
    if (!buttons_fixed_) buttons_ = static_cast<uint8_t>((packets_ / 8) & 0x7F);
    queue(FrameKind::kData, data_packet(command_, buttons_));
    // The next deadline is counted from now, not from the old deadline, so a late tick does not
    // cause a burst of packets.
    next_ = now + std::chrono::milliseconds(config_.period_ms);
  }
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

namespace {

EmulatorRegistration immersionbox_emulator(
    "immersionbox", "Immersion interface box: handshake, identification, buttons counting up",
    "dulo_ImmersionBox",
    {{dulo_arg_int("buttons", 0, kMaxButtons).or_default("7"), "buttons"},
     {dulo_arg_int("channels", 0, kMaxChannels).or_default("2"), "analog channels"},
     {dulo_arg_int("encoders", 0, kMaxEncoders).or_default("3"), "encoders"}},
    [](const dulo_ConfigArgs &) -> std::unique_ptr<Emulator> {
      // The factory ignores the arguments and always uses the default config; the counts only go
      // into the driver's configuration line, with 9600 baud fixed.
      return std::make_unique<ImmersionBoxEmulator>(ImmersionBoxConfig{});
    },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
      return "dulo_ImmersionBox " + name + " " + port + " 9600 " +
             std::to_string(o.integer("buttons")) + " " + std::to_string(o.integer("channels")) +
             " " + std::to_string(o.integer("encoders")) + "\n";
    });

// The buttons count up in binary: every report changes buttons 0 ... 6 only.
std::string box_buttons(ClientRecorder &records) {
  // Any button index outside 0...6 fails the row.
  for (const _dulo_BUTTONCB &b : records["IBox0"].buttons) {
    if (b.button_index < 0 || b.button_index >= kMaxButtons) return "a button beyond seven";
  }
  // The emulator sends only zero analog bytes, so any nonzero analog value fails the row.
  for (const _dulo_ANALOGCB &a : records["IBox0"].analogs) {
    for (int i = 0; i < a.channel_count; ++i) {
      if (a.values[i] != 0) return "an analog channel moved";
    }
  }
  // An empty string means the records passed.
  return "";
}

EndToEndRegistration immersionbox_row({
    "ImmersionBoxButtons", "immersionbox", {}, "IBox0", "", {{"IBox0", kButtonRecords, 2}},
    box_buttons, "ImmersionBox reset complete.",
});

}  // namespace

}  // namespace dulo_emu
