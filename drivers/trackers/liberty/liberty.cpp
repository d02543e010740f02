/*
 * Drives a Liberty-family tracker on a serial line. reset() sends the reset bytes, checks the
 * who-am-I answer, programs each station's output list and the filters, runs the extra reset
 * commands and starts continuous binary output. get_report() then assembles one record at a time
 * across calls, moving from SYNCING (two header bytes) to AWAITING_STATION (station byte) to
 * PARTIAL (rest of the record) and back. These steps share read_buffer, read_count,
 * awaiting_second_byte, expected_length and sensor_index. Each record's time is time_zero, taken
 * when the device clock was cleared, plus the record's stamp; stylus buttons in station_buttons
 * are owned and deleted here.
 */
#include "drivers/trackers/liberty/liberty.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/diagnostics.h"
#include "foundation/serial_port.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_liberty;

namespace {

constexpr double kStatusPause = 1000;  // ms for the who-am-I answer

}  // namespace

// whoami_length is clamped into 1 ... kMaxWhoamiLength: 0 becomes 1 and 2000 becomes 1024.
dulo_Tracker_Liberty::dulo_Tracker_Liberty(const char *name, dulo_Connection *c, const char *port,
                                           long baud, int enable_filtering, int numstations,
                                           const char *additional_reset_commands, int whoami_len)
    : dulo_Tracker_Polhemus_Serial(name, c, port, baud),
      filtering_enabled(enable_filtering),
      station_count(
          dulo_polhemus::stations_within("dulo_Tracker_Liberty", numstations, kMaxStations)),
      whoami_length(whoami_len < 1                  ? 1
                    : whoami_len > kMaxWhoamiLength ? kMaxWhoamiLength
                                                    : whoami_len) {
  // Logs only when clamping changed the value.
  if (whoami_len != whoami_length) {
    dulo_diagnostic("dulo_Tracker_Liberty: who-am-I length %d taken as %d\n", whoami_len,
                    whoami_length);
  }
  if (additional_reset_commands != nullptr) {
    // snprintf cuts longer text to 2047 bytes plus the NUL; with null the buffer stays
    // zero-filled.
    std::snprintf(extra_reset_commands, sizeof extra_reset_commands, "%s",
                  additional_reset_commands);
  }
  // A count of 0 leaves the base class's sensor_count as it was.
  if (station_count > 0) sensor_count = station_count;
}

dulo_Tracker_Liberty::~dulo_Tracker_Liberty() {
  // Entries never given a button are null, and deleting null does nothing.
  for (dulo_Button_Server *b : station_buttons) delete b;
}

int dulo_Tracker_Liberty::add_stylus_button(const char *button_device_name, int sensor,
                                            int num_buttons) {
  // Fails without sending anything when the button cannot be set up for this station.
  if (set_station_buttons("dulo_Tracker_Liberty", station_buttons, station_count, sensor,
                          button_device_name, num_buttons) != 0) {
    return -1;
  }
  // Reprograms the station so its records carry the stylus word; report_length now gives 45 for
  // it.
  return set_sensor_output_format(sensor);
}

int dulo_Tracker_Liberty::report_length(int sensor) {
  // A station outside 0 ... station_count - 1 counts as stylus-less: 41.
  return record_length(station_ok(sensor) && station_buttons[sensor] != nullptr);
}

int dulo_Tracker_Liberty::set_sensor_output_format(int sensor) {
  // With no open port the command is only prepared for later: reset() sends every station's format
  // again.
  if (port_fd < 0) return 0;
  return send_format_command(
      output_format_command(sensor, station_ok(sensor) && station_buttons[sensor] != nullptr));
}

// A negative error result never equals the length, so it counts as a failed write.
bool dulo_Tracker_Liberty::write_whole(const char *command) {
  return write_port(command) == static_cast<int>(std::strlen(command));
}

