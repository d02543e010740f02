// The Dynasight optical position sensor on a serial line: one target,
// position only (the orientation is always the identity).
//
// reset() stops the sensor, asks for its status and, on a good answer,
// starts the 8-byte records; each record becomes one tracker report of
// sensor 0, stamped with the time of its first byte. A sensor that does not
// answer stays resetting and is asked again on the next pass (about 3 s a
// try). Records with a bad pair or an impossible target are dropped and
// reading resynchronises on the next status byte. The byte protocol is in
// dynasight_protocol.h.
//
// Configuration line:
//   dulo_Tracker_Dyna <name> <targets> <port> <baud>
#ifndef DULO_DRIVERS_TRACKERS_DYNASIGHT_DYNASIGHT_H
#define DULO_DRIVERS_TRACKERS_DYNASIGHT_DYNASIGHT_H

#include "drivers/trackers/tracker_serial.h"

class dulo_Tracker_Dyna : public dulo_Tracker_Serial {
 public:
  // `targets` is kept for information; above 13 it draws a warning.
  dulo_Tracker_Dyna(const char *name, dulo_Connection *c, int targets, const char *port,
                    long baud);
  ~dulo_Tracker_Dyna() override;

  // Flushes the input, sends the status request and waits up to 2 s for the
  // 8-byte answer: 0 good, -51 no answer, -1 anything else (or a read
  // error, which also fails the device).
  int get_status();
  // The checks of the record in read_buffer: 1 when it is good (a bad pair
  // or an impossible passive target says so on stderr), else 0.
  int valid_report();
  // Decodes the record in read_buffer into position and orientation. 0, or
  // -1 with the bytes on stderr when it is not a record.
  int decode_record();

  int record_length = 0;
  int target_count = 0;

 protected:
  void reset() override;
  int get_report() override;
};

#endif
