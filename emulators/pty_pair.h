// A pseudo-terminal pair on which a test or a device emulator plays a serial
// device: the driver opens slave_path() as its serial port, the device side
// writes and reads the master.
//
// Facts of Linux pseudo-terminals that tests must allow for:
// - the modem-control ioctls (TIOCMGET/TIOCMSET, so RTS) fail with ENOTTY;
// - tcflush(TCOFLUSH) on the slave discards only the bytes that the kernel
//   has not yet handed to the master side (usually none a millisecond after
//   the write); bytes already there survive until the master reads them. A
//   test can rely neither on output being discarded nor on its surviving,
//   unless it first waits for the bytes (wait_for_bytes) to make them survive;
// - the master-to-slave hand-over is asynchronous too: a read() on the slave
//   waits for it, but FIONREAD may not, so use pending_for_driver();
// - tcdrain on the slave returns at once;
// - when every slave descriptor is closed, reads on the master fail with EIO.
//   The pair therefore keeps a slave descriptor of its own open for its whole
//   life, so a driver may close and reopen its port freely.
//
// Free of any test framework, so emulator programs can use it too. One thread
// uses a pair at a time.
#ifndef DULO_EMULATORS_PTY_PAIR_H
#define DULO_EMULATORS_PTY_PAIR_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_test {

class PtyPair {
 public:
  // Opens the pair and puts the slave in raw mode at once (no echo, no line
  // editing, no translation), so bytes written to the master before the
  // driver opens its port wait for it unchanged. On failure ok() is false and
  // a "PtyPair: " line with the system error is on standard error.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair &) = delete;
  PtyPair &operator=(const PtyPair &) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  // The path a driver opens ("/dev/pts/7").
  const std::string &slave_path() const { return slave_path_; }
  // The device side (non-blocking).
  int master_fd() const { return master_; }
  // The pair's own slave descriptor (non-blocking, raw). Tests may use it as
  // an already open port; the pair closes it.
  int slave_fd() const { return slave_; }

  // Device -> driver. Writes every byte to the master, waiting while the
  // slave's input queue is full (up to 5 s of real time). True when all
  // bytes went out.
  bool write(const void *data, size_t length);
  bool write(const std::string &bytes);
  // As write(), in pieces of `chunk_size` bytes with a pause of `pause_ms`
  // before every piece but the first. The pause is device time: it goes
  // through dulo_SleepMsecs and so follows the time scale. A chunk size of 0
  // writes everything at once.
  bool write_chunked(const std::string &bytes, size_t chunk_size, double pause_ms);

  // Driver -> device. Everything the driver has written so far, without
  // waiting (empty when nothing is there).
  std::string read_available();
  // Reads until `count` bytes are in or `timeout_ms` of real time have
  // passed; returns what arrived (fewer than `count` on time-out). Bytes
  // beyond `count` stay unread.
  std::string read_until(size_t count, int timeout_ms);
  // Waits up to `timeout_ms` of real time for at least one byte from the
  // driver. True when one is waiting (it is not consumed).
  bool wait_for_bytes(int timeout_ms);
  // Discards what the driver has written; returns how many bytes that was.
  size_t drain();

  // Bytes written to the master that the driver has not read yet, once the
  // kernel has handed them over (the count waits until it holds still).
  size_t pending_for_driver() const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

}  // namespace dulo_test

#endif
