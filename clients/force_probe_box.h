// The arithmetic of force_probe_client's demonstrations, kept apart so that
// it can be tested without an arm: which wall of the box the tip pushes
// against, how that wall feels, and the buzz made from the tip's offset.
#ifndef DULO_CLIENTS_FORCE_PROBE_BOX_H
#define DULO_CLIENTS_FORCE_PROBE_BOX_H

#include <cmath>

namespace force_probe {

// Six walls of a 4 cm box: offset from the centre, inward normal, and the
// opposite normal (kept for the table's sake, unused).
struct Wall {
  float offset[3];
  float normal[3];
  float opposite[3];
};

const Wall kBox[6] = {
    {{-0.02f, 0, 0}, {1, 0, 0}, {-1, 0, 0}},   // 0: -X
    {{0, -0.02f, 0}, {0, 1, 0}, {0, -1, 0}},   // 1: -Y
    {{0, 0, -0.02f}, {0, 0, 1}, {0, 0, -1}},   // 2: -Z
    {{0.02f, 0, 0}, {-1, 0, 0}, {1, 0, 0}},    // 3: +X
    {{0, 0.02f, 0}, {0, -1, 0}, {0, 1, 0}},    // 4: +Y
    {{0, 0, 0.02f}, {0, 0, -1}, {0, 0, 1}},    // 5: +Z
};

// The wall facing the largest component of the offset d from the centre;
// ties go to z, then y, then x.
inline int wall_for(float dx, float dy, float dz) {
  const float ax = std::fabs(dx), ay = std::fabs(dy), az = std::fabs(dz);
  if (az >= ax && az >= ay) return dz >= 0 ? 5 : 2;
  if (ay >= ax) return dy >= 0 ? 4 : 1;
  return dx >= 0 ? 3 : 0;
}

struct WallFeel {
  float spring, damping, friction;
};

// -X soft, +X stiff; -Y slippery, +Y rough; -Z little damping, +Z much.
inline WallFeel feel_of(int wall) {
  WallFeel f{0.5f, 0.001f, 0.2f};
  if (wall == 3) f.spring = 1.0f;
  if (wall == 0) f.spring = 0.25f;
  if (wall == 5) f.damping = 0.002f;
  if (wall == 2) f.damping = 0.0005f;
  if (wall == 4) f.friction = 0.4f;
  if (wall == 1) f.friction = 0.1f;
  return f;
}

// The plane of a wall for a box centred at `centre`: n and -((centre +
// offset) . n).
inline void wall_plane(int wall, const float centre[3], float out[4]) {
  const Wall &w = kBox[wall];
  float d = 0;
  for (int i = 0; i < 3; ++i) {
    out[i] = w.normal[i];
    d += (centre[i] + w.offset[i]) * w.normal[i];
  }
  out[3] = -d;
}

// Buzz parameters from the offset d: amplitude grows with x (at least 0),
// frequency with y (at least 1), the direction points along d ((0, 0, 1)
// for no offset). `out` gets amplitude, frequency, 0.25, direction x, y, z.
inline void buzz_for(float dx, float dy, float dz, float out[6]) {
  float amplitude = dx / 0.2f * 0.5f + 0.5f;
  if (amplitude < 0) amplitude = 0;
  float frequency = dy / 0.2f * 200 + 200;
  if (frequency < 1) frequency = 1;
  const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
  out[0] = amplitude;
  out[1] = frequency;
  out[2] = 0.25f;
  if (length == 0) {
    out[3] = 0;
    out[4] = 0;
    out[5] = 1;
  } else {
    out[3] = dx / length;
    out[4] = dy / length;
    out[5] = dz / length;
  }
}

}  // namespace force_probe

#endif
