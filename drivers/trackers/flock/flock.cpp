/*
 * Runs a flock tracker over a serial line. reset() pulses RTS, sends the poll byte, the bus
 * auto-configuration for the birds plus an optional extra unit (use_ert), and the parameter block.
 * It then checks every unit's bus status and reads the measurement rate, and either starts
 * streaming or sends the first poll request. get_report() then works on the shared read_buffer,
 * read_count, report_time and state: in SYNCING it first finds a byte with the phasing bit, then
 * reads and decodes the rest of the record, resyncing on lost bytes. send_report() delivers each
 * pose, asks for the next round in poll mode and prints rate statistics.
 */
#include "drivers/trackers/flock/flock.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/quat.h"
#include "foundation/diagnostics.h"
#include "foundation/serial_port.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_flock;

namespace {

// The reset pauses below are in milliseconds on the time seam, passed to dulo_SleepMsecs.
constexpr int kRtsHighPause = 1000;     // ms RTS is held up for the hardware reset
constexpr int kRtsSettlePause = 2000;   // ms after it
constexpr int kPointPause = 5000;       // ms after the first "B"
constexpr int kAutoConfigPause = 10000; // ms after the bus auto-configuration
constexpr int kAnswerPause = 500;       // ms for an examine answer
// print_rate_statistics prints first after 3 s, then every 600 s.
constexpr int kFirstStatusPeriod = 3;   // s of the first rate statistics period
constexpr int kStatusPeriod = 600;      // s of the later ones

constexpr double kSettleFloorMs = 20;  // real ms a settling pause lasts at least

// A pause after which what the flock sent is flushed: it lasts `ms` (on the
// time seam), but never less than kSettleFloorMs of real time, so that a
// time-scaled test does not flush before the bytes are in.
void settle(double ms) {
  // The floor is in seam milliseconds. Example: at scale 0.02 the floor is 20 / 0.02 = 1000, which
  // is 20 real ms, so settle(500) sleeps 1000. At scale 1, settle(500) sleeps 500.
  const double floor = kSettleFloorMs / dulo_time_scale();
  dulo_SleepMsecs(ms > floor ? ms : floor);
}

}  // namespace

dulo_Tracker_Flock::dulo_Tracker_Flock(const char *name, dulo_Connection *c, int cntSensors,
                                       const char *port, long baud, int streamMode, int useERT,
                                       bool invertQuaternion, int hemisphereCode)
    : dulo_Tracker_Serial(name, c, port, baud),
      hemisphere(hemisphereCode),
      bird_count(cntSensors),
      stream_mode(streamMode),
      use_ert(useERT ? 1 : 0),
      invert_quaternion(invertQuaternion) {
  // Only a warning: bird_count keeps the requested value.
  if (bird_count > kMaxBirds) {
    dulo_diagnostic("\ndulo_Tracker_Flock: too many sensors requested ... only %d allowed (%d specified)",
                    kMaxBirds, bird_count);
  }
  // A count of 0 or less leaves sensor_count as the base class set it.
  if (bird_count > 0) sensor_count = bird_count;
  dulo_diagnostic("\ndulo_Tracker_Flock: starting up (FOBHack)...");
}

dulo_Tracker_Flock::~dulo_Tracker_Flock() {
  // Nothing is sent if the port never opened.
  if (port_fd < 0) return;
  dulo_diagnostic("\ndulo_Tracker_Flock: shutting down ...");
  // Unsent bytes are dropped so that the sleep command is next on the line. The drain then waits
  // until it has gone out before the port is closed.
  dulo_flush_output_buffer(port_fd);
  const unsigned char sleep[2] = {static_cast<unsigned char>(kPoint),
                                  static_cast<unsigned char>(kSleep)};
  if (serial_line().write(sleep, 2) == 2) {
    dulo_drain_output_buffer(port_fd);
    dulo_diagnostic(" done.\n");
  } else {
    dulo_perror("\ndulo_Tracker_Flock: failed writing sleep cmd to tracker");
    state = dulo_TRACKER_FAIL;
  }
}

// Group-mode records carry a bus address, used by get_report to pick the sensor.
// skip_to_phasing_byte also uses this length as its limit.
int dulo_Tracker_Flock::record_length() const {
  return group_mode ? kGroupRecordLength : kRecordLength;
}

