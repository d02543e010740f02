// The Polhemus 3Space on a serial line.
//
// The driver resets the device with byte sequences that grow with each
// failed attempt, checks its 55-byte status, asks for position and
// quaternion of every station in the 20-byte binary record with collector
// bytes (3space_protocol.h) and continuous output, and turns each record
// into a tracker report in metres with a unit quaternion.
//
// Configuration line:
//   dulo_Tracker_3Space <name> <port> <baud>
//
// Framing: a record that holds another record's sync byte, names no station
// ('1' ... '9') or carries an all-zero quaternion is dropped; the first two
// flush the input and look for the next sync byte. Bytes skipped while
// looking are counted and told in one text message when the sync byte comes.
// A reset blocks the server loop for 2 s per reset byte plus 13 s.
#ifndef DULO_DRIVERS_TRACKERS_3SPACE_3SPACE_H
#define DULO_DRIVERS_TRACKERS_3SPACE_3SPACE_H

#include "drivers/trackers/3space/3space_protocol.h"
#include "drivers/trackers/polhemus_reset.h"

class dulo_Tracker_3Space : public dulo_Tracker_Polhemus_Serial {
 public:
  dulo_Tracker_3Space(const char *name, dulo_Connection *c, const char *port, long baud);

 protected:
  void reset() override;
  int get_report() override;

 private:
  void send_text_at(const char *text, int severity, int level);
  // The shared resync, told as a warning.
  int resync(const char *text);
  long skipped_ = 0;           // bytes skipped since the last sync byte
  bool zero_told_ = false;     // a run of all-zero quaternions was told
};

#endif
