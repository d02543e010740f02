/*
 * Plays the plotter's side of a serial line. handle_input passes each byte from the driver to
 * byte(), which gathers one escape sequence or move frame in pending_ and acts once it is
 * complete. A graphic-input request queues a 7-byte answer holding the current pen counts, and a
 * reset sequence is counted. A well-formed move frame sets the pen and is recorded. The
 * registrations below expose the emulator with x and y start options and an end-to-end check of
 * the reported pose.
 */
#include "drivers/instruments/tek4662/tek4662_emulator.h"

#include <string>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_tek;

namespace {

// moves_ stops growing at this many frames, but later frames still move the pen.
const size_t kMaxRecorded = 4096;

// Clamps to 0 ... kMaxCount on both axes, for example -5 to 0 and 5000 to 4095; y is not cut to
// the 2730-count surface height.
int to_count(int v) { return v < 0 ? 0 : (v > kMaxCount ? kMaxCount : v); }

}  // namespace

// The start pen goes through the same clamp as set_pen.
Tek4662Emulator::Tek4662Emulator(const Tek4662Config &config, std::unique_ptr<Transport> transport)
    : Emulator("tek4662", 0x40, std::move(transport)),
      x_(to_count(config.x)),
      y_(to_count(config.y)) {}

void Tek4662Emulator::set_pen(int x, int y) {
  std::lock_guard<std::mutex> lock(mu_);
  x_ = to_count(x);
  y_ = to_count(y);
}

std::pair<int, int> Tek4662Emulator::pen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {x_, y_};
}

std::vector<std::pair<int, int>> Tek4662Emulator::moves() const {
  std::lock_guard<std::mutex> lock(mu_);
  return moves_;
}

long Tek4662Emulator::gin_requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return gins_;
}

long Tek4662Emulator::resets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return resets_;
}

// For a graphic-input reply this turns byte 6 into 0x20, which fails decode_gin's check that the
// last byte's 0x60 bits equal 0x40. An empty answer comes back unchanged.
std::string Tek4662Emulator::corrupt_answer(const std::string &answer) {
  std::string bad = answer;
  if (!bad.empty()) bad.back() = 0x20;  // not the mark of a reply's end
  return bad;
}

// When idle, only ESC or 0x1D starts a sequence; every other byte, zero bytes included, is
// dropped.
void Tek4662Emulator::byte(uint8_t b) {
  if (pending_.empty()) {
    if (b == 0x1B || b == kMoveStart) pending_ += static_cast<char>(b);
    return;
  }
  pending_ += static_cast<char>(b);
  const uint8_t first = static_cast<uint8_t>(pending_[0]);
  if (first == 0x1B) {
    // An escape whose second byte is not 'A' is thrown away. The byte that broke it is not re-read
    // as a new start, so ESC ESC 'A' 'M' gets no answer.
    if (pending_.size() == 2 && b != 'A') {
      pending_.clear();
    } else if (pending_.size() == 3) {
      // Only 'M' and 'N' have an effect; 'E' (plotter on) and any other third byte just end the
      // sequence.
      if (b == 'M') {
        ++gins_;
        uint8_t reply[kGinReplyLength];
        encode_gin(x_, y_, reply);
        queue(FrameKind::kAnswer, std::string(reinterpret_cast<char *>(reply), sizeof reply));
      } else if (b == 'N') {
        ++resets_;
      }
      pending_.clear();
    }
    return;
  }
  // A move frame takes six bytes, whatever they are, so an ESC inside one is read as frame data. A
  // frame with wrong marker bits is dropped whole and leaves the pen where it was.
  if (pending_.size() == kMoveFrameLength) {
    int x = 0, y = 0;
    if (decode_move_frame(reinterpret_cast<const uint8_t *>(pending_.data()), &x, &y)) {
      x_ = x;
      y_ = y;
      if (moves_.size() < kMaxRecorded) moves_.emplace_back(x, y);
    }
    pending_.clear();
  }
}

void Tek4662Emulator::handle_input(const std::string &bytes) {
  for (char c : bytes) byte(static_cast<uint8_t>(c));
}

// ---- Registrations: dulo_emulate's "tek4662" and its end-to-end row.

namespace {

EmulatorRegistration tek4662_emulator(
    "tek4662", "Tektronix 4662 plotter: a pen that moves where it is asked and says where it is",
    "dulo_Poser_Tek4662",
    {{dulo_arg_int("x", 0, kMaxCount).or_default("0"), "pen x at start, counts (273 an inch)"},
     {dulo_arg_int("y", 0, kMaxCount).or_default("0"), "pen y at start, counts"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      Tek4662Config config;
      config.x = o.integer("x");
      config.y = o.integer("y");
      return std::make_unique<Tek4662Emulator>(config);
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      // The driver's configuration line: 9600 baud, 8 data bits, parity 0.
      return "dulo_Poser_Tek4662 " + name + " " + port + " 9600 8 0\n";
    });

// The pen where it was put: (1074, 537) counts.
std::string pen_position(ClientRecorder &records) {
  // Every recorded pose must be sensor 0 at (1074, 537) counts converted through counts_to_metres,
  // with z 0 and a w of 1. The first mismatch is described; if all poses match, or there are none,
  // the result is empty.
  for (const _dulo_TRACKERCB &t : records["Plotter0"].poses) {
    if (t.sensor != 0) return "a pose of sensor " + std::to_string(t.sensor);
    if (t.pos[0] != counts_to_metres(1074) || t.pos[1] != counts_to_metres(537) ||
        t.pos[2] != 0) {
      return "the pen at " + std::to_string(t.pos[0]) + ", " + std::to_string(t.pos[1]);
    }
    if (t.quat[3] != 1) return "an orientation other than the identity";
  }
  return "";
}

// Starts the emulator with the pen at 1074 and 537 counts (about 0.1 m and 0.05 m), watches
// Plotter0's tracker records and checks them with pen_position.
EndToEndRegistration tek4662_row({
    "Tek4662Pen",
    "tek4662",
    {"--x", "1074", "--y", "537"},
    "Plotter0",
    "",
    {{"Plotter0", kTrackerRecords, 3}},
    pen_position,
    "",
});

}  // namespace

}  // namespace dulo_emu
