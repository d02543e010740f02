// The inertia mouse sends newline-ended records:
//
//   'B' b1 x '\n'            buttons: bit 0 of b1 button 0, bit 1 button 1
//   'D' six 4-byte fields '\n'  sensor readings, each tagged with a channel
//
// A field p1 p2 p3 p4 carries channel (bit 4 of p1) * 4 + (bits 7..6 of p2)
// and a 10-bit reading r: bits 9..8 from bits 5..4 of p2, bits 7..4 from
// bits 7..4 of p3, bits 3..0 from bits 7..4 of p4. The input is
// x = (r - 256) / 256.
//
// Channels 0 ... 3 go through a high-pass and a low-pass stage and, while
// button 0 is held, a leaky velocity integrator; channels 4 and 5 are
// passed through.
#ifndef DULO_DRIVERS_INPUT_BOXES_INERTIAMOUSE_INERTIAMOUSE_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_INERTIAMOUSE_INERTIAMOUSE_PROTOCOL_H

#include <cstdint>
#include <string>

namespace dulo_inertia {

const int kChannels = 6;
const int kButtons = 2;
const int kFiltered = 4;  // channels 0 ... 3
// 'D', six 4-byte fields and the line feed.
const int kDataLength = 26;
const int kButtonLength = 4;
const int kFields = 6;

struct Field {
  int channel = 0;  // 0 ... 7; above 5 is invalid
  int raw = 0;      // 0 ... 1023
};

Field decode_field(const uint8_t p[4]);
inline double field_input(int raw) { return (raw - 256) / 256.0; }

// One filtered channel's state.
struct ChannelFilter {
  double last_input = 0, highpass = 0;
  double lp_in_prev = 0, lp_in = 0, lp_out_prev = 0, lp_out = 0;
};

// One input through the chain; returns the channel value. `velocity` is the
// channel's integrator, held at 0 (with the value) while button 0 is up.
double filter_step(ChannelFilter *f, double *velocity, double x, bool button0);

// Emulator side.
std::string encode_field(int channel, int raw);
std::string encode_button_record(bool b0, bool b1);

}  // namespace dulo_inertia

#endif
