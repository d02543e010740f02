// The base of the trackers on a serial line: it owns the port, runs the
// driver's reset and record reading from the server loop, and recovers from
// a failed device by reopening the port.
//
// A driver overrides reset() and get_report() and keeps `state` in the
// values below. The base's mainloop(), once per server pass:
//   - resetting (-1): calls reset() once; the driver moves the state to
//     syncing (3) when the device is streaming, to failed (-2), or leaves it
//     resetting to be called again on the next pass;
//   - syncing (3), awaiting station (2), partial (0): calls get_report() and,
//     each time it returns 1, send_report() for the record the driver filled
//     in; records already waiting are handled in the same pass;
//   - failed (-2): recovery. The port is closed at once and the time noted;
//     passes return at once until a pause of one second (deadline clock) has
//     gone, then the port is reopened with the same settings and the state
//     becomes resetting. A port that cannot be opened stays failed and is
//     tried again after another pause, so a missing device never spins the
//     loop. A port that cannot be opened at construction starts failed.
//
// The port is a dulo_Serial_Line (serial_line.h); `port_fd` is its
// descriptor. send_report() is virtual (core/tracker.h): a driver whose
// records are not one plain pose overrides it and the loop calls its own.
#ifndef DULO_DRIVERS_TRACKERS_TRACKER_SERIAL_H
#define DULO_DRIVERS_TRACKERS_TRACKER_SERIAL_H

#include <sys/time.h>

#include <cstddef>
#include <string>

#include "core/tracker.h"
#include "drivers/serial_line.h"

// Values of dulo_Tracker_Serial::state.
const int dulo_TRACKER_SYNCING = 3;           // looking for the first byte of a record
const int dulo_TRACKER_AWAITING_STATION = 2;  // the station byte comes next
const int dulo_TRACKER_PARTIAL = 0;           // the rest of the record is being read
const int dulo_TRACKER_RESETTING = -1;        // reset() is called on every pass
const int dulo_TRACKER_FAIL = -2;             // the base's recovery runs

// Bytes of dulo_Tracker_Serial::read_buffer.
const int dulo_TRACKER_SERIAL_BUFFER = 512;

class dulo_Tracker_Serial : public dulo_Tracker {
 public:
  // Opens `port` at `baud`, 8 data bits, no parity, no flow control. Never
  // fails outright: a port that cannot be opened leaves port_fd -1 and the
  // state failed, so recovery tries it again.
  dulo_Tracker_Serial(const char *name, dulo_Connection *c, const char *port, long baud);
  // Closes the port.
  ~dulo_Tracker_Serial() override;

  // server_mainloop(), then one turn of the state machine above.
  void mainloop() override;

 private:
  dulo_Serial_Line line_;  // before port_fd, which refers to it

 public:
  // The line's descriptor (-1 while closed).
  int &port_fd = line_.fd;
  unsigned char read_buffer[dulo_TRACKER_SERIAL_BUFFER] = {};
  int read_count = 0;
  int state = dulo_TRACKER_RESETTING;

 protected:
  // Reads the device's next record without waiting. Returns 1 when a whole
  // record has been parsed into the tracker members (sensor_index, position,
  // orientation, report_time), else 0.
  virtual int get_report() = 0;
  // Resets the device; see the states above. May block the loop.
  virtual void reset() = 0;

  // The one way drivers write to the port: the result of one write() of the
  // bytes through the line (a short count is not retried). Tests override
  // it to make writes fail.
  virtual int write_port(const unsigned char *bytes, size_t length);
  int write_port(const char *text);  // a NUL-terminated text

  // Reads, without waiting, what has come of the record in read_buffer up to
  // `wanted` bytes (read_count is advanced). On a read error sends
  // `error_text` (severity error) and moves the state to failed.
  dulo_Serial_Line::Rest read_record_rest(int wanted,
                                          const char *error_text = "Error reading report");

  // Sends a text message (severity 0, 1 or 2) stamped now and flushes the
  // connection when a client is attached.
  void send_text(const char *text, int severity);

  const std::string &port_name() const { return line_.path(); }

 public:
  // The line itself: its read steps, and the seams tests and fuzzers use.
  dulo_Serial_Line &serial_line() { return line_; }

 private:
  void recover();

  bool recovery_started_ = false;
  bool warned_state_ = false;
};

#endif
