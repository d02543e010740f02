// A.R.T. DTrack optical tracking over UDP. The DTrack controller sends one
// text datagram per measured frame to a port of this host; each pass the
// driver drains the port, parses only the newest datagram and publishes
// standard bodies and flysticks as sensors (positions in metres), flystick
// buttons as buttons (eight per flystick) and flystick joysticks as analog
// channels (two per flystick); markers optionally as further sensors.
//
// The port is bound on every local address and accepts datagrams from any
// host: anyone who can reach it can move the bodies.
//
// Configuration line:
//   dulo_Tracker_DTrack <name> <port> <joy_ramp_seconds> <markers_as_sensors 0|1>
//       <tracing 0|1> [<fixed_body_count> <fixed_flystick_count> [<id> ...]]
// Fixed numbering (both counts 0 or more) gives a constant sensor count; the
// ids, one per body then one per flystick, choose each one's sensor.
#ifndef DULO_DRIVERS_TRACKERS_DTRACK_DTRACK_H
#define DULO_DRIVERS_TRACKERS_DTRACK_DTRACK_H

#include <sys/time.h>

#include <cstdint>
#include <vector>

#include "core/analog.h"
#include "core/button.h"
#include "core/tracker.h"
#include "drivers/trackers/dtrack/dtrack_protocol.h"

class dulo_Tracker_DTrack : public dulo_Tracker, public dulo_Button_Filter, public dulo_Analog {
 public:
  // On a port outside 1 ... 65535 or one that cannot be bound, says so and
  // leaves ok() false (the configuration then fails this device). Fixed
  // numbering needs both counts >= 0; `fixed_ids` (null: in order) holds
  // fixed_body_count + fixed_flystick_count sensor numbers; at most 32
  // flysticks; a bad set also leaves ok() false.
  dulo_Tracker_DTrack(const char *name, dulo_Connection *c, int dtrack_port,
                      float joy_ramp_seconds = 0, int fixed_body_count = -1,
                      int fixed_flystick_count = -1, const int *fixed_ids = nullptr,
                      bool markers_as_sensors = false, bool tracing = false);
  ~dulo_Tracker_DTrack() override;

  bool ok() const { return socket_ >= 0 && numbering_ok_; }

  void mainloop() override;

  // 0 success, 1 no data waiting, 2 network error or bad length, 3 parse error.
  int last_receive_error() const { return last_receive_error_; }
  uint32_t frames_received() const { return frame_counter_; }

 private:
  bool dtrack_init(int port);
  bool dtrack_receive();
  void dtrack2dulo_body(int sensor, const char *prefix, int id, const float loc[3],
                        const float rot[9], const timeval &t);
  void dtrack2dulo_flystickbuttons(int index, int id, int count, const int32_t *buttons,
                                   const timeval &t);
  void dtrack2dulo_flystickanalogs(int index, int id, int count, const float *values, float dt,
                                   const timeval &t);
  void dtrack2dulo_marker(int sensor, const char *prefix, int id, const float loc[3],
                          const timeval &t);
  void send_pose(const timeval &t);

  int socket_ = -1;
  char *receive_buffer_ = nullptr;
  int last_receive_error_ = 0;
  dulo_DTrackState frame_;
  uint32_t frame_counter_ = 0;
  timeval first_frame_time_ = {0, 0};
  timeval last_frame_time_ = {0, 0};
  bool fixed_numbering_ = false;
  bool numbering_ok_ = true;
  int fixed_body_count_ = 0;
  int fixed_flystick_count_ = 0;
  std::vector<int> body_sensor_map_;
  std::vector<int> flystick_index_map_;
  bool markers_as_sensors_;
  bool tracing_;
  bool trace_frame_ = false;
  double ramp_rate_;
  std::vector<bool> ramp_running_;
  std::vector<float> ramp_last_value_;
  bool warned_ = false;
};

#endif
