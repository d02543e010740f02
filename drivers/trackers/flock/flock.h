// The Ascension Flock of Birds on one serial line (the master bird's).
//
// A reset pulses RTS, auto-configures the Fast Bird Bus for the birds (and
// the extended range transmitter, when there is one, at bus address 1),
// turns on group mode, position/quaternion output and the hemisphere of
// every bird, checks that every unit is accessible and running, and then
// starts streaming, or in poll mode asks for the first cycle of records.
// Each 15-byte record becomes a tracker report, in metres, for the bird
// whose bus address it carries. The byte protocol is in flock_protocol.h.
//
// Configuration line:
//   dulo_Tracker_Flock <name> <birds> <port> <baud> <stream_mode 0|1>
//       <use_ert 0|1> <invert 0|1> <hemisphere 0-5>
//
// A reset blocks the server loop for about 19 s (the device's own pauses).
// Poll mode keeps one request outstanding: "B" after the last bird's report,
// and again whenever no record has come for kPollTimeoutMs, so a lost record
// never stalls it. Bytes without the phasing bit are skipped; more than a
// record's length of them in a row resets the flock. A record that lost
// bytes (a phasing byte inside it) is dropped and reading goes on from the
// marked byte; a record from an address that is not a bird's is dropped.
// Write and read failures fail the device (dulo_Tracker_Serial recovers).
#ifndef DULO_DRIVERS_TRACKERS_FLOCK_FLOCK_H
#define DULO_DRIVERS_TRACKERS_FLOCK_FLOCK_H

#include <sys/time.h>

#include "drivers/trackers/flock/flock_protocol.h"
#include "drivers/trackers/tracker_serial.h"

class dulo_Tracker_Flock : public dulo_Tracker_Serial {
 public:
  // Without a record for this long in poll mode, "B" is sent again (ms,
  // deadline clock).
  static constexpr double kPollTimeoutMs = 500;

  // More than 13 birds are warned about and kept. The first mainloop resets
  // the flock.
  dulo_Tracker_Flock(const char *name, dulo_Connection *c, int cntSensors, const char *port,
                     long baud, int streamMode, int useERT, bool invertQuaternion = false,
                     int hemisphere = 1);
  // Puts the flock to sleep ("B", "G") when the port is open.
  ~dulo_Tracker_Flock() override;

  // Asks for the crystal speed and the measurement-rate count and returns
  // the measurement rate (Hz). 1.0 when the answer is short or unusable
  // (reported on stderr, the state unchanged); a failed write also sets the
  // state to failed.
  double getMeasurementRate();
  // Reads the flock's error code, prints it and returns it; -1 when a write
  // fails or the answer is short.
  int checkError();
  // Prints an error code's text on stderr.
  void printError(unsigned char errCode, unsigned char extraInfo);

  int hemisphere = 1;
  int bird_count = 0;
  int stream_mode = 1;
  int group_mode = 1;
  int use_ert = 0;
  bool invert_quaternion = false;
  int reset_attempts = 0;
  int sync_failures = 0;
  int first_report_pending = 1;
  timeval status_start = {0, 0};  // deadline clock
  int reports_since_status = 0;
  int status_interval = 3;

  int send_report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY) override;

 protected:
  void reset() override;
  int get_report() override;

  // Sends the current report; the tracker's own by default. A flock whose
  // reports appear under another device's name sends them there.
  virtual int deliver_report(dulo_uint32 class_of_service);
  // Length of a record as read: 15 in group mode, else 14.
  int record_length() const;
  // When no record has come for kPollTimeoutMs in poll mode, asks again.
  void poll_again_if_stalled();
  // Notes that a record or a request just went by (for the poll time-out).
  void note_poll_activity();

  // False for a flock that reads nothing on this line (the parallel
  // master): then poll mode sends no requests.
  bool reads_records_ = true;
  timeval last_activity_ = {0, 0};  // deadline clock

 private:
  bool write_or_fail(const std::string &bytes, const char *what);
  bool check_bus_status();
  int skip_to_phasing_byte();
  void print_rate_statistics();
};

#endif
