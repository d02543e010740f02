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
//
// The same header gives the boxes their common chores: starting, clearing
// their values, and sending their reports stamped with `timestamp`, for
// whichever of the analog, button and dial parts a box has.
#ifndef DULO_DRIVERS_INPUT_BOXES_SERIAL_BOX_PATTERN_H
#define DULO_DRIVERS_INPUT_BOXES_SERIAL_BOX_PATTERN_H

#include "foundation/diagnostics.h"
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "core/analog.h"
#include "core/base.h"
#include "core/button.h"
#include "core/dial.h"
#include "drivers/serial_line.h"

// Values of a box's `state`.
const int dulo_BOX_RESETTING = -1;
const int dulo_BOX_SYNCING = 0;  // waiting for the sync byte of a report
const int dulo_BOX_READING = 1;  // reading the rest of a report

// How the loop tells of the watchdog and of an unknown state.
enum dulo_Box_Voice {
  // A line on stderr: "<label> failed to read... current_time=%ld:%ld,
  // timestamp=%ld:%ld" and the text "Too long since last report,
  // resetting" (error, stamped now) to the clients; "<class>: Unknown mode
  // (internal error)" on stderr only.
  dulo_BOX_SAY_ON_STDERR = 0,
  // Text messages to the clients only (error, stamped with the box's
  // `timestamp`): "<prefix>Timeout... current_time=%ld:%ld,
  // timestamp=%ld:%ld" and "<prefix>Unknown mode (internal error)", with
  // the style's text_prefix; nothing on stderr.
  dulo_BOX_SAY_IN_TEXT = 1,
};

// What differs between the boxes in the loop.
struct dulo_Box_Loop_Style {
  const char *class_name;    // "dulo_CerealBox", for the unknown-state line
  const char *device_label;  // "CerealBox", for "<label> failed to read..."
  // Quiet time after which the box is reset; 0: no watchdog (a box that may
  // stay quiet for good is never reset for it).
  uint64_t watchdog_usec;
  dulo_Box_Voice voice = dulo_BOX_SAY_ON_STDERR;
  // Put before the texts of the text voice ("dulo_5dt::mainloop: ").
  const char *text_prefix = "";
};

// A count from a configuration line held to what the box has: above `max`
// it is cut to `max` with the line "<class_name>: Can only support <max>
// <what>, not <asked>"; a negative count counts as 0.
int dulo_box_limit_count(const char *class_name, int asked, int max, const char *what);

// Sets `*timestamp` to the real time and `*mark` to the deadline clock.
void dulo_box_mark_time(timeval *timestamp, timeval *mark);

// The watchdog: when it is on and more than style.watchdog_usec have
// passed on the deadline clock since `mark`, tells of it in the style's
// voice (above) from `box` and returns true: the caller resets. False
// otherwise.
bool dulo_box_watchdog_fired(dulo_BaseClassUnique *box, const dulo_Box_Loop_Style &style,
                             const timeval &timestamp, const timeval &mark);

// An unknown state, told in the style's voice.
void dulo_box_unknown_state(dulo_BaseClassUnique *box, const dulo_Box_Loop_Style &style,
                            const timeval &timestamp);

// Reports handled in one pass at most, so a box that streams cannot hold
// the server loop.
const int dulo_BOX_MAX_REPORTS_PER_PASS = 256;

// One pass of the loop, after the caller's server_mainloop(): resetting:
// reset() once (its result is not looked at: a failed reset stays
// resetting); syncing or reading: get_report() while it returns 1 and the
// state stays syncing or reading, then (unless a failure made it resetting)
// the watchdog, which moves the state to resetting; any other state: the
// unknown-state message.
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
      if (box->state != dulo_BOX_RESETTING && style.watchdog_usec != 0 &&
          dulo_box_watchdog_fired(box, style, box->timestamp, box->watchdog_mark)) {
        box->state = dulo_BOX_RESETTING;
      }
      break;
    default:
      dulo_box_unknown_state(box, style, box->timestamp);
      break;
  }
}

