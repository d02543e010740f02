/*
 * Drives the Magellan box on a serial line through the shared box helpers; mainloop hands each
 * pass to dulo_box_loop_turn with this driver's loop style. reset writes the reset command string
 * one character at a time, reads the expected answer within one second, and compares it byte for
 * byte before the state becomes syncing. get_report reads one record, whose length comes from its
 * first byte, checks the closing carriage return, and dispatches on the first byte: axes, keys, a
 * null-region change or a mouse-mode check. It then reports the changes.
 */
#include "drivers/input_boxes/magellan/magellan.h"

#include <cstring>
#include <new>
#include <string>

#include "foundation/diagnostics.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_magellan;

namespace {

// The third field is 0, which is the setting for no watchdog.
const dulo_Box_Loop_Style kLoopStyle = {"dulo_Magellan", "Magellan", 0};  // no watchdog
constexpr int kSlowWriteMs = 5;
constexpr double kAnswerTimeoutMs = 1000;

}  // namespace

dulo_Magellan::dulo_Magellan(const char *name, dulo_Connection *c, const char *port, int baud,
                             bool altreset)
    : dulo_Serial_Analog(name, c, port, baud, 8, dulo_SER_PARITY_NONE, false),
      dulo_Button_Filter(name, c),
      alt_reset(altreset) {
  button_count = num_buttons;
  channel_count = num_channels;
  dulo_box_begin(this);
  // Construction blocks for one second.
  dulo_SleepMsecs(1000);  // the device is slow to wake up
}

void dulo_Magellan::mainloop() {
  server_mainloop();
  dulo_box_loop_turn(this, kLoopStyle);
}

void dulo_Magellan::clear_values() {
  dulo_box_clear(this, num_channels, num_buttons);
}

// Returns -1 so reset can hand its result straight back.
int dulo_Magellan::reset_failed(const char *text) {
  timeval now;
  gettimeofday(&now, nullptr);
  send_text_message(text, now, dulo_TEXT_NORMAL, 0);
  return -1;
}

int dulo_Magellan::reset() {
  // A port that cannot be reopened fails without a text message.
  if (!reopen_port()) return -1;
  clear_values();
  serial_line().flush_input();
  const std::string commands = reset_commands(alt_reset);
  for (char c : commands) {
    // A 5 ms pause comes before every character, the first included.
    dulo_SleepMsecs(kSlowWriteMs);
    if (write_port(reinterpret_cast<const unsigned char *>(&c), 1) != 1) {
      device_failed("dulo_Magellan: Cannot write to device");
      return -1;
    }
  }
  const std::string expected = reset_answer(alt_reset);
  unsigned char answer[32] = {};
  // The answer must fit in the 32-byte buffer.
  const int got = serial_line().read_answer(answer, expected.size(), kAnswerTimeoutMs);
  // A read error is both reported as text and marked as a device failure. Silence or a short
  // answer is only reported as text.
  if (got < 0) {
    reset_failed("dulo_Magellan reset: Error reading from device");
    device_failed("dulo_Magellan reset: Error reading from device");
    return -1;
  }
  if (got == 0) return reset_failed("dulo_Magellan reset: No response from device");
  if (got != static_cast<int>(expected.size())) {
    return reset_failed("dulo_Magellan reset: Got less than expected number of characters");
  }
  if (std::memcmp(answer, expected.data(), expected.size()) != 0) {
    return reset_failed("dulo_Magellan reset: Bad reset string");
  }
  // An 'n' record may have changed the null region, so each reset restores the default.
  null_region = kNullRegion;
  buffer_count = 0;
  state = dulo_BOX_SYNCING;
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  return 0;
}

int dulo_Magellan::read_failed() {
  send_text_message("dulo_Magellan: Error reading", timestamp, dulo_TEXT_ERROR, 0);
  device_failed("dulo_Magellan: Error reading");
  state = dulo_BOX_RESETTING;
  return 0;
}

int dulo_Magellan::get_report() {
  // A first byte with no known length gives 0, which empties the buffer and requests a reset.
  const auto length_of = [this](unsigned char first) {
    const int length = packet_length(first);
    if (length == 0) {
      dulo_diagnostic("dulo_Magellan: Unknown command (%c), resetting\n", first);
      buffer_count = 0;
      state = dulo_BOX_RESETTING;
    }
    return length;
  };
  switch (dulo_box_read_record(this, length_of)) {
    case dulo_Serial_Line::Rest::kError:
      return read_failed();
    case dulo_Serial_Line::Rest::kShort:
      return 0;
    case dulo_Serial_Line::Rest::kComplete:
      break;
  }
  const size_t n = static_cast<size_t>(expected_length);
  // Every accepted record ends in a carriage return.
  if (buffer[n - 1] != kCR) {
    // A record without one is dropped and reading resyncs, with no reset.
    state = dulo_BOX_SYNCING;
    buffer_count = 0;
    send_text_message("dulo_Magellan: No carriage return in record", timestamp, dulo_TEXT_ERROR, 0);
    return 0;
  }
  switch (buffer[0]) {
    case 'd':
      decode_axes(buffer, n, null_region, values);
      break;
    case 'k': {
      uint8_t keys[kButtons];
      decode_keys(buffer, n, keys);
      // The decoded keys become the button states that report_changes compares.
      for (int i = 0; i < kButtons; ++i) button_states[i] = keys[i];
      break;
    }
    case 'n':
      // The new null region applies to the 'd' records that follow.
      null_region = null_region_of(buffer);
      break;
    case 'm':
      if (mouse_mode(buffer, n)) {
        // The packet is not decoded again: the next pass resets.
        send_text_message("dulo_Magellan: Was put into mouse mode, resetting", timestamp,
                          dulo_TEXT_ERROR, 0);
        buffer_count = 0;
        state = dulo_BOX_RESETTING;
        return 0;
      }
      break;
    default:
      // Other record kinds change nothing, but report_changes still runs.
      break;  // acknowledgements
  }
  // Runs after every accepted record except a mouse-mode packet.
  report_changes(dulo_CONNECTION_LOW_LATENCY);
  state = dulo_BOX_SYNCING;
  buffer_count = 0;
  return 1;
}

int dulo_Magellan::report_changes(dulo_uint32 class_of_service) {
  return dulo_box_report_changes(this, class_of_service);
}

int dulo_Magellan::report(dulo_uint32 class_of_service) {
  return dulo_box_report_all(this, class_of_service);
}

namespace {

// alt_reset is optional and defaults to 0. It chooses both the reset commands and the answer they
// must produce.
dulo_DeviceRegistration magellan_registration(
    "dulo_Magellan",
    {dulo_arg_text("port"), dulo_arg_baud("baud"),
     dulo_arg_bool("alt_reset").or_default("0")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      dulo_Magellan *m = new (std::nothrow)
          dulo_Magellan(a.name(), c, a.text("port"), a.integer("baud"), a.flag("alt_reset"));
      return static_cast<dulo_Analog *>(m);
    });

}  // namespace
