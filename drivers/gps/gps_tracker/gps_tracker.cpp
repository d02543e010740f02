#include "drivers/gps/gps_tracker/gps_tracker.h"

#include <sys/time.h>

#include <cstdio>
#include <new>

#include "foundation/diagnostics.h"
#include "foundation/serial_port.h"
#include "foundation/time_value.h"
#include "server/device_registry.h"

namespace {

constexpr int kResetPause = 100;  // ms after a reset

// Progress lines of the device go to standard output, at once (the server's
// output is often a file or a pipe).
void say(const char *text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

dulo_Tracker_GPS::dulo_Tracker_GPS(const char *name, dulo_Connection *c, const char *port,
                                   long baud, int use_utm, int test_file_flag,
                                   const char *start_sentence)
    : dulo_Tracker_Serial(name, c, port, baud), use_utm_(use_utm) {
  if (test_file_flag == 1) {
    test_file_ = std::fopen(kTestFileName, "r");
    if (test_file_ == nullptr) {
      dulo_perror("dulo_Tracker_GPS: Cannot open test file GPS-data.txt");
      test_file_failed_ = true;
      state = dulo_TRACKER_FAIL;
    }
  }
  if (start_sentence != nullptr && start_sentence[0] != '\0') {
    parser_.setStartSentenceType(start_sentence);
  }
  if (port_fd >= 0 && !test_file_failed_) {
    dulo_set_rts(port_fd);  // a line without modem controls refuses; that is fine
    send_text("Set RTS.\n", dulo_TEXT_WARNING);
  }
}

dulo_Tracker_GPS::~dulo_Tracker_GPS() {
  if (test_file_ != nullptr) std::fclose(test_file_);
}

void dulo_Tracker_GPS::mainloop() {
  if (test_file_failed_) {
    server_mainloop();  // failed for good: nothing to read
    return;
  }
  dulo_Tracker_Serial::mainloop();
}

void dulo_Tracker_GPS::reset() {
  parser_.getData().reset();  // everything up to the next start sentence is dropped
  bad_in_row_ = 0;
  sentence_length_ = 0;
  if (port_fd < 0) {
    say("Serial not detected on reset.  Try power cycle.\n");
    state = dulo_TRACKER_FAIL;  // the base reopens the port after its pause
    return;
  }
  dulo_set_rts(port_fd);
  send_text("Set RTS during reset.\n", dulo_TEXT_WARNING);
  send_text("Reset Completed (this is good).\n", dulo_TEXT_WARNING);
  dulo_SleepMsecs(kResetPause);
  state = dulo_TRACKER_SYNCING;
  if (test_file_ != nullptr) std::rewind(test_file_);
}

int dulo_Tracker_GPS::read_char(unsigned char *c) {
  if (test_file_ != nullptr) {
    if (std::fread(c, 1, 1, test_file_) == 1) return 1;
    if (std::ferror(test_file_)) return -1;
    std::clearerr(test_file_);  // at the end: what is appended later is read
    return 0;
  }
  int count = 0;
  switch (serial_line().read_rest(c, &count, 1)) {
    case dulo_Serial_Line::Rest::kComplete: return 1;
    case dulo_Serial_Line::Rest::kShort: return 0;
    case dulo_Serial_Line::Rest::kError: break;
  }
  return -1;
}

int dulo_Tracker_GPS::get_report() {
  unsigned char c = 0;
  for (;;) {
    const int got = read_char(&c);
    if (got < 0) {
      send_text("Error reading report", dulo_TEXT_ERROR);
      state = dulo_TRACKER_FAIL;
      return 0;
    }
    if (got == 0) return 0;  // the sentence goes on in a later pass

    if (state == dulo_TRACKER_SYNCING) {
      if (c != '$') {
        // Dropped alone: the sentences behind it are kept.
        char text[64];
        std::snprintf(text, sizeof text, "While syncing (looking for '$', got '%c')", c);
        send_text(text, dulo_TEXT_NORMAL);
        continue;
      }
      sentence_[0] = '$';
      sentence_length_ = 1;
      gettimeofday(&report_time, nullptr);  // the time of the fix's first byte
      state = dulo_TRACKER_PARTIAL;
      continue;
    }

    if (c == '\n') {
      sentence_[sentence_length_] = '\0';
      sentence_length_ = 0;
      state = dulo_TRACKER_SYNCING;
      if (handle_sentence() == 1) return 1;
      if (state != dulo_TRACKER_SYNCING) return 0;  // a reset is due
      continue;
    }
    sentence_[sentence_length_++] = static_cast<char>(c);
    if (sentence_length_ >= dulo_gps::kMaxSentence) {
      sentence_length_ = 0;  // no line end within a sentence's room: hunt again
      state = dulo_TRACKER_SYNCING;
    }
  }
}

int dulo_Tracker_GPS::handle_sentence() {
  const int result = parser_.parseSentence(sentence_);
  if (result == NMEA_UNKNOWN_TYPE) {
    bad_in_row_ = 0;  // well formed, of a type this driver does not use
    return 0;
  }
  if (result != NMEA_OK) {
    if (++bad_in_row_ >= kMaxBadSentences) {
      say("Sentence Invalid.  Resetting tracker and resyncing.\n");
      state = dulo_TRACKER_RESETTING;
    }
    return 0;
  }
  bad_in_row_ = 0;

  NMEAData &d = parser_.getData();
  fix_ = d;
  if (d.waiting_for_start) return 0;
  if (!d.lat_valid || !d.lon_valid) {
    say("GPS cannot determine position (empty fields). Wait for satellites or reposition GPS.\n");
    return 0;
  }
  if (!d.altitude_valid) return 0;

  if (use_utm_) {
    utm_.setLatLonCoord(d.lat, d.lon);
    if (utm_.isOutsideUTMGrid()) {
      if (!outside_grid_said_) {
        dulo_diagnostic("dulo_Tracker_GPS: %s: fix at latitude %.4f is outside the UTM grid; "
                        "no reports until it is back\n",
                        device_name(), d.lat);
        outside_grid_said_ = true;
      }
      d.reset();
      return 0;
    }
    outside_grid_said_ = false;
    utm_.getXYCoord(position[0], position[1]);
  } else {
    position[0] = d.lat;
    position[1] = d.lon;
  }
  position[2] = d.altitude;
  sensor_index = 0;
  char text[160];
  std::snprintf(text, sizeof text, "GPS pos: %f, %f, %f\n", position[0], position[1],
                position[2]);
  say(text);
  d.reset();
  return 1;
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration gps_registration(
    "dulo_Tracker_GPS",
    {dulo_arg_text("port"), dulo_arg_baud("baud"), dulo_arg_bool("use_utm"),
     dulo_arg_bool("test_file"), dulo_arg_text("start_sentence").or_default(nullptr)},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      return new (std::nothrow) dulo_Tracker_GPS(a.name(), c, a.text("port"),
                                                 a.long_integer("baud"), a.flag("use_utm") ? 1 : 0,
                                                 a.flag("test_file") ? 1 : 0,
                                                 a.text("start_sentence"));
    });

}  // namespace
