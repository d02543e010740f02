/*
 * Supplies the dulo_USB_Transport that dulo_make_usb_transport picks. "usb" selects libusb, when
 * built with DULO_HAVE_LIBUSB, which opens a device by vendor and product and claims interface 0.
 * Any other string is the path of a local seqpacket socket where an emulator plays the device.
 * Both return dulo_USB_OK, dulo_USB_TIMEOUT or dulo_USB_ERROR, and libusb may also hand back its
 * own negative codes. Transfers before a successful open return dulo_USB_ERROR, and each open
 * first closes any earlier one.
 */
#include "drivers/usb_transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/diagnostics.h"

#ifdef DULO_HAVE_LIBUSB
#include <libusb.h>
#endif

namespace {

// An emulator's device on a local packet socket.
class SocketUsbTransport : public dulo_USB_Transport {
 public:
  explicit SocketUsbTransport(std::string path) : path_(std::move(path)) {}
  ~SocketUsbTransport() override { close(); }

  // Vendor and product are ignored: the socket path alone decides the device.
  int open(uint16_t, uint16_t) override {
    close();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, so a path of exactly its size is refused.
    if (path_.size() >= sizeof addr.sun_path) {
      dulo_diagnostic("dulo_USB: socket path too long: %s\n", path_.c_str());
      return -1;
    }
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    // A seqpacket socket keeps message boundaries, so one send or recv moves one packet, much as a
    // bulk transfer does.
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // On failure close() resets fd_ to -1, so is_open() reports false.
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      dulo_perror("dulo_USB: cannot reach the emulated device");
      close();
      return -1;
    }
    return 0;
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool is_open() const override { return fd_ >= 0; }

  int bulk_write(uint8_t, const unsigned char *bytes, int length, int timeout_ms,
                 int *transferred) override {
    *transferred = 0;
    if (fd_ < 0) return dulo_USB_ERROR;
    if (!wait(POLLOUT, timeout_ms)) return dulo_USB_TIMEOUT;
    // MSG_NOSIGNAL turns writing to a closed emulator into an error instead of SIGPIPE.
    const ssize_t n = ::send(fd_, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n < 0) return dulo_USB_ERROR;
    *transferred = static_cast<int>(n);
    return dulo_USB_OK;
  }

  int bulk_read(uint8_t, unsigned char *buffer, int length, int timeout_ms,
                int *transferred) override {
    *transferred = 0;
    if (fd_ < 0) return dulo_USB_ERROR;
    if (!wait(POLLIN, timeout_ms)) return dulo_USB_TIMEOUT;
    // Poll already said data is ready; MSG_DONTWAIT makes a spurious wake return EAGAIN, reported
    // as a timeout, rather than block.
    const ssize_t n = ::recv(fd_, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN ? dulo_USB_TIMEOUT : dulo_USB_ERROR;
    if (n == 0) return dulo_USB_ERROR;  // the emulator went away
    *transferred = static_cast<int>(n);
    return dulo_USB_OK;
  }

 private:
  bool wait(short events, int timeout_ms) {
    pollfd p{fd_, events, 0};
    int r;
    do {
      // A negative timeout becomes 0, a single check rather than waiting forever; an interrupted
      // poll restarts with the full timeout.
      r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    } while (r < 0 && errno == EINTR);
    // An error or hang-up also wakes the poll: the transfer then says so.
    return r > 0;
  }

  std::string path_;
  int fd_ = -1;
};

#ifdef DULO_HAVE_LIBUSB
class LibusbTransport : public dulo_USB_Transport {
 public:
  ~LibusbTransport() override {
    close();
    if (context_ != nullptr) libusb_exit(context_);
  }
  int open(uint16_t vendor, uint16_t product) override {
    close();
    // The libusb context is created once, kept across reopens and freed only in the destructor.
    if (context_ == nullptr && libusb_init(&context_) != 0) {
      context_ = nullptr;
      dulo_diagnostic("dulo_USB: libusb_init failed\n");
      return -1;
    }
    handle_ = libusb_open_device_with_vid_pid(context_, vendor, product);
    if (handle_ == nullptr) {
      dulo_diagnostic("dulo_USB: no USB device %04x:%04x (or no right to open it)\n", vendor,
                      product);
      return -1;
    }
    // Lets the claim succeed when a kernel driver holds the interface.
    libusb_set_auto_detach_kernel_driver(handle_, 1);
    const int r = libusb_claim_interface(handle_, 0);
    if (r != 0) {
      dulo_diagnostic("dulo_USB: cannot claim interface 0 of %04x:%04x: %s\n", vendor, product,
                      libusb_error_name(r));
      close();
      return -1;
    }
    return 0;
  }
  void close() override {
    if (handle_ != nullptr) {
      libusb_release_interface(handle_, 0);
      libusb_close(handle_);
    }
    handle_ = nullptr;
  }
  bool is_open() const override { return handle_ != nullptr; }
  int bulk_write(uint8_t endpoint, const unsigned char *bytes, int length, int timeout_ms,
                 int *transferred) override {
    // libusb_bulk_transfer takes a non-const buffer; for a write it only reads from it.
    return transfer(endpoint, const_cast<unsigned char *>(bytes), length, timeout_ms,
                    transferred);
  }
  int bulk_read(uint8_t endpoint, unsigned char *buffer, int length, int timeout_ms,
                int *transferred) override {
    return transfer(endpoint, buffer, length, timeout_ms, transferred);
  }

 private:
  int transfer(uint8_t endpoint, unsigned char *data, int length, int timeout_ms,
               int *transferred) {
    *transferred = 0;
    if (handle_ == nullptr) return dulo_USB_ERROR;
    const int r = libusb_bulk_transfer(handle_, endpoint, data, length, transferred,
                                       static_cast<unsigned>(timeout_ms < 1 ? 1 : timeout_ms));
    if (r == 0) return dulo_USB_OK;
    if (r == LIBUSB_ERROR_TIMEOUT) return dulo_USB_TIMEOUT;
    return r;  // libusb's own negative code
  }

  libusb_context *context_ = nullptr;
  libusb_device_handle *handle_ = nullptr;
};
#endif

}  // namespace

std::unique_ptr<dulo_USB_Transport> dulo_make_usb_transport(const std::string &usb_device,
                                                            std::string *error) {
  // Only the exact string "usb" selects real hardware; without libusb the build reports why
  // through error, which may be null.
  if (usb_device == "usb") {
#ifdef DULO_HAVE_LIBUSB
    return std::make_unique<LibusbTransport>();
#else
    if (error != nullptr) *error = "built without libusb-1.0";
    return nullptr;
#endif
  }
  return std::make_unique<SocketUsbTransport>(usb_device);
}
