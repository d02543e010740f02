/*
 * A Crossbow unit is driven over a serial line as a polled tracker. reset() pulses RTS, writes P
 * and RSv, and checks the identity answer and a '$'-ended version text before entering SYNCING.
 * Each later pass writes G, checks the 0xAA 0x55 header and gathers the packet in read_buffer,
 * staying in PARTIAL while bytes are missing. A full packet is validated, decoded and sent as
 * pose, acceleration and velocity reports. state, read_count and just_reported tie the loop to the
 * reader, and any bad packet flushes input and restarts from SYNCING.
 */
#include "drivers/trackers/crossbow/crossbow.h"

#include <cstring>
#include <new>
#include <string>

#include "foundation/quat.h"
#include "foundation/diagnostics.h"
#include "foundation/serial_port.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_crossbow;

namespace {

constexpr double kResetReadTimeout = 1000;  // ms a read during a reset
constexpr double kPollReadTimeout = 500;    // ms a read while polling
// Recalibration may wait up to two minutes for its answer.
constexpr double kRecalibrateTimeout = 120000;
// RTS is held high for 750 ms, then low for 250 ms, before the first command.
constexpr int kRtsHigh = 750;               // ms
constexpr int kRtsLow = 250;                // ms
constexpr int kModePause = 50;              // ms after "P"

}  // namespace

dulo_Tracker_Crossbow::dulo_Tracker_Crossbow(const char *name, dulo_Connection *c,
                                             const char *port, long baud, float g_range,
                                             float ang_accel_range)
    : dulo_Tracker_Serial(name, c, port, baud),
      accel_range(g_range),
      rate_range(ang_accel_range) {}

dulo_Tracker_Crossbow::~dulo_Tracker_Crossbow() { delete[] version_text; }

// One poll a pass at most: the pass after a report only clears
// just_reported, so the sensor is polled every other pass.
void dulo_Tracker_Crossbow::mainloop() {
  // In the streaming states the loop services the connection and reads at most one report itself;
  // every other state is left to dulo_Tracker_Serial::mainloop.
  if (state == dulo_TRACKER_SYNCING || state == dulo_TRACKER_PARTIAL ||
      state == dulo_TRACKER_AWAITING_STATION) {
    server_mainloop();
    // A report is sent only for a complete, valid packet, which is when get_report returns 1.
    if (get_report() == 1 && send_report() != 0) {
      dulo_diagnostic("dulo_Tracker_Crossbow: %s: cannot send report\n", device_name());
    }
    return;
  }
  dulo_Tracker_Serial::mainloop();
}

int dulo_Tracker_Crossbow::write_failed(const char *what) {
  dulo_perror(what);
  state = dulo_TRACKER_FAIL;
  // The return value is 0 so that callers can pass it on directly as "no report".
  return 0;
}

int dulo_Tracker_Crossbow::read_byte(unsigned char *byte, double timeout_ms) {
  // A negative count is a port error and fails the tracker; 0 means the timeout passed and is left
  // to the caller.
  const int got = serial_line().read_answer(byte, 1, timeout_ms);
  if (got < 0) {
    dulo_diagnostic("dulo_Tracker_Crossbow: Error reading from device\n");
    state = dulo_TRACKER_FAIL;
  }
  return got;
}

bool dulo_Tracker_Crossbow::read_version() {
  char text[kMaxVersionLength + 1];
  size_t length = 0;
  for (;;) {
    unsigned char c = 0;
    const int got = read_byte(&c, kResetReadTimeout);
    if (got < 0) return false;
    if (got == 0) {
      dulo_diagnostic("dulo_Tracker_Crossbow::reset: Crossbow not responding to stimulus\n");
      return false;
    }
    // '$' ends the text and is not stored.
    if (c == '$') break;
    // This is checked before storing, so text holds at most kMaxVersionLength bytes and the
    // terminator still fits.
    if (length == kMaxVersionLength) {
      dulo_diagnostic("dulo_Tracker_Crossbow::reset: Crossbow version text longer than %d bytes\n",
                      static_cast<int>(kMaxVersionLength));
      return false;
    }
    text[length++] = static_cast<char>(c);
  }
  text[length] = '\0';
  // The buffer is allocated on the first successful read and then reused by later resets.
  if (version_text == nullptr) {
    version_text = new (std::nothrow) char[kMaxVersionLength + 1];
    if (version_text == nullptr) {
      dulo_diagnostic("dulo_Tracker_Crossbow::reset: Out of memory\n");
      return false;
    }
  }
  // Copying length + 1 bytes includes the terminator; version_text changes only once a whole text
  // has come.
  std::memcpy(version_text, text, length + 1);
  return true;
}

