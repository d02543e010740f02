// National Instruments data-acquisition boards. This build has no support
// for the boards: neither class opens or touches any hardware, and both say
// so on stderr when they are made.
//
// dulo_National_Instruments_Server still behaves as a network device: it
// reports its input channels (all 0: nothing samples them) every
// `report_interval` seconds, stamped with the time they go out; it takes
// analog-output requests, storing each value clamped to [min_voltage,
// max_voltage] with a warning text per clamped value, and refusing with an
// error text a channel it does not have, a negative count, a payload
// shorter than it says and a value that is not a number; and it tells every
// new client connection its number of output channels.
//
// dulo_Analog_Output_Server_NI keeps its settings and serves its
// connection; it registers no request handlers, so no client request
// reaches it.
//
// Configuration lines (docs/configuration.md):
//   dulo_National_Instruments_Server name board in_channels out_channels
//     report_interval first_flag first_int second_int second_flag third_int
//     last_flag min_voltage max_voltage
//   dulo_Analog_Output_Server_NI name board integer flag min_voltage max_voltage
#ifndef DULO_DRIVERS_INSTRUMENTS_NI_NI_H
#define DULO_DRIVERS_INSTRUMENTS_NI_NI_H

#include <sys/time.h>

#include <cstdint>

#include "core/analog.h"
#include "core/analog_output.h"

class dulo_National_Instruments_Server : public dulo_Analog, public dulo_Analog_Output {
 public:
  // Channel counts are cut to 0 ... 128. The board name, the first and
  // second integers and the second flag are not used.
  dulo_National_Instruments_Server(const char *name, dulo_Connection *c, const char *board,
                                   int in_channels, int out_channels, double report_interval,
                                   bool first_flag, int first_int, int second_int,
                                   bool second_flag, int third_int, bool last_flag,
                                   double min_voltage, double max_voltage);

  // Serves the connection and reports the inputs when `report_interval`
  // has passed since the last report.
  void mainloop() override;

  // Sends output_count (one int32) on the number-of-channels type, stamped
  // now. True, or false (said on stderr) when it cannot be packed; true
  // without a connection.
  bool report_num_channels(dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);
  // Writes output_count into `buffer`; *count = its length, 4.
  bool encode_num_channels_to(char *buffer, dulo_int32 *count);
  void setNumInChannels(int n);
  void setNumOutChannels(int n);

  // The handlers, with `userdata` the device; public so that tests and
  // fuzzers can feed them payloads. Each returns 0.
  static int handle_request_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_request_channels_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_got_connection(void *userdata, dulo_HANDLERPARAM p);

  int16_t marker = -1;  // kept for a build that drives a board
  int16_t first_flag_inverted = 0;
  int32_t third_integer = 0;
  double report_interval = 0;  // s, least time between input reports
  double min_voltage = 0;      // lowest output value accepted
  double max_voltage = 0;      // highest output value accepted
  int16_t last_flag_inverted = 0;
  timeval last_report_time = {0, 0};    // deadline clock; zero: never
  timeval num_channels_time = {0, 0};   // stamp of the last number-of-channels report
};

class dulo_Analog_Output_Server_NI : public dulo_Analog_Output {
 public:
  // The board name and the flag are not used.
  dulo_Analog_Output_Server_NI(const char *name, dulo_Connection *c, const char *board,
                               int16_t integer, bool flag, double min_voltage,
                               double max_voltage);

  void mainloop() override { server_mainloop(); }

  bool report_num_channels(dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);
  bool encode_num_channels_to(char *buffer, dulo_int32 *count);
  void setNumChannels(int n);

  // The same handlers as the combined server's, registered by nobody.
  static int handle_request_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_request_channels_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_got_connection(void *userdata, dulo_HANDLERPARAM p);

  int16_t marker = -1;
  int16_t integer = 0;
  double min_voltage = 0;
  double max_voltage = 0;
  timeval num_channels_time = {0, 0};
};

#endif