// A short write counts as a failure. The state becomes FAIL and callers return at once, which ends
// a reset where it stands.
bool dulo_Tracker_Flock::write_or_fail(const std::string &bytes, const char *what) {
  if (write_port(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()) !=
      static_cast<int>(bytes.size())) {
    dulo_perror(what);
    state = dulo_TRACKER_FAIL;
    return false;
  }
  return true;
}

void dulo_Tracker_Flock::reset() {
  // The hardware reset. A line without modem control (a pseudo-terminal)
  // refuses RTS; the flock is then reset by the commands alone.
  dulo_set_rts(port_fd);
  // RTS is held high for 1 s, then cleared, and the line is given 2 s before any command.
  dulo_SleepMsecs(kRtsHighPause);
  dulo_clear_rts(port_fd);
  dulo_SleepMsecs(kRtsSettlePause);

  // Each attempt starts with fresh sync and read counters, and with the rate statistics restarting
  // at the first report.
  ++reset_attempts;
  sync_failures = 0;
  first_report_pending = 1;
  read_count = 0;
  dulo_drain_output_buffer(port_fd);

  dulo_diagnostic("  dulo_Flock: Sending POLL mode command...\n");
  if (!write_or_fail(std::string(1, kPoint), "\ndulo_Tracker_Flock: failed writing poll cmd to tracker")) {
    return;
  }
  // Each write is drained before its pause, so the pause counts from when the bytes left the port.
  dulo_drain_output_buffer(port_fd);
  dulo_SleepMsecs(kPointPause);

  dulo_diagnostic("  dulo_Flock: Sending RESET command...\n");
  // The extra unit is one more address on the bus, so it is counted with the birds.
  if (!write_or_fail(auto_config_command(bird_count + use_ert),
                     "\ndulo_Tracker_Flock: failed writing auto-config to tracker")) {
    return;
  }
  dulo_drain_output_buffer(port_fd);
  dulo_SleepMsecs(kAutoConfigPause);

  dulo_diagnostic("  dulo_Flock: Setting parameters...\n");
  if (!write_or_fail(command_block(bird_count, use_ert, hemisphere),
                     "\ndulo_Tracker_Flock: failed writing set mode cmds to tracker")) {
    return;
  }
  dulo_drain_output_buffer(port_fd);
  // Whatever the flock answered to the commands so far is dropped, so the bus status read next
  // sees only its own answer.
  serial_line().flush_input();

  if (!check_bus_status()) return;

  // A short answer gives a rate of 1.0 without failing; only a failed write sets FAIL, which is
  // why the state is checked here.
  const double rate = getMeasurementRate();
  if (state == dulo_TRACKER_FAIL) return;
  dulo_diagnostic("\ndulo_Tracker_Flock: sensor measurement rate is %lf hz.", rate);

  if (stream_mode) {
    if (!write_or_fail(std::string(1, kStream),
                       "\ndulo_Tracker_Flock: failed writing set mode cmds to tracker")) {
      return;
    }
  } else if (reads_records_) {
    // The first request of poll mode: the "B" sent above went out before
    // the bus was configured and its answer was flushed.
    if (!write_or_fail(std::string(1, kPoint),
                       "\ndulo_Tracker_Flock: failed writing poll cmd to tracker")) {
      return;
    }
  }
  dulo_diagnostic("\ndulo_Tracker_Flock: done with reset ... running.\n");
  // The stall timer starts here, and SYNCING makes the first get_report look for a phasing byte.
  gettimeofday(&report_time, nullptr);
  note_poll_activity();
  state = dulo_TRACKER_SYNCING;
}