void dulo_Tracker_Crossbow::reset() {
  // Both directions are emptied before the pulse so that no old bytes are taken for the answer.
  dulo_flush_output_buffer(port_fd);
  serial_line().flush_input();
  dulo_set_rts(port_fd);
  dulo_SleepMsecs(kRtsHigh);
  dulo_clear_rts(port_fd);
  dulo_SleepMsecs(kRtsLow);
  gettimeofday(&report_time, nullptr);
  // Input is flushed again to drop whatever the device sent during the RTS pulse.
  serial_line().flush_input();

  if (write_port("P") != 1) {
    write_failed("dulo_Tracker_Crossbow::reset: Cannot write to device");
    return;
  }
  dulo_SleepMsecs(kModePause);
  // After the pause, flushing means that only the answer to RSv is read below.
  serial_line().flush_input();
  if (write_port("RSv") != 3) {
    write_failed("dulo_Tracker_Crossbow::reset: Cannot write to device");
    return;
  }
  // This waits until RSv has left the port before the answer's timeout starts.
  dulo_drain_output_buffer(port_fd);

  unsigned char ident[kIdentLength];
  const int got = serial_line().read_answer(ident, sizeof ident, kResetReadTimeout);
  // A short read and a read error (-1) both fail the reset.
  if (got < kIdentLength) {
    dulo_diagnostic("dulo_Tracker_Crossbow::reset: Crossbow not responding to stimulus\n");
    state = dulo_TRACKER_FAIL;
    return;
  }
  uint32_t serial = 0;
  switch (check_ident(ident, &serial)) {
    case IdentCheck::kOk:
      break;
    case IdentCheck::kBadFraming:
      dulo_diagnostic("dulo_Tracker_Crossbow::reset: Crossbow gave unexpected ping response\n");
      state = dulo_TRACKER_FAIL;
      return;
    case IdentCheck::kBadChecksum:
      dulo_diagnostic(
          "dulo_Tracker_Crossbow::reset: Crossbow gave invalid serial number checksum\n");
      state = dulo_TRACKER_FAIL;
      return;
  }
  // The serial number is stored only after the identity passes both checks.
  serial_number = serial;
  if (!read_version()) {
    state = dulo_TRACKER_FAIL;
    return;
  }
  // These are cleared so that the first pass after a reset polls at once and reads from the start
  // of a packet.
  just_reported = 0;
  read_count = 0;
  state = dulo_TRACKER_SYNCING;
}

int dulo_Tracker_Crossbow::read_packet_rest(int wanted, double timeout_ms) {
  // Only the bytes still missing up to wanted are asked for, appended at read_count. For example,
  // with read_count 5 the last call asks for kPacketLength - 5.
  const int got = serial_line().read_answer(read_buffer + read_count,
                                            static_cast<size_t>(wanted - read_count), timeout_ms);
  if (got < 0) {
    send_text("Error reading report", dulo_TEXT_ERROR);
    state = dulo_TRACKER_FAIL;
    return -1;
  }
  read_count += got;
  return got;
}

// A bad or broken packet: what is left of it is flushed, so the next poll's
// answer is read from its start.
int dulo_Tracker_Crossbow::drop_packet() {
  serial_line().flush_input();
  read_count = 0;
  state = dulo_TRACKER_SYNCING;
  return 0;
}