void dulo_Tracker_Liberty::reset() {
  dulo_diagnostic("[DEBUG] Beginning Reset");
  // Every failed step fails the device at once: nothing after it is sent.
  if (!begin_reset(reset_bytes, "Liberty: Failed writing to tracker")) return;

  // Who am I: the answer's first byte is '0' when the device listens.
  unsigned char status[kMaxWhoamiLength + 1];
  // Sends Ctrl-V CR and reads up to whoami_length bytes; status has one byte more for the NUL
  // written below.
  const int got = dulo_polhemus::request_answer(*this, "\x16\r", kStatusPause, status,
                                                static_cast<size_t>(whoami_length),
                                                "  Liberty write failed");
  if (got < 0) {
    state = dulo_TRACKER_FAIL;
    return;
  }
  status[got] = '\0';
  // A short answer is only logged; only the first byte decides.
  if (got != whoami_length) {
    dulo_diagnostic("  Got %d of %d characters for status\n", got, whoami_length);
  }
  // A bad or empty answer leaves the state unchanged, so the reset runs again on a later pass.
  if (got < 1 || status[0] != '0') {
    dulo_diagnostic("  Liberty: status is (");
    dulo_polhemus::echo_bytes(status, got);
    dulo_diagnostic("\n)\n");
    send_text("Bad status report from Liberty, retrying reset", dulo_TEXT_ERROR);
    return;  // still resetting: the next pass tries again, harder
  }
  send_text("Liberty/Isense gives status (this is good)", dulo_TEXT_WARNING);
  std::printf("LIBERTY LATUS STATUS (whoami):\n%s\n\n", reinterpret_cast<char *>(status));
  // The attempt counter goes back to 0 only after a good answer.
  reset_attempts = 0;

  for (int i = 0; i < station_count; ++i) {
    // On a short write set_sensor_output_format has already failed the state.
    if (set_sensor_output_format(i) != 0) return;
  }
  // Both filters get the same four values when filtering is on; otherwise "0,1,0,0".
  const char *position_filter = filtering_enabled ? "X0.2,0.2,0.8,0.8\r" : "X0,1,0,0\r";
  const char *orientation_filter = filtering_enabled ? "Y0.2,0.2,0.8,0.8\r" : "Y0,1,0,0\r";
  if (!send_filter_commands("Liberty", position_filter, orientation_filter)) return;

  dulo_polhemus::ExtraCommandStyle style;
  style.announce = "  Liberty writing extended reset commands...";
  style.sending_format = "   ...sending command: %s\n";
  style.write_failure = "  Liberty write extended reset command failed";
  if (!dulo_polhemus::run_extra_reset_commands(*this, extra_reset_commands, style)) {
    state = dulo_TRACKER_FAIL;
    return;
  }
  if (!start_streaming()) return;
  send_text("Reset Completed (this is good)", dulo_TEXT_WARNING);
}

// A failed F1 is only left unlogged, but C and Q1 must be written whole. Q1 clears the device
// clock, and time_zero is taken right after it, so record stamps count from that moment. Clearing
// awaiting_second_byte and read_count makes the next get_report start at a header byte.
bool dulo_Tracker_Liberty::start_streaming() {
  if (write_whole("F1\r")) dulo_diagnostic("  Liberty set to binary mode\n");
  if (!write_whole("C\r")) {
    dulo_perror("  Liberty write failed");
    state = dulo_TRACKER_FAIL;
    return false;
  }
  dulo_diagnostic("  Liberty set to continuous mode\n");
  dulo_drain_output_buffer(port_fd);
  if (!write_whole("Q1\r")) {
    send_text("Cannot send command to clear timestamp", dulo_TEXT_ERROR);
    state = dulo_TRACKER_FAIL;
    return false;
  }
  dulo_drain_output_buffer(port_fd);
  gettimeofday(&time_zero, nullptr);
  watchdog_time = time_zero;
  awaiting_second_byte = 0;
  read_count = 0;
  state = dulo_TRACKER_SYNCING;
  return true;
}

// Without the clearing a kept first header byte would be paired with bytes from after the resync.
int dulo_Tracker_Liberty::resync(const char *text) {
  awaiting_second_byte = 0;
  return dulo_Tracker_Polhemus_Serial::resync(text);
}

