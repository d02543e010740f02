// A joystick box on a serial line that sends two-byte pairs: seven analog
// channels and two buttons (joystick_protocol.h).
//
// reset() sends "r", and a second later (on the deadline clock; the loop is
// not held meanwhile) takes the 16-byte answer as the rest position of the
// channels, then starts the stream with "j". Each pair read is reported;
// with a rate above 0 the full report is also resent whenever nothing was
// sent for 1/rate seconds. A failed reset tries again on the next pass, so
// a silent box costs one "r" a second and no waiting.
//
// Configuration line:
//   dulo_Joystick <name> <port> <baud> <rate>
#ifndef DULO_DRIVERS_INPUT_BOXES_JOYSTICK_JOYSTICK_H
#define DULO_DRIVERS_INPUT_BOXES_JOYSTICK_JOYSTICK_H

#include <sys/time.h>

#include <cstdint>

#include "core/button.h"
#include "drivers/input_boxes/joystick/joystick_protocol.h"
#include "drivers/input_boxes/serial_analog.h"

class dulo_Joystick : public dulo_Serial_Analog, public dulo_Button_Filter {
 public:
  // `rate` in Hz; 0 reports only when a pair arrives.
  dulo_Joystick(const char *name, dulo_Connection *c, const char *port, int baud, double rate);

  void mainloop() override;
  // Sends "r" (first call), or, once the answer is due, reads it: state 2
  // and "j" on success, state -2 on failure.
  void reset();
  // 1 when a pair was completed and decoded, else 0.
  int get_report();
  // Both report times = `time`; changed buttons, then all seven channels.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  void report(const timeval &time);
#pragma GCC diagnostic pop
  void parse(int position, bool set_center);

  unsigned char buffer[dulo_joystick::kResetAnswerLength] = {};
  double centers[dulo_joystick::kChannels] = {};
  uint64_t update_interval = ~uint64_t(0);  // microseconds; all ones: no periodic report

  // Values of `state`.
  static constexpr int kStart = -1;
  static constexpr int kResetFailed = -2;
  static constexpr int kWaitFirst = 2;
  static constexpr int kWaitSecond = 0;

 private:
  bool answer_pending_ = false;
  timeval answer_due_ = {0, 0};    // deadline clock
  // Under a test's scale a short answer is waited for until here (the answer
  // window's real-time floor); at scale 1 this is answer_due_.
  timeval answer_last_ = {0, 0};
  int answer_count_ = 0;  // bytes of the reset answer so far
  timeval last_report_ = {0, 0};   // real time of the last report
  int read_failed(const char *what);
};

#endif
