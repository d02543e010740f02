/*
 * Serves a Linux joystick node as analog channels and buttons through a JoystickSystem, either the
 * kernel's or one a test passes in. The constructor opens the device and takes the counts and the
 * name from its queries. mainloop() then reads batches of js_event records without blocking,
 * decodes each one with decode_event and reports it at once. A read error or end of file closes
 * the device and sets reopening_; after that, mainloop() tries a quiet open_device() whenever
 * reopen_at_ has passed and moves the deadline 5 s on at each failure. If the constructor's open
 * fails, reopening_ stays false and the device is never tried again.
 */
#include "drivers/linux_input/joylin/joylin.h"

#include <linux/joystick.h>

#include <cstring>
#include <new>

#include "drivers/linux_input/event_nodes.h"
#include "drivers/linux_input/joylin/joylin_protocol.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_joylin;

dulo_Joylin::dulo_Joylin(const char *name, dulo_Connection *c, const char *path)
    : dulo_Joylin(name, c, path, dulo_input::kernel_joysticks()) {}

dulo_Joylin::dulo_Joylin(const char *name, dulo_Connection *c, const char *path,
                         dulo_input::JoystickSystem &joysticks)
    : dulo_Analog(name, c), dulo_Button_Filter(name, c), joysticks_(&joysticks) {
  // These are the defaults kept when the device answers no count query, as happens with a FIFO.
  channel_count = 2;
  button_count = 2;
  // A null path becomes an empty string, so c_str() stays valid for the open and for the messages.
  device_path = path == nullptr ? "" : path;
  open_device();
}

dulo_Joylin::~dulo_Joylin() { close_device(); }

void dulo_Joylin::close_device() {
  if (device_fd >= 0) joysticks_->close_joystick(device_fd);
  device_fd = -1;
}

int dulo_Joylin::open_device(bool quiet) {
  // Closing first makes a reopen replace the old descriptor.
  close_device();
  device_fd = joysticks_->open_joystick(device_path.c_str());
  if (device_fd < 0) {
    if (!quiet) {
      dulo_diagnostic("dulo_Joylin constructor could not open %s\n", device_path.c_str());
      dulo_perror(" joystick device");
    }
    return -1;
  }
  joysticks_->query_version(device_fd, &version);
  // The count is seeded with its current value so that a failed query leaves it unchanged. If the
  // device reports 8 axes, channel_count becomes 8; if it reports 255, the count is clamped to
  // 128.
  unsigned char axes = static_cast<unsigned char>(channel_count);
  if (joysticks_->query_axes(device_fd, &axes) == 0) {
    // The device holds 128 channels.
    channel_count = axes < kMaxAxes ? axes : kMaxAxes;
  }
  unsigned char buttons = static_cast<unsigned char>(button_count);
  if (joysticks_->query_buttons(device_fd, &buttons) == 0) button_count = buttons;
  char name[sizeof device_name] = {};
  // The name is asked for in name_length bytes when that lies in 1..128, otherwise in the whole
  // buffer. The copy is then cut at 127 characters, so device_name always ends in a terminator,
  // even when the device fills the buffer.
  const int length = name_length > 0 && name_length <= static_cast<int>(sizeof name)
                         ? name_length
                         : static_cast<int>(sizeof name);
  if (joysticks_->query_name(device_fd, name, static_cast<size_t>(length)) == 0) {
    std::memcpy(device_name, name, sizeof device_name);
    device_name[sizeof device_name - 1] = '\0';
  }
  return 0;
}

void dulo_Joylin::read_failed() {
  send_text_message("Error reading from joystick", dulo_Analog::report_time, dulo_TEXT_ERROR, 0);
  // The connection is flushed now so clients get the error without waiting for a later pass.
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
  dulo_diagnostic("dulo_Joylin: Error reading from joystick %s; trying it again every %d s\n",
                  device_path.c_str(), kReopenMsecs / 1000);
  close_device();
  reopening_ = true;
  // The first retry falls due kReopenMsecs after the failure on the deadline clock. mainloop()
  // only compares against it and never sleeps.
  reopen_at_ = dulo_TimevalSum(dulo_deadline_now(), dulo_MsecsTimeval(kReopenMsecs));
}

void dulo_Joylin::mainloop() {
  server_mainloop();
  if (device_fd < 0) {
    // Nothing happens this pass when the driver is idle with no reopen pending (a device that
    // never opened) or when the deadline has not come yet.
    if (!reopening_ || dulo_TimevalGreater(reopen_at_, dulo_deadline_now())) return;
    if (open_device(true) != 0) {
      reopen_at_ = dulo_TimevalSum(dulo_deadline_now(), dulo_MsecsTimeval(kReopenMsecs));
      return;
    }
    reopening_ = false;
    dulo_diagnostic("dulo_Joylin: joystick %s is back\n", device_path.c_str());
  }
  // A pass is capped at kEventsPerPass records so a busy device cannot hold the server. The loop
  // stops early once nothing more is waiting.
  for (int taken = 0; taken < kEventsPerPass;) {
    js_event events[16];
    const dulo_input::ReadResult r = dulo_input::read_records(device_fd, events, sizeof(js_event), 16);
    if (r.status == dulo_input::ReadStatus::kNothing) return;
    if (r.status == dulo_input::ReadStatus::kEnd || r.status == dulo_input::ReadStatus::kError) {
      read_failed();
      return;
    }
    if (r.dropped_bytes > 0) {
      dulo_diagnostic("dulo_Joylin: dropped a partial joystick record (%d bytes)\n", r.dropped_bytes);
    }
    for (int i = 0; i < r.records; ++i) {
      const Change change = decode_event(events[i]);
      if (change.kind == Kind::kAxis) {
        gettimeofday(&(this->dulo_Analog::report_time), nullptr);
        values[change.number] = change.value;
      } else if (change.kind == Kind::kButton) {
        gettimeofday(&(this->dulo_Button::report_time), nullptr);
        button_states[change.number] = static_cast<unsigned char>(change.value);
      }
      // Changes are reported after every record, not once per batch, so a press and its release in
      // one read reach clients as two reports.
      dulo_Analog::report_changes(dulo_CONNECTION_LOW_LATENCY, dulo_zero_time());
      dulo_Button::report_changes();
    }
    // A read that returned only part of a record still counts as 1, so the loop always moves
    // toward the cap.
    taken += r.records > 0 ? r.records : 1;
  }
}

// ---- Configuration entry.

namespace {

// Registers the configuration line. A failed allocation gives a null driver instead of throwing,
// and the driver is handed back through its dulo_Analog base.
dulo_DeviceRegistration joylin_registration(
    "dulo_Joylin", {dulo_arg_text("joystick_file")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      dulo_Joylin *j = new (std::nothrow) dulo_Joylin(a.name(), c, a.text("joystick_file"));
      return static_cast<dulo_Analog *>(j);
    });

}  // namespace