bool dulo_Tracker_Flock::check_bus_status() {
  if (!write_or_fail(examine_command(kParamBusStatus),
                     "\ndulo_Tracker_Flock: failed writing get sys config to tracker")) {
    return false;
  }
  dulo_drain_output_buffer(port_fd);
  dulo_diagnostic("  dulo_Flock: Checking for response...\n");
  unsigned char status[kStatusLength];
  // Waits up to kAnswerPause ms; fewer bytes than the status length fails the reset.
  const int got = serial_line().read_answer(status, sizeof status, kAnswerPause);
  if (got < kStatusLength) {
    dulo_diagnostic("\ndulo_Tracker_Flock: received only %d of %d chars as status",
                    got < 0 ? 0 : got, kStatusLength);
    state = dulo_TRACKER_FAIL;
    return false;
  }
  // The answer has one byte per unit on the bus; units beyond it cannot be
  // checked.
  int units = bird_count + use_ert;
  if (units > kStatusLength) units = kStatusLength;
  bool all_ok = true;
  for (int k = 0; k < units; ++k) {
    const UnitStatus s = unit_status(status[k]);
    dulo_diagnostic("\ndulo_Tracker_Flock: unit %d%s%s%s", k,
                    s.receiver ? " (a receiver)" : " (a transmitter)",
                    s.accessible ? " is accessible" : " is not accessible",
                    s.running ? " and is running" : " and is not running");
    // One unit that is not accessible or not running fails the whole reset.
    all_ok = all_ok && s.accessible && s.running;
  }
  dulo_diagnostic("\n");
  if (!all_ok) {
    dulo_perror("\ndulo_Tracker_Flock: problems resetting tracker.");
    state = dulo_TRACKER_FAIL;
    return false;
  }
  return true;
}

double dulo_Tracker_Flock::getMeasurementRate() {
  // Both questions go out in one write, and their answers arrive as 4 bytes: the crystal byte at 0
  // and the rate count at 2..3.
  const std::string ask = examine_command(kParamCrystal) + examine_command(kParamRateCount);
  if (!write_or_fail(ask, "\ndulo_Tracker_Flock: failed writing set mode cmds to tracker")) {
    return 1.0;
  }
  dulo_drain_output_buffer(port_fd);
  unsigned char answer[4];
  const int got = serial_line().read_answer(answer, sizeof answer, kAnswerPause);
  if (got < 4) {
    dulo_diagnostic("\ndulo_Tracker_Flock: received only %d of 4 chars as freq", got < 0 ? 0 : got);
    return 1.0;
  }
  dulo_diagnostic("\ndulo_Tracker_Flock: crystal freq is %d Mhz", answer[0]);
  double hz = 1.0;
  // The count is little-endian: bytes 0x10, 0x27 give 10000. A zero crystal leaves hz at 1.0.
  if (!measurement_rate(answer[0], static_cast<uint16_t>(answer[2] | (answer[3] << 8)), &hz)) {
    dulo_diagnostic("\ndulo_Tracker_Flock: a crystal of 0 Mhz is not an answer; rate unknown");
  }
  return hz;
}

int dulo_Tracker_Flock::checkError() {
  const std::string sleep{kPoint, kSleep};
  if (write_port(reinterpret_cast<const unsigned char *>(sleep.data()), sleep.size()) != 2) {
    dulo_perror("\ndulo_Tracker_Flock: failed writing cmds to tracker");
    return -1;
  }
  dulo_drain_output_buffer(port_fd);
  // Anything the flock still sends after the sleep command is given time to arrive and is then
  // flushed, so it cannot be read as the error answer.
  settle(kAnswerPause);
  serial_line().flush_input();
  const std::string ask = examine_command(kParamErrorCode);
  if (write_port(reinterpret_cast<const unsigned char *>(ask.data()), ask.size()) != 2) {
    dulo_perror("\ndulo_Tracker_Flock: failed writing cmds to tracker");
    return -1;
  }
  dulo_drain_output_buffer(port_fd);
  unsigned char answer[2];
  const int got = serial_line().read_answer(answer, sizeof answer, kAnswerPause);
  if (got < 2) {
    dulo_diagnostic("\ndulo_Tracker_Flock: received only %d of 2 chars for err code",
                    got < 0 ? 0 : got);
    return -1;
  }
  printError(answer[0], answer[1]);
  // Returns the error code, or -1 when a write failed or the answer was short.
  return answer[0];
}

void dulo_Tracker_Flock::printError(unsigned char errCode, unsigned char extraInfo) {
  dulo_diagnostic("\n\rError Code is %u (decimal) %s", errCode,
                  error_text(errCode, extraInfo).c_str());
}

// The time of the last poll request or accepted record, against which poll_again_if_stalled
// measures.
void dulo_Tracker_Flock::note_poll_activity() { last_activity_ = dulo_deadline_now(); }

