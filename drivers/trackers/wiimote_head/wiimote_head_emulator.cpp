#include "drivers/trackers/wiimote_head/wiimote_head_emulator.h"

#include <sys/time.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "emulators/client_recorder.h"
#include "emulators/registry.h"

namespace dulo_emu {

namespace {

// The remote is reached through a connection of its own server: the
// driver opens "Wiimote0@127.0.0.1:port". Nothing travels as raw bytes;
// waiting services the connection.
class ServerTransport : public Transport {
 public:
  explicit ServerTransport(int port)
      : connection_(dulo_create_server_connection(("127.0.0.1:" + std::to_string(port)).c_str())),
        path_("Wiimote0@127.0.0.1:" + std::to_string(port)) {}
  // Releases this transport's reference to the connection; the emulator's connection_ pointer is
  // only borrowed from here.
  ~ServerTransport() override { connection_->removeReference(); }
  bool ok() const override { return connection_->doing_okay(); }
  const std::string &device_path() const override { return path_; }
  bool write(const std::string &) override { return true; }
  // The do-while services the connection at least once even for a timeout of 0 or less, then about
  // once a millisecond until the timeout passes; nothing ever arrives as bytes, so the result is
  // false.
  bool wait_for_bytes(int timeout_ms) override {
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      connection_->mainloop();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (Clock::now() < until);
    return false;
  }
  std::string read_available() override { return ""; }
  size_t pending_for_driver() const override { return 0; }
  dulo_Connection *connection() { return connection_; }

 private:
  dulo_Connection *connection_;
  std::string path_;
};

}  // namespace

WiimoteEmulator::WiimoteEmulator(const WiimoteConfig &config)
    : Emulator("wiimote", 0, std::make_unique<ServerTransport>(config.port)), config_(config) {
  // The base holds the ServerTransport made just above, so this downcast matches the real type.
  connection_ = static_cast<ServerTransport &>(transport()).connection();
  wiimote_ = std::make_unique<dulo_Analog_Server>("Wiimote0", connection_, 16);
}

// The analog server, which works on connection_, goes before the base releases the transport and
// with it the connection.
WiimoteEmulator::~WiimoteEmulator() { wiimote_.reset(); }

// Pure function of n, so tests can check any reading without timing. Example n = 0: t = 0,
// midpoint (512, 384), half 100, slant 0, giving point 1 at (412, 384, 3), point 2 at (612, 384,
// 3), gravity (0, 0, 1).
void WiimoteEmulator::reading(unsigned n, double rate_hz, bool dropout, double v[16]) {
  const double t = n / rate_hz;
  // -1 marks a channel as absent: points 3 and 4 always stay -1, and point 2 does too on a
  // dropout, which ends the run of present points.
  for (int i = 0; i < 16; ++i) v[i] = -1;
  v[0] = 0;  // the remote's buttons: none held
  // Gravity, tilting slowly about y.
  v[1] = 0.1 * std::sin(0.2 * t);
  v[2] = 0;
  v[3] = 1;
  // Two LEDs: the midpoint wanders, their distance breathes, they slant a
  // little. Point 1 is the left one.
  const double mid_x = 512 + 150 * std::sin(0.4 * t);
  const double mid_y = 384 + 80 * std::sin(0.25 * t);
  // Half ranges over 70 ... 130, so the LEDs lie 140 ... 260 pixels apart.
  const double half = (200 + 60 * std::sin(0.3 * t)) / 2;
  const double slant = 0.15 * std::sin(0.7 * t);
  v[4] = mid_x - half * std::cos(slant);
  v[5] = mid_y - half * std::sin(slant);
  v[6] = 3;
  if (dropout) return;
  v[7] = mid_x + half * std::cos(slant);
  v[8] = mid_y + half * std::sin(slant);
  v[9] = 3;
}

void WiimoteEmulator::set_dropout_every(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  config_.dropout_every = n;
}

unsigned WiimoteEmulator::readings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reading_;
}

