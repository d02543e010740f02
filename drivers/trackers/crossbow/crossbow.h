// The Crossbow inertial sensor (tilt, yaw rate, acceleration) on a serial
// line, polled.
//
// reset() pulses RTS, puts the sensor into polled mode and reads its serial
// number and version text. Every other pass polls ("G") for a 24-byte
// packet; a good packet becomes three reports sent together: the position
// (always zero, oriented by roll and pitch), the acceleration (m/s^2) and
// the velocity (the yaw rate as a rotation per second). Reads wait at most
// 0.5 s each. Bad packets are dropped (with their diagnostic) and the input
// flushed, so the next poll starts clean. The byte protocol is in
// crossbow_protocol.h.
//
// Configuration line:
//   dulo_Tracker_Crossbow <name> <port> <baud> <accel_range_g> <rate_range_deg_per_s>
#ifndef DULO_DRIVERS_TRACKERS_CROSSBOW_CROSSBOW_H
#define DULO_DRIVERS_TRACKERS_CROSSBOW_CROSSBOW_H

#include <cstdint>

#include "drivers/trackers/crossbow/crossbow_protocol.h"
#include "drivers/trackers/tracker_serial.h"

class dulo_Tracker_Crossbow : public dulo_Tracker_Serial {
 public:
  dulo_Tracker_Crossbow(const char *name, dulo_Connection *c, const char *port, long baud,
                        float g_range = 2.0f, float ang_accel_range = 100.0f);
  // Frees the version text.
  ~dulo_Tracker_Crossbow() override;

  // The serial tracker loop, but at most one poll a pass.
  void mainloop() override;

  // Sends the position, acceleration and velocity reports, each stamped
  // with report_time. 0, or -1 when one could not be sent.
  int send_report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY) override;

  // Writes "R" and waits (1 s a byte) for the "H" of the answer, reading
  // at most 256 other bytes. 0, or -1 with "not responding" on stderr.
  int ping();
  // Recalibrates the zero of the rate sensor over `samples` samples (at
  // least 100, at most 25 500); waits up to 120 s for the "Z" that ends it.
  // 0, or -1.
  int recalibrate(uint16_t samples = 2000);
  // The values read at the last good reset; a reset is run first while they
  // are not known. 0 and null when it failed.
  uint32_t get_serial_number();
  const char *get_version_string();

  static float convert_scalar(int16_t raw, float range) {
    return dulo_crossbow::convert_scalar(raw, range);
  }
  static void xb_quat_from_euler(double q[4], double roll, double pitch) {
    dulo_crossbow::quat_from_roll_pitch(q, roll, pitch);
  }
  // 0 when the packet is good; 1 with its diagnostic otherwise.
  int validate_packet(const dulo_crossbow::Packet &packet);
  void process_packet(const dulo_crossbow::Packet &packet);

  float accel_range = 2.0f;
  float rate_range = 100.0f;
  uint32_t serial_number = 0;
  char *version_text = nullptr;  // NUL-terminated, owned; null until read
  int just_reported = 0;

 protected:
  void reset() override;
  int get_report() override;

 private:
  // Reads one byte within `timeout_ms`: 1, 0 on a time-out, -1 on a read
  // error (the device has failed).
  int read_byte(unsigned char *byte, double timeout_ms);
  // Up to `wanted` bytes of the packet within `timeout_ms`.
  int read_packet_rest(int wanted, double timeout_ms);
  // The version text after the serial number, up to "$". False (having said
  // why) on a time-out, a read error or a text longer than the cap.
  bool read_version();
  int drop_packet();
  int write_failed(const char *what);
};

#endif
