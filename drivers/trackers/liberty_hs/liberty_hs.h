// The Polhemus Liberty Latus (HS) wireless-marker tracker over USB bulk
// transfers.
//
// Its reset is the serial Liberty's carried over USB, plus metric units,
// USB buffering off and the launch of the wireless markers: the operator
// places each marker under receptor `receptor_index` during a ten-second
// countdown and the driver sends the launch command. Records are 45-byte
// "LU" records (liberty_protocol.h) taken from each bulk read; positions are
// reported in the device's metric units, unscaled.
//
// Configuration line:
//   dulo_Tracker_LibertyHS <name> <baud> <filtering 0|1> <stations 1-8, more cut>
//       <receptor 0-9> <extra_reset_commands or ""> <whoami_length 1-1024, more cut>
//       [usb_device: "usb" (default), or the socket path dulo_emulate libertyhs prints]
//
// Marker launch: a reset that finds m markers up (the device keeps them
// across resets) launches the missing ones, one countdown round per missing
// marker; if some are still missing after those rounds the reset fails and
// the base tries again a second later. A reset that finds more markers up
// than `stations` fails the same way (the unit must be power-cycled to drop
// markers).
#ifndef DULO_DRIVERS_TRACKERS_LIBERTY_HS_LIBERTY_HS_H
#define DULO_DRIVERS_TRACKERS_LIBERTY_HS_LIBERTY_HS_H

#include <sys/time.h>

#include <memory>
#include <string>

#include "drivers/trackers/liberty/liberty_protocol.h"
#include "drivers/trackers/polhemus_reset.h"
#include "drivers/trackers/tracker_usb.h"

class dulo_Tracker_LibertyHS : public dulo_Tracker_USB, protected dulo_polhemus::ResetLine {
 public:
  static constexpr uint16_t kVendor = 0x0F44;
  static constexpr uint16_t kProduct = 0xFF20;
  static constexpr uint8_t kOutEndpoint = 0x04;
  static constexpr uint8_t kInEndpoint = 0x88;
  static constexpr int kTransferTimeout = 50;  // ms

  // Clamps as the serial Liberty: stations to 0 ... 8, the who-am-I length
  // to 1 ... 1024.
  dulo_Tracker_LibertyHS(const char *name, dulo_Connection *c, long baud, int enable_filtering,
                         int numstations, int receptoridx = 0,
                         const char *additional_reset_commands = nullptr, int whoami_len = 288,
                         const std::string &usb_device = "usb");
  // The same on a transport given by the caller (tests).
  dulo_Tracker_LibertyHS(const char *name, dulo_Connection *c, long baud, int enable_filtering,
                         int numstations, int receptoridx, const char *additional_reset_commands,
                         int whoami_len, std::unique_ptr<dulo_USB_Transport> transport);
  // Stops continuous output ("P") when the device is open.
  ~dulo_Tracker_LibertyHS() override;

  // Bytes sent (endpoint 0x04, 50 ms); a transfer error is printed.
  int write_usb_data(const void *data, int length);
  // Bytes read (endpoint 0x88); -1 on a transfer error other than a time-out.
  int read_usb_data(void *buffer, int length, int timeout_ms);
  // Bulk reads until one brings nothing.
  void flush_usb_data();

  // "O<station>,2,7,8,9,0\r" (index -1: "O*,..."); 0, or -1 with the state
  // failed when not sent whole.
  int set_sensor_output_format(int sensor = -1);
  int report_length() const { return dulo_liberty::kStylusRecordLength; }
  // The number of markers up (the device's marker map), 0 when it cannot be
  // read.
  int test_markers();
  // Launches markers until station_count are up or every missing one had
  // its round; the number up.
  int launch_markers();

  int filtering_enabled = 0;
  int station_count = 0;
  int receptor_index = 0;
  int reset_attempts = 0;
  char extra_reset_commands[2048] = {};
  int whoami_length = 0;
  int bytes_in_buffer = 0;
  int read_position = -1;
  timeval time_zero = {0, 0};
  timeval watchdog_time = {0, 0};
  int expected_length = dulo_liberty::kStylusRecordLength;

 protected:
  void reset() override;
  int get_report() override;

  int reset_write(const unsigned char *bytes, size_t length) override;
  int reset_read(unsigned char *buffer, size_t count) override;
  void reset_flush() override { flush_usb_data(); }
  void reset_text(const char *text, int severity) override { send_text(text, severity); }

 private:
  void init_settings(int enable_filtering, int numstations, int receptoridx,
                     const char *additional_reset_commands, int whoami_len);
  bool write_whole(const char *command);
  bool fail(const char *perror_text);
};

#endif
