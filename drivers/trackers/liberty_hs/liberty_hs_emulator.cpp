/*
 * Simulates the tracker device and offers it two ways: an in-process fake USB transport and a
 * local packet-socket server. Bytes the driver writes go into LibertyHsModel::command. It splits
 * them into CR- or LF-terminated lines and appends any answers to an output buffer. While
 * continuous mode is on, add_records appends one encoded record per launched marker. The fake
 * transport drains that buffer on bulk reads and makes records on demand when nothing is waiting.
 * The socket emulator queues answers from handle_input and record sets from on_tick at the
 * configured rate.
 */
#include "drivers/trackers/liberty_hs/liberty_hs_emulator.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emulators/registry.h"

namespace dulo_emu {

namespace {

using namespace dulo_liberty;

// Longest line kept; further characters of an over-long line are dropped until the next CR or LF
// ends it.
constexpr size_t kMaxLine = 256;
constexpr size_t kMaxOutput = 64 * 1024;  // unread output beyond which records are dropped
constexpr double kPi = 3.14159265358979323846;

// Bounds configuration values, e.g. clamp(0, 1, 4) gives 1 and clamp(9, 1, 4) gives 4.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// ---- The device model.

LibertyHsModel::LibertyHsModel(const LibertyHsConfig &config)
    : stations_(clamp(config.stations, 1, kMaxStations)),
      launches_allowed_(config.launches),
      whoami_length_(clamp(config.whoami_length, 1, kMaxWhoamiLength)),
      markers_up_(clamp(config.markers_up, 0, stations_)),
      start_(std::chrono::steady_clock::now()),
      clock_zero_(start_) {
  // Every slot, not only the configured stations, gets its header byte and 1-based station number
  // here once, so add_records only updates pose, time and frame word; markers_up_ was clamped
  // against stations_, which is declared and initialised first.
  for (int m = 0; m < kMaxStations; ++m) {
    sample_[m].header[1] = 'U';
    sample_[m].station = m + 1;
  }
}

// Pins a marker to one pose, which add_records then keeps instead of moving it around its circle;
// out-of-range markers are ignored, and the pose appears only once the marker is among the first
// markers_up_.
void LibertyHsModel::set_pose(int marker, const float position[3], const float quat_wxyz[4]) {
  if (marker < 0 || marker >= kMaxStations) return;
  for (int i = 0; i < 3; ++i) sample_[marker].position[i] = position[i];
  for (int i = 0; i < 4; ++i) sample_[marker].quat_wxyz[i] = quat_wxyz[i];
  fixed_[marker] = true;
}

void LibertyHsModel::command(const std::string &bytes) {
  // The whole chunk is kept if the log is still under 1 MiB, so the log can end a little past that
  // size.
  if (received_.size() < 1024 * 1024) received_ += bytes;
  for (char c : bytes) {
    // Ctrl-Y stops continuous output and discards any partial line.
    if (c == 0x19) {
      continuous_ = false;
      line_.clear();
    } else if (c == 'P' && line_.empty()) {
      continuous_ = false;
    } else if (c == '\r' || c == '\n') {
      // Empty lines, such as the LF of a CR LF pair, do nothing.
      if (!line_.empty()) line(line_);
      line_.clear();
    } else if (line_.size() < kMaxLine) {
      line_ += c;
    }
  }
}

void LibertyHsModel::line(const std::string &text) {
  if (text == "\x16") {
    std::string s = "0  Polhemus Liberty Latus emulated, markers on receptors";
    // Pads with spaces or truncates to whoami_length_, so e.g. a length of 64 gives exactly 64
    // bytes.
    s.resize(static_cast<size_t>(whoami_length_), ' ');
    output_ += s;
  } else if (text == "\x15" "0") {
    std::string map(12, '\0');
    map[0] = '\x15';
    // One bit per marker up, from bit 0: with 3 up, (1 << 3) - 1 = 7.
    map[10] = static_cast<char>((1u << markers_up_) - 1);
    output_ += map;
  } else if (text.size() == 2 && text[0] == 'L' && text[1] >= '0' && text[1] <= '9') {
    // Every L line is counted, but it raises markers_up_ only when launches are allowed and a
    // station is free; the digit itself is not used.
    ++launches_;
    if (launches_allowed_ && markers_up_ < stations_) ++markers_up_;
  } else if (text == "C") {
    continuous_ = true;
  } else if (text == "Q1") {
    // Q1 moves the zero that callers subtract from now to get record times; the motion time start_
    // is unaffected.
    clock_zero_ = std::chrono::steady_clock::now();
  }
}

void LibertyHsModel::add_records(double clock_ms) {
  // Produces nothing while not continuous or while unread output exceeds kMaxOutput, so an idle
  // reader cannot grow output_ without bound; frame_ does not advance then.
  if (!continuous_ || output_.size() > kMaxOutput) return;
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  for (int m = 0; m < markers_up_; ++m) {
    DeviceSample &d = sample_[m];
    if (!fixed_[m]) {
      // Metric units: a circle of 15 cm around (30, 0) cm, 10 + 5m cm high.
      const double a = 0.5 * t + m * kPi / 4;
      d.position[0] = static_cast<float>(30 + 15 * std::cos(a));
      d.position[1] = static_cast<float>(15 * std::sin(a));
      d.position[2] = static_cast<float>(10 + 5 * m);
      d.quat_wxyz[0] = static_cast<float>(std::cos(a / 2));
      d.quat_wxyz[1] = 0;
      d.quat_wxyz[2] = 0;
      d.quat_wxyz[3] = static_cast<float>(std::sin(a / 2));
    }
    // A negative clock, e.g. a time point before the clock zero, is sent as 0.
    d.time_ms = static_cast<uint32_t>(clock_ms < 0 ? 0 : clock_ms);
    // Every record of one set shares the frame number; frame_ advances once per set.
    d.word = frame_;
    output_ += encode_record(d, true);
  }
  ++frame_;
}

std::string LibertyHsModel::take_output() {
  std::string out;
  // Swapping empties output_ and returns its contents in one step.
  out.swap(output_);
  return out;
}

// ---- In-process transport.

FakeLibertyHsTransport::FakeLibertyHsTransport(const LibertyHsConfig &config) : model_(config) {}

int FakeLibertyHsTransport::open(uint16_t, uint16_t) {
  // While vanished the device cannot be opened; vendor and product are ignored.
  if (gone_) return -1;
  open_ = true;
  return 0;
}

int FakeLibertyHsTransport::bulk_write(uint8_t, const unsigned char *bytes, int length, int,
                                       int *transferred) {
  *transferred = 0;
  // Moves nothing after close, while vanished or for a negative length.
  if (!open_ || gone_ || length < 0) return dulo_USB_ERROR;
  std::string data(reinterpret_cast<const char *>(bytes), static_cast<size_t>(length));
  // Short-write setting: the first write starting with the prefix gives the model all but its last
  // byte, reports that smaller count with a timeout, and disarms. E.g. for prefix "Q1" and write
  // "Q1\r", the model gets "Q1", transferred is 2, and the line waits for a later CR.
  if (!short_prefix_.empty() && data.compare(0, short_prefix_.size(), short_prefix_) == 0) {
    short_prefix_.clear();
    data.pop_back();
    model_.command(data);
    *transferred = static_cast<int>(data.size());
    return dulo_USB_TIMEOUT;
  }
  model_.command(data);
  *transferred = length;
  return dulo_USB_OK;
}

int FakeLibertyHsTransport::bulk_read(uint8_t, unsigned char *buffer, int length, int,
                                      int *transferred) {
  *transferred = 0;
  if (!open_ || gone_ || length < 0) return dulo_USB_ERROR;
  // Records are made only when nothing is waiting, so injected bytes and answers come out first
  // and each such read adds at most one record set.
  if (pending_.empty() && !model_.has_output()) {
    const double ms = std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now() - model_.clock_zero())
                          .count();
    model_.add_records(ms);
  }
  // Bytes injected into pending_ stay ahead of the model's output.
  pending_ += model_.take_output();
  // A timeout when there is still nothing, e.g. not continuous with no answers.
  if (pending_.empty()) return dulo_USB_TIMEOUT;
  size_t n = static_cast<size_t>(length);
  // The chunk setting caps each read; with 7 bytes, records are cut across several reads.
  if (chunk_ > 0 && n > static_cast<size_t>(chunk_)) n = static_cast<size_t>(chunk_);
  if (n > pending_.size()) n = pending_.size();
  std::memcpy(buffer, pending_.data(), n);
  pending_.erase(0, n);
  *transferred = static_cast<int>(n);
  return dulo_USB_OK;
}

// ---- The socket the emulator serves.

namespace {

// A listening local SOCK_SEQPACKET socket with one client at a time: every
// write() is one packet to the client (dropped while none is connected or
// its queue is full), read_available() what the client's packets carried.
class PacketSocketTransport : public Transport {
 public:
  // Makes a private temporary directory and binds a nonblocking listener at <dir>/usb; on any
  // failure listen_ stays -1, which ok() reports.
  PacketSocketTransport() {
    char dir[] = "/tmp/dulo-libertyhs-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
      std::perror("libertyhs: mkdtemp");
      return;
    }
    dir_ = dir;
    path_ = dir_ + "/usb";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 1) != 0) {
      std::perror("libertyhs: socket");
      if (listen_ >= 0) ::close(listen_);
      listen_ = -1;
    }
  }
  // The socket file is unlinked before rmdir, which needs an empty directory.
  ~PacketSocketTransport() override {
    if (client_ >= 0) ::close(client_);
    if (listen_ >= 0) ::close(listen_);
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  bool ok() const override { return listen_ >= 0; }
  const std::string &device_path() const override { return path_; }
  // Always reports success: with no client, or a full queue (EAGAIN), the packet is dropped; any
  // other send error drops the client so a new one can connect.
  bool write(const std::string &bytes) override {
    accept_client();
    if (client_ < 0 || bytes.empty()) return true;
    if (::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
        errno != EAGAIN) {
      drop_client();
    }
    return true;
  }
  bool wait_for_bytes(int timeout_ms) override {
    accept_client();
    // Polls the client if one is connected, else the listener, so a connecting client also ends
    // the wait.
    pollfd p{client_ >= 0 ? client_ : listen_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    accept_client();
    // True only for a client that was already polled; a wake on the listener only accepts and
    // reports no bytes.
    return client_ >= 0 && p.fd == client_;
  }
  std::string read_available() override {
    std::string out;
    char packet[4096];
    // Drains every queued packet; recv returning 0 (hang-up) or an error other than EAGAIN drops
    // the client.
    while (client_ >= 0) {
      const ssize_t n = ::recv(client_, packet, sizeof packet, MSG_DONTWAIT);
      if (n > 0) {
        out.append(packet, static_cast<size_t>(n));
      } else {
        if (n == 0 || errno != EAGAIN) drop_client();
        break;
      }
    }
    return out;
  }
  size_t pending_for_driver() const override { return 0; }

 private:
  void accept_client() {
    // One client at a time: no accept while one is connected, and a failed accept leaves client_
    // at -1.
    if (client_ >= 0 || listen_ < 0) return;
    client_ = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  }
  void drop_client() {
    ::close(client_);
    client_ = -1;
  }
  std::string dir_;
  std::string path_;
  int listen_ = -1;
  int client_ = -1;
};

}  // namespace

