/*
 * Drives a serial tracker that streams binary records and reports position, orientation and an
 * optional stylus button per station. The constructor limits the station count and copies any
 * extra reset commands. reset then walks the device through a status check, output format,
 * optional filters, alignment, boresight, units, the extra commands, and binary then continuous
 * mode, and waits for a first whole record. get_report is a small state machine: in SYNCING it
 * takes one byte that must have its high bit set and moves to PARTIAL; once the rest of the record
 * arrives it decodes it and returns to SYNCING. The registrations at the end let configuration
 * lines build the device and attach stylus buttons.
 */
#include "drivers/trackers/isotrak/isotrak.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_isotrak;

namespace {

// This is the wait, in milliseconds, that request_answer allows for the status answer.
constexpr double kStatusPause = 1000;  // ms for the status answer

// These are sent only when filtering is enabled: position first, then orientation.
const char kPositionFilter[] = "x0.2,0.2,0.8,0.8\r";
const char kOrientationFilter[] = "v0.2,0.2,0.8,0.8\r";

}  // namespace

dulo_Tracker_Isotrak::dulo_Tracker_Isotrak(const char *name, dulo_Connection *c, const char *port,
                                           long baud, int enable_filtering, int numstations,
                                           const char *additional_reset_commands)
    : dulo_Tracker_Polhemus_Serial(name, c, port, baud),
      filtering_enabled(enable_filtering),
      station_count(
          dulo_polhemus::stations_within("dulo_Tracker_Isotrak", numstations, kMaxStations)) {
  if (additional_reset_commands != nullptr) {
    // snprintf truncates at the buffer's size and always terminates, so longer command text is cut
    // short rather than overrunning.
    std::snprintf(extra_reset_commands, sizeof extra_reset_commands, "%s",
                  additional_reset_commands);
  }
  // A count of 0 or less leaves sensor_count at the base class's value.
  if (station_count > 0) sensor_count = station_count;
}

dulo_Tracker_Isotrak::~dulo_Tracker_Isotrak() {
  for (dulo_Button_Server *b : station_buttons) delete b;
}

// Buttons are held per station in station_buttons, which the destructor deletes.
int dulo_Tracker_Isotrak::add_stylus_button(const char *button_device_name, int sensor) {
  return set_station_buttons("dulo_Tracker_Isotrak", station_buttons, station_count, sensor,
                             button_device_name, 1);
}

// A nonzero result makes reset stop before any later command.
int dulo_Tracker_Isotrak::set_sensor_output_format() { return send_format_command("O2,11\r"); }

bool dulo_Tracker_Isotrak::write_or_fail(const char *command, const char *perror_text) {
  // The write counts only if every byte of the command went out; a short write fails the device
  // just as an error does.
  if (write_port(command) == static_cast<int>(std::strlen(command))) return true;
  dulo_perror(perror_text);
  state = dulo_TRACKER_FAIL;
  return false;
}

void dulo_Tracker_Isotrak::reset() {
  // Every failed step fails the device at once: nothing after it is sent.
  if (!begin_reset(reset_bytes, "Isotrack: Failed writing to tracker")) return;

  unsigned char status[kStatusLength];
  // A negative count is a write failure and fails the device. A short or bad answer leaves the
  // state untouched, so reset runs again.
  const int got = dulo_polhemus::request_answer(*this, "S", kStatusPause, status, sizeof status,
                                                "  Isotrack write failed");
  if (got < 0) {
    state = dulo_TRACKER_FAIL;
    return;
  }
  if (got < kStatusLength) {
    dulo_diagnostic("  Got %d of %d characters for status\n", got, kStatusLength);
    send_text("Bad status report from Isotrack, retrying reset", dulo_TEXT_ERROR);
    return;  // still resetting: the next pass tries again, harder
  }
  if (!status_is_good(status, static_cast<size_t>(got))) {
    dulo_diagnostic("  Isotrack: bad status (");
    dulo_polhemus::echo_bytes(status, got);
    dulo_diagnostic(")\n");
    send_text("Bad status report from Isotrack, retrying reset", dulo_TEXT_ERROR);
    return;
  }
  send_text("Isotrack gives correct status (this is good)", dulo_TEXT_WARNING);
  // The attempt counter is cleared only once the status proves good.
  reset_attempts = 0;

  if (set_sensor_output_format() != 0) return;
  if (filtering_enabled &&
      !send_filter_commands("Isotrack", kPositionFilter, kOrientationFilter)) {
    return;
  }

  // Alignment, boresight and units are set while the device still takes text commands, before the
  // switch to binary and continuous output.
  if (!write_or_fail("R1\r", "  Isotrack write failed")) return;
  send_text("Isotrack reset ALIGNMENT reference frame (this is good)", dulo_TEXT_WARNING);
  if (!write_or_fail("b1\r", "  Isotrack write failed")) return;
  send_text("Isotrack reset BORESIGHT (this is good)", dulo_TEXT_WARNING);
  if (!write_or_fail("u", "  Isotrack write failed")) return;
  send_text("Isotrack set to metric units (this is good)", dulo_TEXT_WARNING);

  dulo_polhemus::ExtraCommandStyle style;
  style.announce = "  Isotrack writing extended reset commands...";
  style.sending_format = "   ...sending command: %s\n";
  style.write_failure = "  Isotrack write failed";
  // The extra configured commands go after the standard set-up, so they can override it, but
  // before binary mode. Any failed write fails the device.
  if (!dulo_polhemus::run_extra_reset_commands(*this, extra_reset_commands, style)) {
    state = dulo_TRACKER_FAIL;
    return;
  }

  if (!write_or_fail("f", "  Isotrack write failed")) return;
  send_text("Isotrack set to BINARY mode (this is good)", dulo_TEXT_WARNING);
  if (!write_or_fail("C", "  Isotrack write failed")) return;
  send_text("Isotrack set to continuous mode (this is good)", dulo_TEXT_WARNING);

  // The first whole record shows the device streams; it is not reported.
  if (!wait_for_first_record()) return;
  send_text("Reset Completed.", dulo_TEXT_WARNING);
  // report_time starts from the moment reset completes.
  gettimeofday(&report_time, nullptr);
  state = dulo_TRACKER_SYNCING;
}

