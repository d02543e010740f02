/*
 * Defines the Adafruit 10-DOF board table that dulo_I2C_Board runs: four register writes made in
 * order at construction, then two polls. Each poll returns six bytes that a decoder turns into
 * three axes. The accelerometer poll fills channels 0-2 and the gyroscope poll fills channels 4-6.
 * The two decoders differ only in the accelerometer's shift by 4. Every entry carries the messages
 * printed when its chip cannot be selected or its transfer fails.
 */
#include "drivers/linux_input/adafruit_10dof/adafruit_10dof_protocol.h"

namespace dulo_adafruit_10dof {

namespace {

// The macro is joined to each write's own suffix by string-literal concatenation. The %s takes the
// bus path, as in the tests' "Cannot configure gyro on /dev/i2c-1".
#define CONFIGURE "dulo_Adafruit_10DOF::dulo_Adafruit_10DOF(): Cannot configure "

const char kAccSelect[] = "write_acc_register(): Cannot select device\n";
const char kGyroSelect[] = "write_gyro_register(): Cannot select device\n";

// Order matters: the tests expect these writes on the bus in this order, and a failure at one
// entry leaves the later ones unmade.
const dulo_input::BoardWrite kWrites[] = {
    {kAccAddress, 0x20, 0x57, kAccSelect, CONFIGURE "accelerometer on %s\n"},
    {kAccAddress, 0x23, 0x28, kAccSelect, CONFIGURE "accelerometer range on %s\n"},
    {kGyroAddress, 0x20, 0x57, kGyroSelect, CONFIGURE "gyro on %s\n"},
    {kGyroAddress, 0x23, 0x30, kGyroSelect, CONFIGURE "gyro range on %s\n"},
};

#undef CONFIGURE

const dulo_input::BoardPoll kPolls[] = {
    {kAccAddress, 0xA8, decode_acc, 0, "dulo_Adafruit_10DOF::mainloop: Cannot select accelerometer\n",
     "dulo_Adafruit_10DOF::mainloop: Failed to read from accelerometer."},
    {kGyroAddress, 0xA8, decode_gyro, 4, "dulo_Adafruit_10DOF::mainloop: Cannot select gyroscope\n",
     "dulo_Adafruit_10DOF::mainloop: Failed to read from gyro."},
};

const dulo_input::BoardTable kBoard = {
    "dulo_Adafruit_10DOF::dulo_Adafruit_10DOF(): Cannot open %s\n", kWrites,
    sizeof kWrites / sizeof kWrites[0], kPolls, sizeof kPolls / sizeof kPolls[0]};

}  // namespace

// Each axis is the signed little-endian word at bytes 2a and 2a+1. For example, F0 7F is 32752,
// and shifted right by 4 it gives 2047.
void decode_acc(const uint8_t bytes[6], double axes[3]) {
  // The arithmetic shift of a negative value keeps its sign.
  for (int a = 0; a < 3; ++a) axes[a] = dulo_input::axis_word(bytes, a) >> 4;
}

void decode_gyro(const uint8_t bytes[6], double axes[3]) {
  for (int a = 0; a < 3; ++a) axes[a] = dulo_input::axis_word(bytes, a);
}

// Returns a reference to the static table, which lives for the whole program.
const dulo_input::BoardTable &board() { return kBoard; }

}  // namespace dulo_adafruit_10dof
