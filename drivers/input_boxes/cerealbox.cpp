/*
 * Serial driver for a CerealBox: one object with three device bases, for buttons, analog channels
 * and encoders. The constructor cuts the counts to the box's limits and leaves the state at
 * resetting. reset() reopens the port, checks the box's identification, sends the configuration
 * for the counts, waits for the acknowledgement and sends the first poll. get_report() hunts for
 * the sync byte, gathers a record of expected_length bytes over as many calls as it takes, checks
 * it, polls for the next record, decodes this one and reports the changes. A read error in
 * get_report() sends the state back to resetting.
 */
#include "foundation/diagnostics.h"
#include "drivers/input_boxes/cerealbox.h"

#include <cstdio>
#include <new>

#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_cerealbox;

namespace {

const dulo_Box_Loop_Style kLoopStyle = {"dulo_CerealBox", "CerealBox", 2000000};
const timeval kAnswerTimeout = {2, 0};  // for the identification and the acknowledgement

}  // namespace

dulo_CerealBox::dulo_CerealBox(const char *name, dulo_Connection *c, const char *port, int baud,
                               int numbuttons, int numchannels, int numencoders)
    : dulo_Serial_Analog(name, c, port, baud, 8, dulo_SER_PARITY_NONE, false),
      dulo_Button_Filter(name, c),
      dulo_Dial(name, c) {
  CountCuts cuts;
  // The limited counts are the ones kept; each count above its maximum also gets a diagnostic
  // below.
  const Counts limited = limit_counts({numbuttons, numchannels, numencoders}, &cuts);
  if (numbuttons > kMaxButtons) {
    dulo_diagnostic("dulo_CerealBox: Can only support %d buttons, not %d\n", kMaxButtons,
                 numbuttons);
  }
  if (numchannels > kMaxChannels) {
    dulo_diagnostic("dulo_CerealBox: Can only support %d analogs, not %d\n", kMaxChannels,
                 numchannels);
  }
  if (numencoders > kMaxEncoders) {
    dulo_diagnostic("dulo_CerealBox: Can only support %d encoders, not %d\n", kMaxEncoders,
                 numencoders);
  }
  num_buttons = limited.buttons;
  num_channels = limited.channels;
  num_encoders = limited.encoders;
  // The base classes report from their own counts, so these are set from the cut counts.
  button_count = num_buttons;
  channel_count = num_channels;
  dial_count = num_encoders;
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  clear_values();
  buffer_count = 0;
  // get_report() relies on reset() having run, since reset() sets expected_length and moves the
  // state to syncing.
  state = dulo_BOX_RESETTING;
}

void dulo_CerealBox::mainloop() {
  server_mainloop();
  dulo_box_loop_turn(this, kLoopStyle);
}

void dulo_CerealBox::clear_values() {
  for (int i = 0; i < num_buttons; ++i) {
    button_states[i] = 0;
    previous_button_states[i] = 0;
  }
  for (int i = 0; i < num_channels; ++i) {
    values[i] = 0;
    previous_values[i] = 0;
  }
  for (int i = 0; i < num_encoders; ++i) dial_deltas[i] = 0;
}

int dulo_CerealBox::write_bytes(const unsigned char *bytes, size_t length) {
  // A partial write counts as a failure, the same as an error.
  return dulo_write_characters(port_fd, bytes, length) == static_cast<int>(length) ? 0 : -1;
}

