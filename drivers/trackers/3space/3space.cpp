/*
 * Drives a Polhemus 3Space tracker on a serial line. reset() sends the reset bytes for the current
 * attempt and drains what follows. It then checks the status answer, sets the output format,
 * binary records and continuous mode, and moves to syncing. get_report() skips to a byte with bit
 * 7 set and reads the rest of a collector record. It resyncs on a stray sync byte or bad station
 * and returns 1 only when a decoded record is copied into position and orientation.
 */
#include "drivers/trackers/3space/3space.h"

#include <cstdio>
#include <new>

#include "foundation/diagnostics.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_3space;

namespace {

constexpr double kAfterResetPause = 10000;  // ms after the reset bytes
constexpr double kStatusPause = 1000;       // ms for the status answer
constexpr double kFormatPause = 1000;       // ms after the format command

}  // namespace

dulo_Tracker_3Space::dulo_Tracker_3Space(const char *name, dulo_Connection *c, const char *port,
                                         long baud)
    : dulo_Tracker_Polhemus_Serial(name, c, port, baud) {}

// Sends the text with a zero time and flushes at once when connected, so the message leaves before
// reset's pauses block the loop.
void dulo_Tracker_3Space::send_text_at(const char *text, int severity, int level) {
  send_text_message(text, dulo_zero_time(), severity, static_cast<dulo_uint32>(level));
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
}

void dulo_Tracker_3Space::reset() {
  // reset_attempts picks the reset bytes and is sent as the text level, so the first reset reports
  // level 1. It is cleared only once the status is good.
  const int attempt = reset_attempts++;
  send_text_at("Resetting", dulo_TEXT_ERROR, attempt + 1);
  if (!dulo_polhemus::send_reset_bytes(*this, reset_bytes(attempt), kAfterResetPause,
                                      "3Space: Failed writing to tracker", false)) {
    send_text_at("Failed writing to tracker", dulo_TEXT_ERROR, attempt + 1);
    state = dulo_TRACKER_FAIL;
    return;
  }
  if (dulo_polhemus::read_after_reset(*this, "  3Space warning: got >=%d characters after reset:\n") <
      0) {
    state = dulo_TRACKER_FAIL;
    return;
  }

  unsigned char status[kStatusLength];
  const int got = dulo_polhemus::request_answer(*this, "S", kStatusPause, status, sizeof status,
                                                "  3Space write failed");
  if (got < 0) {
    state = dulo_TRACKER_FAIL;
    return;
  }
  if (got < kStatusLength) dulo_diagnostic("  Got %d of %d characters for status\n", got, kStatusLength);
  // A short answer is bad whatever its last byte: only what came is shown.
  if (!status_is_good(status, static_cast<size_t>(got))) {
    dulo_diagnostic("  Tracker: status is (");
    dulo_polhemus::echo_bytes(status, got);
    dulo_diagnostic(")\n  Bad status report from tracker, retrying reset\n");
    // state stays as it was and reset_attempts stays raised, so the next pass resets with the next
    // attempt's bytes.
    return;  // still resetting: the next pass tries again, harder
  }
  send_text_at("Got status (tracker back up)!", dulo_TEXT_ERROR, 0);
  reset_attempts = 0;

  // "O2,11\r" is six bytes; any other write count is a failure.
  if (write_port("O2,11\r") != 6) {
    dulo_perror("  3Space write failed");
    state = dulo_TRACKER_FAIL;
    return;
  }
  dulo_SleepMsecs(kFormatPause);
  write_port("f");  // binary records
  if (write_port("C") != 1) {
    dulo_perror("  3Space write failed");
    state = dulo_TRACKER_FAIL;
    return;
  }
  dulo_diagnostic("  3Space set to continuous mode\n");
  dulo_diagnostic("  (at the end of 3Space reset routine)\n");
  gettimeofday(&report_time, nullptr);
  skipped_ = 0;
  state = dulo_TRACKER_SYNCING;
}

int dulo_Tracker_3Space::resync(const char *text) {
  return dulo_Tracker_Polhemus_Serial::resync(text, dulo_TEXT_WARNING);
}

int dulo_Tracker_3Space::get_report() {
  char text[dulo_MAX_TEXT_LEN];
  if (state == dulo_TRACKER_SYNCING) {
    // Skip to the next byte with bit 7 set, all that waits in one call.
    for (;;) {
      read_count = 0;
      const dulo_Serial_Line::Rest r = read_record_rest(1, "Error reading, resetting");
      if (r != dulo_Serial_Line::Rest::kComplete) return 0;
      if (dulo_polhemus::high_bit(read_buffer[0])) break;
      ++skipped_;
    }
    if (skipped_ > 0) {
      std::snprintf(text, sizeof text, "Syncing (high bit not set): skipped %ld bytes", skipped_);
      send_text(text, dulo_TEXT_WARNING);
      skipped_ = 0;
    }
    gettimeofday(&report_time, nullptr);  // the time of the record's first byte
    state = dulo_TRACKER_PARTIAL;
  }

  // Fills the record on from the sync byte. A partial record returns 0, and state PARTIAL lets the
  // next pass continue without syncing again.
  if (read_record_rest(dulo_polhemus::kCollectorRecordLength, "Error reading, resetting") !=
      dulo_Serial_Line::Rest::kComplete) {
    return 0;
  }
  if (dulo_polhemus::has_stray_sync(read_buffer)) {
    return resync("Unexpected sync character in record");
  }
  const dulo_polhemus::CollectorFields fields = dulo_polhemus::decode_collector_record(read_buffer);
  if (!station_ok(fields.station)) {
    std::snprintf(text, sizeof text, "Bad sensor # (%d) in record, re-syncing",
                  static_cast<int>(fields.station) - '1');
    return resync(text);
  }
  Record record;
  // Set before decoding, so even a dropped record leaves the next pass looking for a sync byte.
  state = dulo_TRACKER_SYNCING;
  read_count = 0;
  if (!decode_record(read_buffer, &record)) {
    // zero_told_ keeps repeated all-zero quaternion records to one warning until a good record
    // clears it.
    if (!zero_told_) send_text("Record with an all-zero quaternion dropped", dulo_TEXT_WARNING);
    zero_told_ = true;
    return 0;
  }
  zero_told_ = false;
  sensor_index = record.station_index;
  for (int i = 0; i < 3; ++i) position[i] = record.position[i];
  for (int i = 0; i < 4; ++i) orientation[i] = record.orientation[i];
  return 1;
}

namespace {

dulo_DeviceRegistration three_space_registration(
    "dulo_Tracker_3Space", {dulo_arg_text("port"), dulo_arg_baud("baud")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      return new (std::nothrow)
          dulo_Tracker_3Space(a.name(), c, a.text("port"), a.long_integer("baud"));
    });

}  // namespace
