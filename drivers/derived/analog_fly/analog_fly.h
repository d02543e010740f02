// A one-sensor tracker flown by analog channels of other devices. Six axes
// (translation along x, y, z; rotation about x, y, z) are each bound to one
// channel. In differential mode the values are velocities (metres and
// revolutions per second) integrated into the pose; in absolute mode they
// are the pose. A reset button returns the pose to its start; a clutch
// button holds the pose while it is up.
//
// Configuration line and its set-up lines:
//   dulo_Tracker_AnalogFly <name> <update_rate> <absolute 0|1>
//       <report_changes_only 0|1> <world_frame 0|1>
//     set_axis <x|y|z|rot_x|rot_y|rot_z> <device> <channel> <offset> <dead_zone>
//         <scale> <power>
//     set_reset_button <device> <button>
//     set_clutch_button <device> <button>
// Device names: "*Name" on this server's connection, "Name@host" on a
// connection of its own.
#ifndef DULO_DRIVERS_DERIVED_ANALOG_FLY_ANALOG_FLY_H
#define DULO_DRIVERS_DERIVED_ANALOG_FLY_ANALOG_FLY_H

#include <sys/time.h>

#include <string>

#include "core/analog.h"
#include "core/button.h"
#include "core/tracker.h"
#include "drivers/derived/analog_fly/analog_fly_steps.h"
#include "drivers/listened_device.h"

struct dulo_TAF_setting {
  const char *name = nullptr;  // null: the axis is not bound
  int channel_index = 0;
  float offset = 0;
  float dead_zone = 0;
  float scale = 1;
  float power = 1;
};

struct dulo_Tracker_AnalogFlyParam {
  dulo_TAF_setting x, y, z, rot_x, rot_y, rot_z;
  const char *reset_device = nullptr;
  int reset_button = 0;
  const char *clutch_device = nullptr;
  int clutch_button = 0;
};

class dulo_Tracker_AnalogFly : public dulo_Tracker {
 public:
  // `params` may be null (every axis unbound; bind with set_axis). A channel
  // outside 0 ... 127 or a source that cannot be opened is reported and
  // leaves that axis unbound.
  dulo_Tracker_AnalogFly(const char *name, dulo_Connection *c,
                         const dulo_Tracker_AnalogFlyParam *params, float update_rate,
                         bool absolute = false, bool report_changes_only = false,
                         bool world_frame = false);
  ~dulo_Tracker_AnalogFly() override;

  void mainloop() override;
  // The pose back to its start; nothing is sent.
  virtual void reset();

  // Binds axis `axis` (kFlyX ... kFlyRotZ); 0, or -1 (reported) when the
  // channel is outside 0 ... 127 or the device cannot be opened.
  int set_axis(int axis, const dulo_TAF_setting &setting);
  int set_reset_button(const char *device, int button);
  int set_clutch_button(const char *device, int button);

  bool shouldReport(double elapsed) const;

 private:
  struct FullAxis {
    dulo_TAF_setting setting;
    std::string name;
    dulo_ListenedDevice<dulo_Analog_Remote> analog;
    dulo_Tracker_AnalogFly *tracker = nullptr;
    double value = 0;
  };
  static void handle_analog_update(void *userdata, const _dulo_ANALOGCB info);
  static void handle_reset_press(void *userdata, const _dulo_BUTTONCB info);
  static void handle_clutch_press(void *userdata, const _dulo_BUTTONCB info);
  static int handle_newConnection(void *userdata, dulo_HANDLERPARAM p);
  void convert_matrix_to_tracker();

  double update_interval;
  bool absolute;
  bool report_changes_only;
  bool world_frame;
  FullAxis axes[kFlyAxes];
  int reset_button_index = 0;
  int clutch_button_index = 0;
  dulo_ListenedDevice<dulo_Button_Remote> reset_button;
  dulo_ListenedDevice<dulo_Button_Remote> clutch_button;
  dulo_FlyState fly;
  timeval prev_time = {0, 0};
  bool reported_moved = false;  // the last report had an axis off zero
  dulo_Connection *own_connection = nullptr;
};

#endif
