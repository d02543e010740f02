// The Polhemus Isotrak II (one or two stations) on a serial line.
//
// The driver resets the device, checks its 21-byte status, asks for
// position and quaternion of every station in the 20-byte binary record
// with collector bytes (isotrak_protocol.h), resets the alignment frame and
// the boresight, sets metric units and continuous output, and turns each
// record into a tracker report in metres. A station's stylus switch can be
// published as a one-button device the driver owns.
//
// Configuration lines:
//   dulo_Tracker_Isotrak <name> <port> <baud> <filtering 0|1> <stations 1-2, more cut>
//       <extra_reset_commands or "">
//     add_stylus_button <button_device_name> <station>
//
// A reset blocks the server loop for its pauses (2 s per reset byte, more
// on later attempts) and until the first record comes, at most
// kFirstRecordWait; a device that stays silent fails the reset and the
// serial base reopens the port a second later.
#ifndef DULO_DRIVERS_TRACKERS_ISOTRAK_ISOTRAK_H
#define DULO_DRIVERS_TRACKERS_ISOTRAK_ISOTRAK_H

#include "core/button.h"
#include "drivers/trackers/isotrak/isotrak_protocol.h"
#include "drivers/trackers/polhemus_reset.h"

class dulo_Tracker_Isotrak : public dulo_Tracker_Polhemus_Serial {
 public:
  // How long a reset waits for the first record (ms, deadline clock).
  static constexpr double kFirstRecordWait = 5000;

  // `numstations` above 2 is cut to 2 with a line on stderr (below 0 to 0);
  // `additional_reset_commands` (null for none) as for the Fastrak.
  dulo_Tracker_Isotrak(const char *name, dulo_Connection *c, const char *port, long baud,
                       int enable_filtering, int numstations,
                       const char *additional_reset_commands = nullptr);
  // Deletes the stylus devices.
  ~dulo_Tracker_Isotrak() override;

  // A one-button device for the stylus of station `sensor` (from 0): 0, or
  // -1 for a station outside 0 ... station_count - 1 or when it cannot be
  // made. A second call for a station replaces its device.
  int add_stylus_button(const char *button_device_name, int sensor);

  // Sends "O2,11\r" and pauses 50 ms. 0; -1 (state failed) on a short write.
  int set_sensor_output_format();

  int filtering_enabled = 0;
  int station_count = 0;
  char extra_reset_commands[2048] = {};
  dulo_Button_Server *station_buttons[dulo_isotrak::kMaxStations] = {};

 protected:
  void reset() override;
  int get_report() override;

 private:
  bool write_or_fail(const char *command, const char *perror_text);
  bool wait_for_first_record();
};

#endif
