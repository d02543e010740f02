// The MicroScribe 3D digitizing arm: its stylus as a tracker and its two
// buttons, under one device name.
//
// This build has no access to the arm: the driver keeps its settings,
// publishes the pose and buttons it holds (one tracker report and the
// button changes on every loop pass once reset) and offers the conversion
// of the arm's three joint angles into a quaternion, for a build that reads
// the arm to fill them in get_report().
//
// Configuration line:
//   dulo_3DMicroscribe <name> <port> <baud> <setting1> <setting2> <setting3> <setting4>
#ifndef DULO_DRIVERS_TRACKERS_MICROSCRIBE_MICROSCRIBE_H
#define DULO_DRIVERS_TRACKERS_MICROSCRIBE_MICROSCRIBE_H

#include <sys/time.h>

#include "core/button.h"
#include "core/tracker.h"

class dulo_3DMicroscribe : public dulo_Tracker, public dulo_Button_Filter {
 public:
  // `port` "COM1" ... "COM4" sets port_number 1 ... 4; any other name
  // leaves it 0. The first mainloop resets.
  dulo_3DMicroscribe(const char *name, dulo_Connection *c, const char *port, long baud,
                     float setting1, float setting2, float setting3, float setting4);

  // server_mainloop(), then: state 0 or 1, get_report(); resetting (-1),
  // reset(); any other state, a line on stderr.
  void mainloop() override;

  // State 0; the report time is now.
  virtual void reset();
  // Sends the button changes and the tracker report; 0.
  virtual int get_report();
  // The button changes, then the tracker report, both stamped report_time.
  // 0, or -1 when the report could not be sent (the clients are told).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  // The button changes only.
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
#pragma GCC diagnostic pop
  virtual void clear_values() {}

  // Sets `orientation` from the arm's three angles (degrees). The arm's own
  // convention is kept: for angles (0, 0, 0) the result is (1, 0, 0, 0) in
  // the x, y, z, w order of `orientation`, that is its first component
  // carries the scalar part. Nothing sends it as a pose today.
  void ConvertOriToQuat(const float angles[3]);

  int port_number = 0;
  long port_baud = 0;
  float settings[4] = {0, 0, 0, 0};
  int state = -1;
};

#endif