// Reads toward one record that begins with a start byte, for a box with
// `buffer` (an array), `buffer_count`, `expected_length`, `state` and
// serial_line(). Syncing: reads one byte into buffer[0], and
// `length_of(byte)` gives the length of the record it begins; 0 when it
// begins none (length_of tells of it and sets the count and state it
// wants; the call is kShort). A start byte marks the record's time
// (dulo_box_mark_time) and makes the state reading. Reading: reads on
// until expected_length bytes are in; a length beyond the buffer is cut to
// the buffer. kComplete when the whole record is in the buffer; kShort
// while it is not; kError on a read error (the caller tells of it and
// resets).
template <class Box, class LengthOf>
dulo_Serial_Line::Rest dulo_box_read_record(Box *box, LengthOf length_of) {
  if (box->state == dulo_BOX_SYNCING) {
    box->buffer_count = 0;
    const dulo_Serial_Line::Rest first =
        box->serial_line().read_rest(box->buffer, &box->buffer_count, 1);
    if (first != dulo_Serial_Line::Rest::kComplete) return first;
    const int length = length_of(box->buffer[0]);
    if (length <= 0) return dulo_Serial_Line::Rest::kShort;
    box->expected_length = length;
    dulo_box_mark_time(&box->timestamp, &box->watchdog_mark);
    box->state = dulo_BOX_READING;
  }
  if (box->expected_length > static_cast<int>(sizeof box->buffer)) {
    box->expected_length = static_cast<int>(sizeof box->buffer);
  }
  return box->serial_line().read_rest(box->buffer, &box->buffer_count, box->expected_length);
}

// What every box does in its constructor: its watchdog counts from now,
// its values are cleared (the box's own clear_values()) and the first pass
// of the loop resets it.
template <class Box>
void dulo_box_begin(Box *box) {
  dulo_box_mark_time(&box->timestamp, &box->watchdog_mark);
  box->clear_values();
  box->state = dulo_BOX_RESETTING;
}

// Zeroes the current and previous values of the first `channels` analog
// channels and, where the box is also a button or dial device, the current
// and previous states of the first `buttons` buttons and the deltas of the
// first `dials` dials. The counts must not exceed the parts' arrays.
template <class Box>
void dulo_box_clear(Box *box, int channels, int buttons = 0, int dials = 0) {
  for (int i = 0; i < channels; ++i) {
    box->values[i] = 0;
    box->previous_values[i] = 0;
  }
  if constexpr (std::is_base_of<dulo_Button, Box>::value) {
    for (int i = 0; i < buttons; ++i) {
      box->button_states[i] = 0;
      box->previous_button_states[i] = 0;
    }
  }
  if constexpr (std::is_base_of<dulo_Dial, Box>::value) {
    for (int i = 0; i < dials; ++i) box->dial_deltas[i] = 0;
  }
}

// Gives every part of the box the box's `timestamp` as its report time.
template <class Box>
void dulo_box_stamp_parts(Box *box) {
  box->dulo_Analog::report_time = box->timestamp;
  if constexpr (std::is_base_of<dulo_Button, Box>::value) {
    box->dulo_Button::report_time = box->timestamp;
  }
  if constexpr (std::is_base_of<dulo_Dial, Box>::value) {
    box->dulo_Dial::report_time = box->timestamp;
  }
}

// A box's reports, each part's stamped with the box's `timestamp`: the
// analog values that changed, then (where the box has them) the buttons
// that changed and the dials that turned. The buttons go out as the driver
// wrote them: dulo_Button's report, past the toggle filter of
// dulo_Button_Filter. 0, or -1 when any part failed to send.
template <class Box>
int dulo_box_report_changes(Box *box, dulo_uint32 class_of_service) {
  dulo_box_stamp_parts(box);
  int result = box->dulo_Analog::report_changes(class_of_service, dulo_zero_time());
  if constexpr (std::is_base_of<dulo_Button, Box>::value) {
    if (box->dulo_Button::report_changes() != 0) result = -1;
  }
  if constexpr (std::is_base_of<dulo_Dial, Box>::value) {
    if (box->dulo_Dial::report_changes() != 0) result = -1;
  }
  return result;
}

// The same with every analog value and every dial (still only the buttons
// that changed).
template <class Box>
int dulo_box_report_all(Box *box, dulo_uint32 class_of_service) {
  dulo_box_stamp_parts(box);
  int result = box->dulo_Analog::report(class_of_service, dulo_zero_time());
  if constexpr (std::is_base_of<dulo_Button, Box>::value) {
    if (box->dulo_Button::report_changes() != 0) result = -1;
  }
  if constexpr (std::is_base_of<dulo_Dial, Box>::value) {
    if (box->dulo_Dial::report() != 0) result = -1;
  }
  return result;
}

#endif
