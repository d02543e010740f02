/*
 * Serial driver for a Dynasight sensor built on dulo_Tracker_Serial, with record checks and
 * decoding done by the dulo_dynasight helpers. reset stops the sensor, asks for its status and,
 * only on status 0, starts it and enters SYNCING. get_report then waits for a status byte, stamps
 * the time and finishes the record in PARTIAL across passes. It then validates and decodes the
 * record into a position with a fixed identity orientation. Write or read failures set FAIL, and a
 * nonzero status leaves RESETTING so reset is tried again.
 */
#include "drivers/trackers/dynasight/dynasight.h"

#include <cstdio>
#include <new>

#include "drivers/trackers/dynasight/dynasight_protocol.h"
#include "foundation/diagnostics.h"
#include "foundation/serial_port.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_dynasight;

namespace {

constexpr int kStopPause = 1000;     // ms after the stop or start sequence
constexpr int kStatusWait = 2000;    // ms for the status answer

}  // namespace

dulo_Tracker_Dyna::dulo_Tracker_Dyna(const char *name, dulo_Connection *c, int targets,
                                     const char *port, long baud)
    : dulo_Tracker_Serial(name, c, port, baud), target_count(targets) {
  // Too many targets only produce a warning: target_count keeps the requested value.
  if (targets > kMaxTargets) {
    dulo_diagnostic(
        "\ndulo_Tracker_Dyna: too many sensors requested ... only %d allowed (%d specified)",
        kMaxTargets, targets);
  }
  dulo_diagnostic("\ndulo_Tracker_Dyna: starting up ...");
  sensor_index = 0;
}

dulo_Tracker_Dyna::~dulo_Tracker_Dyna() { dulo_diagnostic("dulo_Tracker_Dyna:Shutting down...\n"); }

int dulo_Tracker_Dyna::get_status() {
  // Stale input is discarded so an old byte is not taken as the answer. The result is -1 with FAIL
  // on any I/O error, otherwise status_result over the bytes actually read, which may be fewer
  // than kStatusAnswerLength.
  serial_line().flush_input();
  const unsigned char request = kStatusRequest;
  if (write_port(&request, 1) != 1) {
    dulo_perror("dulo_Tracker_Dyna: Cannot write status request");
    state = dulo_TRACKER_FAIL;
    return -1;
  }
  dulo_drain_output_buffer(port_fd);
  unsigned char answer[kStatusAnswerLength];
  const int got = serial_line().read_answer(answer, sizeof answer, kStatusWait);
  if (got < 0) {
    dulo_perror("dulo_Tracker_Dyna: Error reading status");
    state = dulo_TRACKER_FAIL;
    return -1;
  }
  return status_result(answer, got);
}

void dulo_Tracker_Dyna::reset() {
  // Both sequences are 4 bytes, and any short write counts as failure.
  if (write_port(kStopSequence) != 4) {
    dulo_perror("dulo_Tracker_Dyna: Cannot write to tracker");
    state = dulo_TRACKER_FAIL;
    return;
  }
  dulo_SleepMsecs(kStopPause);
  const int status = get_status();
  // The I/O failure is read from state rather than from the return value, because status codes
  // such as -51 are negative too.
  if (state == dulo_TRACKER_FAIL) return;
  if (status != 0) {
    if (status == -51) {
      dulo_diagnostic("dulo_Tracker_Dyna::reset(): no data (is tracker turned on?)\n");
    }
    state = dulo_TRACKER_RESETTING;  // asked again on the next pass
    return;
  }
  dulo_diagnostic("dulo_Tracker_Dyna: return valid status report\n");
  // The record length is set before starting, and the status bytes are flushed so they are not
  // read as record data.
  record_length = kRecordLength;
  serial_line().flush_input();
  if (write_port(kStartSequence) != 4) {
    dulo_perror("dulo_Tracker_Dyna: Cannot write to tracker");
    state = dulo_TRACKER_FAIL;
    return;
  }
  dulo_SleepMsecs(kStopPause);
  // Clears the time stamp and any partial record, so syncing starts from nothing.
  report_time.tv_sec = -1;
  read_count = 0;
  state = dulo_TRACKER_SYNCING;
}

int dulo_Tracker_Dyna::valid_report() {
  // Maps the check to 1 for a usable record and 0 otherwise. Two of the rejections also log a
  // diagnostic.
  switch (check_record(read_buffer)) {
    case RecordCheck::kOk:
      return 1;
    case RecordCheck::kNoStatusBytes:
      return 0;
    case RecordCheck::kTwoStatusBytes:
      dulo_diagnostic(
          "dulo_Tracker_Dyna: found two more status bytes in the Dynasight's output list\n");
      return 0;
    case RecordCheck::kPassiveTarget:
      dulo_diagnostic("trackerlib:  Invalid target number for passive Dynasight\n");
      return 0;
  }
  return 0;
}

int dulo_Tracker_Dyna::decode_record() {
  if (!dulo_dynasight::decode_record(read_buffer, position)) {
    dulo_diagnostic("bogus data to dulo_Tracker_Dyna_decode_record:\n");
    for (int i = 0; i < kRecordLength; ++i) dulo_diagnostic("%x ", read_buffer[i]);
    dulo_diagnostic("\n");
    return -1;
  }
  // A unit quaternion with the scalar in the last slot, since the sensor gives position only.
  orientation[0] = orientation[1] = orientation[2] = 0;
  orientation[3] = 1;
  sensor_index = 0;
  return 0;
}

int dulo_Tracker_Dyna::get_report() {
  // In SYNCING one byte is read at a time and dropped unless it is a status byte. Only a status
  // byte moves the state to PARTIAL.
  if (state == dulo_TRACKER_SYNCING) {
    read_count = 0;
    if (read_record_rest(1, "Error reading") != dulo_Serial_Line::Rest::kComplete) {
      if (state == dulo_TRACKER_FAIL) dulo_diagnostic("%s@%d: Error reading\n", __FILE__, __LINE__);
      return 0;
    }
    if (!is_status_byte(read_buffer[0])) {
      read_count = 0;
      return 0;
    }
    gettimeofday(&report_time, nullptr);  // the time of the record's first byte
    state = dulo_TRACKER_PARTIAL;
  }
  // While the record is incomplete the state stays PARTIAL, so the next pass continues this read.
  // Meanwhile 0 is returned.
  if (read_record_rest(kRecordLength, "Error reading") != dulo_Serial_Line::Rest::kComplete) {
    if (state == dulo_TRACKER_FAIL) dulo_diagnostic("%s@%d: Error reading\n", __FILE__, __LINE__);
    return 0;
  }
  // Syncing resumes before validation, so after a bad record the next pass hunts for a status byte
  // again.
  state = dulo_TRACKER_SYNCING;
  read_count = 0;
  if (valid_report() == 0) return 0;
  return decode_record() == 0 ? 1 : 0;
}

// ---- Configuration entry.

namespace {

// Registration: targets from 1 to 1000, a port name and a baud rate. nothrow new yields null if
// allocation fails.
dulo_DeviceRegistration dyna_registration(
    "dulo_Tracker_Dyna",
    // More targets than the sensor has are taken, with the constructor's
    // warning.
    {dulo_arg_int("targets", 1, 1000), dulo_arg_text("port"), dulo_arg_baud("baud")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      return new (std::nothrow) dulo_Tracker_Dyna(a.name(), c, a.integer("targets"),
                                                  a.text("port"), a.long_integer("baud"));
    });

}  // namespace
