/*
 * Produces synthetic DTrack frames and queues them on a transport, which is UDP to host:port
 * unless one is given. on_tick paces the frames at rate_hz. Each frame is built by frame_text from
 * its frame number and the wall-clock seconds of the day. The send_* calls take mu_, queue extra
 * or malformed datagrams at once and advance the same frame counter. The file also registers the
 * emulator for dulo_emulate, writes the matching server line and checks end to end that the
 * server's poses lie on the expected circles in metres.
 */
#include "drivers/trackers/dtrack/dtrack_emulator.h"

#include <cmath>
#include <string>
#include <vector>

#include "drivers/trackers/dtrack/dtrack_protocol.h"
#include "emulators/client_recorder.h"
#include "emulators/registry.h"

namespace dulo_emu {

namespace {

// The rotation about z by `angle`, column by column.
void rotation_z(double angle, float rot[9]) {
  // Angle 0 gives the identity, which the flysticks use.
  const float c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
  const float m[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) rot[i] = m[i];
}

}  // namespace

DTrackEmulator::DTrackEmulator(const DTrackConfig &config, std::unique_ptr<Transport> t)
    : Emulator("dtrack", '\n',
               t ? std::move(t) : std::make_unique<UdpTransport>(config.host, config.port)),
      config_(config) {}

std::string DTrackEmulator::frame_text(unsigned n) const {
  // Time of frame n in seconds; at 60 Hz, frame 90 is t = 1.5.
  const double t = n / config_.rate_hz;
  std::vector<dulo_dtrack_body_type> bodies(static_cast<size_t>(config_.bodies));
  for (int i = 0; i < config_.bodies; ++i) {
    dulo_dtrack_body_type &b = bodies[static_cast<size_t>(i)];
    b.id = i;
    b.quality = 1;
    // Body i circles 100 mm around (500 i, 0) at a height of 1000 + 100 i mm.
    const double a = t + i;
    b.loc[0] = static_cast<float>(500 * i + 100 * std::cos(a));
    b.loc[1] = static_cast<float>(100 * std::sin(a));
    b.loc[2] = static_cast<float>(1000 + 100 * i);
    rotation_z(a, b.rot);
  }
  std::vector<dulo_dtrack_flystick_type> sticks(static_cast<size_t>(config_.flysticks));
  for (int i = 0; i < config_.flysticks; ++i) {
    dulo_dtrack_flystick_type &f = sticks[static_cast<size_t>(i)];
    f.id = i;
    f.quality = 1;
    f.num_button = 8;
    // Button 0 is pressed in even whole seconds: t = 0.5 gives 1, and t = 1.5 gives 0.
    f.button[0] = (static_cast<long>(t) % 2 == 0) ? 1 : 0;
    f.num_joystick = 2;
    // sin and cos keep both channels within -1 ... 1, which the end-to-end check requires.
    f.joystick[0] = static_cast<float>(std::sin(t));
    f.joystick[1] = static_cast<float>(std::cos(t));
    f.loc[0] = -300;
    f.loc[2] = 1200;
    rotation_z(0, f.rot);
  }
  std::vector<dulo_dtrack_marker_type> markers(static_cast<size_t>(config_.markers));
  for (int i = 0; i < config_.markers; ++i) {
    markers[static_cast<size_t>(i)].id = i;
    markers[static_cast<size_t>(i)].loc[0] = static_cast<float>(10 * i);
  }
  // "6dcal" counts the standard bodies, so the flysticks follow them.
  const double midnight_seconds = std::fmod(static_cast<double>(time(nullptr)), 86400.0);
  // The time stamp is the wall clock's seconds since UTC midnight, which the driver rebuilds
  // around its own clock. The 6dcal count equals the number of bodies.
  return dulo_dtrack_encode(n, midnight_seconds, config_.bodies, bodies,
                            sticks, markers);
}

double DTrackEmulator::on_tick(Clock::time_point now) {
  // A rate of zero, below zero or NaN turns off the emulator's own frames, and -1 is returned.
  if (!(config_.rate_hz > 0)) return -1;  // sends only what it is told to
  const auto period = std::chrono::duration<double>(1.0 / config_.rate_hz);
  if (!started_) {
    started_ = true;
    next_ = now;
  }
  // At most one frame is sent per tick. If ticks fell behind, next_ is pulled up to now, so no run
  // of late frames follows.
  if (now >= next_) {
    queue(FrameKind::kData, frame_text(frame_++));
    next_ += std::chrono::duration_cast<Clock::duration>(period);
    if (next_ < now) next_ = now;
  }
  // Milliseconds until the next frame, about 16.7 at 60 Hz right after a send.
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

void DTrackEmulator::send_garbled() {
  std::lock_guard<std::mutex> lock(mu_);
  // The datagram is cut off inside the rotation block, so read_block finds no closing bracket and
  // the driver reports a parse error.
  queue(FrameKind::kData, "fr 7\r\n6d 1 [0 1.0][1 2\r\n");
}

void DTrackEmulator::send_oversized() {
  std::lock_guard<std::mutex> lock(mu_);
  std::string text = frame_text(frame_++);
  // Padded with spaces, or cut, to exactly kDTrackMaxDatagram bytes, the shortest length that
  // dtrack_receive refuses.
  text.resize(kDTrackMaxDatagram, ' ');
  queue(FrameKind::kData, text);
}

void DTrackEmulator::send_burst(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  // All frames are queued at once; the driver drains them and parses only the last one.
  for (int i = 0; i < count; ++i) queue(FrameKind::kData, frame_text(frame_++));
}

void DTrackEmulator::send_raw(const std::string &datagram) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, datagram);
}

