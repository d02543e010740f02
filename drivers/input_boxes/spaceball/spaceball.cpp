/*
 * Drives a Spaceball on a serial port through the shared box helpers. reset reopens the port,
 * clears the values and the framer, and writes the init string one slow byte at a time before
 * entering the syncing state. get_report feeds each read byte to the framer, moves to reading when
 * a packet completes, and decodes ball motion and key packets into values and button_states. A
 * banner packet means the ball has reset itself, so reset runs again. Changes are reported after
 * each read.
 */
#include "drivers/input_boxes/spaceball/spaceball.h"

#include <new>

#include "foundation/diagnostics.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_spaceball;

namespace {

const dulo_Box_Loop_Style kLoopStyle = {"dulo_Spaceball", "Spaceball", 0};  // no watchdog
constexpr int kSlowWriteMs = 5;

}  // namespace

dulo_Spaceball::dulo_Spaceball(const char *name, dulo_Connection *c, const char *port, int baud)
    : dulo_Serial_Analog(name, c, port, baud, 8, dulo_SER_PARITY_NONE, false),
      dulo_Button_Filter(name, c) {
  button_count = num_buttons;
  channel_count = num_channels;
  dulo_box_begin(this);
}

void dulo_Spaceball::mainloop() {
  server_mainloop();
  dulo_box_loop_turn(this, kLoopStyle);
}

void dulo_Spaceball::clear_values() {
  dulo_box_clear(this, num_channels, num_buttons);
}

int dulo_Spaceball::reset() {
  if (!reopen_port()) return -1;
  clear_values();
  // The framer and its pending escape are cleared, so a packet cut off before the reset does not
  // run into the next one.
  framer.clear();
  framer.escape_pending = 0;
  // Cleared so that 'K' key packets are used again until a '.' packet arrives.
  dot_buttons_seen = 0;
  null_region = kNullRegion;
  serial_line().flush_input();
  // Slowly: the ball drops characters that come too fast.
  for (size_t i = 0; i < kInitLength; ++i) {
    dulo_SleepMsecs(kSlowWriteMs);
    if (write_port(reinterpret_cast<const unsigned char *>(kInitString) + i, 1) != 1) {
      // Stays resetting: the next pass sends the string again.
      device_failed("dulo_Spaceball: Cannot write to ball");
      return -1;
    }
  }
  // Stays syncing until the first complete packet.
  state = dulo_BOX_SYNCING;
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  return 0;
}

int dulo_Spaceball::get_report() {
  unsigned char chunk[1023];
  int got = 0;
  if (serial_line().read_rest(chunk, &got, sizeof chunk) == dulo_Serial_Line::Rest::kError) {
    // On a read error the ball is marked failed and left resetting.
    send_text_message("dulo_Spaceball: Error reading", timestamp, dulo_TEXT_ERROR, 0);
    device_failed("dulo_Spaceball: Error reading");
    state = dulo_BOX_RESETTING;
    return 0;
  }
  bool completed = false;
  for (int i = 0; i < got; ++i) {
    bool started = false;
    const Framer::Event e = framer.feed(chunk[i], &started);
    // A new packet has begun: stay syncing until it completes.
    if (started) state = dulo_BOX_SYNCING;
    // An overflowing packet is dropped, and reading goes on with the next byte.
    if (e == Framer::Event::kOverflow) {
      dulo_diagnostic("dulo_Spaceball: Packet of %d bytes without a carriage return, dropped\n",
                      static_cast<int>(kBufferSize));
      continue;
    }
    if (e != Framer::Event::kComplete) continue;
    state = dulo_BOX_READING;
    dulo_box_mark_time(&timestamp, &watchdog_mark);
    completed = true;
    // packet_type is read before framer.clear().
    const bool banner = framer.packet_type == '@';
    if (!banner) decode_packet();
    framer.clear();
    if (banner) {
      // The ball reset itself: set it up again. What followed the banner
      // in this read came before the reset's flush and is dropped with it.
      reset();
      break;
    }
  }
  // Reports once per read, after the whole chunk, whether or not a packet completed.
  report_changes(dulo_CONNECTION_LOW_LATENCY);
  // 1 when at least one packet completed in this read.
  return completed ? 1 : 0;
}

void dulo_Spaceball::decode_packet() {
  const size_t n = static_cast<size_t>(framer.buffer_count);
  uint8_t keys[kButtons];
  // Keys start from the current states, so the decoders begin from the present button values.
  for (int i = 0; i < kButtons; ++i) keys[i] = static_cast<uint8_t>(button_states[i]);
  switch (framer.packet_type) {
    case 'D':
      decode_ball(framer.buffer, n, null_region, values);
      break;
    case '.':
      if (decode_dot_keys(framer.buffer, n, keys)) {
        for (int i = 0; i < kButtons; ++i) button_states[i] = keys[i];
        dot_buttons_seen = 1;
      }
      break;
    case 'K':
      // Once a '.' packet has been seen, 'K' packets are ignored until the next reset.
      if (dot_buttons_seen == 0 && decode_old_keys(framer.buffer, n, keys)) {
        for (int i = 0; i < kButtons; ++i) button_states[i] = keys[i];
      }
      break;
    default:
      break;  // read and ignored
  }
}

int dulo_Spaceball::report_changes(dulo_uint32 class_of_service) {
  return dulo_box_report_changes(this, class_of_service);
}

int dulo_Spaceball::report(dulo_uint32 class_of_service) {
  return dulo_box_report_all(this, class_of_service);
}

namespace {

// Port and baud come from the configuration line. A failed nothrow new gives null through the
// cast.
dulo_DeviceRegistration spaceball_registration(
    "dulo_Spaceball", {dulo_arg_text("port"), dulo_arg_baud("baud")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      dulo_Spaceball *ball =
          new (std::nothrow) dulo_Spaceball(a.name(), c, a.text("port"), a.integer("baud"));
      return static_cast<dulo_Analog *>(ball);
    });

}  // namespace
