// A tracker that smooths another tracker: each pose report of the listened
// tracker is re-published under this device's name after a One Euro filter
// on the position and another on the orientation (one pair per sensor).
// Velocity and acceleration reports are not passed on.
//
// Configuration line:
//   dulo_Tracker_FilterOneEuro <name> <listen_tracker_name> <channels>
//       <vec_min_cutoff> <vec_beta> <vec_derivative_cutoff>
//       <quat_min_cutoff> <quat_beta> <quat_derivative_cutoff>
// "*Tracker0" listens on this server's connection, "Tracker0@host" on a
// connection of its own. Sensors 0 ... channels - 1 are filtered; others are
// ignored.
#ifndef DULO_DRIVERS_TRACKERS_ONE_EURO_ONE_EURO_H
#define DULO_DRIVERS_TRACKERS_ONE_EURO_ONE_EURO_H

#include <sys/time.h>

#include <vector>

#include "core/tracker.h"
#include "drivers/listened_device.h"
#include "drivers/trackers/one_euro/one_euro_filter.h"

class dulo_Tracker_FilterOneEuro : public dulo_Tracker {
 public:
  dulo_Tracker_FilterOneEuro(const char *name, dulo_Connection *c, const char *listen_tracker_name,
                             unsigned channels, double vec_min_cutoff = 1.15,
                             double vec_beta = 0.5, double vec_derivative_cutoff = 1.2,
                             double quat_min_cutoff = 1.5, double quat_beta = 0.5,
                             double quat_derivative_cutoff = 1.2);
  ~dulo_Tracker_FilterOneEuro() override;

  // The listened client's mainloop (its callbacks filter and send), then
  // server_mainloop().
  void mainloop() override;

  static void handle_tracker_update(void *userdata, const _dulo_TRACKERCB info);

 private:
  unsigned channels;
  std::vector<dulo_OneEuroVectorFilter> position_filters;
  std::vector<dulo_OneEuroQuatFilter> orientation_filters;
  std::vector<timeval> last_report_time;
  dulo_ListenedDevice<dulo_Tracker_Remote> listen_tracker;
};

#endif
