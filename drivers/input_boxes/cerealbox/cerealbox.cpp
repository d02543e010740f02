/*
 * Serial driver for a CerealBox: one object that is a set of buttons, analog channels and
 * encoders, built on the shared box helpers for limits, clearing, record reading and reporting.
 * reset() runs the handshake: reopen and flush the port, check the identification, send the
 * configuration for the counts, take the acknowledgement and send the first poll. get_report()
 * takes records through dulo_box_read_record, with the first byte deciding each record's length,
 * then checks, polls, decodes and reports. A read error, or a poll that cannot be written, sends
 * the state back to resetting.
 */
#include "foundation/diagnostics.h"
#include "drivers/input_boxes/cerealbox/cerealbox.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_cerealbox;

namespace {

const dulo_Box_Loop_Style kLoopStyle = {"dulo_CerealBox", "CerealBox", 2000000};
constexpr double kAnswerTimeoutMs = 2000;  // for the identification and the acknowledgement

}  // namespace

dulo_CerealBox::dulo_CerealBox(const char *name, dulo_Connection *c, const char *port, int baud,
                               int numbuttons, int numchannels, int numencoders)
    : dulo_Serial_Analog(name, c, port, baud, 8, dulo_SER_PARITY_NONE, false),
      dulo_Button_Filter(name, c),
      dulo_Dial(name, c) {
  num_buttons = dulo_box_limit_count("dulo_CerealBox", numbuttons, kMaxButtons, "buttons");
  num_channels = dulo_box_limit_count("dulo_CerealBox", numchannels, kMaxChannels, "analogs");
  num_encoders = dulo_box_limit_count("dulo_CerealBox", numencoders, kMaxEncoders, "encoders");
  // The base classes' counts are set from the cut counts, not from the arguments.
  button_count = num_buttons;
  channel_count = num_channels;
  dial_count = num_encoders;
  dulo_box_begin(this);
}

void dulo_CerealBox::mainloop() {
  server_mainloop();
  dulo_box_loop_turn(this, kLoopStyle);
}

void dulo_CerealBox::clear_values() {
  dulo_box_clear(this, num_channels, num_buttons, num_encoders);
}

// Only a complete write counts as success.
int dulo_CerealBox::write_bytes(const unsigned char *bytes, size_t length) {
  return write_port(bytes, length) == static_cast<int>(length) ? 0 : -1;
}

// Returns 0 only when all length bytes arrive within two seconds. A read error goes to
// device_failed with read_error, while no answer or a short one only fails this attempt.
int dulo_CerealBox::read_answer(unsigned char *answer, size_t length, const char *what,
                                const char *read_error) {
  const int got = serial_line().read_answer(answer, length, kAnswerTimeoutMs);
  if (got < 0) {
    device_failed(read_error);  // reopened on a later pass
    return -1;
  }
  if (got == 0) {
    dulo_diagnostic("dulo_CerealBox: No %s from box\n", what);
    return -1;
  }
  if (got < static_cast<int>(length)) {
    dulo_diagnostic("dulo_CerealBox: Got %d of %d expected %scharacters\n", got,
                    static_cast<int>(length), std::strcmp(what, "ack") == 0 ? "ack " : "");
    return -1;
  }
  return 0;
}

int dulo_CerealBox::reset() {
  // A port that failed is reopened at most once a second.
  if (!reopen_port()) return -1;
  clear_values();
  // Drops bytes left over from earlier reports, so they cannot be taken for the identification.
  serial_line().flush_input();

  // The spare byte holds the terminator written before the answer is printed with %s.
  unsigned char answer[kIdentLength + 1] = {};
  if (write_bytes(reinterpret_cast<const unsigned char *>(kIdentRequest), 1) != 0) {
    device_failed("dulo_CerealBox: Cannot write to box");
    return -1;
  }
  if (read_answer(answer, kIdentLength, "response", "dulo_CerealBox: Error reading from box") !=
      0) {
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
    device_failed("dulo_CerealBox: Cannot write to box");
    return -1;
  }
  unsigned char ack[kAckLength] = {};
  if (read_answer(ack, kAckLength, "ack", "dulo_CerealBox: Error reading ack from box") != 0) {
    return -1;
  }
  if (!ack_ok(ack, kAckLength)) {
    dulo_diagnostic("dulo_CerealBox: Bad ack: wanted 'a', got '%c'\n", ack[0]);
    return -1;
  }

  // This is the first poll; each later one is sent by get_report().
  if (write_bytes(reinterpret_cast<const unsigned char *>(kPoll), 2) != 0) {
    device_failed("dulo_CerealBox: Cannot write to box");
    return -1;
  }
  state = dulo_BOX_SYNCING;
  buffer_count = 0;
  std::printf("CerealBox reset complete.\n");
  std::fflush(stdout);
  // get_report() reads and checks every record at this length.
  expected_length = report_length(counts());
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  return 0;
}

int dulo_CerealBox::get_report() {
  // Every report has the length the configuration gives (set by reset()).
  const auto length_of = [this](unsigned char first) {
    if (first == kSync) return expected_length;
    dulo_diagnostic("dulo_CerealBox: Syncing (looking for 'p', got '%c')\n", first);
    return 0;
  };
  switch (dulo_box_read_record(this, length_of)) {
    case dulo_Serial_Line::Rest::kError:
      return read_failed();
    // An incomplete record gives no report on this pass.
    case dulo_Serial_Line::Rest::kShort:
      return 0;
    case dulo_Serial_Line::Rest::kComplete:
      break;
  }

  switch (check_report(buffer, static_cast<size_t>(expected_length), counts())) {
    case ReportCheck::kOk:
      break;
    // A record that fails any check is dropped, and the hunt for the sync byte starts again.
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
  // A poll that cannot be written is a device failure; the report already
  // read is still passed on.
  const bool polled = write_bytes(reinterpret_cast<const unsigned char *>(kPoll), 2) == 0;
  if (!polled) device_failed("dulo_CerealBox: Cannot write poll to box");
  Report decoded;
  decode_report(buffer, static_cast<size_t>(expected_length), counts(), &decoded);
  decode(decoded);
  report_changes(dulo_CONNECTION_LOW_LATENCY);
  // When no poll could be written, resetting makes reset() run the handshake again, which ends by
  // sending a poll.
  state = polled ? dulo_BOX_SYNCING : dulo_BOX_RESETTING;
  buffer_count = 0;
  return 1;
}

// Returns 0, so the pass ends with no report. When the connection is up, the error message is
// flushed to it at once.
int dulo_CerealBox::read_failed() {
  send_text_message("dulo_CerealBox: Error reading", timestamp, dulo_TEXT_ERROR, 0);
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
  device_failed("dulo_CerealBox: Error reading");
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
  return dulo_box_report_changes(this, class_of_service);
}

int dulo_CerealBox::report(dulo_uint32 class_of_service) {
  return dulo_box_report_all(this, class_of_service);
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration cerealbox_registration(
    "dulo_CerealBox",
    // Counts beyond the box's limits are taken and cut by the constructor,
    // with its warning.
    {dulo_arg_text("port"), dulo_arg_baud("baud"), dulo_arg_int("buttons"),
     dulo_arg_int("channels"), dulo_arg_int("encoders")},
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
