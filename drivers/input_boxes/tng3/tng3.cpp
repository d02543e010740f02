/*
 * Drives a TNG3 box over a serial line, opened with 8 data bits and no parity. reset() reopens the
 * port, clears values and calls syncDatastream, which must see two whole frames whose sync bytes
 * alternate before the box counts as found. get_report then works through a small state machine
 * across calls: while syncing it reads one byte and checks it against expected_sync, and while
 * reading it gathers the rest of the frame into frame (frame_count carries the progress between
 * calls), decodes it, reports changes and returns to syncing. A read error goes through
 * read_failed, which warns, marks the device failed and leaves the state at resetting.
 */
#include "drivers/input_boxes/tng3/tng3.h"

#include <cstdio>
#include <new>

#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_tng3;

namespace {

const dulo_Box_Loop_Style kLoopStyle = {"dulo_Tng3", "TNG3", 2000000};
const double kByteWaitMs = 50;     // each read while locking on
const double kSettleMs = 10;       // after the flush

}  // namespace

dulo_Tng3::dulo_Tng3(const char *name, dulo_Connection *c, const char *port, int baud,
                     int numbuttons, int numchannels)
    : dulo_Serial_Analog(name, c, port, baud, 8, dulo_SER_PARITY_NONE, false),
      dulo_Button_Filter(name, c) {
  // Counts above the box's limits are cut here, and the clamped counts become both the driver's
  // counts and the base class counts.
  num_buttons = dulo_box_limit_count("dulo_Tng3", numbuttons, kMaxButtons, "buttons");
  num_channels = dulo_box_limit_count("dulo_Tng3", numchannels, kMaxChannels, "analog channels");
  button_count = num_buttons;
  channel_count = num_channels;
  dulo_box_begin(this);
}

void dulo_Tng3::mainloop() {
  server_mainloop();
  dulo_box_loop_turn(this, kLoopStyle);
}

void dulo_Tng3::clear_values() {
  dulo_box_clear(this, num_channels, num_buttons);
}

int dulo_Tng3::syncDatastream(double timeout_seconds) {
  if (!serial_line().is_open()) return 0;
  // Any value other than the two sync bytes restarts the hunt at kFirstSync.
  if (expected_sync != 0x55 && expected_sync != 0xAA) expected_sync = kFirstSync;
  // The timeout is truncated to whole seconds: 2.7 gives 2, and anything under 1 gives a deadline
  // of now.
  const int whole_seconds = static_cast<int>(timeout_seconds);
  const timeval limit =
      dulo_TimevalSum(dulo_deadline_now(), dulo_MsecsTimeval(whole_seconds * 1000.0));
  // Discards stale bytes and lets the line settle before the hunt begins.
  serial_line().flush_input();
  dulo_SleepMsecs(kSettleMs);
  unsigned char byte = 0;
  unsigned char rest[kFrameRest];
  for (;;) {
    if (dulo_TimevalGreater(dulo_deadline_now(), limit)) {
      dulo_diagnostic("dulo_Tng3::syncDatastream timeout expired: %d secs\n", whole_seconds);
      return 0;
    }
    // Each read waits up to 50 ms; an error ends the hunt with 0, while no byte or a wrong byte
    // just keeps hunting.
    const int got = serial_line().read_answer(&byte, 1, kByteWaitMs);
    if (got < 0) return 0;
    if (got == 0 || byte != expected_sync) continue;
    // expected_sync flips at each matched sync and is not restored when a later step fails, so the
    // hunt continues from the next byte in the alternation.
    expected_sync = complement(expected_sync);
    if (serial_line().read_answer(rest, kFrameRest, kByteWaitMs) < kFrameRest) continue;
    if (serial_line().read_answer(&byte, 1, kByteWaitMs) != 1) continue;
    if (byte != expected_sync) continue;
    expected_sync = complement(expected_sync);
    // On success, expected_sync already holds the sync byte of the next frame, which get_report
    // checks first.
    if (serial_line().read_answer(rest, kFrameRest, kByteWaitMs) == kFrameRest) return 1;
  }
}

