/*
 * Implements the fake bus over a shared FakeI2CState. open must succeed, and then select must pick
 * a chip that is present and not refused, before register writes or block reads can succeed. Each
 * refused call returns -1, and a failed select also clears the selection.
 */
#include "drivers/linux_input/fake_i2c_bus.h"

namespace dulo_input {

void FakeI2CState::set_xyz(int address, uint8_t reg, int x, int y, int z) {
  const int v[3] = {x, y, z};
  std::vector<uint8_t> bytes;
  for (int i : v) {
    // Low byte first: x = 0x1234 stores 0x34 and then 0x12, and a negative value keeps its low 16
    // two's-complement bits.
    bytes.push_back(static_cast<uint8_t>(i & 0xFF));
    bytes.push_back(static_cast<uint8_t>((i >> 8) & 0xFF));
  }
  set_bytes(address, reg, bytes);
}

void FakeI2CState::set_bytes(int address, uint8_t reg, const std::vector<uint8_t> &bytes) {
  // Setting bytes at an absent address makes that chip present, with all its other registers zero.
  auto &chip = chips[address];
  // Registers wrap: three bytes at 0xFE land in 0xFE, 0xFF and 0x00.
  for (size_t i = 0; i < bytes.size(); ++i) chip[(reg + i) & 0xFF] = bytes[i];
}

int FakeI2CBus::open(const char *path) {
  // Every attempt is logged, refused ones included; a null path is logged as an empty string.
  state_->opened.push_back(path == nullptr ? "" : path);
  if (state_->refuse_open || path == nullptr) return -1;
  open_ = true;
  return 0;
}

int FakeI2CBus::select(int address) {
  if (!open_ || state_->refuse_select.count(address) != 0 ||
      state_->chips.count(address) == 0) {
    selected_ = -1;
    return -1;
  }
  selected_ = address;
  return 0;
}

int FakeI2CBus::write_register(uint8_t reg, uint8_t value) {
  if (!open_ || selected_ < 0 || state_->refuse_write.count(selected_) != 0) return -1;
  state_->chips[selected_][reg] = value;
  state_->writes.push_back({selected_, reg, value});
  return 0;
}

int FakeI2CBus::read_block(uint8_t command, uint8_t *data, int wanted) {
  if (!open_ || selected_ < 0 || state_->refuse_read.count(selected_) != 0) return -1;
  if (state_->refuse_command.count(command) != 0) return -1;
  // Asking for more than 32 bytes, or a negative count, fails before anything is copied.
  if (wanted < 0 || wanted > 32) return -1;
  const auto &chip = state_->chips[selected_];
  // Bit 7 of the command steps through the registers.
  const int first = command & 0x7F;
  for (int i = 0; i < wanted; ++i) data[i] = chip[(first + i) & 0xFF];
  ++state_->reads;
  const auto length = state_->reply_length.find(selected_);
  // A reply_length entry lets a test make the read report some other length, while the bytes
  // copied are still `wanted`.
  return length == state_->reply_length.end() ? wanted : length->second;
}

}  // namespace dulo_input
