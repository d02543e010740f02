/*
 * Drives a Polhemus Fastrak or IS900 on a serial line as a tracker, with optional button and
 * analog servers per station. reset() checks the status answer, then programs each station's
 * output format, the optional filters, the extra reset commands and continuous binary output,
 * optionally zeroing the IS900 clock. get_report() reads one record in three states: first byte,
 * station byte, then the rest, whose length follows that station's format. A decoded record sets
 * the pose and feeds that station's buttons and joystick. The set-up calls attach those servers
 * and reprogram the station's format.
 */
#include "foundation/diagnostics.h"
#include "drivers/trackers/fastrak/fastrak.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/serial_port.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_fastrak;

namespace {

constexpr int kStatusPause = 1000;        // ms for the status answer
constexpr int kFormatPause = 50;          // ms after each format command

// These filter settings are sent by send_filters only when filtering is enabled.
const char kPositionFilter[] = "x0.2,0.2,0.8,0.8\r";
const char kOrientationFilter[] = "v0.2,0.2,0.8,0.8\r";
// Sent in program_stations only after a stylus button was added. The whole string must be written,
// or the reset fails.
const char kStylusMouseMode[] = "e1,0\r";
// Sent after continuous mode when IS900 timestamps are used; is900_time_zero is taken after they
// drain.
const char kTimestampCommands[] = "MT\rMZ\r";

}  // namespace

dulo_Tracker_Fastrak::dulo_Tracker_Fastrak(const char *name, dulo_Connection *c, const char *port,
                                           long baud, int enable_filtering, int numstations,
                                           const char *additional_reset_commands,
                                           int is900_timestamps)
    : dulo_Tracker_Polhemus_Serial(name, c, port, baud),
      filtering_enabled(enable_filtering),
      station_count(
          dulo_polhemus::stations_within("dulo_Tracker_Fastrak", numstations, kMaxStations)),
      use_is900_timestamps(is900_timestamps) {
  // A null pointer leaves the member as it was. A longer string is cut to fit the buffer and stays
  // terminated.
  if (additional_reset_commands != nullptr) {
    std::snprintf(extra_reset_commands, sizeof extra_reset_commands, "%s",
                  additional_reset_commands);
  }
  // Only a positive station count replaces the base class's sensor count.
  if (station_count > 0) sensor_count = station_count;
}

dulo_Tracker_Fastrak::~dulo_Tracker_Fastrak() {
  // Deletes the button and analog server of every station in use.
  for (int i = 0; i < station_count; ++i) {
    delete station_buttons[i];
    delete station_analogs[i];
  }
}

// The format is derived from the current state on each call. IS900 timestamps apply to every
// station; buttons and a joystick apply only to a valid station that has the server. The stylus
// flag is shared, so once one stylus button is added, every station with buttons uses the stylus
// format.
StationFormat dulo_Tracker_Fastrak::station_format(int sensor) const {
  StationFormat format;
  format.timestamps = use_is900_timestamps != 0;
  if (station_ok(sensor)) {
    if (station_buttons[sensor] != nullptr) {
      format.buttons = is_fastrak_stylus ? Buttons::kStylus : Buttons::kWand;
    }
    format.joystick = station_analogs[sensor] != nullptr;
  }
  return format;
}

// The expected record length follows the station's format, so adding buttons or a joystick changes
// it.
int dulo_Tracker_Fastrak::report_length(int sensor) {
  return record_length(station_format(sensor));
}

int dulo_Tracker_Fastrak::add_buttons(const char *button_device_name, int sensor, int num_buttons) {
  return set_station_buttons("dulo_Tracker_Fastrak", station_buttons, station_count, sensor,
                             button_device_name, num_buttons);
}

int dulo_Tracker_Fastrak::add_is900_button(const char *button_device_name, int sensor,
                                           int num_buttons) {
  // The station is reprogrammed only when its buttons were set.
  if (add_buttons(button_device_name, sensor, num_buttons) != 0) return -1;
  return set_sensor_output_format(sensor);
}

int dulo_Tracker_Fastrak::add_fastrak_stylus_button(const char *button_device_name, int sensor,
                                                    int num_buttons) {
  if (add_buttons(button_device_name, sensor, num_buttons) != 0) return -1;
  // The flag is set before reprogramming and stays set even if the format command fails.
  is_fastrak_stylus = true;
  return set_sensor_output_format(sensor);
}

