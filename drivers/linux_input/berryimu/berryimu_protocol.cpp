/*
 * Defines the BerryIMU board table that dulo_I2C_Board runs: seven register writes in order at
 * construction, then three polls per read. Each poll's six bytes become three scaled axes. The
 * accelerometer and magnetometer share address 0x1E and are told apart only by their poll
 * commands. Their results go to channels 0-2 and 6-8, and the gyroscope's go to 3-5. Each entry
 * carries the messages for a failed select or a failed transfer.
 */
#include "drivers/linux_input/berryimu/berryimu_protocol.h"

namespace dulo_berryimu {

namespace {

// Each axis is the signed little-endian word multiplied by scale. For example, bytes 00 10 give
// 4096, which times kAccScale is about 29.40 m/s^2.
void decode_scaled(const uint8_t bytes[6], double scale, double axes[3]) {
  for (int a = 0; a < 3; ++a) axes[a] = dulo_input::axis_word(bytes, a) * scale;
}

#define CONFIGURE "dulo_OzzMaker_BerryIMU::dulo_OzzMaker_BerryIMU(): Cannot configure "

const char kAccSelect[] = "write_acc_register(): Cannot select device\n";
const char kGyroSelect[] = "write_gyro_register(): Cannot select device\n";
const char kMagSelect[] = "write_mag_register(): Cannot select device\n";

// The tests check this order: accelerometer, gyroscope, then magnetometer. A failure stops
// configuration at its entry, so a missing gyroscope leaves exactly two writes made. The
// magnetometer entries use the accelerometer's address but carry their own select message.
const dulo_input::BoardWrite kWrites[] = {
    {kAccMagAddress, 0x20, 0x67, kAccSelect, CONFIGURE "accelerometer on %s\n"},
    {kAccMagAddress, 0x21, 0x20, kAccSelect, CONFIGURE "accelerometer range on %s\n"},
    {kGyroAddress, 0x20, 0x0F, kGyroSelect, CONFIGURE "gyro on %s\n"},
    {kGyroAddress, 0x23, 0x30, kGyroSelect, CONFIGURE "gyro range on %s\n"},
    {kAccMagAddress, 0x24, 0xF0, kMagSelect, CONFIGURE "magnetometer on %s\n"},
    {kAccMagAddress, 0x25, 0x60, kMagSelect, CONFIGURE "magnetometer range on %s\n"},
    {kAccMagAddress, 0x26, 0x00, kMagSelect, CONFIGURE "magnetometer mode on %s\n"},
};

#undef CONFIGURE

// Polls run in this order. When a later poll fails, the accelerometer's values from that pass are
// already stored.
const dulo_input::BoardPoll kPolls[] = {
    {kAccMagAddress, 0xA8, decode_acc, 0,
     "dulo_OzzMaker_BerryIMU::mainloop: Cannot select accelerometer\n",
     "dulo_OzzMaker_BerryIMU::mainloop: Failed to read from accelerometer."},
    {kGyroAddress, 0xA8, decode_gyro, 3,
     "dulo_OzzMaker_BerryIMU::mainloop: Cannot select gyroscope\n",
     "dulo_OzzMaker_BerryIMU::mainloop: Failed to read from gyro."},
    {kAccMagAddress, 0x88, decode_mag, 6,
     "dulo_OzzMaker_BerryIMU::mainloop: Cannot select magnetometer\n",
     "dulo_OzzMaker_BerryIMU::mainloop: Failed to read from magnetometer."},
};

const dulo_input::BoardTable kBoard = {
    "dulo_OzzMaker_BerryIMU::dulo_OzzMaker_BerryIMU(): Cannot open %s\n", kWrites,
    sizeof kWrites / sizeof kWrites[0], kPolls, sizeof kPolls / sizeof kPolls[0]};

}  // namespace

// Each decoder pairs one scale from the header with decode_scaled.
void decode_acc(const uint8_t bytes[6], double axes[3]) { decode_scaled(bytes, kAccScale, axes); }
void decode_gyro(const uint8_t bytes[6], double axes[3]) { decode_scaled(bytes, kGyroScale, axes); }
void decode_mag(const uint8_t bytes[6], double axes[3]) { decode_scaled(bytes, kMagScale, axes); }

// Returns a reference to the static table, which lives for the whole program.
const dulo_input::BoardTable &board() { return kBoard; }

}  // namespace dulo_berryimu
