/*
 * Decodes and encodes the inertia mouse's four-byte fields and button records. For each input it
 * runs one filtered channel's chain: a high-pass, a low-pass and, while button 0 is held, a leaky
 * velocity integrator.
 */
#include "drivers/input_boxes/inertiamouse/inertiamouse_protocol.h"

#include <cmath>

namespace dulo_inertia {

Field decode_field(const uint8_t p[4]) {
  Field f;
  f.channel = ((p[0] >> 4) & 1) * 4 + ((p[1] >> 6) & 3);
  // Only the high nibbles carry data. For example, bytes 0x00 0x10 0x00 0x00 give channel 0 and
  // raw 256, which field_input turns into 0.
  f.raw = (((p[1] >> 4) & 3) << 8) | (((p[2] >> 4) & 0xF) << 4) | ((p[3] >> 4) & 0xF);
  return f;
}

double filter_step(ChannelFilter *f, double *velocity, double x, bool button0) {
  // Leaky high-pass: input differences build up with decay 0.95, so a steady input fades to zero.
  f->highpass = 0.95 * f->highpass + (x - f->last_input);
  f->last_input = x;
  f->lp_in_prev = f->lp_in;
  f->lp_in = f->highpass / 6.242183581;
  f->lp_out_prev = f->lp_out;
  // Low-pass: the sum of the last two scaled inputs plus a fraction of the previous output.
  f->lp_out = f->lp_in_prev + f->lp_in + 0.6795992982 * f->lp_out_prev;
  // The filter stages keep updating while the button is up; only the output and the velocity are
  // zeroed.
  if (!button0) {
    *velocity = 0;
    return 0;
  }
  const double a = 0.25 * f->lp_out;
  const double v = *velocity;
  const double value = 0.5 * 0.25 * a + 0.25 * v;
  double s = a + v;
  // Velocities below 0.125 in size shrink by 0.9 each step, so a still mouse settles toward zero.
  if (std::fabs(s) < 0.125) s *= 0.9;
  *velocity = s;
  return value;
}

std::string encode_field(int channel, int raw) {
  std::string f;
  f.push_back(static_cast<char>(((channel >> 2) & 1) << 4));
  f.push_back(static_cast<char>(((channel & 3) << 6) | (((raw >> 8) & 3) << 4)));
  f.push_back(static_cast<char>(((raw >> 4) & 0xF) << 4));
  f.push_back(static_cast<char>((raw & 0xF) << 4));
  return f;
}

std::string encode_button_record(bool b0, bool b1) {
  std::string r = "B";
  r.push_back(static_cast<char>((b0 ? 1 : 0) | (b1 ? 2 : 0)));
  r.push_back('\0');
  r.push_back('\n');
  return r;
}

}  // namespace dulo_inertia
