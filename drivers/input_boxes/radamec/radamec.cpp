/*
 * Drives the Radamec head through the shared serial-input-box helpers. Each mainloop serves the
 * connection and then takes one turn of dulo_box_loop_turn with this driver's style. reset()
 * writes two checksummed set-up commands and moves to syncing. get_report() collects one packet,
 * whose length its first byte gives, checks it and reports every channel it carries. A bad
 * checksum goes back to syncing, while read errors and undecodable types go to resetting.
 */
#include "drivers/input_boxes/radamec/radamec.h"

#include <cstdio>
#include <new>

#include "foundation/diagnostics.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_radamec;

namespace {

const dulo_Box_Loop_Style kLoopStyle = {"dulo_Radamec_SPI", "Radamec", 2000000,
                                        dulo_BOX_SAY_IN_TEXT};

}  // namespace

dulo_Radamec_SPI::dulo_Radamec_SPI(const char *name, dulo_Connection *c, const char *port,
                                   int baud)
    : dulo_Serial_Analog(name, c, port, baud, 8, dulo_SER_PARITY_ODD, false) {
  // Starting at -1 makes the first reset name camera 0xFF.
  camera_id = -1;
  channel_count = 4;
  dulo_box_begin(this);
}

void dulo_Radamec_SPI::mainloop() {
  server_mainloop();
  dulo_box_loop_turn(this, kLoopStyle);
}

void dulo_Radamec_SPI::clear_values() {
  dulo_box_clear(this, channel_count);
}

void dulo_Radamec_SPI::send_text(const char *text, int severity) {
  // The text is stamped with timestamp and flushed at once while a client is connected, so it is
  // not held back.
  send_text_message(text, timestamp, severity, 0);
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
}

int dulo_Radamec_SPI::send_command(const unsigned char *data, int length) {
  // A negative length, or any command that would not fit the local buffer together with its
  // checksum, is rejected before anything is written.
  if (length < 0 || length + 1 > kMaxPacketLength) return -1;
  unsigned char command[kMaxPacketLength];
  for (int i = 0; i < length; ++i) command[i] = data[i];
  command[length] = compute_crc(data, length);
  // The command goes out in one write of length+1 bytes, so a three-byte command is sent as four
  // with the checksum last. A short write counts as a failure.
  return write_port(command, static_cast<size_t>(length) + 1) == length + 1 ? 0 : -1;
}

int dulo_Radamec_SPI::reset() {
  if (!reopen_port()) return -1;  // a failed port is reopened once a second
  serial_line().flush_input();
  const unsigned char set_up[3] = {0xA4, 0xFF, 0x02};
  // camera_id & 0xFF gives 0xFF for the initial -1, and otherwise the camera of the last good
  // packet.
  const unsigned char camera[3] = {0xA4, static_cast<unsigned char>(camera_id & 0xFF), 0x01};
  // The head does not answer these; their results are not looked at.
  send_command(set_up, 3);
  send_command(camera, 3);
  state = dulo_BOX_SYNCING;
  // Clearing the buffer also drops any partly read packet, so syncing starts again at a type byte.
  buffer_count = 0;
  send_text("reset complete (this is good)", dulo_TEXT_WARNING);
  // Both clocks are stamped so that the watchdog counts from this reset.
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  return 0;
}

int dulo_Radamec_SPI::read_failed() {
  send_text("Error reading", dulo_TEXT_ERROR);
  device_failed("dulo_Radamec_SPI: Error reading");
  state = dulo_BOX_RESETTING;
  buffer_count = 0;
  // Returns 0, the same as a pass that handled no packet.
  return 0;
}

int dulo_Radamec_SPI::get_report() {
  const auto length_of = [this](unsigned char first) {
    const int length = packet_length(first);
    if (length == 0) buffer_count = 0;  // not a type byte: dropped, one a pass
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
  // The checksum is checked over exactly the expected_length bytes that the record reader
  // collected.
  if (!packet_ok(buffer, static_cast<size_t>(expected_length))) {
    // A bad checksum only resynchronises and does not reset.
    state = dulo_BOX_SYNCING;
    buffer_count = 0;
    send_text("Bad CRC in report (ignoring this report)", dulo_TEXT_WARNING);
    return 0;
  }
  // camera_id is taken before the type check. So every packet with a good checksum sets the camera
  // that the next reset names, even one that then resets.
  camera_id = buffer[1];
  const uint8_t type = buffer[0];
  // 0xA4 packets carry no channels here, but they still reach report() below with the previous
  // values.
  if (type != 0xA4) {
    double decoded[kMaxChannels];
    const int channels = decode_channels(buffer, decoded);
    // decode_channels gives 0 for types it does not handle, and such a packet resets.
    if (channels == 0) {
      char text[dulo_MAX_TEXT_LEN];
      std::snprintf(text, sizeof text, "dulo_Radamec_SPI: Unhandled command (0x%02x), resetting\n",
                    type);
      send_text(text, dulo_TEXT_ERROR);
      state = dulo_BOX_RESETTING;
      buffer_count = 0;
      return 0;
    }
    // The channel count follows the type of the last packet, so 4, 5 or 8 channels are reported.
    channel_count = channels;
    for (int i = 0; i < channels; ++i) values[i] = decoded[i];
  }
  // Every good packet reports all channels, changed or not.
  report(dulo_CONNECTION_LOW_LATENCY);
  state = dulo_BOX_SYNCING;
  buffer_count = 0;
  return 1;
}

int dulo_Radamec_SPI::report_changes(dulo_uint32 class_of_service) {
  return dulo_box_report_changes(this, class_of_service);
}

int dulo_Radamec_SPI::report(dulo_uint32 class_of_service) {
  return dulo_box_report_all(this, class_of_service);
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration radamec_registration(
    "dulo_Radamec_SPI", {dulo_arg_text("port"), dulo_arg_baud("baud")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // With nothrow, new gives null instead of throwing when allocation fails.
      return new (std::nothrow)
          dulo_Radamec_SPI(a.name(), c, a.text("port"), a.integer("baud"));
    });

}  // namespace
