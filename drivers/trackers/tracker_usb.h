// The base of the trackers reached over USB bulk transfers. It owns the
// transport (drivers/usb_transport.h), runs the driver's reset and record
// reading from the server loop, and recovers from a failed device by
// reopening it.
//
// A driver overrides reset() and get_report() and keeps `state` in the
// values of tracker_serial.h. The base's mainloop(), once per server pass:
//   - resetting (-1): calls reset() once; the driver moves the state to
//     syncing (3) when the device is streaming, to failed (-2), or leaves it
//     resetting to be called again;
//   - syncing (3), partial (0): calls get_report(), which sends its own
//     reports (a bulk read may hold several records);
//   - failed (-2): the device is closed at once; a second later (deadline
//     clock) it is opened again and the state becomes resetting. A device
//     that cannot be opened stays failed and is tried again a second later.
#ifndef DULO_DRIVERS_TRACKERS_TRACKER_USB_H
#define DULO_DRIVERS_TRACKERS_TRACKER_USB_H

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/tracker.h"
#include "drivers/trackers/tracker_serial.h"
#include "drivers/usb_transport.h"

// Bytes of dulo_Tracker_USB::buffer.
const int dulo_TRACKER_USB_BUFFER = 1000;

class dulo_Tracker_USB : public dulo_Tracker {
 public:
  // Makes the transport named by `usb_device` ("usb" or an emulator's socket
  // path) and opens the device. Never fails outright: a device that cannot
  // be opened leaves the state failed (retried each second); a transport
  // that cannot be made (a build without libusb) says so once and stays
  // failed.
  dulo_Tracker_USB(const char *name, dulo_Connection *c, uint16_t vendor, uint16_t product,
                   long baud, const std::string &usb_device = "usb");
  // The same on a transport given by the caller (tests).
  dulo_Tracker_USB(const char *name, dulo_Connection *c, uint16_t vendor, uint16_t product,
                   long baud, std::unique_ptr<dulo_USB_Transport> transport);
  ~dulo_Tracker_USB() override;

  void mainloop() override;

  int state = dulo_TRACKER_RESETTING;
  unsigned char buffer[dulo_TRACKER_USB_BUFFER] = {};
  int count = 0;         // length of the element being consumed
  int frame_count = 0;   // the device's frame number of the last record
  long baud_rate = 0;

 protected:
  virtual void reset() = 0;
  virtual int get_report() = 0;

  dulo_USB_Transport *transport() { return transport_.get(); }
  bool device_open() const { return transport_ != nullptr && transport_->is_open(); }
  // A text message (severity 0, 1 or 2) stamped now, the connection flushed
  // when a client is attached.
  void send_text(const char *text, int severity);

 private:
  void open_device();
  std::unique_ptr<dulo_USB_Transport> transport_;
  uint16_t vendor_;
  uint16_t product_;
  timeval failed_at_ = {0, 0};
  bool failure_noted_ = false;
};

#endif
