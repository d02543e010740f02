// The IDEA stepper-motor drive on a serial line (57600 baud, 8N1).
//
// Clients move the motor with analog-output requests on channel 0 (the
// target position, see drivers/instruments/analog_output_requests.h); the
// driver reports the position as analog channel 0 and the drive's four
// digital inputs as buttons 0-3. Two inputs may be limit switches: a move
// into an active limit is refused, and before every move the drive's input
// interrupts are armed for the limit in the direction of travel.
//
// The drive is polled: one request ("l" position, ":" inputs) outstanding
// at a time, alternately; every reply is reported. A drive that stays quiet
// is asked again after 1 s and reset about 3 s after its last reply. Every
// reset re-initialises the drive and homes it (an initial move, when
// positive a hunt for the high limit, then a new position), within
// `homing_timeout` seconds. A failed reset is tried again at most once a
// second. Resets block the server loop; every wait runs on the time seam.
// The command language is in idea_protocol.h.
//
// Configuration line (docs/configuration.md):
//   dulo_IDEA name port move_param_1 ... move_param_11 high_limit_input
//     low_limit_input output_1 ... output_4 initial_move initial_move_scale
//     reset_position [homing_timeout]
#ifndef DULO_DRIVERS_INSTRUMENTS_IDEA_IDEA_H
#define DULO_DRIVERS_INSTRUMENTS_IDEA_IDEA_H

#include <sys/time.h>

#include "core/analog_output.h"
#include "core/button.h"
#include "drivers/input_boxes/serial_analog.h"
#include "drivers/instruments/analog_output_requests.h"
#include "drivers/instruments/idea/idea_protocol.h"
#include "drivers/instruments/poll_watchdog.h"

// How long the homing moves of a reset may take, unless configured: long
// enough for a slow motor to cross its whole travel.
const double dulo_IDEA_DEFAULT_HOMING_TIMEOUT = 120;  // s

// What a configuration line gives besides the name and the port.
struct dulo_IDEA_Settings {
  int move_params[dulo_idea::kMoveParams] = {};  // move_param_1 .. move_param_11
  int high_limit_input = 0;  // drive input 1-4 of the high limit; else none
  int low_limit_input = 0;   // drive input 1-4 of the low limit; else none
  int output_settings[dulo_idea::kInputs] = {-1, -1, -1, -1};  // <0 untouched, 0 off, >0 on
  double initial_move = 0;        // homing move (position units); 0: none
  double initial_move_scale = 1;  // move scale of the homing moves
  double reset_position = 0;      // position given to the drive after homing
  double homing_timeout = dulo_IDEA_DEFAULT_HOMING_TIMEOUT;  // s, deadline clock
};

class dulo_IDEA : public dulo_Serial_Analog,
                  public dulo_Analog_Output,
                  public dulo_Button_Filter,
                  private dulo_Output_Actuator {
 public:
  // Opens the port, registers the request handlers and resets the drive
  // before returning (which blocks; a drive that does not answer leaves the
  // driver resetting, and a later pass tries again).
  dulo_IDEA(const char *name, dulo_Connection *c, const char *port,
            const dulo_IDEA_Settings &settings);

  // State: -1 resetting, 0 waiting for a reply's first character, 1
  // assembling a reply.
  void mainloop() override;

  // Re-initialises and homes the drive. 0 (state 0) or -1 (state -1).
  virtual int reset();
  // 1 when it completed and acted on one reply, else 0.
  virtual int get_report();
  // Position (changed only) / every channel, then the buttons that changed,
  // all stamped with `timestamp`. These hide the bases' operations of the
  // same names on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);
#pragma GCC diagnostic pop

  static const int kBufferSize = 512;
  char buffer[kBufferSize + 1] = {};  // one reply, NUL after the last character
  int buffer_count = 0;
  timeval timestamp = {0, 0};       // real time of the reply being read / last reset
  dulo_Poll_Watchdog watchdog;      // marked with `timestamp`

 protected:
  // Sends `text` and a CR; refuses text longer than 126 characters. True
  // when every byte was written.
  bool send_command(const char *text);
  // Arms the limit interrupts and starts a move (unless it runs into a
  // limit, which is refused with a warning and counts as done). False when
  // the interrupts or the move could not be sent.
  bool send_move_request(double location, double scale);

 private:
  // dulo_Output_Actuator: a request for channel 0 is a move at scale 1.
  void move_channel(int channel, double value) override;
  void report_all() override;
  timeval request_time() const override { return timestamp; }

  // A move that polls "o" until the motor stops, up to `deadline` (deadline
  // clock). False, after an error text, when it fails or runs out of time.
  bool move_until_done_or_error(double location, double scale, const timeval &deadline);
  // 1 parsed and stored, 0 not complete, -1 complete but not of this kind.
  int convert_report_to_position(const char *text, int len);
  int convert_report_to_buttons(const char *text, int len);
  // The output configuration; false (state -1) when it cannot be sent.
  bool send_output();
  // Steps of reset(): each true on success, false after its messages.
  bool ask_position_in_reset();
  bool ask_inputs_in_reset(bool in_hunt);
  bool run_limit_program();
  bool home(const timeval &deadline);
  // Reads what comes within `window_ms` (deadline clock, with the line's
  // real-time floor), up to `max` characters, into `out` (NUL-terminated; `out` holds
  // max + 1). The count, or -1 on a read error.
  int read_answer(char *out, int max, double window_ms);
  // Throws away what waits and asks for the position again (re-sync).
  void resync(const char *send_failure_text);
  // A read error while polling: error text, the port closed, resetting. 0.
  int read_failed();
  // A command of the reset not written: the line on stderr, the port closed.
  void write_failed(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void mark_time();
  void warning(const char *text);
  void error(const char *text);

  dulo_IDEA_Settings settings_;
  dulo_Analog_Output_Requests requests_;
  timeval last_reset_try_ = {0, 0};  // deadline clock; zero: never
  char move_status_[1024 + 1] = {};
};

#endif