int dulo_Tracker_Crossbow::get_report() {
  // get_report never enters AWAITING_STATION, so reaching it is only reported.
  if (state == dulo_TRACKER_AWAITING_STATION) {
    dulo_diagnostic("dulo_Tracker_Crossbow: sanity: should never enter AWAITING_STATION state\n");
    return 0;
  }
  if (state != dulo_TRACKER_SYNCING && state != dulo_TRACKER_PARTIAL) {
    dulo_diagnostic("dulo_Tracker_Crossbow: sanity: unknown tracker state\n");
    return 0;
  }
  if (state == dulo_TRACKER_SYNCING) {
    // The pass after a report only clears the flag, so the device is polled every other pass at
    // most.
    if (just_reported) {
      just_reported = 0;
      return 0;
    }
    if (write_port("G") != 1) return write_failed("dulo_Tracker_Crossbow: Cannot write poll");
    read_count = 0;
    // The header bytes are read one at a time, so a wrong first byte is dropped before the rest is
    // asked for.
    if (read_packet_rest(1, kPollReadTimeout) < 0) return 0;
    // If nothing came in time, the state stays SYNCING and the next pass writes a new G.
    if (read_count < 1) return 0;
    if (read_buffer[0] != 0xAA) return drop_packet();
    state = dulo_TRACKER_PARTIAL;
  }
  // In PARTIAL the second header byte is read and checked once; passes with two or more bytes skip
  // straight to the body.
  if (read_count < 2) {
    if (read_packet_rest(2, kPollReadTimeout) < 0) return 0;
    if (read_count < 2) return 0;
    if (read_buffer[1] != 0x55) return drop_packet();
  }
  if (read_packet_rest(kPacketLength, kPollReadTimeout) < 0) return 0;
  // Missing bytes leave the state in PARTIAL, and the next pass continues from read_count without
  // a new poll.
  if (read_count < kPacketLength) return 0;

  Packet packet;
  unbuffer_packet(&packet, read_buffer);
  if (validate_packet(packet) != 0) return drop_packet();
  process_packet(packet);
  // The buffer is reset for the next packet, and the flag makes the following pass skip its poll.
  read_count = 0;
  state = dulo_TRACKER_SYNCING;
  just_reported = 1;
  return 1;
}

int dulo_Tracker_Crossbow::validate_packet(const Packet &packet) {
  uint16_t computed = 0;
  // The namespace-level check decides; this only logs and maps success to 0 and any fault to 1.
  switch (dulo_crossbow::validate_packet(packet, &computed)) {
    case PacketCheck::kOk:
      return 0;
    case PacketCheck::kBadHeader:
      dulo_diagnostic(
          "dulo_Tracker_Crossbow: Received packet with invalid header $%02X%02X (should be "
          "$AA55)\n",
          packet.words[0] >> 8, packet.words[0] & 0xFF);
      return 1;
    case PacketCheck::kBadChecksum:
      dulo_diagnostic(
          "dulo_Tracker_Crossbow: Received packet with invalid checksum $%04X (should be "
          "$%04X)\n",
          packet.words[11], computed);
      return 1;
  }
  return 1;
}

// Position and velocity are zero. Orientation is built from roll and pitch only, and yaw rate
// becomes velocity_orientation over velocity_dt of 1.0. Acceleration in g is scaled by
// kStandardGravity, with an identity orientation.
void dulo_Tracker_Crossbow::process_packet(const Packet &packet) {
  const Sample s = decode_packet(packet, accel_range, rate_range);
  gettimeofday(&report_time, nullptr);
  sensor_index = 0;
  position[0] = position[1] = position[2] = 0;
  xb_quat_from_euler(orientation, s.roll_deg * kDegreesToRadians,
                     s.pitch_deg * kDegreesToRadians);
  velocity[0] = velocity[1] = velocity[2] = 0;
  q_from_euler(velocity_orientation, s.yaw_rate_dps * kDegreesToRadians, 0, 0);
  velocity_dt = 1.0;
  for (int i = 0; i < 3; ++i) acceleration[i] = s.accel_g[i] * kStandardGravity;
  acceleration_orientation[0] = acceleration_orientation[1] = acceleration_orientation[2] = 0;
  acceleration_orientation[3] = 1;
  acceleration_dt = 1.0;
}

