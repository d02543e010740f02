/*
 * Drives a Liberty HS tracker over USB bulk transfers. Both constructors clamp their settings
 * through init_settings. reset() then runs the command sequence: reset bytes and the read after
 * them go through the shared dulo_polhemus helpers, which call back into reset_write, reset_read,
 * reset_flush and reset_text. After that come the who-am-I check, output format, filters, extra
 * commands, units and binary mode, marker launch, continuous mode and the timestamp clear. Success
 * sets SYNCING. get_report then alternates two states: in SYNCING it appends one bulk read after
 * any leftover tail, and in PARTIAL it takes "LU" records from the buffer with scan_lu.
 * Throughout, buffer, bytes_in_buffer, read_position and time_zero carry state between calls.
 */
#include "drivers/trackers/liberty_hs/liberty_hs.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/diagnostics.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_liberty;

namespace {

// Pause lengths, in milliseconds, are passed to dulo_SleepMsecs.
constexpr double kStatusPause = 1000;     // ms for the who-am-I and marker answers
constexpr double kFormatPause = 50;       // ms after the format command
constexpr double kFilterPause = 1000;     // ms after each filter command
constexpr double kLaunchPause = 2000;     // ms after a launch command
constexpr double kCountdownStep = 1000;   // ms per countdown number
constexpr int kCountdown = 10;            // countdown numbers before a launch
// reset_attempts is incremented before this is compared, so the long pause starts with the third
// attempt (index 2).
constexpr int kLateAttempts = 3;          // attempts from which the long pause applies
constexpr int kMarkerMapLength = 12;      // bytes of the marker map answer
// Each of the low 8 bits of byte 10 stands for one marker.
constexpr int kMarkerMapByte = 10;        // its byte of launched-marker bits

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

dulo_Tracker_LibertyHS::dulo_Tracker_LibertyHS(const char *name, dulo_Connection *c, long baud,
                                               int enable_filtering, int numstations,
                                               int receptoridx,
                                               const char *additional_reset_commands,
                                               int whoami_len, const std::string &usb_device)
    : dulo_Tracker_USB(name, c, kVendor, kProduct, baud, usb_device) {
  init_settings(enable_filtering, numstations, receptoridx, additional_reset_commands, whoami_len);
}

dulo_Tracker_LibertyHS::dulo_Tracker_LibertyHS(const char *name, dulo_Connection *c, long baud,
                                               int enable_filtering, int numstations,
                                               int receptoridx,
                                               const char *additional_reset_commands,
                                               int whoami_len,
                                               std::unique_ptr<dulo_USB_Transport> transport)
    : dulo_Tracker_USB(name, c, kVendor, kProduct, baud, std::move(transport)) {
  init_settings(enable_filtering, numstations, receptoridx, additional_reset_commands, whoami_len);
}

// A diagnostic is printed only for too many stations or a changed who-am-I length; negative
// station counts are clamped silently. The extra commands are copied with truncation to the
// buffer, keeping room for the NUL. With 0 stations, sensor_count keeps its earlier value.
void dulo_Tracker_LibertyHS::init_settings(int enable_filtering, int numstations, int receptoridx,
                                           const char *additional_reset_commands,
                                           int whoami_len) {
  filtering_enabled = enable_filtering;
  station_count = clamp(numstations, 0, kMaxStations);
  receptor_index = clamp(receptoridx, 0, 9);
  whoami_length = clamp(whoami_len, 1, kMaxWhoamiLength);
  if (numstations > kMaxStations) {
    dulo_diagnostic("dulo_Tracker_LibertyHS: Can only support %d stations, not %d\n",
                    kMaxStations, numstations);
  }
  if (whoami_len != whoami_length) {
    dulo_diagnostic("dulo_Tracker_LibertyHS: who-am-I length %d taken as %d\n", whoami_len,
                    whoami_length);
  }
  if (additional_reset_commands != nullptr) {
    std::snprintf(extra_reset_commands, sizeof extra_reset_commands, "%s",
                  additional_reset_commands);
  }
  if (station_count > 0) sensor_count = station_count;
}

// Sends "P" to end continuous output, waits 1 s, then drains what the device had already sent.
dulo_Tracker_LibertyHS::~dulo_Tracker_LibertyHS() {
  if (!device_open()) return;
  dulo_diagnostic(" interrupting continuous print output mode\n");
  write_usb_data("P", 1);
  dulo_SleepMsecs(1000);
  flush_usb_data();
}

// Returns the bytes actually sent, which can be fewer than length. A transfer error is printed but
// the count is still returned, so callers compare it to length. A closed device gives 0, which
// counts as a short write.
int dulo_Tracker_LibertyHS::write_usb_data(const void *data, int length) {
  if (!device_open()) return 0;
  int sent = 0;
  const int r = transport()->bulk_write(kOutEndpoint, static_cast<const unsigned char *>(data),
                                        length, kTransferTimeout, &sent);
  if (r != dulo_USB_OK) {
    dulo_diagnostic("dulo_Tracker_LibertyHS::write_usb_data(): LIBUSB ERROR '%i'\n", r);
  }
  return sent;
}

// A time-out is not an error: whatever arrived, possibly 0 bytes, is returned. -1 means the device
// is closed or some other transfer error occurred.
int dulo_Tracker_LibertyHS::read_usb_data(void *data, int length, int timeout_ms) {
  if (!device_open()) return -1;
  int got = 0;
  const int r = transport()->bulk_read(kInEndpoint, static_cast<unsigned char *>(data), length,
                                       timeout_ms, &got);
  if (r != dulo_USB_OK && r != dulo_USB_TIMEOUT) {
    dulo_diagnostic("dulo_Tracker_LibertyHS::read_usb_data(): LIBUSB ERROR '%i'\n", r);
    return -1;
  }
  return got;
}

void dulo_Tracker_LibertyHS::flush_usb_data() {
  unsigned char scratch[dulo_TRACKER_USB_BUFFER];
  // Bounded, so a device that never stops talking cannot hold the loop.
  for (int i = 0; i < 10000; ++i) {
    // Stops at the first read that brings nothing or fails.
    if (read_usb_data(scratch, sizeof scratch, kTransferTimeout) <= 0) return;
  }
}

// These adapters let the shared dulo_polhemus reset helpers write and read through USB.
int dulo_Tracker_LibertyHS::reset_write(const unsigned char *bytes, size_t length) {
  return write_usb_data(bytes, static_cast<int>(length));
}

int dulo_Tracker_LibertyHS::reset_read(unsigned char *data, size_t count) {
  return read_usb_data(data, static_cast<int>(count), kTransferTimeout);
}

// True only when the whole command went out in one transfer. The length is taken with strlen, so
// commands cannot hold a NUL.
bool dulo_Tracker_LibertyHS::write_whole(const char *command) {
  const int length = static_cast<int>(std::strlen(command));
  return write_usb_data(command, length) == length;
}

// Prints perror_text when it is given, marks the device failed and returns false.
bool dulo_Tracker_LibertyHS::fail(const char *perror_text) {
  if (perror_text != nullptr) dulo_perror(perror_text);
  state = dulo_TRACKER_FAIL;
  return false;
}

// Index -1 selects every station ("O*"); sensor n is sent as station n+1. A short write sets FAIL
// and returns -1; otherwise the method pauses 50 ms for the device to take the format.
int dulo_Tracker_LibertyHS::set_sensor_output_format(int sensor) {
  const std::string command =
      sensor < 0 ? std::string("O*,2,7,8,9,0\r")
                 : "O" + std::to_string(sensor + 1) + ",2,7,8,9,0\r";
  const int sent = write_usb_data(command.data(), static_cast<int>(command.size()));
  if (sent != static_cast<int>(command.size())) {
    dulo_diagnostic("dulo_Tracker_LibertyHS::libusb_bulk_transfer(): Could not send: code %d\n",
                    sent);
    state = dulo_TRACKER_FAIL;
    return -1;
  }
  dulo_SleepMsecs(kFormatPause);
  return 0;
}

int dulo_Tracker_LibertyHS::test_markers() {
  // Written as two literals because "\x150" would be read as a single hex escape.
  if (!write_whole("\x15" "0\r")) {
    dulo_perror("  LibertyHS write failed");
    return 0;
  }
  dulo_SleepMsecs(kStatusPause);
  unsigned char map[kMarkerMapLength];
  const int got = read_usb_data(map, kMarkerMapLength, kTransferTimeout);
  // Only one read of exactly 12 bytes counts; a short or failed read reports 0 markers.
  if (got != kMarkerMapLength) {
    dulo_diagnostic("  Got %d of %d bytes for marker map\n", got, kMarkerMapLength);
    return 0;
  }
  flush_usb_data();
  int up = 0;
  // Each set bit of byte 10 is a launched marker, printed one-based. For example, 0x05 prints
  // markers 1 and 3 and returns 2.
  for (int i = 0; i < 8; ++i) {
    if ((map[kMarkerMapByte] >> i) & 1) {
      std::printf("Tracker #%i launched\n", i + 1);
      ++up;
    }
  }
  return up;
}

// Gives each missing marker one round: a 10-s countdown, "L<receptor>\r", a 2-s pause, then a
// fresh count. The loop ends early when station_count markers are up or when a launch write fails.
// If more markers are up than stations, rounds is negative, no round runs, and the count returned
// cannot match station_count. Example: 3 stations with 1 up gives at most 2 rounds.
int dulo_Tracker_LibertyHS::launch_markers() {
  std::printf("\nDetect and launch %i markers:\n\n", station_count);
  flush_usb_data();
  int up = test_markers();
  if (up > 0) {
    std::printf("\nWARNING: %i markers are already launched! If you want to change markers,\n",
                up);
    std::printf(
        "         turn off the SEU (System Electronics Unit) and run this application again.\n");
  }
  // One round for each missing marker, then the reset gives up (and is
  // tried again later) rather than waiting for ever for one that never comes.
  const int rounds = station_count - up;
  for (int round = 0; round < rounds && up < station_count; ++round) {
    std::printf("\n-->  PLACE A NEW POWERED UP MARKER UNDER RECEPTOR #%i\n     ", receptor_index);
    for (int n = kCountdown; n >= 1; --n) {
      std::printf("%i...", n);
      std::fflush(stdout);
      dulo_SleepMsecs(kCountdownStep);
    }
    std::printf("  sending LAUNCH MARKER command\n     DON'T MOVE THE TRACKER!\n\n");
    // receptor_index is clamped to 0 ... 9, so '0' + index is always one digit.
    const char launch[3] = {'L', static_cast<char>('0' + receptor_index), '\r'};
    if (write_usb_data(launch, 3) != 3) {
      dulo_perror("LibertyHS: Failed writing launch marker command to tracker");
      break;
    }
    dulo_SleepMsecs(kLaunchPause);
    up = test_markers();
  }
  std::fflush(stdout);
  return up;
}

// A bad status returns without failing the device, so the next pass retries with the attempt count
// raised, and from the third attempt on with longer bytes and the long pause. Any failed write
// marks the device failed instead.
void dulo_Tracker_LibertyHS::reset() {
  const int attempt = reset_attempts++;
  char text[dulo_MAX_TEXT_LEN];
  std::snprintf(text, sizeof text, "Resetting the tracker (attempt %d)", attempt + 1);
  send_text(text, dulo_TEXT_WARNING);
  // The serial Liberty's reset bytes without the leading CR.
  const std::string bytes = reset_bytes(attempt).substr(1);
  if (!dulo_polhemus::send_reset_bytes(
          *this, bytes, reset_attempts >= kLateAttempts ? dulo_polhemus::kLateAttemptPause : 0,
          "Liberty: Failed writing to tracker") ||
      dulo_polhemus::read_after_reset(*this) < 0) {
    fail(nullptr);
    return;
  }

  // Sized one past the largest who-am-I length, so the terminating NUL fits when the full length
  // is read.
  unsigned char status[kMaxWhoamiLength + 1];
  const int got = dulo_polhemus::request_answer(*this, "\x16\r", kStatusPause, status,
                                                static_cast<size_t>(whoami_length),
                                                "  LibertyHS write failed (WhoAmI command)");
  if (got < 0) {
    fail(nullptr);
    return;
  }
  status[got] = '\0';
  // A short answer is only noted. Only a first byte of '0' decides that the status is good.
  if (got != whoami_length) {
    dulo_diagnostic("  Got %d of %d characters for status\n", got, whoami_length);
  }
  if (got < 1 || status[0] != '0') {
    dulo_diagnostic("  LibertyHS: status is (");
    dulo_polhemus::echo_bytes(status, got);
    dulo_diagnostic("\n)\n");
    send_text("Bad status report from LibertyHS, retrying reset", dulo_TEXT_ERROR);
    return;  // still resetting: the next pass tries again, harder
  }
  send_text("LibertyHS gives status (this is good)", dulo_TEXT_WARNING);
  // The count is cleared only after a good status, so a reset that later fails (for example at
  // marker launch) starts again with attempt 0.
  reset_attempts = 0;

  // set_sensor_output_format has already set FAIL on a short write, so the method only returns
  // here.
  if (set_sensor_output_format(-1) != 0) return;
  const char *position_filter = filtering_enabled ? "X0.2,0.2,0.8,0.8\r" : "X0,1,0,0\r";
  const char *orientation_filter = filtering_enabled ? "Y0.2,0.2,0.8,0.8\r" : "Y0,1,0,0\r";
  if (!write_whole(position_filter)) {
    fail("  LibertyHS write position filter failed");
    return;
  }
  dulo_SleepMsecs(kFilterPause);
  if (!write_whole(orientation_filter)) {
    fail("  LibertyHS write orientation filter failed");
    return;
  }
  dulo_SleepMsecs(kFilterPause);

  dulo_polhemus::ExtraCommandStyle style;
  style.announce = "  LibertyHS writing extended reset commands...";
  style.sending_format = "     ...sending command: %s\n";
  style.pause_after_command_ms = 2000;
  style.pause_at_end_ms = 1000;
  style.write_failure = "  LibertyHS write extended reset command failed";
  if (!dulo_polhemus::run_extra_reset_commands(*this, extra_reset_commands, style)) {
    fail(nullptr);
    return;
  }

  // These three writes are not checked: a failure only skips the message and the reset goes on.
  if (write_whole("@B0\r")) std::printf("\n  Tracker USB buffering mode disabled\n");
  if (write_whole("U1\r")) std::printf("  LibertyHS set to metric units\n");
  if (write_whole("F1\r")) std::printf("  LibertyHS set to binary mode\n\n");

  const int up = launch_markers();
  // Anything but exactly station_count markers up, fewer or more, fails the reset.
  if (up != station_count) {
    std::printf("\nCould not launch the %i requested markers\n", station_count);
    std::fflush(stdout);
    fail(nullptr);
    return;
  }
  std::printf("\nAll %i markers are ready!\n", station_count);

  if (!write_whole("C\r")) {
    fail("  LibertyHS write failed");
    return;
  }
  std::printf("\n  LibertyHS set to continuous mode\n\n");
  std::fflush(stdout);
  if (!write_whole("Q1\r")) {
    send_text("Cannot send command to clear timestamp", dulo_TEXT_ERROR);
    fail(nullptr);
    return;
  }
  // time_zero is taken right after "Q1", the command this code's error text calls clearing the
  // timestamp, so device times are added to it. The buffer is emptied so SYNCING starts with no
  // tail.
  gettimeofday(&time_zero, nullptr);
  watchdog_time = time_zero;
  bytes_in_buffer = 0;
  read_position = 0;
  state = dulo_TRACKER_SYNCING;
  send_text("Reset Completed (this is good)", dulo_TEXT_WARNING);
}

// Returns 1 when at least one record was reported or records remain, and 0 when nothing was
// reported. With no stations it returns 1 without reading.
int dulo_Tracker_LibertyHS::get_report() {
  if (station_count <= 0) return 1;
  char text[dulo_MAX_TEXT_LEN];
  if (state == dulo_TRACKER_SYNCING) {
    // The unread tail of the last read (a record cut by the transfer) moves
    // to the front; the next read is appended to it.
    int tail = 0;
    // read_position starts at -1 and can reach bytes_in_buffer. In both cases there is no tail to
    // keep.
    if (read_position >= 0 && read_position < bytes_in_buffer) {
      tail = bytes_in_buffer - read_position;
      // memmove, because source and destination overlap. For example, with 100 bytes held and
      // read_position 90, the 10-byte tail moves to 0 and the next read fills from offset 10.
      std::memmove(buffer, buffer + read_position, static_cast<size_t>(tail));
    }
    bytes_in_buffer = tail;
    read_position = 0;
    const int got = read_usb_data(buffer + tail, dulo_TRACKER_USB_BUFFER - tail, kTransferTimeout);
    if (got < 0) {
      send_text("Error reading report", dulo_TEXT_ERROR);
      state = dulo_TRACKER_FAIL;
      return 0;
    }
    // An empty read leaves the state at SYNCING, so the next pass reads again and keeps the tail.
    if (got == 0) return 0;
    bytes_in_buffer = tail + got;
    state = dulo_TRACKER_PARTIAL;
  }

  int reported = 0;
  while (reported < station_count) {
    size_t start = 0;
    const ScanResult r = scan_lu(buffer, static_cast<size_t>(bytes_in_buffer),
                                 static_cast<size_t>(read_position), &start);
    // On kNeedMore, start is where unconsumed bytes begin, so the next SYNCING pass moves them to
    // the front as the tail.
    read_position = static_cast<int>(start);
    if (r == ScanResult::kNeedMore) {
      state = dulo_TRACKER_SYNCING;  // the buffer is used up: read again
      return reported > 0 ? 1 : 0;
    }
    if (r == ScanResult::kBadStation) {
      std::snprintf(text, sizeof text, "Bad sensor # (%d) in record, re-syncing",
                    buffer[start + 2]);
      send_text(text, dulo_TEXT_NORMAL);
      // Skipping the two header bytes makes scanning resume just after "LU".
      read_position += 2;
      continue;
    }
    if (r == ScanResult::kNoTrailingBlank) {
      send_text("No space character at end of report, re-syncing\n", dulo_TEXT_NORMAL);
      read_position += 1;
      continue;
    }
    Record record;
    // Decoded unscaled (factor 1.0) at the stylus record length, which every "LU" record has.
    decode_record(buffer + start, static_cast<size_t>(kStylusRecordLength), 1.0, &record);
    // The one-based station becomes the zero-based sensor index, and the record's word goes to
    // frame_count.
    sensor_index = record.station - 1;
    for (int i = 0; i < 3; ++i) position[i] = record.position[i];
    for (int i = 0; i < 4; ++i) orientation[i] = record.orientation[i];
    report_time = dulo_TimevalSum(time_zero, record.time_offset);
    gettimeofday(&watchdog_time, nullptr);
    frame_count = record.word;
    send_report();
    ++reported;
    read_position += kStylusRecordLength;
    // When the record ends exactly at the buffer's end, the next pass must read rather than scan.
    if (read_position >= bytes_in_buffer) {
      state = dulo_TRACKER_SYNCING;
      return 1;
    }
  }
  // After station_count reports the state stays PARTIAL, so the next call scans from read_position
  // without reading.
  return 1;  // more records wait in the buffer: the next pass goes on there
}

// ---- Configuration entry.

namespace {

// The argument order matches the constructor's. The who-am-I length accepted here (up to 1 << 20)
// is clamped again to 1024 by init_settings. Nothrow new returns null when allocation fails.
dulo_DeviceRegistration liberty_hs_registration(
    "dulo_Tracker_LibertyHS",
    {dulo_arg_baud("baud"), dulo_arg_bool("filtering"), dulo_arg_int("stations"),
     dulo_arg_int("receptor", 0, 9), dulo_arg_text("extra_reset_commands"),
     dulo_arg_int("whoami_length", 1, 1 << 20), dulo_arg_text("usb_device").or_default("usb")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      const std::string commands =
          dulo_polhemus::reset_commands_from_config(a.text("extra_reset_commands"));
      return new (std::nothrow) dulo_Tracker_LibertyHS(
          a.name(), c, a.long_integer("baud"), a.flag("filtering") ? 1 : 0,
          a.integer("stations"), a.integer("receptor"), commands.c_str(),
          a.integer("whoami_length"), std::string(a.text("usb_device")));
    });

}  // namespace