double WiimoteEmulator::on_tick(Clock::time_point now) {
  const auto period = std::chrono::duration<double>(1.0 / config_.rate_hz);
  // The first call anchors the schedule at its own time, so the first reading goes out at once.
  if (!started_) {
    started_ = true;
    next_ = now;
  }
  if (now >= next_) {
    const unsigned n = reading_++;
    // With dropout_every 3, readings 2, 5, 8 ... lose point 2; 0 disables it.
    const bool dropout = config_.dropout_every > 0 && n % config_.dropout_every ==
                                                          static_cast<unsigned>(config_.dropout_every - 1);
    reading(n, config_.rate_hz, dropout, wiimote_->channels());
    timeval stamp;
    gettimeofday(&stamp, nullptr);
    wiimote_->report(dulo_CONNECTION_LOW_LATENCY, stamp);
    // Advancing by the period, rather than from now, keeps the average rate steady despite late
    // calls.
    next_ += std::chrono::duration_cast<Clock::duration>(period);
    // After a long stall the schedule restarts at now instead of sending a burst of catch-up
    // readings.
    if (next_ < now) next_ = now;
  }
  wiimote_->mainloop();
  connection_->mainloop();
  // The connection wants service often, readings or not.
  const double due = std::chrono::duration<double, std::milli>(next_ - now).count();
  // next_ is never before now here, so due is not negative; at 100 Hz, right after a reading due
  // is 10 and 5 is returned.
  return due < 5 ? due : 5;
}

// ---- dulo_emulate's "wiimote" and its end-to-end row.

namespace {

EmulatorRegistration wiimote_emulator(
    "wiimote",
    "Wii remote published by a server as analog device Wiimote0: two LEDs wandering, gravity",
    "dulo_Tracker_WiimoteHead",
    {{dulo_arg_int("port", 1, 65535).or_default("3884"), "TCP port its server listens on"},
     {dulo_arg_double("rate").or_default("100"), "readings per second, 1-1000"},
     {dulo_arg_int("dropout-every", 0, 1000000).or_default("0"),
      "every n-th reading loses its second point (0: none)"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      WiimoteConfig c;
      c.port = o.integer("port");
      c.rate_hz = o.real("rate");
      // The negated form also catches a NaN rate, which fails both comparisons.
      if (!(c.rate_hz >= 1 && c.rate_hz <= 1000)) c.rate_hz = 100;
      c.dropout_every = o.integer("dropout-every");
      return std::make_unique<WiimoteEmulator>(c);
    },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &) {
      return "dulo_Tracker_WiimoteHead " + name + " Wiimote0@127.0.0.1:" +
             std::to_string(o.integer("port")) + " 60 0.2\n";
    });

// LEDs 0.2 m apart, 140 ... 260 pixels apart in the image: the head is
// 1.0 ... 2.0 m from the camera, within a metre to either side.
std::string head_in_front(ClientRecorder &records) {
  // Opposite sentinels so the first pose sets both bounds.
  double z_min = 1e9, z_max = -1e9;
  for (const _dulo_TRACKERCB &p : records["Head0"].poses) {
    if (p.sensor_index != 0) return "a pose of another sensor than 0";
    for (double v : p.position) {
      if (!std::isfinite(v)) return "a position that is not a number";
    }
    if (p.position[2] < 0.9 || p.position[2] > 2.1) return "a head nearer than 0.9 or beyond 2.1";
    if (std::fabs(p.position[0]) > 1 || std::fabs(p.position[1]) > 1) return "a head off to a side";
    z_min = std::fmin(z_min, p.position[2]);
    z_max = std::fmax(z_max, p.position[2]);
  }
  // Also fails when no pose arrived at all, since the sentinels leave z_max below z_min.
  if (!(z_max > z_min)) return "the head never moved";
  return "";
}

EndToEndRegistration wiimote_row({"WiimoteHead", "wiimote", {"--port", "{udp_port}"}, "Head0",
                                  "", {{"Head0", kTrackerRecords, 20}}, head_in_front, ""});

}  // namespace

}  // namespace dulo_emu
