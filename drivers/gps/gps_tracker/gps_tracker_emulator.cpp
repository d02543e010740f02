/*
 * Emulates a GPS receiver for dulo_emulate: each time on_tick finds a group due, GpsEmulator sends
 * one group of NMEA sentences, either RMC and GGA (plus GSA and GSV when extra sentences are on)
 * built from a moving track or a position pinned by set_position, or the next group of a recorded
 * file, taken in a cycle. The fault counters set by bad_checksums and overlong_sentences are used
 * up one sentence or one group at a time. The public setters and getters hold mu_ while touching
 * the fields they share with the sending side. The two registrations tie the emulator to a
 * dulo_Tracker_GPS configuration line and to an end-to-end check of the poses a client receives.
 */
#include "drivers/gps/gps_tracker/gps_tracker_emulator.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

namespace {

using namespace dulo_gps;

constexpr double kStartOfDay = 10 * 3600 + 23 * 60 + 40;  // the track starts at 10:23:40
constexpr int kOverlongLength = 1200;                     // characters, "$" included

// Any rate below 0.1 and NaN give 0.1 (a 10 s period), and rates above 100 give 100 (a 10 ms
// period).
double clamp_rate(double hz) {
  if (!(hz >= 0.1)) return 0.1;
  return hz > 100 ? 100 : hz;
}

// Reads at most `limit` bytes of a file; false when it cannot be read or is
// larger.
bool read_small_file(const std::string &path, size_t limit, std::string *out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // The size is checked before appending, so a file just one byte over the limit fails. On that
    // failure `out` keeps the part already read.
    if (out->size() + n > limit) {
      std::fclose(f);
      return false;
    }
    out->append(buf, n);
  }
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// A GSV series of four satellites on the GPS side and three on GLONASS'.
std::vector<std::string> gsv_lines() {
  return {line("GPGSV,1,1,04,02,45,130,42,05,62,280,45,12,30,300,40,15,55,190,44"),
          line("GLGSV,1,1,03,65,25,040,36,66,50,100,43,80,60,160,45,,,,")};
}

}  // namespace

GpsEmulator::GpsEmulator(const GpsConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("gps", '$', std::move(transport)),
      start_(Clock::now()),
      extra_sentences_(config.extra_sentences),
      period_s_(1.0 / clamp_rate(config.rate_hz)),
      next_group_(start_) {
  track_.start.lat = config.lat;
  track_.start.lon = config.lon;
  track_.start.altitude = config.altitude;
  track_.start.seconds_of_day = kStartOfDay;
  track_.start.day = 17;
  track_.start.month = 12;
  track_.start.year = 26;
  track_.speed = config.speed;
  track_.heading = config.heading;
  last_fix_ = track_.start;
  if (!config.file.empty()) {
    std::string text;
    // A file that is unreadable, too large or cut into no groups leaves file_ok_ false, and
    // send_group then uses the track. The registration below refuses such an emulator.
    if (read_small_file(config.file, kMaxFile, &text)) file_groups_ = sentence_groups(text);
    file_ok_ = !file_groups_.empty();
    if (!file_ok_) {
      std::fprintf(stderr, "gps emulator: cannot play %s (unreadable, empty or over %zu bytes)\n",
                   config.file.c_str(), kMaxFile);
    }
  }
}

Fix GpsEmulator::last_fix() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_fix_;
}

long GpsEmulator::groups_sent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return groups_;
}

void GpsEmulator::bad_checksums(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  bad_checksums_ += count;
}

void GpsEmulator::overlong_sentences(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  overlong_ += count;
}

void GpsEmulator::set_position(double lat, double lon, double altitude) {
  std::lock_guard<std::mutex> lock(mu_);
  fixed_ = true;
  fixed_fix_ = last_fix_;
  fixed_fix_.lat = lat;
  fixed_fix_.lon = lon;
  fixed_fix_.altitude = altitude;
}

void GpsEmulator::set_no_fix(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  no_fix_ = on;
}

double GpsEmulator::on_tick(Clock::time_point now) {
  // Returns the milliseconds until the next group is due. At 20 Hz a timely tick sends a group and
  // returns about 50.
  if (now >= next_group_) {
    send_group(now);
    next_group_ += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(period_s_));
    if (next_group_ < now) next_group_ = now;  // after a stall: no burst of old groups
  }
  return std::chrono::duration<double, std::milli>(next_group_ - now).count();
}

void GpsEmulator::send_sentence(std::string text) {
  // A sentence without a "$", or without two characters plus a line end after its last "*", goes
  // out unchanged and does not use up the count.
  if (bad_checksums_ > 0) {
    const size_t star = text.rfind('*');
    if (!text.empty() && text[0] == '$' && star != std::string::npos && star + 2 < text.size()) {
      // Two hex digits that differ from the body's checksum (whatever a
      // recorded line carried there).
      const std::string right = checksum_hex(std::string_view(text).substr(1, star - 1));
      // Whichever of the two fixed pairs differs from the right checksum is used, so the altered
      // sentence always fails its check.
      const std::string wrong = right == "5A" ? "A5" : "5A";
      text.replace(star + 1, 2, wrong);
      --bad_checksums_;
    }
  }
  queue(FrameKind::kData, std::move(text));
}

