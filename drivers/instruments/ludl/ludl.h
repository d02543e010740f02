// A two-axis microscope stage on a LUDL MAC6000 controller, over USB
// (libusb-1.0, vendor 0x6969, product 0x1235) or, for tests and the
// emulator, over a serial port carrying the same bytes.
//
// Clients move the axes with analog-output requests (output channel 0 is
// axis 1, channel 1 axis 2, in controller counts;
// drivers/instruments/analog_output_requests.h). Four analog channels: 0
// and 1 the last target each axis finished moving to (or its centre after
// a recentre), 2 and 3 the positions read on every pass.
//
// Every exchange with the controller blocks the server loop: each pass asks
// for both positions, a move waits up to 2 s for the axis to start, a
// recentre waits for both axes. Every wait is bounded: a query not answered
// within `query_timeout` fails with an error text, a recentre gives up
// after `centre_timeout`. Without a device (none found, the port not open,
// or a build without libusb-1.0) the object stays inert and says so once.
//
// Configuration line (docs/configuration.md):
//   dulo_LUDL_USBMAC6000 name do_recenter [port] [query_timeout] [centre_timeout]
#ifndef DULO_DRIVERS_INSTRUMENTS_LUDL_LUDL_H
#define DULO_DRIVERS_INSTRUMENTS_LUDL_LUDL_H

#include <sys/time.h>

#include <memory>
#include <string>

#include "core/analog.h"
#include "core/analog_output.h"
#include "drivers/instruments/analog_output_requests.h"
#include "drivers/instruments/ludl/ludl_protocol.h"
#include "drivers/usb_transport.h"

struct dulo_LUDL_Settings {
  double query_timeout = 1;    // s: a query unanswered this long fails
  double centre_timeout = 60;  // s: an axis that has not centred by then fails the recentre
};

class dulo_LUDL_USBMAC6000 : public dulo_Analog,
                             public dulo_Analog_Output,
                             private dulo_Output_Actuator {
 public:
  static constexpr uint16_t kVendor = 0x6969;
  static constexpr uint16_t kProduct = 0x1235;
  static constexpr uint8_t kEndpointOut = 2;
  static constexpr uint8_t kEndpointIn = 0x82;
  static constexpr int kBufferSize = 1024;

  // `port` "usb" (or empty) is the controller on USB; anything else the
  // path of a serial port. Talks to the controller before returning (and,
  // with `do_recenter`, centres both axes).
  dulo_LUDL_USBMAC6000(const char *name, dulo_Connection *c, bool do_recenter,
                       const char *port = "usb",
                       const dulo_LUDL_Settings &settings = dulo_LUDL_Settings{});
  // The same over a transport of the caller's (tests); null is no device.
  dulo_LUDL_USBMAC6000(const char *name, dulo_Connection *c, bool do_recenter,
                       std::unique_ptr<dulo_USB_Transport> transport,
                       const dulo_LUDL_Settings &settings = dulo_LUDL_Settings{});
  ~dulo_LUDL_USBMAC6000() override;

  void mainloop() override;
  int register_types() override { return 0; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);
#pragma GCC diagnostic pop

  // True when there is a device to talk to.
  bool has_device() const { return transport_ != nullptr && transport_->is_open(); }

  // Drives both axes to their centres and gives them the centre positions.
  bool recenter();
  // Starts a move of `axis` (1 or 2) and waits up to 2 s to see it start.
  bool move_axis_to_position(int axis, int position);
  // The controller's answers: true when it answered (*moving / *position
  // set), false after an error text.
  bool ludl_axis_moving(int axis, bool *moving);
  bool ludl_axis_position(int axis, int *position);

  unsigned char buffer[kBufferSize] = {};  // a reply, NUL after it
  int buffer_count = 0;
  timeval timestamp = {0, 0};
  bool axis_moving[2] = {false, false};  // seen to start, not yet seen to end
  int axis_target[2] = {0, 0};           // the last position commanded ...
  bool axis_has_target[2] = {false, false};  // ... if there was one

 protected:
  // One command; true when the controller took every byte.
  bool send_usbmac_command(unsigned address, unsigned command, unsigned index, int value);

 private:
  void start(bool do_recenter);
  // dulo_Output_Actuator: channel i moves axis i + 1.
  void move_channel(int channel, double value) override;
  void report_all() override;
  timeval request_time() const override { return dulo_Analog::report_time; }

  // One read into the buffer (a time-out is no failure).
  bool check_for_data();
  void discard_input();
  // Sends a query and waits for its answer (parsed into `reply`); false
  // after the matching error text. `texts` is A, B, C, D.
  bool query(unsigned address, unsigned index, const char *const texts[4],
             dulo_ludl::Reply *reply);
  bool wait_for_centre(int axis);
  void error(const char *format, ...) __attribute__((format(printf, 2, 3)));

  std::unique_ptr<dulo_USB_Transport> transport_;
  dulo_LUDL_Settings settings_;
  dulo_Analog_Output_Requests requests_;
};

#endif