// Only in poll mode, and only while waiting for or partway through a record. Without a record for
// kPollTimeoutMs, the partial bytes are dropped and a new request is sent. The timer restarts
// first, so a lost request is repeated once per timeout.
void dulo_Tracker_Flock::poll_again_if_stalled() {
  if (stream_mode || !reads_records_) return;
  if (state != dulo_TRACKER_SYNCING && state != dulo_TRACKER_PARTIAL) return;
  const timeval now = dulo_deadline_now();
  if (dulo_TimevalDurationSeconds(now, last_activity_) * 1000.0 < kPollTimeoutMs) return;
  dulo_diagnostic("\ndulo_Tracker_Flock: no record for %.0f ms, polling again", kPollTimeoutMs);
  read_count = 0;
  state = dulo_TRACKER_SYNCING;
  last_activity_ = now;
  if (!write_or_fail(std::string(1, kPoint),
                     "\ndulo_Tracker_Flock: failed writing set mode cmds to tracker")) {
    return;
  }
}

// Skips bytes without the phasing bit. 1 when a record's first byte is in
// read_buffer[0]; 0 when none has come yet (or too many were skipped, the
// state then resetting).
int dulo_Tracker_Flock::skip_to_phasing_byte() {
  for (;;) {
    // With read_count at 0, each one-byte read lands in read_buffer[0].
    read_count = 0;
    if (read_record_rest(1, "Error reading") != dulo_Serial_Line::Rest::kComplete) {
      if (state == dulo_TRACKER_FAIL) dulo_diagnostic("\ndulo_Tracker_Flock: Error reading");
      return 0;
    }
    // Only a record's first byte has its top bit set.
    if ((read_buffer[0] & 0x80) != 0) break;
    dulo_diagnostic("\ndulo_Tracker_Flock: Syncing (high bit not set)");
    // More non-phasing bytes in a row than one record holds means the stream cannot be followed,
    // and the tracker is reset instead.
    if (++sync_failures > record_length()) {
      read_count = 0;
      state = dulo_TRACKER_RESETTING;
      return 0;
    }
  }
  sync_failures = 0;
  // The first byte is already in place, so only the rest of the record remains to be read.
  read_count = 1;
  gettimeofday(&report_time, nullptr);  // the time of the record's first byte
  state = dulo_TRACKER_PARTIAL;
  return 1;
}

int dulo_Tracker_Flock::get_report() {
  const int length = record_length();
  for (;;) {
    // A single call may go through several tries, resyncing until one record decodes or input runs
    // out.
    if (state == dulo_TRACKER_SYNCING && skip_to_phasing_byte() == 0) {
      poll_again_if_stalled();
      return 0;
    }
    const dulo_Serial_Line::Rest r = read_record_rest(length, "Error reading");
    if (r == dulo_Serial_Line::Rest::kError) {
      dulo_diagnostic("\ndulo_Tracker_Flock: Error reading");
      return 0;
    }
    // An incomplete record stays partial: read_count is not cleared, and the state stays PARTIAL,
    // so the next call reads on without looking for a phasing byte.
    if (r == dulo_Serial_Line::Rest::kShort) {
      poll_again_if_stalled();
      return 0;
    }
    // A phasing byte inside the record: bytes were lost, and the marked byte
    // begins the next record. Keep it and read on from there.
    const int next = misplaced_phasing_byte(read_buffer, static_cast<size_t>(length));
    if (next > 0) {
      dulo_diagnostic("\ndulo_Tracker_Flock: lost sync, resyncing.");
      // Example: with the phasing byte at offset 5 of an L-byte record, bytes 5..L-1 move to the
      // front and read_count becomes L-5, so the next read fetches the missing 5 bytes. The state
      // stays PARTIAL.
      std::memmove(read_buffer, read_buffer + next, static_cast<size_t>(length - next));
      read_count = length - next;
      // The new record's first byte arrived earlier but at an unknown time, so now stands in.
      gettimeofday(&report_time, nullptr);
      continue;
    }
    Record record;
    if (!decode_record(read_buffer, static_cast<size_t>(length), group_mode != 0, use_ert != 0,
                       &record)) {
      dulo_diagnostic("\ndulo_Tracker_Flock: lost sync, resyncing.");
      // SYNCING makes the next pass of the loop search for a phasing byte again.
      state = dulo_TRACKER_SYNCING;
      continue;
    }
    if (group_mode) {
      int sensor = 0;
      // In group mode each record names its sender. An address that is no bird's, such as the
      // extra unit's, drops the record.
      if (!sensor_from_address(record.address, bird_count, use_ert, &sensor)) {
        dulo_diagnostic("\ndulo_Tracker_Flock: record from bus address %d, not a bird's; resyncing.",
                        record.address);
        state = dulo_TRACKER_SYNCING;
        continue;
      }
      sensor_index = sensor;
    }
    for (int i = 0; i < 3; ++i) position[i] = record.position[i];
    for (int i = 0; i < 4; ++i) orientation[i] = record.orientation[i];
    // q_invert writes into a separate quaternion, which is then copied back over orientation.
    if (invert_quaternion) {
      q_type inverted;
      q_invert(inverted, orientation);
      for (int i = 0; i < 4; ++i) orientation[i] = inverted[i];
    }
    note_poll_activity();
    // A complete record ends the partial state, so the next record starts with a phasing-byte
    // search.
    state = dulo_TRACKER_SYNCING;
    read_count = 0;
    return 1;
  }
}