unsigned DTrackEmulator::frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frame_;
}

// ---- dulo_emulate's "dtrack" and its end-to-end row.

namespace {

EmulatorRegistration dtrack_emulator(
    "dtrack", "A.R.T. DTrack: bodies circling, a flystick blinking and sweeping, over UDP",
    "dulo_Tracker_DTrack",
    {{dulo_arg_int("port", 1, 65535).or_default("5000"), "UDP port the server listens on"},
     {dulo_arg_int("bodies", 0, 64).or_default("2"), "standard bodies"},
     {dulo_arg_int("flysticks", 0, kDTrackMaxFlysticks).or_default("1"), "flysticks"},
     {dulo_arg_int("markers", 0, 64).or_default("0"), "single markers"},
     {dulo_arg_double("rate").or_default("60"), "frames per second, 1-1000"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      DTrackConfig c;
      c.port = o.integer("port");
      c.bodies = o.integer("bodies");
      c.flysticks = o.integer("flysticks");
      c.markers = o.integer("markers");
      c.rate_hz = o.real("rate");
      // Rates outside 1 ... 1000, or not a number, fall back to 60.
      if (!(c.rate_hz >= 1 && c.rate_hz <= 1000)) c.rate_hz = 60;
      return std::make_unique<DTrackEmulator>(c);
    },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &) {
      // The server line sets ramp 0, markers as sensors only when markers are sent, tracing off
      // and no fixed numbering.
      return "dulo_Tracker_DTrack " + name + " " + std::to_string(o.integer("port")) +
             " 0 " + (o.integer("markers") > 0 ? "1" : "0") + " 0\n";
    });

// Body 0 circles 100 mm around the origin at 1 m, body 1 around (0.5, 0) at
// 1.1 m; the flystick is sensor 2 with two channels in -1 ... 1.
std::string bodies_in_metres(ClientRecorder &records) {
  // With the default two bodies, sensors 0 and 1 are bodies and sensor 2 is the flystick, whose
  // pose is not checked. Body i must sit at height 1.0 + 0.1 i m and 0.1 m from (0.5 i, 0), within
  // 0.1 mm.
  for (const _dulo_TRACKERCB &p : records["DTrack0"].poses) {
    if (p.sensor_index < 0 || p.sensor_index > 2) return "a pose of an unknown sensor";
    if (p.sensor_index == 2) continue;
    if (std::fabs(p.position[2] - (1.0 + 0.1 * p.sensor_index)) > 1e-4) return "a pose off its height";
    const double r = std::hypot(p.position[0] - 0.5 * p.sensor_index, p.position[1]);
    if (std::fabs(r - 0.1) > 1e-4) return "a pose off its circle";
  }
  for (const _dulo_ANALOGCB &a : records["DTrack0"].analogs) {
    if (a.channel_count != 2) return "a flystick report without two channels";
    for (int i = 0; i < 2; ++i) {
      if (!(a.values[i] >= -1 && a.values[i] <= 1)) return "a channel out of range";
    }
  }
  // An empty string means the records passed.
  return "";
}

EndToEndRegistration dtrack_row({"DTrack", "dtrack", {"--port", "{udp_port}"}, "DTrack0", "",
                                 {{"DTrack0", kTrackerRecords, 6}, {"DTrack0", kAnalogRecords, 2}},
                                 bodies_in_metres, ""});

}  // namespace

}  // namespace dulo_emu