// The rate is clamped to 1 to 1000 Hz; next_ starts at construction, so the first due tick after C
// emits at once.
LibertyHsEmulator::LibertyHsEmulator(const LibertyHsConfig &config)
    : Emulator("libertyhs", 'L', std::make_unique<PacketSocketTransport>()),
      model_(config),
      rate_hz_(config.rate_hz < 1 ? 1 : config.rate_hz > 1000 ? 1000 : config.rate_hz),
      next_(Clock::now()) {}

void LibertyHsEmulator::handle_input(const std::string &bytes) {
  model_.command(bytes);
  // Answers to one input chunk go out as a single answer frame.
  if (model_.has_output()) queue(FrameKind::kAnswer, model_.take_output());
}

double LibertyHsEmulator::on_tick(Clock::time_point now) {
  // -1 tells the caller no tick is needed while not continuous.
  if (!model_.continuous()) return -1;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / rate_hz_));
  if (now >= next_) {
    model_.add_records(std::chrono::duration<double, std::milli>(now - model_.clock_zero()).count());
    if (model_.has_output()) queue(FrameKind::kData, model_.take_output());
    // Advancing by whole periods (about 8.33 ms at 120 Hz) keeps the rate steady; after falling
    // more than a period behind, the schedule restarts from now rather than catching up in a
    // burst.
    next_ += period;
    if (next_ <= now) next_ = now + period;
  }
  // Milliseconds until the next set, always positive, because next_ was moved past now above.
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

