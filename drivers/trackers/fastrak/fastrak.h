// The Polhemus Fastrak and InterSense IS-900 trackers on a serial line.
//
// The driver resets the device, programs each station's binary record
// (position, quaternion and optionally the IS-900 time stamp, wand buttons, a
// Fastrak stylus switch and the IS-900 joystick), starts continuous output
// and turns each record into a tracker report in metres. A station's buttons
// and joystick are published as button and analog devices of their own,
// which the driver owns. The byte protocol is in fastrak_protocol.h.
//
// Configuration lines:
//   dulo_Tracker_Fastrak <name> <port> <baud> <filtering 0|1> <stations 1-4, more cut>
//       <extra_reset_commands or ""> <is900_timestamps 0|1>
//     add_is900_button <button_device_name> <station> <buttons>
//     add_fastrak_stylus_button <button_device_name> <station> <buttons>
//     add_is900_analog <analog_device_name> <station>
//         <c0min> <c0lo0> <c0hi0> <c0max> <c1min> <c1lo0> <c1hi0> <c1max>
// In the configuration file the extra reset commands are separated by the
// two characters backslash and r (written "\\r" inside quotes), which stand
// for the carriage returns the device expects.
//
// Resets block the server loop for seconds (2 s per reset byte, more on
// later attempts); reading records never blocks. Failed writes and reads
// move the state to failed, from which dulo_Tracker_Serial recovers.
#ifndef DULO_DRIVERS_TRACKERS_FASTRAK_FASTRAK_H
#define DULO_DRIVERS_TRACKERS_FASTRAK_FASTRAK_H

#include <sys/time.h>

#include "core/analog.h"
#include "core/button.h"
#include "drivers/trackers/fastrak/fastrak_protocol.h"
#include "drivers/trackers/polhemus_reset.h"

class dulo_Tracker_Fastrak : public dulo_Tracker_Polhemus_Serial {
 public:
  // `numstations` above 4 is cut to 4 with a line on stderr (below 0 to 0);
  // `additional_reset_commands` (null for none) is kept up to 2047
  // characters: CR-separated commands, a piece "*N" pausing N seconds. The
  // first mainloop resets the device.
  dulo_Tracker_Fastrak(const char *name, dulo_Connection *c, const char *port, long baud,
                       int enable_filtering, int numstations,
                       const char *additional_reset_commands = nullptr, int is900_timestamps = 0);
  // Deletes the button and analog devices of the stations.
  ~dulo_Tracker_Fastrak() override;

  // Adds a button device named `button_device_name` with `num_buttons`
  // buttons for station `sensor` (from 0) and programs the station's record.
  // -1 for a station outside 0 ... station_count - 1 or when the device
  // cannot be created; otherwise the result of set_sensor_output_format. A
  // second call for a station replaces its device.
  int add_is900_button(const char *button_device_name, int sensor, int num_buttons = 7);
  // The same for a Fastrak stylus (its switch is button 0).
  int add_fastrak_stylus_button(const char *button_device_name, int sensor, int num_buttons = 1);
  // Adds a two-channel clipping analog device for the station's joystick,
  // with clip values (min, low zero, high zero, max) for each channel.
  int add_is900_analog(const char *analog_device_name, int sensor, double c0Min = -1,
                       double c0Low0 = 0, double c0Hi0 = 0, double c0Max = 1, double c1Min = -1,
                       double c1Low0 = 0, double c1Hi0 = 0, double c1Max = 1);

  // Sends the station's output-list command ("O<n>,2,11...,0\r") and pauses
  // 50 ms. 0; -1 (state failed) when the write falls short. With the port
  // not open nothing is sent and 0 returned: the next reset programs it.
  int set_sensor_output_format(int sensor);
  // Length of the station's record: 32 ... 40 bytes.
  int report_length(int sensor);

  int filtering_enabled = 0;
  int station_count = 0;
  char extra_reset_commands[2048] = {};
  bool is_fastrak_stylus = false;
  int use_is900_timestamps = 0;
  timeval is900_time_zero = {0, 0};
  dulo_Button_Server *station_buttons[dulo_fastrak::kMaxStations] = {};
  dulo_Clipping_Analog_Server *station_analogs[dulo_fastrak::kMaxStations] = {};
  int expected_length = 0;

 protected:
  void reset() override;
  int get_report() override;

 private:
  dulo_fastrak::StationFormat station_format(int sensor) const;
  bool station_ok(int sensor) const { return sensor >= 0 && sensor < station_count; }
  int add_buttons(const char *button_device_name, int sensor, int num_buttons);
  // Reset steps after the status check; each returns false having set the
  // state to failed.
  bool program_stations();
  bool send_filters();
  bool send_extra_commands();
  bool start_streaming();
  void decode_items(const dulo_fastrak::Record &record);
};

#endif
