// The Polhemus Liberty (and Liberty Latus, Patriot) on a serial line, up to
// eight stations.
//
// The driver resets the device, checks its who-am-I answer, programs each
// station's binary record (position, quaternion, the device's time stamp
// and optionally the stylus word), sets the filters, starts continuous
// output, clears the device's clock, and turns each record into a tracker
// report in metres stamped with the device's clock. A station's stylus is
// published as a button device of its own, which the driver owns.
//
// Configuration lines:
//   dulo_Tracker_Liberty <name> <port> <baud> <filtering 0|1> <stations 1-8, more cut>
//       <extra_reset_commands or ""> <whoami_length 1-1024, more cut>
//     add_stylus_button <button_device_name> <station> <buttons>
//
// Resets block the server loop for seconds (2 s per reset byte, 20 s more
// from the third attempt); reading records never blocks. Failed writes and
// reads move the state to failed, from which dulo_Tracker_Serial recovers.
#ifndef DULO_DRIVERS_TRACKERS_LIBERTY_LIBERTY_H
#define DULO_DRIVERS_TRACKERS_LIBERTY_LIBERTY_H

#include <sys/time.h>

#include "core/button.h"
#include "drivers/trackers/liberty/liberty_protocol.h"
#include "drivers/trackers/polhemus_reset.h"

class dulo_Tracker_Liberty : public dulo_Tracker_Polhemus_Serial {
 public:
  // `numstations` above 8 is cut to 8 (below 0 to 0); `whoami_len` above
  // 1024 is cut to 1024 and below 1 (which would ask for no answer at all)
  // raised to 1, each with a line on stderr. `additional_reset_commands`
  // (null for none) as for the Fastrak.
  dulo_Tracker_Liberty(const char *name, dulo_Connection *c, const char *port, long baud,
                       int enable_filtering, int numstations,
                       const char *additional_reset_commands = nullptr, int whoami_len = 192);
  ~dulo_Tracker_Liberty() override;

  // A button device for the stylus of station `sensor` (from 0), then the
  // station's record programmed. -1 for a station outside 0 ...
  // station_count - 1 or when the device cannot be made; otherwise the
  // result of set_sensor_output_format.
  int add_stylus_button(const char *button_device_name, int sensor, int num_buttons = 1);

  // Sends the station's "O" command and pauses 50 ms. 0; -1 (state failed)
  // on a short write. With the port not open nothing is sent and 0 returned.
  int set_sensor_output_format(int sensor);
  // 45 for a station with a stylus, else 41.
  int report_length(int sensor);

  int filtering_enabled = 0;
  int station_count = 0;
  char extra_reset_commands[2048] = {};
  int whoami_length = 0;
  int awaiting_second_byte = 0;
  timeval time_zero = {0, 0};
  timeval watchdog_time = {0, 0};  // the last good reset or record
  int expected_length = 0;
  dulo_Button_Server *station_buttons[dulo_liberty::kMaxStations] = {};

 protected:
  void reset() override;
  int get_report() override;

 private:
  bool station_ok(int sensor) const { return sensor >= 0 && sensor < station_count; }
  bool write_whole(const char *command);
  bool start_streaming();
  // The shared resync, the header's first byte forgotten too.
  int resync(const char *text);
};

#endif