// ---- Registrations: dulo_emulate's "libertyhs", its end-to-end row.

namespace {

// Marker m circles at a height of 10 + 5m, 15 around (30, 0), in the
// device's units.
std::string poses_circle(ClientRecorder &records) {
  // Returns "" when every pose passes, else the first failure; only sensors 0 and 1 are accepted,
  // matching the row's two stations, e.g. sensor 1 must be at height 15 and radius 15 from (30,
  // 0).
  for (const _dulo_TRACKERCB &p : records["Tracker0"].poses) {
    if (p.sensor_index < 0 || p.sensor_index > 1) return "a pose of an unknown sensor";
    if (std::fabs(p.position[2] - (10 + 5 * p.sensor_index)) > 1e-4) return "a pose off its height";
    const double r = std::hypot(p.position[0] - 30, p.position[1]);
    if (std::fabs(r - 15) > 1e-3) return "a pose off its circle";
  }
  return "";
}

EmulatorRegistration liberty_hs_emulator(
    "libertyhs", "Polhemus Liberty Latus (HS) on a local socket: markers circling",
    "dulo_Tracker_LibertyHS",
    {{dulo_arg_int("stations", 1, kMaxStations).or_default("2"), "markers the driver tracks"},
     {dulo_arg_int("up", 0, kMaxStations).or_default("0"), "markers already launched"},
     {dulo_arg_double("rate").or_default("120"), "record sets per second, 1-1000"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      // whoami_length and launches keep their defaults.
      LibertyHsConfig config;
      config.stations = o.integer("stations");
      config.markers_up = o.integer("up");
      config.rate_hz = o.real("rate");
      return std::make_unique<LibertyHsEmulator>(config);
    },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
      // Builds the driver's configuration line, with the socket path last as its port; 288 is the
      // same value as the model's default whoami_length.
      return "dulo_Tracker_LibertyHS " + name + " 115200 0 " +
             std::to_string(o.integer("stations")) + " 0 \"\" 288 " + port + "\n";
    });

// Runs the emulator with two stations, both already up, and checks Tracker0's tracker records with
// poses_circle.
EndToEndRegistration liberty_hs_row({
    "LibertyHsMarkers",
    "libertyhs",
    {"--stations", "2", "--up", "2"},
    "Tracker0",
    "",
    {{"Tracker0", kTrackerRecords, 10}},
    poses_circle,
    "",
});

}  // namespace

}  // namespace dulo_emu
