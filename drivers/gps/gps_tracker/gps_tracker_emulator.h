// A GPS receiver on a pseudo-terminal (or another transport).
//
// Once per period it sends a group of NMEA sentences: RMC, GGA and, unless
// turned off, GSA (a type the driver skips) and a GSV series, for a receiver
// moving in a straight line from its start; or, given a recorded sentence
// file, the file's groups one after another (each group begins at an RMC;
// the file is played again from the top at its end). What the driver writes
// is read and ignored, as receivers do.
//
// Faults, besides the base's (garbage, split writes, dropped bytes,
// silence): sentences with a wrong checksum, over-long sentences, a fix
// fixed in place (for instance beyond the UTM grid) and fixes without a
// position.
#ifndef DULO_DRIVERS_GPS_GPS_TRACKER_GPS_TRACKER_EMULATOR_H
#define DULO_DRIVERS_GPS_GPS_TRACKER_GPS_TRACKER_EMULATOR_H

#include <memory>
#include <string>
#include <vector>

#include "drivers/gps/gps_tracker/gps_tracker_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct GpsConfig {
  double rate_hz = 1.0;  // groups per second, 0.1 ... 100
  double lat = 48.1173, lon = 11.5167;  // start, degrees
  double altitude = 545.4;              // metres
  double speed = 1.5;                   // m/s
  double heading = 45.0;                // degrees true
  bool extra_sentences = true;          // GSA and GSV in each group
  std::string file;  // a recorded sentence file to play instead ("" none)
};

class GpsEmulator : public Emulator {
 public:
  // Largest sentence file played (bytes).
  static constexpr size_t kMaxFile = 16 << 20;

  // A null transport is a pseudo-terminal. A file that cannot be read (or
  // holds no sentence) leaves file_ok() false and the track is played.
  explicit GpsEmulator(const GpsConfig &config, std::unique_ptr<Transport> transport = nullptr);

  bool file_ok() const { return file_ok_; }
  // The fix sent in the last group of the track.
  dulo_gps::Fix last_fix() const;
  long groups_sent() const;

  // The next `count` sentences go out with a wrong checksum.
  void bad_checksums(int count);
  // The next `count` groups begin with a sentence of 1200 characters whose
  // line end comes too late for any driver to hold it.
  void overlong_sentences(int count);
  // Every group reports this position (the receiver stops moving).
  void set_position(double lat, double lon, double altitude);
  // Groups without a position (receiver without a fix) while on.
  void set_no_fix(bool on);

 protected:
  void handle_input(const std::string &bytes) override {}
  double on_tick(Clock::time_point now) override;

 private:
  void send_group(Clock::time_point now);
  void send_sentence(std::string text);  // a whole line, CR LF included

  const Clock::time_point start_;
  dulo_gps::Track track_;
  bool extra_sentences_;
  bool file_ok_ = false;
  std::vector<std::string> file_groups_;
  // Guarded by mu_:
  double period_s_;
  Clock::time_point next_group_;
  size_t next_file_group_ = 0;
  long groups_ = 0;
  int bad_checksums_ = 0;
  int overlong_ = 0;
  bool fixed_ = false;
  bool no_fix_ = false;
  dulo_gps::Fix fixed_fix_;
  dulo_gps::Fix last_fix_;
};

}  // namespace dulo_emu

#endif