// Polls get_report every millisecond until one record is whole, a read fails, or kFirstRecordWait
// ms pass on the deadline clock. Only a timeout is announced here.
bool dulo_Tracker_Isotrak::wait_for_first_record() {
  state = dulo_TRACKER_SYNCING;
  // Clearing read_count makes the next byte read the sync candidate.
  read_count = 0;
  const timeval deadline =
      dulo_TimevalSum(dulo_deadline_now(), dulo_MsecsTimeval(kFirstRecordWait));
  for (;;) {
    if (get_report() == 1) return true;
    if (state == dulo_TRACKER_FAIL) return false;  // a read error, already said
    if (dulo_TimevalGreater(dulo_deadline_now(), deadline)) break;
    dulo_SleepMsecs(1);
  }
  send_text("No record from Isotrack after reset", dulo_TEXT_ERROR);
  state = dulo_TRACKER_FAIL;
  return false;
}

int dulo_Tracker_Isotrak::get_report() {
  char text[dulo_MAX_TEXT_LEN];
  if (state == dulo_TRACKER_SYNCING) {
    read_count = 0;
    // A byte not yet available returns 0 with the state still SYNCING, so the next call looks
    // again.
    if (read_record_rest(1) != dulo_Serial_Line::Rest::kComplete) return 0;
    if (!dulo_polhemus::high_bit(read_buffer[0])) {
      std::snprintf(text, sizeof text,
                    "While syncing (looking for byte with high order bit set, got '%x')",
                    read_buffer[0]);
      return resync(text, dulo_TEXT_WARNING);
    }
    gettimeofday(&report_time, nullptr);  // the time of the record's first byte
    state = dulo_TRACKER_PARTIAL;
  }

  // This may take several calls; each partial read returns 0 and stays in PARTIAL, keeping the
  // bytes read so far.
  if (read_record_rest(dulo_polhemus::kCollectorRecordLength) !=
      dulo_Serial_Line::Rest::kComplete) {
    return 0;
  }
  // A byte with its high bit set inside the record means a new record began, so sync was lost.
  if (dulo_polhemus::has_stray_sync(read_buffer)) {
    return resync("Unexpected sync character in record", dulo_TEXT_WARNING);
  }
  const Record record = decode_record(read_buffer);
  const dulo_polhemus::CollectorFields fields = dulo_polhemus::decode_collector_record(read_buffer);
  // sensor_index is set before the check so the message can name the bad number.
  sensor_index = record.station_index;
  if (!station_ok(fields.station, station_count)) {
    std::snprintf(text, sizeof text, "Bad sensor # (%d) in record, re-syncing", sensor_index);
    return resync(text, dulo_TEXT_WARNING);
  }
  for (int i = 0; i < 3; ++i) position[i] = record.position[i];
  for (int i = 0; i < 4; ++i) orientation[i] = record.orientation[i];

  dulo_Button_Server *stylus = station_buttons[sensor_index];
  if (stylus != nullptr) {
    // '@' presses the button and '*' releases it; any other character leaves it as it was.
    if (record.stylus == '@') stylus->set_button(0, 1);
    if (record.stylus == '*') stylus->set_button(0, 0);
    // mainloop lets the button server publish the change right away.
    stylus->mainloop();
  }
  // Returning to SYNCING with read_count 0 makes the next call start with a fresh sync byte.
  state = dulo_TRACKER_SYNCING;
  read_count = 0;
  return 1;
}

// ---- Configuration entries.

namespace {

dulo_DeviceRegistration isotrak_registration(
    "dulo_Tracker_Isotrak",
    {dulo_arg_text("port"), dulo_arg_baud("baud"), dulo_arg_bool("filtering"),
     dulo_arg_int("stations"), dulo_arg_text("extra_reset_commands")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // The converted commands live until the constructor copies them into its own buffer.
      const std::string commands = dulo_polhemus::reset_commands_from_config(a.text("extra_reset_commands"));
      // Because of nothrow, a failed allocation gives null rather than throwing.
      return new (std::nothrow) dulo_Tracker_Isotrak(a.name(), c, a.text("port"),
                                                     a.long_integer("baud"),
                                                     a.flag("filtering") ? 1 : 0,
                                                     a.integer("stations"), commands.c_str());
    });

dulo_SetupRegistration isotrak_stylus_registration(
    "dulo_Tracker_Isotrak", "add_stylus_button",
    {dulo_arg_device_name("button_device_name"), dulo_arg_int("station", 0, kMaxStations - 1)},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      // A set-up line can name a device of another class; the cast catches that case and returns
      // -1.
      dulo_Tracker_Isotrak *t = dynamic_cast<dulo_Tracker_Isotrak *>(d);
      if (t == nullptr) {
        dulo_diagnostic("dulo_Tracker_Isotrak: set-up call on another class\n");
        return -1;
      }
      return t->add_stylus_button(a.name(), a.integer("station"));
    });

}  // namespace
