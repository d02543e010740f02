/*
 * Reads Linux input events from an event node and reports them as analog channels and buttons.
 * Construction validates the mode and number, then finds and opens the node through an
 * EventNodeSystem. On any failure it prints and sends an error and leaves device_fd at -1, which
 * turns every later get_report into a no-op. Each mainloop reads records in batches and feeds them
 * through a PassAccumulator into the values and button states. It then reports the changes,
 * stamped with the time of that call. A lost node is reported once and closed.
 */
#include "drivers/linux_input/devinput/devinput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/diagnostics.h"
#include "core/device_registry.h"

using namespace dulo_devinput;

dulo_DevInput::dulo_DevInput(const char *name, dulo_Connection *c, const char *device_name,
                             const char *type, int number)
    : dulo_DevInput(name, c, device_name, type, number, dulo_input::kernel_event_nodes()) {}

// The node system is a parameter so a caller can supply its own; the other constructor uses the
// kernel's.
dulo_DevInput::dulo_DevInput(const char *name, dulo_Connection *c, const char *device_name,
                             const char *type, int number, dulo_input::EventNodeSystem &nodes)
    : dulo_Analog(name, c), dulo_Button_Filter(name, c) {
  construct(device_name, type, number, nodes);
}

// Every construction and read failure goes through here. It goes both to diagnostics and to
// clients as an error text message.
void dulo_DevInput::refuse(const char *text) {
  dulo_diagnostic("%s\n", text);
  send_text_message(text, dulo_zero_time(), dulo_TEXT_ERROR, 0);
}

void dulo_DevInput::construct(const char *device_name, const char *type, int number,
                              dulo_input::EventNodeSystem &nodes) {
  // Set first, so an early return below leaves a driver that never reads and whose destructor
  // closes nothing.
  device_fd = -1;
  gettimeofday(&timestamp, nullptr);  // reports sent before the first event carry a time
  Mode mode;
  if (!parse_mode(type, &mode)) {
    refuse("Third parameter must be keyboard, absolute or relative");
    return;
  }
  device_type = static_cast<int>(mode);
  switch (mode) {
    case Mode::kKeyboard:
      channel_count = 0;
      // Keyboard mode has no analog channels; number becomes the button count, so it must lie
      // within 1 to kMaxKeyboardButtons.
      if (number < 1 || number > kMaxKeyboardButtons) {
        refuse("In case of keyboard, the value must be between 1 and 256");
        return;
      }
      button_count = number;
      break;
    case Mode::kRelative:
      channel_count = kRelativeChannels;
      button_count = kPointerButtons;
      break;
    case Mode::kAbsolute:
      if (number == 0) {
        // Every absolute value is divided by it.
        refuse("In case of absolute, the value must not be 0");
        return;
      }
      channel_count = kAbsoluteChannels;
      button_count = kPointerButtons;
      abs_offset = 0.0;
      abs_scale = number;
      break;
  }
  // The current and previous values start out equal, at zero.
  for (int i = 0; i < channel_count; ++i) values[i] = previous_values[i] = 0;
  for (int i = 0; i < button_count; ++i) button_states[i] = previous_button_states[i] = 0;

  // A null name is searched for as the empty string.
  const std::string wanted = device_name == nullptr ? "" : device_name;
  bool denied = false;
  const std::string path = dulo_input::find_event_node(nodes, wanted, &denied);
  // A denial is only a warning: the scan's result, if it found a node, is still used.
  if (denied) dulo_diagnostic("dulo_DevInput device scan warning : permission denied for some nodes !\n");
  char text[1024];
  if (path.empty()) {
    std::snprintf(text, sizeof text, "dulo_DevInput::dulo_DevInput(): Could not get device %s",
                  wanted.c_str());
    refuse(text);
    return;
  }
  device_fd = nodes.open_node(path);
  if (device_fd < 0) {
    std::snprintf(text, sizeof text, "dulo_DevInput::dulo_DevInput(): Could not open device %s (%s)",
                  wanted.c_str(), std::strerror(errno));
    refuse(text);
    return;
  }
  // Stored only after a successful open, so the node is always closed through the system that
  // opened it.
  nodes_ = &nodes;
}

// Closes only a node that is still open. After a lost node get_report has already closed it and
// set device_fd to -1, so it is not closed twice.
dulo_DevInput::~dulo_DevInput() {
  if (device_fd >= 0 && nodes_ != nullptr) nodes_->close_node(device_fd);
  device_fd = -1;
}

