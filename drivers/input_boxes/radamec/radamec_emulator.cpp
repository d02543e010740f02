/*
 * Emulates the head on the line. on_tick sends a packet of the configured type every 1/rate
 * seconds, either from a slowly panning head or from values fixed with set_head. handle_input
 * checks the commands the driver writes. The test hooks, all taken under mu_, change the type or
 * queue faults that ride in front of or on the next packet: flipped checksums, stray bytes and
 * unhandled packets. The registrations build the emulator from type and rate options and check the
 * channels clients receive.
 */
#include "drivers/input_boxes/radamec/radamec_emulator.h"

#include <cmath>
#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_radamec;

namespace {

// on_tick skips packets while the driver has this many bytes or more unread.
constexpr size_t kMaxBacklog = 2048;
const uint8_t kStray[] = {0x00, 0x9F, 0xA7, 0xFF, 0x41, 0x55};

double clamp_rate(double hz) {
  // The negated test turns NaN into 0.1 as well; 10000 becomes 5000.
  if (!(hz >= 0.1)) return 0.1;
  return hz > 5000 ? 5000 : hz;
}

uint8_t streamed_type(uint8_t type) {
  // Only the types the driver decodes into channels are streamed; any other type, such as 0xA3,
  // becomes 0xA0.
  return type == 0xA1 || type == 0xA2 || type == 0xA6 ? type : 0xA0;
}

}  // namespace

RadamecEmulator::RadamecEmulator(const RadamecConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("radamec", 0xA0, std::move(transport)),
      rate_hz_(clamp_rate(config.rate_hz)),
      camera_(config.camera),
      start_(Clock::now()),
      type_(streamed_type(config.type)),
      next_(start_) {}

void RadamecEmulator::set_type(uint8_t type) {
  std::lock_guard<std::mutex> lock(mu_);
  type_ = streamed_type(type);
}

void RadamecEmulator::set_head(const RawHead &head) {
  std::lock_guard<std::mutex> lock(mu_);
  head_ = head;
  fixed_ = true;
}

void RadamecEmulator::bad_checksums(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  bad_checksums_ = count;
}

void RadamecEmulator::send_unhandled(uint8_t type) {
  std::lock_guard<std::mutex> lock(mu_);
  // Any type other than 0xA5 sends an 0xA3 packet. The packet waits in unhandled_ until the next
  // packet goes out.
  unhandled_ += encode_packet(type == 0xA5 ? 0xA5 : 0xA3, camera_, RawHead{});
}

void RadamecEmulator::stray_bytes(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  stray_ = count;
}

std::vector<std::string> RadamecEmulator::good_commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return good_;
}

int RadamecEmulator::bad_commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bad_;
}

void RadamecEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    // Bytes that start no packet are skipped between commands, just as the driver drops stray
    // bytes.
    if (command_.empty() && packet_length(b) == 0) continue;  // between commands
    command_ += c;
    // Bytes are collected until they reach the length that the first byte's type gives.
    if (command_.size() < static_cast<size_t>(packet_length(static_cast<uint8_t>(command_[0])))) {
      continue;
    }
    if (packet_ok(reinterpret_cast<const uint8_t *>(command_.data()), command_.size())) {
      // At most 1000 good commands are kept; bad ones are only counted.
      if (good_.size() < 1000) good_.push_back(command_);
    } else {
      ++bad_;
    }
    command_.clear();
  }
}

void RadamecEmulator::send_packet(Clock::time_point now) {
  if (!fixed_) {
    const double t = std::chrono::duration<double>(now - start_).count();
    // Unless set_head fixed them, pan and tilt swing as a sine and a cosine around 524287. Their
    // amplitudes are 27000 and 4500, and the period is 4π s, about 12.6 s.
    head_.pan = static_cast<uint32_t>(524287 + std::lround(900 * 30 * std::sin(t / 2)));
    head_.tilt = static_cast<uint32_t>(524287 + std::lround(900 * 5 * std::cos(t / 2)));
    head_.zoom = 1000;
    head_.focus = 2000;
    head_.height = 1500;
    head_.x_integer = 2;
    head_.x_fraction = 0x8000;
    head_.y_integer = 3;
    head_.orientation = 9000;
  }
  std::string out;
  // The strays cycle through kStray: stray_bytes(8) sends all six of its bytes and then 0x00 and
  // 0x9F.
  for (int i = 0; i < stray_; ++i) out.push_back(static_cast<char>(kStray[i % sizeof kStray]));
  stray_ = 0;
  out += unhandled_;
  unhandled_.clear();
  // The strays and unhandled packets go out ahead of this packet in the same data frame.
  std::string packet = encode_packet(type_, camera_, head_);
  if (bad_checksums_ > 0) {
    --bad_checksums_;
    // XOR with 0x01 always changes the last byte.
    packet.back() = static_cast<char>(packet.back() ^ 0x01);
  }
  queue(FrameKind::kData, out + packet);
}

double RadamecEmulator::on_tick(Clock::time_point now) {
  // At the default 50 Hz, the period is 20 ms.
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / rate_hz_));
  if (now >= next_) {
    // A full backlog skips the packet but not the schedule.
    if (driver_backlog() < kMaxBacklog) send_packet(now);
    next_ += period;
    // Advancing by fixed steps keeps the rate even. After a long stall, the schedule restarts from
    // now instead of sending a burst to catch up.
    if (next_ <= now) next_ = now + period;
  }
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

// ---- Registrations: dulo_emulate's "radamec" and its end-to-end row.

namespace {

EmulatorRegistration radamec_emulator(
    "radamec", "Radamec SPI camera head: panning slowly, streaming one packet type",
    "dulo_Radamec_SPI",
    {{dulo_arg_int("type", 0xA0, 0xA6).or_default("160"),
      "packet type streamed: 160 (0xA0, 4 channels), 161 (0xA1, 5), 162 (0xA2, 8) or 166 "
      "(0xA6, 8)"},
     {dulo_arg_double("rate").or_default("50"), "packets per second, 0.1-5000"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      RadamecConfig config;
      config.type = static_cast<uint8_t>(o.integer("type"));
      config.rate_hz = o.real("rate");
      return std::make_unique<RadamecEmulator>(config);
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      return "dulo_Radamec_SPI " + name + " " + port + " 38400\n";
    });

// The emulated head pans within 30 degrees; an 0xA2 packet has 8 channels,
// X 2.5 mm, the second coordinate 3 mm, orientation 90.
std::string head_channels(ClientRecorder &records) {
  for (const _dulo_ANALOGCB &a : records["Head0"].analogs) {
    if (a.channel_count != 8) return "a report without eight channels";
    // The negated form also fails a NaN pan.
    if (!(std::fabs(a.values[0]) <= 30.01)) return "a pan out of range";
    if (a.values[2] != 1000 || a.values[3] != 2000 || a.values[4] != 1500) {
      return "zoom, focus or height wrong";
    }
    if (std::fabs(a.values[5] - 0.0025) > 1e-12 || std::fabs(a.values[6] - 0.003) > 1e-12 ||
        std::fabs(a.values[7] - 90) > 1e-9) {
      return "a planar coordinate or the orientation wrong";
    }
  }
  return "";
}

// 162 is 0xA2, the 8-channel type that head_channels expects.
EndToEndRegistration radamec_row({
    "RadamecHeadChannels",
    "radamec",
    {"--type", "162", "--rate", "100"},
    "Head0",
    "",
    {{"Head0", kAnalogRecords, 10}},
    head_channels,
    "",
});

}  // namespace

}  // namespace dulo_emu
