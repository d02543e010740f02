// An I2C bus without hardware: register maps per chip address, a log of the
// register writes, and failures on request. The driver owns the bus; the
// test keeps the shared state to set registers and faults and to read the
// log while the driver runs. One thread.
#ifndef DULO_DRIVERS_LINUX_INPUT_FAKE_I2C_BUS_H
#define DULO_DRIVERS_LINUX_INPUT_FAKE_I2C_BUS_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "drivers/linux_input/i2c_bus.h"

namespace dulo_input {

struct FakeI2CState {
  struct Write {
    int address;
    uint8_t reg;
    uint8_t value;
    bool operator==(const Write &o) const {
      return address == o.address && reg == o.reg && value == o.value;
    }
  };

  // Chips present, by address: 256 registers each.
  std::map<int, std::array<uint8_t, 256>> chips;
  std::vector<Write> writes;
  std::vector<std::string> opened;  // paths
  int reads = 0;                    // block reads that succeeded

  // Faults.
  bool refuse_open = false;
  std::set<int> refuse_select;  // addresses (a chip that is not there)
  std::set<int> refuse_write;   // addresses whose register writes fail
  std::set<int> refuse_read;    // addresses whose block reads fail
  std::set<int> refuse_command;  // block reads at these commands fail
  std::map<int, int> reply_length;  // addresses replying with this length instead

  // Puts three little-endian 16-bit values at `reg` .. `reg` + 5.
  void set_xyz(int address, uint8_t reg, int x, int y, int z);
  void set_bytes(int address, uint8_t reg, const std::vector<uint8_t> &bytes);
};

class FakeI2CBus : public I2CBus {
 public:
  explicit FakeI2CBus(std::shared_ptr<FakeI2CState> state) : state_(std::move(state)) {}
  int open(const char *path) override;
  void close() override { open_ = false; }
  int descriptor() const override { return open_ ? 1000 : -1; }
  int select(int address) override;
  int write_register(uint8_t reg, uint8_t value) override;
  int read_block(uint8_t command, uint8_t *data, int wanted) override;

 private:
  std::shared_ptr<FakeI2CState> state_;
  bool open_ = false;
  int selected_ = -1;
};

}  // namespace dulo_input

#endif
