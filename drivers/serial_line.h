// The serial line of a driver: its path and settings, the descriptor, the
// once-a-second reopen after a device failure, and the read and write steps
// that every serial driver repeats. Both serial device bases
// (dulo_Tracker_Serial, dulo_Serial_Analog) own one; their `port_fd` is the
// line's descriptor.
//
// Failure policy: a failed read or write is a failure of the device. The
// driver says so once, calls fail(), and the line closes the port; reopen()
// then opens it again no sooner than one second later on the deadline clock,
// and again each second while it cannot be opened, so a vanished device
// neither floods the log nor spins the server loop.
//
// Test seams: attach() hands the line a descriptor that is already open (one
// end of a socket pair standing in for the device), and set_tap() shows every
// byte the driver writes to an observer before write() returns, so a scripted
// device can put its answer on the line before the driver reads it.
//
// One thread uses a line.
#ifndef DULO_DRIVERS_SERIAL_LINE_H
#define DULO_DRIVERS_SERIAL_LINE_H

#include <sys/time.h>

#include <cstddef>
#include <string>

#include "foundation/serial_port.h"

// Sees every byte a driver writes on a line (tests only).
class dulo_Serial_Line_Tap {
 public:
  virtual ~dulo_Serial_Line_Tap() = default;
  // Called after each successful write with the bytes written.
  virtual void wrote(const unsigned char *bytes, size_t length) = 0;
};

class dulo_Serial_Line {
 public:
  struct Settings {
    long baud = 9600;
    int bits = 8;
    dulo_SER_PARITY parity = dulo_SER_PARITY_NONE;
    bool rtscts = false;
  };

  // Remembers the path and settings; opens nothing (see open()).
  dulo_Serial_Line(const char *path, const Settings &settings);
  // Closes the port.
  ~dulo_Serial_Line();
  dulo_Serial_Line(const dulo_Serial_Line &) = delete;
  dulo_Serial_Line &operator=(const dulo_Serial_Line &) = delete;

  // The descriptor, -1 while closed. The bases expose it as `port_fd`;
  // drivers may pass it to the foundation's port functions.
  int fd = -1;

  const std::string &path() const { return path_; }
  const Settings &settings() const { return settings_; }
  bool is_open() const { return fd >= 0; }

  // Opens the path with the settings (closing what was open). True when
  // open; on failure the port function has said why, the line is closed and
  // the next reopen() is due a second from now.
  bool open();
  // Closes the port; no reopen is scheduled.
  void close();
  // A device failure: closes the port and notes the time, so reopen() waits
  // one second. Safe to call on a closed line.
  void fail();
  // True when the port is open. Otherwise, once a second at most (deadline
  // clock), tries to open it again; true when that succeeded.
  bool reopen();

  // --- Reading ---
  enum class Rest { kComplete, kShort, kError };
  // Reads, without waiting, what has come of bytes buffer[*count] ...
  // buffer[wanted - 1], advancing *count. kComplete once *count reaches
  // `wanted`; kShort when more is still to come; kError on a read error
  // (the bytes read stay). A closed line is an error.
  Rest read_rest(unsigned char *buffer, int *count, int wanted);
  // Waits for an answer of exactly `count` bytes: returns `count` as soon as
  // they are in, else what came within `timeout_ms` (deadline clock, but
  // never less than 20 ms of real time, so a time-scaled test does not lose
  // an answer to a busy machine); -1 on a read error or a closed line.
  int read_answer(unsigned char *buffer, size_t count, double timeout_ms);
  // Discards whatever has been received and not read (on a terminal through
  // the driver; on any other descriptor by reading it away).
  void flush_input();

  // --- Writing ---
  // The one write path: one write() of the bytes, its result (a short count
  // is not retried; -1 on a closed line). The tap sees what was written.
  int write(const unsigned char *bytes, size_t length);
  int write(const char *text);  // a NUL-terminated text

  // --- Test seams ---
  // Uses `descriptor` (already open, non-blocking) as the port. With `owned`
  // the line closes it like its own; otherwise detach() gives it back.
  void attach(int descriptor, bool owned = true);
  // Forgets an attached descriptor without closing it; the line is closed.
  void detach();
  void set_tap(dulo_Serial_Line_Tap *tap) { tap_ = tap; }

 private:
  std::string path_;
  Settings settings_;
  bool owned_ = true;
  timeval last_try_ = {0, 0};  // deadline clock; zero: reopen at once
  dulo_Serial_Line_Tap *tap_ = nullptr;
};

#endif