int dulo_Tracker_Fastrak::add_is900_analog(const char *analog_device_name, int sensor, double c0Min,
                                           double c0Low0, double c0Hi0, double c0Max, double c1Min,
                                           double c1Low0, double c1Hi0, double c1Max) {
  // An invalid station creates no server.
  if (!station_ok(sensor)) {
    dulo_diagnostic("dulo_Tracker_Fastrak: station %d is not one of the %d stations\n", sensor,
                 station_count);
    return -1;
  }
  dulo_Clipping_Analog_Server *analog = new (std::nothrow)
      dulo_Clipping_Analog_Server(analog_device_name, connection, dulo_MAX_ANALOG_CHANNELS);
  if (analog == nullptr) {
    dulo_diagnostic("dulo_Tracker_Fastrak: Cannot open analog device %s\n",
                 analog_device_name);
    send_text("Cannot open analog device", dulo_TEXT_ERROR);
    return -1;
  }
  // Sets two joystick channels, both starting at 0, each with its own clip values.
  analog->setNumChannels(2);
  analog->channels()[0] = 0;
  analog->channels()[1] = 0;
  analog->setClipValues(0, c0Min, c0Low0, c0Hi0, c0Max);
  analog->setClipValues(1, c1Min, c1Low0, c1Hi0, c1Max);
  // A second analog for the same station deletes and replaces the first.
  delete station_analogs[sensor];
  station_analogs[sensor] = analog;
  return set_sensor_output_format(sensor);
}

int dulo_Tracker_Fastrak::set_sensor_output_format(int sensor) {
  // With the port closed there is nothing to send and the call succeeds. program_stations sends
  // the format during reset.
  if (port_fd < 0) return 0;
  return send_format_command(output_format_command(sensor, station_format(sensor)));
}

void dulo_Tracker_Fastrak::reset() {
  // begin_reset writes the reset bytes; when it returns false, the reset ends here.
  if (!begin_reset(reset_bytes, "Fastrak: Failed writing to tracker")) return;

  // The status answer tells whether the device is listening.
  unsigned char bytes[kStatusLengthFastrak];
  const int got = dulo_polhemus::request_answer(*this, "S", kStatusPause, bytes, sizeof bytes,
                                                "  Fastrak write failed");
  // A negative count fails the device, whereas a bad answer below leaves it resetting for another
  // try.
  if (got < 0) {
    state = dulo_TRACKER_FAIL;
    return;
  }
  // An unexpected length is only reported; status_is_good decides whether the status is good.
  if (got != kStatusLengthIs900 && got != kStatusLengthFastrak) {
    dulo_diagnostic("  Got %d of %d characters for status (%d expected for IS900)\n", got,
                 kStatusLengthFastrak, kStatusLengthIs900);
  }
  if (!status_is_good(bytes, static_cast<size_t>(got))) {
    dulo_diagnostic("  Fastrak: status is (");
    dulo_polhemus::echo_bytes(bytes, got);
    dulo_diagnostic("\n)\n");
    send_text("Bad status report from Fastrak, retrying reset", dulo_TEXT_ERROR);
    return;  // still resetting: the next pass tries again, harder
  }
  send_text("Fastrak/Isense gives status (this is good)", dulo_TEXT_WARNING);
  // A good status clears the count of failed attempts.
  reset_attempts = 0;

  // The steps run in order and stop at the first failure, before SYNCING. The stylus write, the
  // extra commands and start_streaming set the FAIL state themselves.
  if (!program_stations() || !send_filters() || !send_extra_commands() || !start_streaming()) {
    return;
  }
  // report_time starts at the end of the reset.
  gettimeofday(&report_time, nullptr);
  send_text("Reset Completed (this is good)", dulo_TEXT_WARNING);
  state = dulo_TRACKER_SYNCING;
}

bool dulo_Tracker_Fastrak::program_stations() {
  for (int i = 0; i < station_count; ++i) {
    // Every station gets its format command here, including formats set while the port was closed.
    if (set_sensor_output_format(i) != 0) return false;
  }
  if (is_fastrak_stylus) {
    if (write_port(kStylusMouseMode) != static_cast<int>(sizeof kStylusMouseMode - 1)) {
      send_text("Write failed on mouse format command", dulo_TEXT_ERROR);
      state = dulo_TRACKER_FAIL;
      return false;  // a failed reset is never reported as completed
    }
    dulo_SleepMsecs(kFormatPause);
  }
  return true;
}

bool dulo_Tracker_Fastrak::send_filters() {
  // Filtering that is turned off counts as success.
  if (!filtering_enabled) return true;
  return send_filter_commands("Fastrak", kPositionFilter, kOrientationFilter);
}

