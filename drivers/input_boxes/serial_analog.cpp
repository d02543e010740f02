/*
 * Wraps a dulo_Serial_Line for analog drivers. The constructor tries to open it once, reopen_port
 * retries while it is closed, device_failed closes it on error, and every write goes through
 * write_port.
 */
#include "drivers/input_boxes/serial_analog.h"

#include <cstring>

#include "foundation/diagnostics.h"

namespace {

// Used only in the message below. The line itself sets the real pause, so the two values must be
// kept in step.
constexpr int kReopenPauseMs = 1000;  // the line's reopen pause, for messages

dulo_Serial_Line::Settings settings_of(int baud, int bits, dulo_SER_PARITY parity, bool rtscts) {
  dulo_Serial_Line::Settings s;
  s.baud = baud;
  s.bits = bits;
  s.parity = parity;
  s.rtscts = rtscts;
  return s;
}

}  // namespace

dulo_Serial_Analog::dulo_Serial_Analog(const char *name, dulo_Connection *c, const char *port,
                                       int baud, int bits, dulo_SER_PARITY parity, bool rtscts)
    : dulo_Analog(name, c), line_(port, settings_of(baud, bits, parity, rtscts)) {
  if (!line_.open()) {
    dulo_diagnostic("dulo_Serial_Analog: Cannot open serial port %s; trying again every %d ms\n",
                    line_.path().c_str(), kReopenPauseMs);
  }
}

dulo_Serial_Analog::~dulo_Serial_Analog() = default;

bool dulo_Serial_Analog::reopen_port() {
  if (line_.is_open()) return true;
  if (!line_.reopen()) return false;
  // Printed only when a closed port has just been opened again, not on each call while it stays
  // open.
  dulo_diagnostic("dulo_Serial_Analog: opened %s\n", line_.path().c_str());
  return true;
}

void dulo_Serial_Analog::device_failed(const char *what) {
  dulo_perror(what);
  line_.fail();
}

int dulo_Serial_Analog::write_port(const unsigned char *bytes, size_t length) {
  return line_.write(bytes, length);
}

int dulo_Serial_Analog::write_port(const char *text) {
  // strlen stops at the first NUL byte, so binary data must use the length overload.
  return write_port(reinterpret_cast<const unsigned char *>(text), std::strlen(text));
}