void GpsEmulator::send_group(Clock::time_point now) {
  ++groups_;
  if (overlong_ > 0) {
    --overlong_;
    std::string text = "$GPTXT,01,01,02,";
    // The sentence is padded with "A" to 1200 characters before "\r\n", which is more than the
    // driver's 1000-character room.
    text.append(kOverlongLength - text.size(), 'A');
    queue(FrameKind::kData, text + "\r\n");
  }
  if (file_ok_) {
    const std::string &group = file_groups_[next_file_group_];
    // The groups are sent in a cycle, so after the last one the first comes again.
    next_file_group_ = (next_file_group_ + 1) % file_groups_.size();
    size_t start = 0;
    while (start < group.size()) {
      const size_t end = group.find('\n', start);
      // Each piece keeps its own line feed.
      send_sentence(group.substr(start, end - start + 1));
      start = end + 1;
    }
    return;
  }
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // A pinned position replaces the track, but the time of day still advances with the elapsed
  // time.
  Fix fix = fixed_ ? fixed_fix_ : track_.at(elapsed);
  fix.seconds_of_day = kStartOfDay + elapsed;
  // Only the quality changes, and the position keeps moving.
  if (no_fix_) fix.quality = 0;
  // last_fix_ records the fix as sent, including a quality of 0.
  last_fix_ = fix;
  send_sentence(line(rmc_body(fix)));
  send_sentence(line(gga_body(fix)));
  if (extra_sentences_) {
    send_sentence(line(gsa_body()));
    for (std::string &l : gsv_lines()) send_sentence(std::move(l));
  }
}

// ---- Registrations: dulo_emulate's "gps" and its end-to-end row.

namespace {

EmulatorRegistration gps_emulator(
    "gps", "GPS receiver: NMEA RMC, GGA, GSA and GSV along a moving track, or a recorded file",
    "dulo_Tracker_GPS",
    {{dulo_arg_double("rate").or_default("1"), "sentence groups per second, 0.1-100"},
     {dulo_arg_text("file").or_default(""),
      "a recorded NMEA file to play instead of the track, one group (from an RMC) per period"},
     {dulo_arg_bool("utm").or_default("1"),
      "configure the driver for UTM metres (1) or latitude/longitude (0)"},
     {dulo_arg_int("bad-checksums", 0, 1 << 20).or_default("0"),
      "send the first N sentences with a wrong checksum"},
     {dulo_arg_int("overlong", 0, 1 << 20).or_default("0"),
      "begin the first N groups with a sentence too long for the driver"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      GpsConfig config;
      config.rate_hz = o.real("rate");
      config.file = o.text("file") != nullptr ? o.text("file") : "";
      auto e = std::make_unique<GpsEmulator>(config);
      // Returning nullptr reports that the file cannot be played.
      if (!config.file.empty() && !e->file_ok()) return nullptr;
      e->bad_checksums(o.integer("bad-checksums"));
      e->overlong_sentences(o.integer("overlong"));
      return e;
    },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
      // The printed line uses 4800 baud and test_file 0, and it has no start sentence, so the
      // driver keeps its default.
      return "dulo_Tracker_GPS " + name + " " + port + " 4800 " + (o.flag("utm") ? "1" : "0") +
             " 0\n";
    });

// Zone 32 around the track's start (48.1173 N, 11.5167 E): easting about
// 687 300 m, northing about 5 332 400 m, altitude 545.4 m.
std::string poses_on_the_track(ClientRecorder &records) {
  const auto &poses = records["Gps0"].poses;
  for (const _dulo_TRACKERCB &p : poses) {
    if (p.sensor_index != 0) return "a pose of a sensor other than 0";
    if (std::fabs(p.position[0] - 687300) > 500 || std::fabs(p.position[1] - 5332400) > 500) {
      return "a pose off the track's UTM easting and northing";
    }
    // The altitude must equal 545.4 within 1e-9 m, so any drift in altitude along the track fails.
    if (std::fabs(p.position[2] - 545.4) > 1e-9) return "a pose off the track's altitude";
  }
  // Equal first and last positions mean the track did not move between the recorded poses.
  if (poses.size() >= 2 && poses.front().position[0] == poses.back().position[0] &&
      poses.front().position[1] == poses.back().position[1]) {
    return "the receiver did not move";
  }
  // An empty string means that every pose passed.
  return "";
}

// This row adds garbage bytes, three bad checksums and one overlong sentence. The last entry has
// the form of the driver's "GPS pos:" line for an easting in the 687 3xx m range.
EndToEndRegistration gps_row({
    "GpsUtmTrackWithFaults",
    "gps",
    {"--rate", "20", "--garbage", "40", "--bad-checksums", "3", "--overlong", "1"},
    "Gps0",
    "",
    // The clients' first pings each bring the current pose back: enough
    // poses that the track has moved past the sentences' 0.2 m resolution.
    {{"Gps0", kTrackerRecords, 14}},
    poses_on_the_track,
    "GPS pos: 6873",
});

}  // namespace

}  // namespace dulo_emu