int dulo_Tracker_Flock::deliver_report(dulo_uint32 class_of_service) {
  return dulo_Tracker::send_report(class_of_service);
}

int dulo_Tracker_Flock::send_report(dulo_uint32 class_of_service) {
  const int sent = deliver_report(class_of_service);
  // In poll mode one request covers all birds, so the next one goes out only after the last bird's
  // record. With 3 birds, that is after sensor 2.
  if (!stream_mode && reads_records_ && sensor_index == bird_count - 1) {
    dulo_diagnostic(".");
    if (!write_or_fail(std::string(1, kPoint),
                       "\ndulo_Tracker_Flock: failed writing set mode cmds to tracker")) {
      return sent;
    }
    gettimeofday(&report_time, nullptr);
    note_poll_activity();
  }
  // A delivered report shows the reset worked, so the retry count is cleared.
  reset_attempts = 0;
  print_rate_statistics();
  return sent;
}

void dulo_Tracker_Flock::print_rate_statistics() {
  const timeval now = dulo_deadline_now();
  // The first report after a reset starts a 3-second period; after the first print, later periods
  // last 600 s.
  if (first_report_pending) {
    status_start = now;
    status_interval = kFirstStatusPeriod;
    reports_since_status = 0;
    first_report_pending = 0;
    dulo_diagnostic("\nFlock: status will be printed every %d seconds.", kStatusPeriod);
  }
  ++reports_since_status;
  const double period = dulo_TimevalDurationSeconds(now, status_start);
  if (period > status_interval) {
    // Example: 150 reports in 3.2 s print 46.88 Hz, or about 15.63 Hz per sensor with 3 birds.
    const double rate = reports_since_status / period;
    const time_t wall = time(nullptr);
    char when[32] = "";
    // ctime_r writes at most 26 bytes, ending in a newline, which strcspn finds and cuts off.
    ctime_r(&wall, when);
    when[std::strcspn(when, "\n")] = '\0';
    dulo_diagnostic(
        "\nFlock: reports being sent at %6.2lf hz (%d sensors, so ~%6.2lf hz per sensor) ( %s )",
        rate, bird_count, bird_count > 0 ? rate / bird_count : rate, when);
    status_start = now;
    reports_since_status = 0;
    status_interval = kStatusPeriod;
  }
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration flock_registration(
    "dulo_Tracker_Flock",
    // More than 13 birds are warned about by the constructor; beyond 15
    // units (14 birds and a transmitter) the bus's address prefixes run out.
    {dulo_arg_int("birds", 1, 14), dulo_arg_text("port"), dulo_arg_baud("baud"),
     dulo_arg_bool("stream_mode"), dulo_arg_bool("use_ert"), dulo_arg_bool("invert"),
     dulo_arg_int("hemisphere", 0, 5)},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // With std::nothrow, a failed allocation gives a null pointer back to the registry rather
      // than throwing.
      return new (std::nothrow) dulo_Tracker_Flock(
          a.name(), c, a.integer("birds"), a.text("port"), a.long_integer("baud"),
          a.flag("stream_mode") ? 1 : 0, a.flag("use_ert") ? 1 : 0, a.flag("invert"),
          a.integer("hemisphere"));
    });

}  // namespace