// Events are read first, so the low-latency report at the end carries this pass's changes and the
// timestamp get_report just set.
void dulo_DevInput::mainloop() {
  get_report();
  server_mainloop();
  report_changes(dulo_CONNECTION_LOW_LATENCY);
}

Layout dulo_DevInput::layout() const {
  Layout l;
  l.mode = static_cast<Mode>(device_type);
  l.channels = channel_count;
  l.buttons = button_count;
  l.abs_offset = abs_offset;
  l.abs_scale = abs_scale;
  return l;
}

// Returns 1 when this call consumed at least one record, else 0. Up to kBatch records are read
// into batch_ and consumed across calls; a new read happens only once batch_next_ has reached
// batch_count_.
int dulo_DevInput::get_report() {
  if (device_fd < 0) return 0;
  // Stamped on every call, even when nothing arrives, so reports carry the time of the latest read
  // attempt.
  gettimeofday(&timestamp, nullptr);
  if (batch_next_ >= batch_count_) {
    batch_count_ = batch_next_ = 0;
    const dulo_input::ReadResult r =
        dulo_input::read_records(device_fd, batch_, sizeof(input_event), kBatch);
    switch (r.status) {
      case dulo_input::ReadStatus::kNothing:
        return 0;
      case dulo_input::ReadStatus::kShort:
      case dulo_input::ReadStatus::kRecords:
        // The whole records are kept; bytes of an incomplete trailing record are dropped with a
        // warning.
        if (r.dropped_bytes > 0) {
          dulo_diagnostic("dulo_DevInput: dropped a partial event record (%d bytes)\n",
                          r.dropped_bytes);
        }
        batch_count_ = r.records;
        break;
      case dulo_input::ReadStatus::kEnd:
      case dulo_input::ReadStatus::kError: {
        // Said once: the node is closed and not read again.
        char text[256];
        std::snprintf(text, sizeof text, "dulo_DevInput: Lost the input device (%s)",
                      r.status == dulo_input::ReadStatus::kEnd ? "end of file"
                                                                : std::strerror(r.error));
        refuse(text);
        // Flushes so the error reaches clients now, since the node is about to be closed.
        if (connection != nullptr && connection->connected()) connection->flush_outgoing();
        if (nodes_ != nullptr) nodes_->close_node(device_fd);
        device_fd = -1;
        return 0;
      }
    }
  }
  // The accumulator works on copies of the values and buttons, which are copied back whole after
  // the loop.
  DeviceState state;
  std::memcpy(state.values, values, sizeof values);
  std::memcpy(state.buttons, button_states, sizeof button_states);
  PassAccumulator pass(layout());
  int taken = 0;
  // When take returns false the loop stops without advancing. That record and any after it stay in
  // batch_ for the next call.
  while (batch_next_ < batch_count_ && pass.take(batch_[batch_next_], &state)) {
    ++batch_next_;
    ++taken;
  }
  std::memcpy(values, state.values, sizeof values);
  std::memcpy(button_states, state.buttons, sizeof button_states);
  if (pass.relative_moved()) {
    for (int i = 0; i < channel_count; ++i) previous_values[i] = 0;
  }
  return taken > 0 ? 1 : 0;
}

// Both bases get the same timestamp. A nonzero result from the button report turns the result into
// -1, even if the analog part succeeded.
int dulo_DevInput::report_changes(dulo_uint32 class_of_service) {
  dulo_Analog::report_time = timestamp;
  dulo_Button::report_time = timestamp;
  int result = dulo_Analog::report_changes(class_of_service, dulo_zero_time());
  if (dulo_Button_Filter::report_changes() != 0) result = -1;
  return result;
}

// Same shape as report_changes, but the analog part goes through dulo_Analog::report; the buttons
// still go through report_changes.
int dulo_DevInput::report(dulo_uint32 class_of_service) {
  dulo_Analog::report_time = timestamp;
  dulo_Button::report_time = timestamp;
  int result = dulo_Analog::report(class_of_service, dulo_zero_time());
  if (dulo_Button_Filter::report_changes() != 0) result = -1;
  return result;
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration devinput_registration(
    "dulo_DevInput",
    // The type and the number are checked by the constructor, with its
    // messages.
    {dulo_arg_text("input_device_name"), dulo_arg_text("type"), dulo_arg_int("number")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // nothrow yields null on allocation failure, and the cast below keeps it null.
      dulo_DevInput *d = new (std::nothrow) dulo_DevInput(
          a.name(), c, a.text("input_device_name"), a.text("type"), a.integer("number"));
      // The pointer is converted through the dulo_Analog base, which picks that one of the class's
      // two bases for the conversion.
      return static_cast<dulo_Analog *>(d);
    });

}  // namespace
