// A poser that drives analog outputs: each of x, y and z of a requested
// position can be bound to one channel of an analog-output device; an
// accepted request is clamped into the position box and each bound
// coordinate is sent to its channel as (coordinate - offset) x scale.
// Velocity requests are clamped and accepted but move nothing. With
// act_as_tracker, every accepted request is also published as a tracker
// report on sensor 0. A request with a value that is not a finite number is
// refused (it would reach the actuators).
//
// Configuration line and its set-up lines:
//   dulo_Poser_Analog <name> <act_as_tracker 0|1>
//     set_axis <x|y|z|rot_x|rot_y|rot_z> <device> <channel> <offset> <scale>
//     set_limits <position|rotation|velocity|velocity_rotation>
//         <min_x> <min_y> <min_z> <max_x> <max_y> <max_z>
#ifndef DULO_DRIVERS_DERIVED_ANALOG_POSER_ANALOG_POSER_H
#define DULO_DRIVERS_DERIVED_ANALOG_POSER_ANALOG_POSER_H

#include <string>

#include "core/analog_output.h"
#include "core/poser.h"
#include "core/tracker.h"
#include "drivers/listened_device.h"

struct dulo_PA_setting {
  const char *name = nullptr;  // null: not bound
  dulo_int32 channel_index = -1;  // -1: no channel
  double offset = 0;
  double scale = 1;
};

struct dulo_Poser_AnalogParam {
  dulo_PA_setting x, y, z, rot_x, rot_y, rot_z;
  double position_min[3] = {-1, -1, -1};
  double position_max[3] = {1, 1, 1};
  double rotation_min[3] = {-45, -45, -45};
  double rotation_max[3] = {45, 45, 45};
  double velocity_min[3] = {-1, -1, -1};
  double velocity_max[3] = {1, 1, 1};
  double velocity_rotation_min[3] = {-45, -45, -45};
  double velocity_rotation_max[3] = {45, 45, 45};
};

class dulo_Poser_Analog : public dulo_Poser, public dulo_Tracker {
 public:
  // `param` null: the defaults. A channel outside -1 ... 127 is warned about
  // and leaves its axis unbound; the others still send.
  dulo_Poser_Analog(const char *name, dulo_Connection *c, const dulo_Poser_AnalogParam *param,
                    bool act_as_tracker = false);
  ~dulo_Poser_Analog() override;

  void mainloop() override;

  // Binds one axis (0 x ... 5 rot_z) after construction; 0 or -1.
  int set_axis(int axis, const dulo_PA_setting &setting);
  // Sets the position limits and moves the start pose into them.
  void set_position_limits(const double min[3], const double max[3]);

  static int handle_change_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_vel_change_message(void *userdata, dulo_HANDLERPARAM p);
  bool update_Analog_values();

 private:
  struct FullAxis {
    dulo_PA_setting setting;
    std::string name;
    dulo_ListenedDevice<dulo_Analog_Output_Remote> output;
  };
  bool setup_channel(FullAxis *axis);

  FullAxis axes[6];
  bool act_as_tracker;
  bool registered = false;
};

#endif
