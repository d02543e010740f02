/*
 * Adapts a serial line to the USB transport calls the LUDL driver makes. Writes go straight to the
 * line. Reads gather bytes in pending_ and release them one carriage-return-terminated reply at a
 * time, leaving any later bytes for the next bulk_read. open and close empty pending_, so nothing
 * from an earlier session is handed out.
 */
#include "drivers/instruments/ludl/ludl_serial_link.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace {

const long kBaud = 115200;
const size_t kPendingMax = 4096;  // a controller gone mad is cut here

// Only the baud rate is set; the other line settings keep dulo_Serial_Line's defaults.
dulo_Serial_Line::Settings settings() {
  dulo_Serial_Line::Settings s;
  s.baud = kBaud;
  return s;
}

}  // namespace

dulo_LUDL_Serial_Link::dulo_LUDL_Serial_Link(const std::string &path)
    : line_(path.c_str(), settings()) {}

int dulo_LUDL_Serial_Link::open(uint16_t, uint16_t) {
  pending_.clear();
  return line_.open() ? 0 : -1;
}

void dulo_LUDL_Serial_Link::close() {
  line_.close();
  pending_.clear();
}

int dulo_LUDL_Serial_Link::bulk_write(uint8_t, const unsigned char *bytes, int length, int,
                                      int *transferred) {
  *transferred = 0;
  // A short write counts as success with the smaller count in *transferred; only a negative return
  // is an error.
  const int n = line_.write(bytes, static_cast<size_t>(length));
  if (n < 0) return dulo_USB_ERROR;
  *transferred = n;
  return dulo_USB_OK;
}

int dulo_LUDL_Serial_Link::bulk_read(uint8_t, unsigned char *buffer, int length, int timeout_ms,
                                     int *transferred) {
  *transferred = 0;
  if (!line_.is_open() || length <= 0) return dulo_USB_ERROR;
  // Waits (real time, as a bulk transfer does) until a whole reply is in.
  while (pending_.find('\r') == std::string::npos &&
         pending_.size() < static_cast<size_t>(length)) {
    unsigned char chunk[256];
    int got = 0;
    if (line_.read_rest(chunk, &got, sizeof chunk) == dulo_Serial_Line::Rest::kError) {
      return dulo_USB_ERROR;
    }
    if (got > 0) {
      // A chunk that would push pending_ past kPendingMax drops everything held so far before it
      // is appended.
      if (pending_.size() + static_cast<size_t>(got) > kPendingMax) pending_.clear();
      pending_.append(reinterpret_cast<const char *>(chunk), static_cast<size_t>(got));
      continue;
    }
    pollfd p{line_.fd, POLLIN, 0};
    int r;
    do {
      // A negative timeout polls without waiting.
      r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    } while (r < 0 && errno == EINTR);
    // A poll time-out or error ends the wait; whatever is pending is judged below.
    if (r <= 0) break;
    timeout_ms = 0;  // what comes on is taken, without waiting again
  }
  size_t n = pending_.find('\r');
  n = n == std::string::npos ? pending_.size() : n + 1;
  n = std::min(n, static_cast<size_t>(length));
  // Without a CR, fewer than length bytes stay pending and the call reports a time-out; a full
  // length's worth goes out as a piece. E.g. pending ":A can 1 84 5 7\r:A" gives n = 16, the first
  // reply with its CR, and leaves ":A".
  if (n == 0 || (pending_.find('\r') == std::string::npos && n < static_cast<size_t>(length))) {
    return dulo_USB_TIMEOUT;
  }
  std::copy(pending_.begin(), pending_.begin() + static_cast<long>(n), buffer);
  pending_.erase(0, n);
  *transferred = static_cast<int>(n);
  return dulo_USB_OK;
}
