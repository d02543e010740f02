// A one-sensor tracker moved by buttons of other devices. A relative button
// moves the pose at a constant rate while held (metres and revolutions per
// second, in the tracker's own axes); an absolute button sets the pose when
// pressed (metres and revolutions). Two optional analog channels scale all
// translation rates and all rotation rates. Rotation sense as the analog fly
// tracker's (a positive rate turns clockwise seen from the axis's end).
//
// Configuration line and its set-up lines:
//   dulo_Tracker_ButtonFly <name> <update_rate> <report_changes_only 0|1>
//     add_axis <device> <button> <tx> <ty> <tz> <rx> <ry> <rz> <absolute 0|1>
//     set_speed_scale <device> <channel> <offset> <scale> <power>
//     set_turn_scale <device> <channel> <offset> <scale> <power>
#ifndef DULO_DRIVERS_DERIVED_BUTTON_FLY_BUTTON_FLY_H
#define DULO_DRIVERS_DERIVED_BUTTON_FLY_BUTTON_FLY_H

#include <sys/time.h>

#include <memory>
#include <string>
#include <vector>

#include "core/analog.h"
#include "core/button.h"
#include "core/tracker.h"
#include "drivers/derived/analog_fly/analog_fly_steps.h"
#include "drivers/listened_device.h"

const int kButtonFlyMaxAxes = 200;

struct dulo_TBF_setting {
  char name[200] = "";
  int channel = 0;
  float translation[3] = {0, 0, 0};
  float rotation[3] = {0, 0, 0};
  bool absolute = false;
};

struct dulo_TBF_scale {
  char device[200] = "";  // empty: none
  int channel = 0;
  float offset = 0;
  float scale = 1;
  float power = 1;
};

struct dulo_Tracker_ButtonFlyParam {
  dulo_TBF_setting axes[kButtonFlyMaxAxes];
  int axis_count = 0;
  dulo_TBF_scale speed;
  dulo_TBF_scale turn;
};

class dulo_Tracker_ButtonFly : public dulo_Tracker {
 public:
  // `params` may be null. An axis_count outside 0 ... 200 is cut to it with
  // a message.
  dulo_Tracker_ButtonFly(const char *name, dulo_Connection *c,
                         const dulo_Tracker_ButtonFlyParam *params, float update_rate,
                         bool report_changes_only = false);
  ~dulo_Tracker_ButtonFly() override;

  void mainloop() override;
  virtual void reset();

  // 0, or -1 (reported): more than 200 axes, a button outside 0 ... 255, a
  // device that cannot be opened.
  int add_axis(const dulo_TBF_setting &axis);
  // `turn` false: the translation scale; true: the rotation scale. A channel
  // outside 0 ... 127 is refused.
  int set_scale(bool turn, const dulo_TBF_scale &scale);

 private:
  struct FullAxis {
    dulo_TBF_setting setting;
    dulo_ListenedDevice<dulo_Button_Remote> button;
    dulo_Tracker_ButtonFly *tracker = nullptr;
    bool active = false;
  };
  struct Scale {
    dulo_TBF_scale setting;
    dulo_ListenedDevice<dulo_Analog_Remote> analog;
    float value = 1.0f;
  };
  static void handle_button_update(void *userdata, const _dulo_BUTTONCB info);
  static void handle_velocity_update(void *userdata, const _dulo_ANALOGCB info);
  static void handle_rotation_update(void *userdata, const _dulo_ANALOGCB info);
  static int handle_newConnection(void *userdata, dulo_HANDLERPARAM p);
  void update_matrix_based_on_values(double t);
  void convert_matrix_to_tracker();
  void send();

  double update_interval;
  bool report_changes_only;
  std::vector<std::unique_ptr<FullAxis>> axes;
  Scale speed, turn;
  q_matrix_type init_matrix;
  q_matrix_type current_matrix;
  timeval prev_time = {0, 0};
  dulo_Connection *own_connection;
};

#endif
