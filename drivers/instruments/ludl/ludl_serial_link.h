// The LUDL controller's bytes over a serial port instead of USB (an
// emulator's pseudo-terminal, or a controller on a serial adapter): the
// same bulk-transfer calls as the USB transport, so the driver cannot tell
// them apart. A write is one write of the command; a read hands out one
// reply at a time, up to and including its carriage return, as a bulk
// transfer would (a reply longer than the read's room comes in pieces).
#ifndef DULO_DRIVERS_INSTRUMENTS_LUDL_LUDL_SERIAL_LINK_H
#define DULO_DRIVERS_INSTRUMENTS_LUDL_LUDL_SERIAL_LINK_H

#include <string>

#include "drivers/serial_line.h"
#include "drivers/usb_transport.h"

class dulo_LUDL_Serial_Link : public dulo_USB_Transport {
 public:
  explicit dulo_LUDL_Serial_Link(const std::string &path);

  // Opens the port (vendor and product are not used).
  int open(uint16_t vendor, uint16_t product) override;
  void close() override;
  bool is_open() const override { return line_.is_open(); }
  int bulk_write(uint8_t endpoint, const unsigned char *bytes, int length, int timeout_ms,
                 int *transferred) override;
  int bulk_read(uint8_t endpoint, unsigned char *buffer, int length, int timeout_ms,
                int *transferred) override;

  dulo_Serial_Line &line() { return line_; }

 private:
  dulo_Serial_Line line_;
  std::string pending_;  // read from the port, not yet handed out
};

#endif
