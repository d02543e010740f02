// The Tektronix 4662 plotter's byte language, as pure functions over bytes.
// No descriptor, clock or device object is touched here.
//
// Plotter coordinates are 12-bit counts, 273 to the inch: the surface is
// 4095 counts (0.381 m) along x and 2730 counts (0.254 m) along y.
//
// The driver sends escape sequences (kPlotterOn, kReset, kGin: "where is
// the pen?") and 6-byte move frames; the plotter answers each graphic-input
// request with a 7-byte reply b0..b6 in which b0..b5 have bits 0x60 equal to
// 0x20 and b6 has them equal to 0x40:
//     x = (b0 & 0x1F) << 7 | (b2 & 0x1F) << 2 | (b4 >> 3) & 3
//     y = (b1 & 0x1F) << 7 | (b3 & 0x1F) << 2 | (b5 >> 3) & 3
#ifndef DULO_DRIVERS_INSTRUMENTS_TEK4662_TEK4662_PROTOCOL_H
#define DULO_DRIVERS_INSTRUMENTS_TEK4662_TEK4662_PROTOCOL_H

#include <cstddef>
#include <cstdint>

namespace dulo_tek {

const double kCountsPerMetre = 273.0 / 0.0254;  // 10748.031496062993
const double kWidth = 0.381;                     // metres along x (4095 counts)
const double kHeight = 0.254;                    // metres along y (2730 counts)
const int kMaxCount = 4095;

const size_t kZeroesLength = 17;  // the zero bytes that open a reset
const uint8_t kPlotterOn[3] = {0x1B, 'A', 'E'};
const uint8_t kReset[3] = {0x1B, 'A', 'N'};
const uint8_t kGin[3] = {0x1B, 'A', 'M'};
const size_t kGinReplyLength = 7;
const size_t kMoveFrameLength = 6;
const uint8_t kMoveStart = 0x1D;

// True when `reply` (kGinReplyLength bytes) has the form of a graphic-input
// reply; then the pen's counts are in *x and *y.
bool decode_gin(const uint8_t *reply, int *x, int *y);
// Counts as metres, through single precision as the plotter's own
// resolution is (4095 counts give 0.38100001215934753).
double counts_to_metres(int counts);
// Metres as counts: floor(metres × kCountsPerMetre), cut to 0 ... 4095
// (and 0 for a value that is not a number).
int metres_to_counts(double metres);
// The move frame to (x, y) counts, each 0 ... 4095, into `frame`
// (kMoveFrameLength bytes).
void move_frame(int x, int y, uint8_t *frame);

// ---- For the emulator and tests: the other side.

// The graphic-input reply for the pen at (x, y) counts.
void encode_gin(int x, int y, uint8_t *reply);
// True when `frame` (kMoveFrameLength bytes) is a move frame; then its
// counts are in *x and *y.
bool decode_move_frame(const uint8_t *frame, int *x, int *y);

}  // namespace dulo_tek

#endif