int dulo_Tng3::reset() {
  if (!reopen_port()) return -1;
  clear_values();
  expected_sync = kFirstSync;
  // Returns -1 both when the port cannot be reopened and when no lock comes within 2 s.
  if (syncDatastream(2) != 1) return -1;
  std::printf("dulo_Tng3 found\n");
  std::printf("TNG3B found\n");
  std::fflush(stdout);
  state = dulo_BOX_SYNCING;
  frame_count = 0;
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  return 0;
}

int dulo_Tng3::read_failed(const char *text) {
  send_text_message(text, timestamp, dulo_TEXT_WARNING, 0);
  // The warning is flushed out to a connected client before the device is marked failed.
  if (dulo_Analog::connection != nullptr && dulo_Analog::connection->connected()) {
    dulo_Analog::connection->flush_outgoing();
  }
  device_failed("dulo_Tng3: read failed");
  state = dulo_BOX_RESETTING;
  return 0;
}

int dulo_Tng3::get_report() {
  if (state == dulo_BOX_SYNCING) {
    unsigned char byte = 0;
    int got = 0;
    // A one-byte read_rest: kShort means nothing has arrived yet, so the call returns 0 and tries
    // again on the next pass.
    switch (serial_line().read_rest(&byte, &got, 1)) {
      case dulo_Serial_Line::Rest::kError:
        return read_failed("Bad read");
      case dulo_Serial_Line::Rest::kShort:
        return 0;
      case dulo_Serial_Line::Rest::kComplete:
        break;
    }
    // A wrong byte is discarded with a warning and the state stays syncing, so the stream is
    // searched one byte per call.
    if (byte != expected_sync) {
      send_text_message("Resyncing", timestamp, dulo_TEXT_WARNING, 0);
      if (dulo_Analog::connection != nullptr && dulo_Analog::connection->connected()) {
        dulo_Analog::connection->flush_outgoing();
      }
      return 0;
    }
    frame_count = 0;
    state = dulo_BOX_READING;
    // The following frame must begin with the complement of this frame's sync byte.
    expected_sync = complement(byte);
    dulo_box_mark_time(&timestamp, &watchdog_mark);
  }
  // read_rest resumes at frame_count, so a frame that arrives over several calls is assembled
  // without losing bytes.
  switch (serial_line().read_rest(frame, &frame_count, kFrameRest)) {
    case dulo_Serial_Line::Rest::kError:
      return read_failed("Bad read");
    case dulo_Serial_Line::Rest::kShort:
      return 0;
    case dulo_Serial_Line::Rest::kComplete:
      break;
  }
  // Decodes into arrays of the maximum size, then copies only the configured number of channels
  // and buttons.
  double decoded_values[kMaxChannels];
  unsigned char decoded_buttons[kMaxButtons];
  decode_frame(frame, decoded_values, decoded_buttons);
  for (int i = 0; i < num_channels; ++i) values[i] = decoded_values[i];
  for (int i = 0; i < num_buttons; ++i) button_states[i] = decoded_buttons[i];
  report_changes(dulo_CONNECTION_LOW_LATENCY);
  // Every whole frame returns the reader to syncing, so each frame's sync byte is checked in turn.
  state = dulo_BOX_SYNCING;
  frame_count = 0;
  return 1;
}

int dulo_Tng3::report_changes(dulo_uint32 class_of_service) {
  return dulo_box_report_changes(this, class_of_service);
}

int dulo_Tng3::report(dulo_uint32 class_of_service) {
  return dulo_box_report_all(this, class_of_service);
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration tng3_registration(
    "dulo_Tng3",
    // Counts beyond the box's limits are cut by the constructor, with its
    // warning.
    {dulo_arg_text("port"), dulo_arg_baud("baud"), dulo_arg_int("buttons"),
     dulo_arg_int("channels")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // nothrow new gives null on allocation failure, and that null passes through the cast
      // unchanged.
      dulo_Tng3 *t = new (std::nothrow) dulo_Tng3(a.name(), c, a.text("port"), a.integer("baud"),
                                                  a.integer("buttons"), a.integer("channels"));
      return static_cast<dulo_Analog *>(t);
    });

}  // namespace