int dulo_Tracker_Crossbow::send_report(dulo_uint32 class_of_service) {
  if (connection == nullptr) {
    dulo_diagnostic("Tracker: No valid connection\n");
    return -1;
  }
  int result = 0;
  // All three reports are tried even after a failure, and any failure makes the result -1.
  if (dulo_Tracker::send_report(class_of_service) != 0) result = -1;
  if (send_acc_report(class_of_service) != 0) result = -1;
  if (send_vel_report(class_of_service) != 0) result = -1;
  if (result != 0) dulo_diagnostic("Tracker: cannot write message: tossing\n");
  return result;
}

int dulo_Tracker_Crossbow::ping() {
  if (write_port("R") != 1) {
    write_failed("dulo_Tracker_Crossbow: Cannot write ping");
    return -1;
  }
  // Whatever the device had queued comes first; a device that chatters
  // without ever answering is given up on like a silent one.
  for (size_t i = 0; i <= kMaxVersionLength; ++i) {
    unsigned char c = 0;
    const int got = read_byte(&c, kResetReadTimeout);
    if (got < 0) return -1;
    if (got == 0) break;
    // 'H' answers R; up to kMaxVersionLength + 1 other bytes are read before giving up.
    if (c == 'H') return 0;
  }
  dulo_diagnostic("dulo_Tracker_Crossbow: Crossbow device not responding to ping\n");
  return -1;
}

int dulo_Tracker_Crossbow::recalibrate(uint16_t samples) {
  // Samples are sent as one byte counting hundreds. For example, 1234 sends 12, which is 1200
  // samples.
  if (samples < 100) {
    dulo_diagnostic("dulo_Tracker_Crossbow: Must recalibrate using at least 100 samples\n");
    return -1;
  }
  // Values from 25500 to 25599 pass and still send 255, while larger ones are capped to 25500.
  if (samples > 25599) {
    dulo_diagnostic("dulo_Tracker_Crossbow: Capping recalibration at 25,500 samples\n");
    samples = 25500;
  }
  dulo_drain_output_buffer(port_fd);
  serial_line().flush_input();
  const unsigned char command[2] = {'z', static_cast<unsigned char>(samples / 100)};
  if (write_port(command, 2) != 2) {
    write_failed("dulo_Tracker_Crossbow: Cannot write recalibration command");
    return -1;
  }
  dulo_drain_output_buffer(port_fd);
  dulo_SleepMsecs(kModePause);
  unsigned char answer = 0;
  // The device answers 'Z' when done, and the driver waits up to kRecalibrateTimeout for it.
  const int got = read_byte(&answer, kRecalibrateTimeout);
  if (got != 1 || answer != 'Z') {
    dulo_diagnostic("dulo_Tracker_Crossbow: Failed to recalibrate device\n");
    return -1;
  }
  return 0;
}

uint32_t dulo_Tracker_Crossbow::get_serial_number() {
  // 0 is taken as "not yet read" and triggers a full blocking reset; the value stays 0 if that
  // reset fails.
  if (serial_number == 0) reset();
  return serial_number;
}

const char *dulo_Tracker_Crossbow::get_version_string() {
  // This returns nullptr when the reset could not read a version text.
  if (version_text == nullptr) reset();
  return version_text;
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration crossbow_registration(
    "dulo_Tracker_Crossbow",
    {dulo_arg_text("port"), dulo_arg_baud("baud"), dulo_arg_double("accel_range"),
     dulo_arg_double("rate_range")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // Arguments come in the order port, baud, accel range and rate range, and the two ranges are
      // narrowed to float. A failed allocation yields nullptr.
      return new (std::nothrow) dulo_Tracker_Crossbow(
          a.name(), c, a.text("port"), a.long_integer("baud"),
          static_cast<float>(a.real("accel_range")), static_cast<float>(a.real("rate_range")));
    });

}  // namespace