bool dulo_Tracker_Fastrak::send_extra_commands() {
  dulo_polhemus::ExtraCommandStyle style;
  style.announce = "  Fastrak writing extended reset commands...";
  style.sending_format = "   ...sending command: %s\n";
  style.write_failure = "  Fastrak write extended reset command failed";
  // A failed write of any extra command fails the device.
  if (!dulo_polhemus::run_extra_reset_commands(*this, extra_reset_commands, style)) {
    state = dulo_TRACKER_FAIL;
    return false;
  }
  return true;
}

bool dulo_Tracker_Fastrak::start_streaming() {
  // Only the result of the continuous-mode write is checked.
  write_port("f");  // binary records
  if (write_port("C") != 1) {
    dulo_perror("  Fastrak write failed");
    state = dulo_TRACKER_FAIL;
    return false;
  }
  dulo_diagnostic("  Fastrak set to continuous mode\n");
  if (use_is900_timestamps) {
    // is900_time_zero is taken after the clock commands are drained, and get_report adds the
    // device's time offsets to it.
    dulo_drain_output_buffer(port_fd);
    if (write_port(kTimestampCommands) != static_cast<int>(sizeof kTimestampCommands - 1)) {
      send_text("Cannot send command to clear timestamp", dulo_TEXT_ERROR);
      state = dulo_TRACKER_FAIL;
      return false;
    }
    dulo_drain_output_buffer(port_fd);
    gettimeofday(&is900_time_zero, nullptr);
  }
  return true;
}

int dulo_Tracker_Fastrak::get_report() {
  char text[dulo_MAX_TEXT_LEN];
  if (state == dulo_TRACKER_SYNCING) {
    // Each record starts with the read count at zero, so its bytes always begin at read_buffer[0].
    read_count = 0;
    // Returning 0 with the state kept lets a later pass continue the same record where it stopped.
    if (read_record_rest(1) != dulo_Serial_Line::Rest::kComplete) return 0;
    if (read_buffer[0] != '0') {
      std::snprintf(text, sizeof text, "While syncing (looking for '0', got '%c')", read_buffer[0]);
      return resync(text);
    }
    gettimeofday(&report_time, nullptr);  // the time of the record's first byte
    state = dulo_TRACKER_AWAITING_STATION;
  }

  if (state == dulo_TRACKER_AWAITING_STATION) {
    if (read_record_rest(2) != dulo_Serial_Line::Rest::kComplete) return 0;
    int station = 0;
    // sensor_index takes the station even when it is invalid, so the message shows the value read.
    const bool ok = station_from_byte(read_buffer[1], station_count, &station);
    sensor_index = station;
    if (!ok) {
      std::snprintf(text, sizeof text, "Bad sensor # (%d) in record, re-syncing", sensor_index);
      return resync(text);
    }
    // The length of the rest of the record is fixed once the station is known.
    expected_length = report_length(sensor_index);
    state = dulo_TRACKER_PARTIAL;
  }

  if (read_record_rest(expected_length) != dulo_Serial_Line::Rest::kComplete) return 0;

  // Each framing failure resyncs with its message. A short record gets the same message as a
  // missing trailing blank.
  switch (check_record(read_buffer, static_cast<size_t>(expected_length))) {
    case RecordCheck::kOk:
      break;
    case RecordCheck::kNotZero:
      return resync("Not '0' in record, re-syncing");
    case RecordCheck::kBadThirdByte:
      return resync("Bad 3rd char in record, re-syncing");
    case RecordCheck::kNoTrailingBlank:
    case RecordCheck::kShort:
      return resync("No space character at end of report, re-syncing");
  }
  Record record;
  // A record that passes the checks but fails to decode also gets the trailing-blank message.
  if (!decode_record(read_buffer, static_cast<size_t>(expected_length),
                     station_format(sensor_index), &record)) {
    return resync("No space character at end of report, re-syncing");
  }
  for (int i = 0; i < 3; ++i) position[i] = record.position[i];
  for (int i = 0; i < 4; ++i) orientation[i] = record.orientation[i];
  // The device's clock replaces the first byte's time when it is usable.
  if (record.has_time && record.time_ok) {
    report_time = dulo_TimevalSum(is900_time_zero, record.time_offset);
  }
  decode_items(record);
  // Returns to SYNCING with an empty buffer for the next record; the 1 counts one report.
  state = dulo_TRACKER_SYNCING;
  read_count = 0;
  return 1;
}

