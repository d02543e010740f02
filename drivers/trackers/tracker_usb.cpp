/*
 * Runs a USB tracker driver from the server loop. Both constructors end in open_device(), unless
 * no transport exists. Each mainloop() pass calls the driver's reset() while resetting, or the
 * recovery while failed; in any other state it calls get_report(). open_device() and the recovery
 * share failure_noted_ and failed_at_. Once a failure is noted, passes wait a second on the
 * deadline clock before the next open. Without a transport the tracker stays failed for good.
 */
#include "drivers/trackers/tracker_usb.h"

#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {
constexpr double kReopenPause = 1000;  // ms between tries to open a failed device
}

dulo_Tracker_USB::dulo_Tracker_USB(const char *name, dulo_Connection *c, uint16_t vendor,
                                   uint16_t product, long baud, const std::string &usb_device)
    : dulo_Tracker(name, c), baud_rate(baud), vendor_(vendor), product_(product) {
  std::string error;
  transport_ = dulo_make_usb_transport(usb_device, &error);
  if (transport_ == nullptr) {
    dulo_diagnostic("%s: cannot use %s: %s\n", name, usb_device.c_str(), error.c_str());
    state = dulo_TRACKER_FAIL;
    return;
  }
  open_device();
}

dulo_Tracker_USB::dulo_Tracker_USB(const char *name, dulo_Connection *c, uint16_t vendor,
                                   uint16_t product, long baud,
                                   std::unique_ptr<dulo_USB_Transport> transport)
    : dulo_Tracker(name, c), baud_rate(baud), transport_(std::move(transport)), vendor_(vendor),
      product_(product) {
  if (transport_ == nullptr) {
    state = dulo_TRACKER_FAIL;
    return;
  }
  open_device();
}

dulo_Tracker_USB::~dulo_Tracker_USB() {
  if (transport_ != nullptr) transport_->close();
}

// A failed open counts as already noted, so recovery skips the close and message and times the
// next try from now.
void dulo_Tracker_USB::open_device() {
  if (transport_->open(vendor_, product_) == 0) {
    state = dulo_TRACKER_RESETTING;
  } else {
    state = dulo_TRACKER_FAIL;
    failure_noted_ = true;
    failed_at_ = dulo_deadline_now();
  }
}

void dulo_Tracker_USB::send_text(const char *text, int severity) {
  send_text_message(text, dulo_zero_time(), severity, 0);
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
}

void dulo_Tracker_USB::mainloop() {
  server_mainloop();
  switch (state) {
    case dulo_TRACKER_RESETTING:
      reset();
      break;
    case dulo_TRACKER_FAIL:
      if (transport_ == nullptr) return;  // nothing can ever reach the device
      if (!failure_noted_) {
        send_text("Tracker failed, reopening its USB device", dulo_TEXT_ERROR);
        transport_->close();
        failure_noted_ = true;
        failed_at_ = dulo_deadline_now();
        return;
      }
      // Milliseconds since the failure. For example, failed at 5.2 s, a pass at 5.9 s gives 700
      // and returns, while one at 6.3 s reopens.
      if (dulo_TimevalDurationSeconds(dulo_deadline_now(), failed_at_) * 1000 < kReopenPause) {
        return;
      }
      failure_noted_ = false;
      open_device();
      if (state == dulo_TRACKER_RESETTING) failure_noted_ = false;
      break;
    default:
      // Any other value, including ones outside the known states, reads records.
      get_report();
      break;
  }
}
