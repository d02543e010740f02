/*
 * Implements the I2C bus over the kernel's i2c-dev interface: a descriptor opened read-write, a
 * chip chosen with I2C_SLAVE, and each register write or block read sent as one I2C_SMBUS ioctl
 * through transfer(). select() has to come before the transfers meant for that chip. After close()
 * the descriptor is -1, so those ioctls fail.
 */
#include "drivers/linux_input/i2c_bus.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace dulo_input {

namespace {

class KernelI2CBus : public I2CBus {
 public:
  ~KernelI2CBus() override { close(); }
  int open(const char *path) override {
    // Closing first lets a second open replace the earlier descriptor instead of leaking it.
    close();
    if (path == nullptr) return -1;
    fd_ = ::open(path, O_RDWR | O_CLOEXEC);
    return fd_ < 0 ? -1 : 0;
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int descriptor() const override { return fd_; }
  int select(int address) override {
    return ioctl(fd_, I2C_SLAVE, static_cast<unsigned long>(address)) < 0 ? -1 : 0;
  }
  int write_register(uint8_t reg, uint8_t value) override {
    i2c_smbus_data data;
    data.byte = value;
    return transfer(I2C_SMBUS_WRITE, reg, I2C_SMBUS_BYTE_DATA, &data);
  }
  int read_block(uint8_t command, uint8_t *out, int wanted) override {
    // The kernel's block buffer holds I2C_SMBUS_BLOCK_MAX data bytes after the length byte, so a
    // larger or negative request is refused before any transfer.
    if (wanted < 0 || wanted > I2C_SMBUS_BLOCK_MAX) return -1;
    i2c_smbus_data data;
    std::memset(&data, 0, sizeof data);
    // For an I2C block read the kernel takes the byte count from block[0] and puts the count it
    // read back there.
    data.block[0] = static_cast<__u8>(wanted);
    if (transfer(I2C_SMBUS_READ, command, I2C_SMBUS_I2C_BLOCK_DATA, &data) != 0) return -1;
    int length = data.block[0];
    // At most `wanted` bytes are copied into `out`, while the reply's own count is still returned:
    // with wanted 6 and a reply count of 8, six bytes are copied and 8 is returned.
    if (length > wanted) length = wanted;
    std::memcpy(out, &data.block[1], static_cast<size_t>(length));
    return data.block[0];
  }

 private:
  int transfer(char read_write, uint8_t command, int size, i2c_smbus_data *data) {
    i2c_smbus_ioctl_data args;
    args.read_write = static_cast<__u8>(read_write);
    args.command = command;
    args.size = static_cast<__u32>(size);
    args.data = data;
    return ioctl(fd_, I2C_SMBUS, &args) < 0 ? -1 : 0;
  }
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<I2CBus> make_kernel_i2c_bus() { return std::make_unique<KernelI2CBus>(); }

}  // namespace dulo_input