void dulo_Tracker_Fastrak::decode_items(const Record &record) {
  // Only the servers of the record's station are fed.
  dulo_Button_Server *buttons = station_buttons[sensor_index];
  if (buttons != nullptr) {
    // A stylus record carries one button, set as button 0. A wand record gives each of the
    // server's buttons its own bit.
    if (record.buttons == Buttons::kStylus) {
      buttons->set_button(0, record.stylus_button);
    } else if (record.buttons == Buttons::kWand) {
      for (int i = 0; i < buttons->number_of_buttons(); ++i) {
        buttons->set_button(i, wand_button(record.wand_bits, i));
      }
    }
    // mainloop runs for every record of a station that has buttons.
    buttons->mainloop();
  }
  dulo_Clipping_Analog_Server *analog = station_analogs[sensor_index];
  // The joystick is reported only when the record carries one.
  if (analog != nullptr && record.has_joystick) {
    analog->setChannelValue(0, record.joystick[0]);
    analog->setChannelValue(1, record.joystick[1]);
    analog->report_changes(dulo_CONNECTION_LOW_LATENCY, dulo_zero_time());
    analog->mainloop();
  }
}

// ---- Configuration entries.

namespace {

dulo_Tracker_Fastrak *as_fastrak(dulo_BaseClass *device) {
  // dynamic_cast gives null when the device is not a Fastrak, and the set-up entries then return
  // -1.
  dulo_Tracker_Fastrak *t = dynamic_cast<dulo_Tracker_Fastrak *>(device);
  if (t == nullptr) dulo_diagnostic("dulo_Tracker_Fastrak: set-up call on another class\n");
  return t;
}

dulo_DeviceRegistration fastrak_registration(
    "dulo_Tracker_Fastrak",
    {dulo_arg_text("port"), dulo_arg_baud("baud"), dulo_arg_bool("filtering"),
     // More stations than the device has are cut by the constructor, with
     // its warning.
     dulo_arg_int("stations"), dulo_arg_text("extra_reset_commands"),
     dulo_arg_bool("is900_timestamps")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // The converted commands live until the constructor returns, and the constructor copies them
      // into its own buffer.
      const std::string commands = dulo_polhemus::reset_commands_from_config(a.text("extra_reset_commands"));
      // The flags become 0 or 1, and the nothrow new gives null when allocation fails.
      return new (std::nothrow) dulo_Tracker_Fastrak(
          a.name(), c, a.text("port"), a.long_integer("baud"), a.flag("filtering") ? 1 : 0,
          a.integer("stations"), commands.c_str(), a.flag("is900_timestamps") ? 1 : 0);
    });

// The station is parsed within 0 to kMaxStations - 1 and the button count within 1 to
// dulo_MAX_BUTTONS.
dulo_SetupRegistration is900_button_registration(
    "dulo_Tracker_Fastrak", "add_is900_button",
    {dulo_arg_device_name("button_device_name"), dulo_arg_int("station", 0, kMaxStations - 1),
     dulo_arg_int("buttons", 1, dulo_MAX_BUTTONS)},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      dulo_Tracker_Fastrak *t = as_fastrak(d);
      return t == nullptr
                 ? -1
                 : t->add_is900_button(a.name(), a.integer("station"), a.integer("buttons"));
    });

dulo_SetupRegistration stylus_button_registration(
    "dulo_Tracker_Fastrak", "add_fastrak_stylus_button",
    {dulo_arg_device_name("button_device_name"), dulo_arg_int("station", 0, kMaxStations - 1),
     dulo_arg_int("buttons", 1, dulo_MAX_BUTTONS)},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      dulo_Tracker_Fastrak *t = as_fastrak(d);
      return t == nullptr ? -1
                          : t->add_fastrak_stylus_button(a.name(), a.integer("station"),
                                                         a.integer("buttons"));
    });

// Four clip values per channel are passed, in order, to setClipValues for channels 0 and 1.
dulo_SetupRegistration is900_analog_registration(
    "dulo_Tracker_Fastrak", "add_is900_analog",
    {dulo_arg_device_name("analog_device_name"), dulo_arg_int("station", 0, kMaxStations - 1),
     dulo_arg_double("c0min"), dulo_arg_double("c0lo0"), dulo_arg_double("c0hi0"),
     dulo_arg_double("c0max"), dulo_arg_double("c1min"), dulo_arg_double("c1lo0"),
     dulo_arg_double("c1hi0"), dulo_arg_double("c1max")},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      dulo_Tracker_Fastrak *t = as_fastrak(d);
      if (t == nullptr) return -1;
      return t->add_is900_analog(a.name(), a.integer("station"), a.real("c0min"), a.real("c0lo0"),
                                 a.real("c0hi0"), a.real("c0max"), a.real("c1min"), a.real("c1lo0"),
                                 a.real("c1hi0"), a.real("c1max"));
    });

}  // namespace
