/*
 * Pure helpers over 3Space bytes. They pick the reset sequence for an attempt, check the status
 * answer, and turn a collector record into a station index, metres and a unit quaternion. None of
 * them keeps state.
 */
#include "drivers/trackers/3space/3space_protocol.h"

#include <cmath>

namespace dulo_3space {

std::string reset_bytes(int attempt) {
  if (attempt <= 0) return "\x19";
  if (attempt <= 2) return "\r\x19";
  if (attempt == 3) return "\rW\x0B\x19";
  if (attempt <= 6) return "\rtW\x0B\x19";
  return "\rYtW\x0B\x19";
}

bool status_is_good(const uint8_t *buf, size_t len) {
  return len >= static_cast<size_t>(kStatusLength) && buf[0] == '2' &&
         buf[kStatusLength - 1] == '\n';
}

bool station_ok(uint8_t station) { return station >= '1' && station <= '9'; }

bool decode_record(const uint8_t record[dulo_polhemus::kCollectorRecordLength], Record *out) {
  const dulo_polhemus::CollectorFields f = dulo_polhemus::decode_collector_record(record);
  // The record carries w first, so it is reordered to x, y, z, w. For example, {3, 0, 4, 0}
  // becomes {0, 4, 0, 3}, and with length 5 it gives {0, 0.8, 0, 0.6}.
  const double q[4] = {static_cast<double>(f.quat_wxyz[1]), static_cast<double>(f.quat_wxyz[2]),
                       static_cast<double>(f.quat_wxyz[3]), static_cast<double>(f.quat_wxyz[0])};
  const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // This is checked before anything is written, so a refused record leaves *out as it was.
  if (length == 0) return false;
  // The station is not checked here: '5' gives 4, and ':' would give 9.
  out->station_index = static_cast<int>(f.station) - '1';
  for (int i = 0; i < 3; ++i) out->position[i] = f.position[i] * kMetresPerStep;
  for (int i = 0; i < 4; ++i) out->orientation[i] = q[i] / length;
  return true;
}

}  // namespace dulo_3space
