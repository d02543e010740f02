// The NDI Polaris optical tracker on a serial line, with its text commands.
//
// Start-up pulses RTS, raises the line to 1 228 739 Bd ("COMM 70000", the
// port reopened at that rate), initialises the device, loads one tool
// definition (".rom") file per rigid body into a port handle, enables the
// handles and starts tracking. Then every pass sends "TX" and turns each
// visible tool of the reply into a tracker report whose sensor is the
// tool's place in the configured list. Positions are in millimetres, as the
// device gives them (not metres). The protocol is in polaris_protocol.h.
//
// Configuration line:
//   dulo_Tracker_NDI_Polaris <name> <port> <rom_file> [<rom_file> ...]
//
// Every reply is waited for at most kStartupReplyMs during start-up and
// kTxReplyMs for a TX; a reply is kept up to the reply buffer's size.
// A port that cannot be opened, or a start-up that got no reply, is tried
// again kRetryMs later from the loop. After a TX that got no reply, no TX
// goes out for kRetryMs, so a silent device costs the loop one TX time-out
// a second at most; a TX that cannot be written closes the port and starts
// the device up again kRetryMs later. A reply that is damaged is dropped
// whole.
#ifndef DULO_DRIVERS_TRACKERS_POLARIS_POLARIS_H
#define DULO_DRIVERS_TRACKERS_POLARIS_POLARIS_H

#include <sys/time.h>

#include <string>
#include <vector>

#include "core/tracker.h"
#include "drivers/serial_line.h"
#include "drivers/trackers/polaris/polaris_protocol.h"

class dulo_Tracker_NDI_Polaris : public dulo_Tracker {
 public:
  static constexpr double kStartupReplyMs = 3000;  // deadline clock
  static constexpr double kTxReplyMs = 250;
  static constexpr double kRetryMs = 1000;

  // Opens the port and starts the device up (blocking); see above.
  dulo_Tracker_NDI_Polaris(const char *name, dulo_Connection *c, const char *port, int numOfRigidBodies,
                           const char **rigidBodyNDIRomFileNames);
  // Closes the port; sends nothing.
  ~dulo_Tracker_NDI_Polaris() override;

  // One TX exchange and its reports (or the start-up retry), then the
  // base's server_mainloop().
  void mainloop() override;
  // One TX exchange: 1 when at least one tool was reported.
  int get_report();
  int send_report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY) override;

  // Writes `command` and a CR and waits until they are sent. 0, or -1.
  int sendCommand(const char *command);
  // Reads one reply into `reply` (its CR replaced by a NUL) within
  // `timeout_ms`. Its length, or -1 when no whole reply came in time or the
  // read failed. A reply longer than the buffer is cut.
  int readResponse(double timeout_ms = kStartupReplyMs);
  // Requests a port handle, loads `file` into it, initialises and enables
  // it. The handle (1 or more), or -1.
  int setupOneTool(const char *file);
  // Closes the port, reopens it at 9600 Bd and then sets kHighBaud.
  void switchToHigherBaudRate(const char *port);
  // The file as hexadecimal text in `out` (see rom_to_hex): the bytes
  // encoded with the padding, or -1 (a message says why) for a file that
  // cannot be read or is larger than kMaxRomBytes.
  int convertBinaryFileToAsciiEncodedHex(const char *file, std::string *out);

  dulo_Serial_Line &serial_line() { return line_; }

 private:
  dulo_Serial_Line line_;

 public:
  int &port_fd = line_.fd;
  int tool_count = 0;
  char reply[dulo_polaris::kReplyLength] = {};

 private:
  // The whole start-up; false (port closed, retry due) when the port
  // cannot be opened or the device did not answer.
  bool start_up();
  // sendCommand and readResponse; false when either failed.
  bool exchange(const char *command, double timeout_ms = kStartupReplyMs);
  void schedule_retry();

  std::string port_path_;
  std::vector<std::string> files_;
  std::vector<int> sensor_of_block_;  // TX block k -> sensor (tools set up in order)
  bool started_ = false;
  timeval retry_at_ = {0, 0};  // deadline clock
  bool retry_pending_ = false;
  std::vector<dulo_polaris::ToolPose> poses_;
};

#endif
