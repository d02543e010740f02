// Two hand positions from a GameTrak string controller, read as six
// channels of another server's analog device: for each string two joint
// angles (-1 ... 1, full deflection 32.5 degrees) and the pulled length
// (0 ... 1, 1 fully retracted; 1.5 m at most). Sensor 0 is the first string,
// sensor 1 the second, in metres with identity orientations.
//
// Configuration line:
//   dulo_Tracker_GameTrak <name> <source_name> <ch_1x> <ch_1y> <ch_1len>
//       <ch_2x> <ch_2y> <ch_2len>
#ifndef DULO_DRIVERS_TRACKERS_GAMETRAK_GAMETRAK_H
#define DULO_DRIVERS_TRACKERS_GAMETRAK_GAMETRAK_H

#include <sys/time.h>

#include "core/analog.h"
#include "core/tracker.h"
#include "drivers/listened_device.h"

// Positions of both strings' ends from the six values in channel-map order
// (angle x, angle y, length of string 1, then of string 2).
void dulo_gametrak_positions(const double values[6], double positions[2][3]);

class dulo_Tracker_GameTrak : public dulo_Tracker {
 public:
  // Channels outside 0 ... 127 are refused (reported; the tracker then
  // never reports).
  dulo_Tracker_GameTrak(const char *name, dulo_Connection *c, const char *source_name,
                        const int channel_map[6]);
  ~dulo_Tracker_GameTrak() override;

  void mainloop() override;
  static void handle_update(void *userdata, const _dulo_ANALOGCB info);

 private:
  int channel_map[6];
  dulo_ListenedDevice<dulo_Analog_Remote> source;
  double sensor_positions[2][3] = {{0, 0, 0}, {0, 0, 0}};
  timeval reading_time = {0, 0};
  bool new_reading = false;
};

#endif