int dulo_CerealBox::reset() {
  // A port that failed is reopened at most once a second.
  if (!reopen_port()) return -1;
  clear_values();
  // Bytes left over from earlier reports are dropped, so they cannot be taken for the
  // identification.
  dulo_flush_input_buffer(port_fd);

  // The spare byte holds the terminator added before the answer is printed with %s.
  unsigned char answer[kIdentLength + 1] = {};
  if (write_bytes(reinterpret_cast<const unsigned char *>(kIdentRequest), 1) != 0) {
    dulo_perror("dulo_CerealBox: Cannot write to box");
    return -1;
  }
  int got = dulo_read_available_characters(port_fd, answer, kIdentLength, &kAnswerTimeout);
  // A read error closes the port and marks it with -1. No answer, or a short one, only fails this
  // attempt and keeps the port open.
  if (got < 0) {
    dulo_perror("dulo_CerealBox: Error reading from box");
    dulo_close_commport(port_fd);  // reopened on a later pass
    port_fd = -1;
    return -1;
  }
  if (got == 0) {
    dulo_diagnostic("dulo_CerealBox: No response from box\n");
    return -1;
  }
  if (got < static_cast<int>(kIdentLength)) {
    dulo_diagnostic("dulo_CerealBox: Got %d of %d expected characters\n", got,
                 static_cast<int>(kIdentLength));
    return -1;
  }
  answer[kIdentLength] = '\0';
  Identification ident;
  switch (check_identification(answer, kIdentLength, &ident)) {
    case IdentCheck::kOk:
      break;
    case IdentCheck::kShort:
    case IdentCheck::kCopyrightMismatch:
      dulo_diagnostic("dulo_CerealBox: Copyright string mismatch: %s\n",
                   reinterpret_cast<const char *>(answer));
      return -1;
    case IdentCheck::kBadVersion:
      dulo_diagnostic("dulo_CerealBox: Bad EEPROM version (want 3.07, got %d.%d%d)\n",
                   ident.version[0], ident.version[1], ident.version[2]);
      return -1;
  }
  std::printf("dulo_CerealBox: Box of type %c found\n", ident.type);

  // The configuration sent here and the record length set below both come from counts(), so box
  // and driver agree on the record layout.
  const auto command = config_command(counts());
  if (write_bytes(command.data(), command.size()) != 0) {
    dulo_perror("dulo_CerealBox: Cannot write to box");
    return -1;
  }
  unsigned char ack[kAckLength] = {};
  got = dulo_read_available_characters(port_fd, ack, kAckLength, &kAnswerTimeout);
  if (got < 0) {
    dulo_perror("dulo_CerealBox: Error reading ack from box");
    dulo_close_commport(port_fd);
    port_fd = -1;
    return -1;
  }
  if (got == 0) {
    dulo_diagnostic("dulo_CerealBox: No ack from box\n");
    return -1;
  }
  if (got < static_cast<int>(kAckLength)) {
    dulo_diagnostic("dulo_CerealBox: Got %d of %d expected ack characters\n", got,
                 static_cast<int>(kAckLength));
    return -1;
  }
  if (!ack_ok(ack, kAckLength)) {
    dulo_diagnostic("dulo_CerealBox: Bad ack: wanted 'a', got '%c'\n", ack[0]);
    return -1;
  }

  if (write_bytes(reinterpret_cast<const unsigned char *>(kPoll), 2) != 0) {
    dulo_perror("dulo_CerealBox: Cannot write to box");
    return -1;
  }
  state = dulo_BOX_SYNCING;
  buffer_count = 0;
  std::printf("CerealBox reset complete.\n");
  std::fflush(stdout);
  // Every record that get_report() gathers is checked and decoded at this length.
  expected_length = report_length(counts());
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  return 0;
}

