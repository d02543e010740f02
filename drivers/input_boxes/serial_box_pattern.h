// The read loop that the serial input boxes share: reset while resetting,
// handle every complete report that has arrived while syncing or reading,
// and reset a box that has gone quiet.
//
// A box class has public members `state` (the values below), `timestamp`
// (real time at which the current or last report began, or the last reset
// finished: what its reports carry) and `watchdog_mark` (the same moment on
// the deadline clock: what the watchdog measures from, so that tests can
// speed it up), and operations reset() and get_report() (1 when it handled
// a complete report). Both times are set together with dulo_box_mark_time.
#ifndef DULO_DRIVERS_INPUT_BOXES_SERIAL_BOX_PATTERN_H
#define DULO_DRIVERS_INPUT_BOXES_SERIAL_BOX_PATTERN_H

#include "foundation/diagnostics.h"
#include <sys/time.h>

#include <cstdint>
#include <cstdio>

#include "core/base.h"

// Values of a box's `state`.
const int dulo_BOX_RESETTING = -1;
const int dulo_BOX_SYNCING = 0;  // waiting for the sync byte of a report
const int dulo_BOX_READING = 1;  // reading the rest of a report

// What differs between the boxes in the loop.
struct dulo_Box_Loop_Style {
  const char *class_name;    // "dulo_CerealBox", for the unknown-state line
  const char *device_label;  // "CerealBox", for "<label> failed to read..."
  uint64_t watchdog_usec;    // quiet time after which the box is reset
  bool watchdog = true;      // false: a quiet box is never reset
};

// Sets `*timestamp` to the real time and `*mark` to the deadline clock.
void dulo_box_mark_time(timeval *timestamp, timeval *mark);

// The watchdog: when more than style.watchdog_usec have passed on the
// deadline clock since `mark`, prints "<label> failed to read...
// current_time=%ld:%ld, timestamp=%ld:%ld" on stderr, sends "Too long since
// last report, resetting" (error) from `box` and returns true: the caller
// resets. False otherwise.
bool dulo_box_watchdog_fired(dulo_BaseClassUnique *box, const dulo_Box_Loop_Style &style,
                             const timeval &timestamp, const timeval &mark);

// Reports handled in one pass at most, so a box that streams cannot hold
// the server loop.
const int dulo_BOX_MAX_REPORTS_PER_PASS = 256;

// One pass of the loop, after the caller's server_mainloop(): resetting:
// reset() once (its result is not looked at: a failed reset stays
// resetting); syncing or reading: get_report() while it returns 1 and the
// state stays syncing or reading, then (unless a failure made it resetting)
// the watchdog, which moves the state to resetting; any other state: a line
// on stderr.
template <class Box>
void dulo_box_loop_turn(Box *box, const dulo_Box_Loop_Style &style) {
  switch (box->state) {
    case dulo_BOX_RESETTING:
      box->reset();
      break;
    case dulo_BOX_SYNCING:
    case dulo_BOX_READING:
      // A report that ends in a device failure leaves the state resetting:
      // no further read on the closed port, no watchdog.
      for (int i = 0; i < dulo_BOX_MAX_REPORTS_PER_PASS && box->get_report() == 1 &&
                      (box->state == dulo_BOX_SYNCING || box->state == dulo_BOX_READING);
           ++i) {
      }
      if (style.watchdog && box->state != dulo_BOX_RESETTING &&
          dulo_box_watchdog_fired(box, style, box->timestamp, box->watchdog_mark)) {
        box->state = dulo_BOX_RESETTING;
      }
      break;
    default:
      dulo_diagnostic("%s: Unknown mode (internal error)\n", style.class_name);
      break;
  }
}

#endif