// Returns 0 while more bytes are needed, 1 for a finished report, and otherwise resync's result.
int dulo_Tracker_Liberty::get_report() {
  char text[dulo_MAX_TEXT_LEN];
  if (state == dulo_TRACKER_SYNCING) {
    // awaiting_second_byte set means byte 0 is already in read_buffer from an earlier call.
    if (!awaiting_second_byte) {
      read_count = 0;
      if (read_record_rest(1) != dulo_Serial_Line::Rest::kComplete) return 0;
    }
    const dulo_Serial_Line::Rest r = read_record_rest(2);
    if (r != dulo_Serial_Line::Rest::kComplete) {
      // The first header byte is kept; the next call reads only the second.
      awaiting_second_byte = r == dulo_Serial_Line::Rest::kShort ? 1 : 0;
      return 0;
    }
    awaiting_second_byte = 0;
    if (!header_ok(read_buffer[0], read_buffer[1])) {
      std::snprintf(text, sizeof text, "While syncing (looking for 'LY' or 'PA' or 'LU', got '%c%c')",
                    read_buffer[0], read_buffer[1]);
      return resync(text);
    }
    state = dulo_TRACKER_AWAITING_STATION;
  }

  if (state == dulo_TRACKER_AWAITING_STATION) {
    if (read_record_rest(3) != dulo_Serial_Line::Rest::kComplete) return 0;
    // The station byte counts from 1: byte 3 gives sensor_index 2, and byte 0 gives -1, which
    // station_ok rejects.
    sensor_index = static_cast<int>(read_buffer[2]) - 1;
    if (!station_ok(sensor_index)) {
      std::snprintf(text, sizeof text, "Bad sensor # (%d) in record, re-syncing", sensor_index);
      return resync(text);
    }
    // The length is fixed here from the station's stylus, and the rest of the record is read in
    // the same call.
    expected_length = report_length(sensor_index);
    state = dulo_TRACKER_PARTIAL;
  }

  if (read_record_rest(expected_length) != dulo_Serial_Line::Rest::kComplete) return 0;
  Record record;
  // A short record cannot occur with expected_length 41 or 45, but it is handled as a framing
  // error.
  switch (check_record(read_buffer, static_cast<size_t>(expected_length))) {
    case RecordCheck::kOk:
      break;
    case RecordCheck::kBadHeader:
      return resync("Not 'LY' or 'PA' or 'LU' in record, re-syncing");
    case RecordCheck::kShort:
    case RecordCheck::kNoTrailingBlank:
      return resync("No space character at end of report, re-syncing\n");
  }
  if (!decode_record(read_buffer, static_cast<size_t>(expected_length), kMetresPerInch, &record)) {
    return resync("No space character at end of report, re-syncing\n");
  }
  for (int i = 0; i < 3; ++i) position[i] = record.position[i];
  for (int i = 0; i < 4; ++i) orientation[i] = record.orientation[i];
  // A stamp of 1500 ms gives time_zero plus 1 s 500000 µs.
  report_time = dulo_TimevalSum(time_zero, record.time_offset);
  gettimeofday(&watchdog_time, nullptr);
  dulo_Button_Server *stylus = station_buttons[sensor_index];
  // The word is published only when the record actually has bytes 40 ... 43.
  if (stylus != nullptr && expected_length == kStylusRecordLength) {
    stylus->set_button(0, record.word);
    stylus->mainloop();
  }
  // Returns to header search for the next record.
  state = dulo_TRACKER_SYNCING;
  read_count = 0;
  return 1;
}

// ---- Configuration entries.

namespace {

// Declares the driver's configuration line; whoami_length is limited here to 1 ... 2^20 before the
// constructor clamps it.
dulo_DeviceRegistration liberty_registration(
    "dulo_Tracker_Liberty",
    {dulo_arg_text("port"), dulo_arg_baud("baud"), dulo_arg_bool("filtering"),
     dulo_arg_int("stations"), dulo_arg_text("extra_reset_commands"),
     // Below 1 no answer could be read; above 1024 is cut by the constructor.
     dulo_arg_int("whoami_length", 1, 1 << 20)},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // The string lives until the constructor has copied it into extra_reset_commands.
      const std::string commands =
          dulo_polhemus::reset_commands_from_config(a.text("extra_reset_commands"));
      // nothrow new yields null instead of throwing when allocation fails.
      return new (std::nothrow) dulo_Tracker_Liberty(
          a.name(), c, a.text("port"), a.long_integer("baud"), a.flag("filtering") ? 1 : 0,
          a.integer("stations"), commands.c_str(), a.integer("whoami_length"));
    });

dulo_SetupRegistration liberty_stylus_registration(
    "dulo_Tracker_Liberty", "add_stylus_button",
    {dulo_arg_device_name("button_device_name"), dulo_arg_int("station", 0, kMaxStations - 1),
     dulo_arg_int("buttons", 1, dulo_MAX_BUTTONS)},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      // The cast fails when the set-up line follows a device of another class.
      dulo_Tracker_Liberty *t = dynamic_cast<dulo_Tracker_Liberty *>(d);
      if (t == nullptr) {
        dulo_diagnostic("dulo_Tracker_Liberty: set-up call on another class\n");
        return -1;
      }
      return t->add_stylus_button(a.name(), a.integer("station"), a.integer("buttons"));
    });

}  // namespace