int dulo_CerealBox::get_report() {
  if (state == dulo_BOX_SYNCING) {
    // While hunting for the sync byte, each call reads at most one byte and drops it unless it is
    // the sync byte.
    const int got = dulo_read_available_characters(port_fd, buffer, 1);
    if (got < 0) return read_failed();
    if (got == 0) return 0;
    if (buffer[0] != kSync) {
      dulo_diagnostic("dulo_CerealBox: Syncing (looking for 'p', got '%c')\n", buffer[0]);
      return 0;
    }
    // The sync byte is kept as the record's first byte, and the watchdog mark restarts with it.
    buffer_count = 1;
    dulo_box_mark_time(&timestamp, &watchdog_mark);
    state = dulo_BOX_READING;
  }
  // Reads only what the record still lacks, so a record can arrive over several calls. With a
  // 10-byte record and 4 bytes read after the sync byte, buffer_count is 5 and the next call asks
  // for 5 more.
  const int got = dulo_read_available_characters(
      port_fd, buffer + buffer_count, static_cast<size_t>(expected_length - buffer_count));
  if (got < 0) return read_failed();
  buffer_count += got;
  if (buffer_count < expected_length) return 0;

  // A record that fails any check is dropped whole, and the hunt for the sync byte starts again.
  switch (check_report(buffer, static_cast<size_t>(expected_length), counts())) {
    case ReportCheck::kOk:
      break;
    case ReportCheck::kNoSync:
    case ReportCheck::kWrongLength:
      dulo_diagnostic("dulo_CerealBox: Not 'p' in record\n");
      state = dulo_BOX_SYNCING;
      buffer_count = 0;
      return 0;
    case ReportCheck::kNoEnd:
      dulo_diagnostic("dulo_CerealBox: No carriage return in record\n");
      state = dulo_BOX_SYNCING;
      buffer_count = 0;
      return 0;
  }
  // The box starts on the next report while this one is decoded.
  if (write_bytes(reinterpret_cast<const unsigned char *>(kPoll), 2) != 0) {
    // A failed poll is only reported; the state still returns to syncing below.
    dulo_perror("dulo_CerealBox: Cannot write poll to box");
  }
  Report decoded;
  decode_report(buffer, static_cast<size_t>(expected_length), counts(), &decoded);
  decode(decoded);
  report_changes(dulo_CONNECTION_LOW_LATENCY);
  state = dulo_BOX_SYNCING;
  buffer_count = 0;
  return 1;
}

// Returns 0, so the pass ends with no report. When the connection is up, the error message is
// flushed to it at once.
int dulo_CerealBox::read_failed() {
  send_text_message("dulo_CerealBox: Error reading", timestamp, dulo_TEXT_ERROR, 0);
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
  state = dulo_BOX_RESETTING;
  return 0;
}

void dulo_CerealBox::decode(const Report &r) {
  // Buttons are copied eight per group for every group that button_groups gives, not num_buttons
  // entries.
  for (int i = 0; i < 8 * button_groups(counts()); ++i) button_states[i] = r.buttons[i];
  for (int i = 0; i < num_channels; ++i) values[i] = r.analog[i];
  for (int j = 0; j < num_encoders; ++j) dial_deltas[j] = r.encoders[j];
}

int dulo_CerealBox::report_changes(dulo_uint32 class_of_service) {
  dulo_Analog::report_time = timestamp;
  dulo_Button::report_time = timestamp;
  dulo_Dial::report_time = timestamp;
  // The result is the analog one, turned to -1 when the button or the dial report fails.
  int result = dulo_Analog::report_changes(class_of_service, dulo_zero_time());
  if (dulo_Button::report_changes() != 0) result = -1;
  if (dulo_Dial::report_changes() != 0) result = -1;
  return result;
}

int dulo_CerealBox::report(dulo_uint32 class_of_service) {
  dulo_Analog::report_time = timestamp;
  dulo_Button::report_time = timestamp;
  dulo_Dial::report_time = timestamp;
  int result = dulo_Analog::report(class_of_service, dulo_zero_time());
  // Buttons are sent only on change here as well, while analogs and dials are sent in full.
  if (dulo_Button::report_changes() != 0) result = -1;
  if (dulo_Dial::report() != 0) result = -1;
  return result;
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration cerealbox_registration(
    "dulo_CerealBox",
    {dulo_arg_text("port"), dulo_arg_int("baud", 300, 115200),
     dulo_arg_int("buttons", 0, kMaxButtons), dulo_arg_int("channels", 0, kMaxChannels),
     dulo_arg_int("encoders", 0, kMaxEncoders)},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // With nothrow, a failed allocation gives null, and the static_cast passes null on
      // unchanged.
      dulo_CerealBox *box = new (std::nothrow)
          dulo_CerealBox(a.name(), c, a.text("port"), a.integer("baud"), a.integer("buttons"),
                         a.integer("channels"), a.integer("encoders"));
      // The object is three devices; the server keeps it as its analog part.
      return static_cast<dulo_Analog *>(box);
    });

}  // namespace
