// How an emulated device's bytes reach its driver. The emulator base
// (emulator.h) talks to one Transport; which one is the device's business:
//   - a pseudo-terminal (the default): the driver opens device_path() as its
//     serial port;
//   - a socket pair: the driver's line is attached to the other end in the
//     same process (scripted tests, fuzzing), no terminal needed;
//   - UDP: every write() is one datagram sent to a host and port where the
//     driver listens (network trackers); datagrams sent back to the
//     transport's own port are what the driver wrote.
// A fake USB or I2C endpoint is one more implementation of the same five
// calls.
//
// One thread uses a transport at a time.
#ifndef DULO_EMULATORS_TRANSPORT_H
#define DULO_EMULATORS_TRANSPORT_H

#include <cstddef>
#include <memory>
#include <string>

#include "emulators/pty_pair.h"

namespace dulo_emu {

class Transport {
 public:
  virtual ~Transport() = default;
  // False when it could not be set up (a line is on stderr).
  virtual bool ok() const = 0;
  // What the driver is given: a path to open ("/dev/pts/7"), or the address
  // it listens on ("127.0.0.1:5000").
  virtual const std::string &device_path() const = 0;
  // Device -> driver. True when every byte went out.
  virtual bool write(const std::string &bytes) = 0;
  // Driver -> device: waits up to `timeout_ms` of real time for bytes (true
  // when some wait), and takes what waits without waiting.
  virtual bool wait_for_bytes(int timeout_ms) = 0;
  virtual std::string read_available() = 0;
  // Bytes written that the driver has not read yet (0 when unknown).
  virtual size_t pending_for_driver() const = 0;
};

// A pseudo-terminal (emulators/pty_pair.h).
class PtyTransport : public Transport {
 public:
  bool ok() const override { return pty_.ok(); }
  const std::string &device_path() const override { return pty_.slave_path(); }
  bool write(const std::string &bytes) override { return pty_.write(bytes); }
  bool wait_for_bytes(int timeout_ms) override { return pty_.wait_for_bytes(timeout_ms); }
  std::string read_available() override { return pty_.read_available(); }
  size_t pending_for_driver() const override { return pty_.pending_for_driver(); }
  dulo_test::PtyPair &pair() { return pty_; }

 private:
  dulo_test::PtyPair pty_;
};

std::unique_ptr<Transport> make_pty_transport();

// A connected pair of local stream sockets. The device keeps one end; the
// driver's end is handed out once by take_driver_end() (non-blocking; the
// caller owns it). Writes wait while the driver's receive queue is full (up
// to 5 s). Closing the device end (hang_up) makes the driver's reads see
// the end of the stream and its writes fail, as a vanished device does.
class SocketTransport : public Transport {
 public:
  SocketTransport();
  ~SocketTransport() override;
  bool ok() const override { return device_ >= 0; }
  const std::string &device_path() const override { return path_; }
  bool write(const std::string &bytes) override;
  bool wait_for_bytes(int timeout_ms) override;
  std::string read_available() override;
  size_t pending_for_driver() const override;

  // The driver's end; -1 after the first call.
  int take_driver_end();
  void hang_up();

 private:
  int device_ = -1;
  int driver_ = -1;
  int measure_ = -1;
  std::string path_ = "socketpair";
};

// Datagrams to `host:port` (IPv4 dotted address). The transport's own
// socket is bound to an ephemeral port on the same host; what a driver sends
// there is what read_available() returns.
class UdpTransport : public Transport {
 public:
  UdpTransport(const std::string &host, int port);
  ~UdpTransport() override;
  bool ok() const override { return fd_ >= 0; }
  const std::string &device_path() const override { return path_; }
  bool write(const std::string &bytes) override;
  bool wait_for_bytes(int timeout_ms) override;
  std::string read_available() override;
  size_t pending_for_driver() const override { return 0; }
  // The port the transport receives on.
  int own_port() const { return own_port_; }

 private:
  int fd_ = -1;
  int own_port_ = 0;
  std::string path_;
};

}  // namespace dulo_emu

#endif
