// A daisy chain of Zaber linear actuators on one serial line (9600 baud,
// 8N1), in their binary protocol (zaber_protocol.h).
//
// Every reset renumbers the chain, then probes unit 1, 2, ... until one
// does not answer: each unit that answers becomes an analog channel
// (channel u - 1 is unit u's position, in the unit's own steps) and an
// output channel. A client moves unit u with an analog-output change
// request on channel u - 1 (drivers/instruments/analog_output_requests.h);
// the unit answers when it gets there and that position is reported.
//
// A chain that stays quiet is asked for unit 1's position (the stop
// command, which is how the actuators report where they are) after 1 s and
// every 2 s after that; a poll that finds the previous one unanswered and
// the chain quiet for more than 2 s resets it (about 4 s after its last
// packet). A packet from a unit outside the chain also resets it. Resets block the
// server loop for 2 s plus about 60 ms a unit; every wait runs on the time
// seam.
//
// Configuration line (docs/configuration.md):
//   dulo_Zaber name port
#ifndef DULO_DRIVERS_INSTRUMENTS_ZABER_ZABER_H
#define DULO_DRIVERS_INSTRUMENTS_ZABER_ZABER_H

#include <sys/time.h>

#include <cstdint>

#include "core/analog_output.h"
#include "drivers/input_boxes/serial_analog.h"
#include "drivers/instruments/analog_output_requests.h"
#include "drivers/instruments/poll_watchdog.h"
#include "drivers/instruments/zaber/zaber_protocol.h"

class dulo_Zaber : public dulo_Serial_Analog,
                   public dulo_Analog_Output,
                   private dulo_Output_Actuator {
 public:
  // Opens the port and registers the request handlers; the first pass
  // resets the chain.
  dulo_Zaber(const char *name, dulo_Connection *c, const char *port);

  // State: -1 resetting, 0 waiting for a packet's first byte, 1 reading a
  // packet.
  void mainloop() override;

  // Renumbers and counts the units and reads their positions. 0 (state 0)
  // or -1 (still resetting).
  virtual int reset();
  // 1 when it read and acted on one packet, else 0.
  virtual int get_report();
  // Every channel / those that changed, stamped with `timestamp`. These
  // hide the bases' operations of the same names on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);
#pragma GCC diagnostic pop

  uint8_t buffer[dulo_zaber::kPacketSize] = {};  // the packet being read
  int expected_length = dulo_zaber::kPacketSize;
  int buffer_count = 0;
  timeval timestamp = {0, 0};       // real time of the packet being read / last reset
  dulo_Poll_Watchdog watchdog;      // marked with `timestamp`

 protected:
  // Writes one packet; true when all six bytes went out.
  bool send_command(uint8_t unit, uint8_t command, int32_t data);
  bool send_command(const uint8_t bytes[dulo_zaber::kPacketSize]);

 private:
  // dulo_Output_Actuator: channel c moves unit c + 1.
  void move_channel(int channel, double value) override;
  void report_all() override;
  timeval request_time() const override { return timestamp; }

  // One probe of unit `unit`: 1 it answered (its position stored), 0 nothing
  // came (the chain ends before it), -1 the reset fails (after its message).
  int probe(int unit);
  int read_failed();
  void mark_time();
  void text(const char *message, dulo_TEXT_SEVERITY severity);
  void warning(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void error(const char *format, ...) __attribute__((format(printf, 2, 3)));

  dulo_Analog_Output_Requests requests_;
  // The last position each unit reported (a move request shows its target
  // in `values` until then).
  double confirmed_[dulo_zaber::kMaxUnits] = {};
};

#endif
