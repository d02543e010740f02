// The ultrasonic 3D mouse (head tracker) on a serial line: a tracker and
// five buttons under one device name.
//
// reset() resets the mouse, runs its self-test and sets its filtering; any
// failure fails the device, whose port is then reopened (once a second at
// most) and reset again. Each pass demands one 16-byte record ("*d") and
// waits up to 2 s for it; a record that does not come whole is dropped and
// the input flushed before the next demand, so records never run together.
// `record_bytes` is the length of such a dropped record (0 otherwise).
// The byte protocol is in mouse3d_protocol.h.
//
// Configuration line:
//   dulo_Tracker_3DMouse <name> <port> <baud> <filtering_count>
#ifndef DULO_DRIVERS_TRACKERS_MOUSE3D_MOUSE3D_H
#define DULO_DRIVERS_TRACKERS_MOUSE3D_MOUSE3D_H

#include "core/button.h"
#include "drivers/trackers/mouse3d/mouse3d_protocol.h"
#include "drivers/trackers/tracker_serial.h"

class dulo_Tracker_3DMouse : public dulo_Tracker_Serial, public dulo_Button_Filter {
 public:
  dulo_Tracker_3DMouse(const char *name, dulo_Connection *c, const char *port, long baud,
                       int filtering_count = 1);

  // server_mainloop(), then: syncing, partial or awaiting station: one
  // demand and, for a record, the tracker report; resetting: reset();
  // failed: the serial base's paced recovery (port closed, reopened a
  // second later, then resetting).
  void mainloop() override;

  // Sets all button states to 0.
  virtual void clear_values();
  // Sends the filtering command; false (state failed) when the write falls
  // short, else pauses 1 s and returns true.
  bool set_filtering_count(int count);

  int filtering_count = 1;
  int record_bytes = 0;
  unsigned char record[dulo_mouse3d::kRecordLength] = {};

 protected:
  void reset() override;
  int get_report() override;

 private:
  bool failure_noted_ = false;
};

#endif
