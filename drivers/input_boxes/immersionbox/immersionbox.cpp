/*
 * Drives the Immersion box over a serial line through the shared serial-box loop. The registration
 * builds the driver from a configuration line. The constructor cuts the counts and starts the box
 * pattern, and each mainloop pass serves the connection, then hands a turn to the box loop with
 * kLoopStyle. A successful reset fills command_byte, header_byte and packet_length, which
 * get_report needs to find and read each packet. timestamp and watchdog_mark are set at the end of
 * a reset and at each packet header, and state moves between resetting, syncing and reading as
 * those steps succeed or fail.
 */
#include "drivers/input_boxes/immersionbox/immersionbox.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_immersionbox;

namespace {

const dulo_Box_Loop_Style kLoopStyle = {"dulo_ImmersionBox", "Tracker", 2000000};

// The identification commands in the order reset sends them; each name appears only in the failure
// message, and the destinations array in reset must list its buffers in this same order.
const struct {
  uint8_t command;
  const char *name;
} kIdentification[] = {{CMD_GETNAME, "CMD_GETNAME"}, {CMD_GETPRID, "CMD_GETPRID"},
                       {CMD_GETMODL, "CMD_GETMODL"}, {CMD_GETSERN, "CMD_GETSERN"},
                       {CMD_GETCOMM, "CMD_GETCOMM"}, {CMD_GETPERF, "CMD_GETPERF"},
                       {CMD_GETVERS, "CMD_GETVERS"}};

}  // namespace

// The counts are cut before they are copied into the button, channel and dial counts, and
// dulo_box_begin runs last, so it sees only the cut values.
dulo_ImmersionBox::dulo_ImmersionBox(const char *name, dulo_Connection *c, const char *port,
                                     int baud, int buttons, int channels, int encoders)
    : dulo_Serial_Analog(name, c, port, baud, 8, dulo_SER_PARITY_NONE, false),
      dulo_Button_Filter(name, c),
      dulo_Dial(name, c) {
  num_buttons = dulo_box_limit_count("dulo_ImmersionBox", buttons, kMaxButtons, "buttons");
  num_channels =
      dulo_box_limit_count("dulo_ImmersionBox", channels, kMaxChannels, "analog channels");
  num_encoders = dulo_box_limit_count("dulo_ImmersionBox", encoders, kMaxEncoders, "encoders");
  button_count = num_buttons;
  channel_count = num_channels;
  dial_count = num_encoders;
  dulo_box_begin(this);
}

void dulo_ImmersionBox::mainloop() {
  server_mainloop();
  dulo_box_loop_turn(this, kLoopStyle);
}

void dulo_ImmersionBox::clear_values() {
  dulo_box_clear(this, num_channels, num_buttons, num_encoders);
}

int dulo_ImmersionBox::syncBaudrate(double timeout_seconds) {
  if (port_fd < 0) return 0;
  // The timeout is floored to whole seconds before scaling: 10.7 gives 10000000, while 0.5 gives
  // 0, so the first deadline check, made after the 10 ms sleep, already gives up.
  const uint64_t limit = static_cast<uint64_t>(std::floor(timeout_seconds)) * 1000000;
  const timeval start = dulo_deadline_now();
  // Stale input is flushed first, so leftover bytes are not taken as the handshake echo.
  serial_line().flush_input();
  write_port("E");
  dulo_SleepMsecs(10);
  unsigned char answer[4];
  for (;;) {
    if (dulo_TimevalDuration(dulo_deadline_now(), start) > limit) {
      dulo_diagnostic("dulo_ImmersionBox::syncBaudrate timeout expired: %lf secs \n", timeout_seconds);
      return 0;
    }
    // Each attempt writes S_INITIALIZE, waits 15 ms, then reads up to four bytes within 50. A
    // short or wrong echo just retries until the deadline; only a failed write or read is a device
    // failure.
    if (write_port(S_INITIALIZE) != 4) {
      dulo_diagnostic("dulo_ImmersionBox::syncBaudrate could not write to serial port\n");
      device_failed("dulo_ImmersionBox: Cannot write to box");
      return 0;
    }
    dulo_SleepMsecs(15);
    const int got = serial_line().read_answer(answer, 4, 50);
    if (got < 0) {
      device_failed("dulo_ImmersionBox: Error reading from box");
      return 0;
    }
    if (got == 4 && std::memcmp(answer, S_INITIALIZE, 4) == 0) break;
  }
  if (write_port(S_START) != 5) {
    device_failed("dulo_ImmersionBox: Cannot write to box");
    return 0;
  }
  const int got = serial_line().read_answer(answer, 4, 50);
  // A wrong answer to the start command returns 0 without a device failure, so the port stays
  // open.
  if (got != 4 || std::memcmp(answer, kStartAnswer, 4) != 0) return 0;
  serial_line().flush_input();
  return 1;
}

