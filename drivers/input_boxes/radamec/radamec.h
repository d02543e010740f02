// The Radamec SPI camera tracking head on a serial line (odd parity): pan,
// second angle, zoom, focus and, for the longer packets, height, two planar
// coordinates and orientation, published as analog channels.
//
// The head streams packets of several types; every good packet sends all
// its channels (4, 5 or 8, by type). reset() sends the head its two set-up
// commands and waits for nothing, so it always succeeds. The read loop is
// the serial-input-box pattern (serial_box_pattern.h): a bad checksum
// drops the packet with a warning and reading resynchronises on the next
// type byte; stray bytes are dropped one a pass; packets of types the
// driver does not handle (0xA3, 0xA5) and read errors reset; a head silent
// for 2 s is reset, every 2 s while it stays silent. The watchdog and an
// unknown state are told to the clients as text messages. The byte
// protocol is in radamec_protocol.h.
//
// Configuration line:
//   dulo_Radamec_SPI <name> <port> <baud>
#ifndef DULO_DRIVERS_INPUT_BOXES_RADAMEC_RADAMEC_H
#define DULO_DRIVERS_INPUT_BOXES_RADAMEC_RADAMEC_H

#include <sys/time.h>

#include <cstddef>

#include "drivers/input_boxes/radamec/radamec_protocol.h"
#include "drivers/input_boxes/serial_analog.h"
#include "drivers/input_boxes/serial_box_pattern.h"

class dulo_Radamec_SPI : public dulo_Serial_Analog {
 public:
  // The first mainloop resets.
  dulo_Radamec_SPI(const char *name, dulo_Connection *c, const char *port, int baud = 38400);

  // One turn of the serial-input-box pattern.
  void mainloop() override;

  // Flushes the input and sends the two set-up commands; state syncing. 0,
  // or -1 while the port is closed after a device failure (it is reopened
  // a second later at the earliest).
  virtual int reset();
  // 1 when it handled a complete packet during this call, else 0.
  virtual int get_report();
  // Zeroes the current and previous values of the first channel_count
  // channels.
  virtual void clear_values();
  // The changed channels / all channels, stamped with `timestamp`.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
#pragma GCC diagnostic pop

  static unsigned char compute_crc(const unsigned char *data, int length) {
    return dulo_radamec::compute_crc(data, length > 0 ? static_cast<size_t>(length) : 0);
  }
  // Writes the command followed by its checksum in one write: 0 when every
  // byte went out, -1 otherwise.
  int send_command(const unsigned char *data, int length);

  int camera_id = -1;
  int expected_length = 0;
  unsigned char buffer[512] = {};
  int buffer_count = 0;
  timeval timestamp = {0, 0};      // real time, carried by the reports
  timeval watchdog_mark = {0, 0};  // the same moment on the deadline clock

 private:
  void send_text(const char *text, int severity);
  int read_failed();
};

#endif
