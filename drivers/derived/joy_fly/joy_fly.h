// A one-sensor tracker moved by a seven-channel joystick (an analog device):
// on every joystick report whose channels all lie within +-0.5 the pose
// moves by the shaped channel values times the time since the previous
// report, in milliseconds. Channels 0-2 translate, 3-5 rotate (3 about z,
// 4 about x, 5 about y); channel 6 only takes part in the range test.
//
// The step uses r = (previous report time - this one) in milliseconds, which
// is negative. Channel 0 moves +x with a positive value (its translation is
// -s0 r), channels 1 and 2 move -z and -y; a positive channel 3 turns
// counter-clockwise about z (channel 3 at 0.25 for 10 ms: +2.5 rad). The
// first report after start or reset only sets the clock.
//
// Configuration line:
//   dulo_Tracker_JoyFly <name> <source_name> <config_file>
// The file: seven lines "acceleration power" (channel 0 first), then the 16
// values of the start matrix row by row (row-vector form). A missing, short
// or garbled file gives acceleration 1, power 1 and the identity.
#ifndef DULO_DRIVERS_DERIVED_JOY_FLY_JOY_FLY_H
#define DULO_DRIVERS_DERIVED_JOY_FLY_JOY_FLY_H

#include <sys/time.h>

#include "core/analog.h"
#include "foundation/quat.h"
#include "core/tracker.h"
#include "drivers/listened_device.h"

const int kJoyFlyChannels = 7;

// The shaped value of v: v multiplied `power` times (1 for power <= 0) times
// gain, carrying the sign of v.
double dulo_joyfly_shape(double v, double gain, int power);

// The step matrix for `values` over r milliseconds; false (d untouched) when
// a channel lies outside [-0.5, 0.5] or is not a finite number.
bool dulo_joyfly_step(q_matrix_type d, const double values[kJoyFlyChannels],
                      const double gain[kJoyFlyChannels], const int power[kJoyFlyChannels],
                      double r);

class dulo_Tracker_JoyFly : public dulo_Tracker {
 public:
  dulo_Tracker_JoyFly(const char *name, dulo_Connection *c, const char *source_name,
                      const char *config_file);
  ~dulo_Tracker_JoyFly() override;

  void mainloop() override;
  virtual void reset();
  // current = d x current, and a report waits.
  void update(const q_matrix_type d);

 private:
  static void handle_joystick(void *userdata, const _dulo_ANALOGCB info);
  static int handle_newConnection(void *userdata, dulo_HANDLERPARAM p);
  void read_configuration(const char *file);

  dulo_ListenedDevice<dulo_Analog_Remote> joystick;
  double gain[kJoyFlyChannels];
  int power[kJoyFlyChannels];
  q_matrix_type init_matrix;
  q_matrix_type current_matrix;
  bool have_previous = false;
  timeval previous = {0, 0};
  bool report_waiting = false;
  dulo_Connection *own_connection;
};

#endif