int dulo_ImmersionBox::sendIboxCommand(unsigned char command, char *destination,
                                       double delay_seconds) {
  const int written = write_port(&command, 1);
  if (written != 1) {
    device_failed("dulo_ImmersionBox: Cannot write to box");
    return 0;
  }
  // Seconds become whole microseconds, then milliseconds: 0.1 gives 100000 / 1000 = 100 ms.
  if (delay_seconds > 0) dulo_SleepMsecs(std::floor(delay_seconds * 1000000) / 1000);
  if (destination == nullptr) return written;
  unsigned char reply[kTextSize];
  const int got = serial_line().read_answer(reply, sizeof reply, 15);
  if (got < 0) {
    device_failed("dulo_ImmersionBox: Error reading from box");
    return 0;
  }
  std::string text;
  // On success the text and its terminator are copied, so the destination must hold text.size() +
  // 1 bytes.
  if (got == 0 || !identification_text(command, reply, static_cast<size_t>(got), &text)) return 0;
  std::memcpy(destination, text.c_str(), text.size() + 1);
  return 1;
}

// Any failed step returns -1 at once, without setting state; only the full sequence ends in
// syncing.
int dulo_ImmersionBox::reset() {
  if (!reopen_port()) return -1;
  clear_values();
  if (!syncBaudrate(10)) return -1;
  std::printf("dulo_ImmersionBox found\n");
  std::fflush(stdout);
  char *const destinations[] = {ibox_name,    ibox_product_id, ibox_model, ibox_serial,
                                ibox_comment, ibox_params,     ibox_version};
  for (size_t i = 0; i < sizeof kIdentification / sizeof kIdentification[0]; ++i) {
    if (!sendIboxCommand(kIdentification[i].command, destinations[i], 0.1)) {
      dulo_diagnostic("problems with ibox command %s\n", kIdentification[i].name);
      return -1;
    }
  }
  command_byte = dulo_immersionbox::command_byte(num_channels, num_encoders);
  // get_report scans for this header byte, which is the command byte with its top bit set.
  header_byte = static_cast<unsigned char>(command_byte | 0x80);
  packet_length = dulo_immersionbox::packet_length(command_byte);
  const auto command = stream_command(command_byte);
  if (write_port(command.data(), command.size()) != static_cast<int>(command.size())) {
    dulo_diagnostic("duloImmersionBox::reset: could not write command\n");
    device_failed("dulo_ImmersionBox: Cannot write to box");
    return -1;
  }
  dulo_SleepMsecs(100);
  unsigned char echo = 0;
  int got = 0;
  // A read error is a device failure; a missing or wrong echo only gets a diagnostic.
  if (serial_line().read_rest(&echo, &got, 1) == dulo_Serial_Line::Rest::kError) {
    device_failed("dulo_ImmersionBox: Error reading from box");
    return -1;
  }
  if (got != 1 || echo != kStreamCommand) {
    dulo_diagnostic("duloImmersionBox::reset: no command echo\n");
    return -1;
  }
  serial_line().flush_input();
  std::printf("ImmersionBox reset complete.\n");
  std::fflush(stdout);
  state = dulo_BOX_SYNCING;
  // The time is marked here, so the watchdog counts from the end of the reset.
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  return 0;
}

int dulo_ImmersionBox::get_report() {
  state = dulo_BOX_SYNCING;
  for (;;) {
    unsigned char b = 0;
    int got = 0;
    if (serial_line().read_rest(&b, &got, 1) == dulo_Serial_Line::Rest::kError) {
      device_failed("dulo_ImmersionBox: Error reading from box");
      state = dulo_BOX_RESETTING;
      return 0;
    }
    // With no byte waiting, the call returns with state still syncing, and the next call resumes
    // the hunt for the header.
    if (got == 0) return 0;
    if (b == header_byte) break;
  }
  state = dulo_BOX_READING;
  // The packet's time is its header's.
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  // packet_length must be at most 32, the size of this zeroed buffer.
  unsigned char packet[32] = {};
  const int got = serial_line().read_answer(packet, static_cast<size_t>(packet_length), 100);
  if (got < 0) {
    device_failed("dulo_ImmersionBox: Error reading from box");
    state = dulo_BOX_RESETTING;
    return 0;
  }
  // A short packet is dropped, and the next call hunts for a header again.
  if (got < packet_length) {
    state = dulo_BOX_SYNCING;
    return 0;
  }
  // Button i is bit i of the first byte: 0x05 presses buttons 0 and 2. Encoder deltas are zeroed,
  // so dials report no turn.
  for (int i = 0; i < num_buttons; ++i) button_states[i] = (packet[0] >> i) & 1;
  for (int i = 0; i < num_encoders; ++i) dial_deltas[i] = 0;
  report_changes(dulo_CONNECTION_LOW_LATENCY);
  return 1;
}

int dulo_ImmersionBox::report_changes(dulo_uint32 class_of_service) {
  return dulo_box_report_changes(this, class_of_service);
}

int dulo_ImmersionBox::report(dulo_uint32 class_of_service) {
  return dulo_box_report_all(this, class_of_service);
}

namespace {

dulo_DeviceRegistration immersionbox_registration(
    "dulo_ImmersionBox",
    {dulo_arg_text("port"), dulo_arg_baud("baud"), dulo_arg_int("buttons"),
     dulo_arg_int("channels"), dulo_arg_int("encoders")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      auto *box = new (std::nothrow)
          dulo_ImmersionBox(a.name(), c, a.text("port"), a.integer("baud"), a.integer("buttons"),
                            a.integer("channels"), a.integer("encoders"));
      // The cast returns the dulo_Analog base's pointer; a failed nothrow allocation gives null.
      return static_cast<dulo_Analog *>(box);
    });

}  // namespace
