// How a USB device's driver reaches the device: open it by vendor and
// product, bulk writes and bulk reads with a time-out, close. Three
// implementations:
//   - libusb-1.0 (a real device; compiled when the build found libusb): the
//     first device with the vendor and product is opened and its interface 0
//     claimed (a kernel driver holding it is detached first);
//   - a local socket (SOCK_SEQPACKET) served by an emulator: one packet per
//     bulk transfer, each way; the endpoint numbers are not sent;
//   - fakes in tests, deriving from the interface.
// Nothing here knows a device's commands.
//
// One thread uses a transport.
#ifndef DULO_DRIVERS_USB_TRANSPORT_H
#define DULO_DRIVERS_USB_TRANSPORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Results of the transfer calls.
const int dulo_USB_OK = 0;
const int dulo_USB_TIMEOUT = -7;  // nothing (or not all) moved within the time-out
const int dulo_USB_ERROR = -1;    // the device failed or is gone

class dulo_USB_Transport {
 public:
  virtual ~dulo_USB_Transport() = default;
  // Opens the device (closing what was open). 0, or -1 after a line on the
  // diagnostic stream saying why.
  virtual int open(uint16_t vendor, uint16_t product) = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // A bulk transfer out of `length` bytes to `endpoint`: dulo_USB_OK,
  // dulo_USB_TIMEOUT or another negative code; *transferred is what went.
  virtual int bulk_write(uint8_t endpoint, const unsigned char *bytes, int length,
                         int timeout_ms, int *transferred) = 0;
  // A bulk transfer in of up to `length` bytes from `endpoint`, waiting at
  // most `timeout_ms` (real time) for it: codes as above; *transferred is
  // what came.
  virtual int bulk_read(uint8_t endpoint, unsigned char *buffer, int length, int timeout_ms,
                        int *transferred) = 0;
};

// The transport named by a configuration word: "usb" is the real device
// (null, with *error "built without libusb-1.0", when the build has no
// libusb); any other word is the path of an emulator's socket. Nothing is
// opened yet.
std::unique_ptr<dulo_USB_Transport> dulo_make_usb_transport(const std::string &usb_device,
                                                            std::string *error);

#endif
