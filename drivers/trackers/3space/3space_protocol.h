// The byte protocol of the Polhemus 3Space: reset bytes by attempt, the
// 55-byte status check and the decoding of its 20-byte binary record with
// collector bytes (the layout it shares with the Isotrak, in
// isotrak_protocol.h). Pure functions over bytes.
#ifndef DULO_DRIVERS_TRACKERS_3SPACE_3SPACE_PROTOCOL_H
#define DULO_DRIVERS_TRACKERS_3SPACE_3SPACE_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/trackers/isotrak/isotrak_protocol.h"

namespace dulo_3space {

constexpr int kStatusLength = 55;  // bytes of the answer to "S"
// Metres per position step: 65.48 inches in 32768 steps.
constexpr double kMetresPerStep = 5.075659179687501e-05;

// Reset bytes of attempt `attempt` (0 for the first; negative counts as 0):
// ^Y; CR ^Y (1, 2); CR "W" ^K ^Y (3); CR "t" "W" ^K ^Y (4 ... 6); then
// CR "Y" "t" "W" ^K ^Y.
std::string reset_bytes(int attempt);

// The status answer is good when all 55 bytes came, the first is '2' and
// the last (byte 54) is a line feed.
bool status_is_good(const uint8_t *buf, size_t len);

// A decoded record.
struct Record {
  int station_index = 0;                 // completed byte 1 - '1'
  double position[3] = {0, 0, 0};        // metres
  double orientation[4] = {0, 0, 0, 1};  // x, y, z, w, of unit length
};

// The station byte (completed) names a station: '1' ... '9'.
bool station_ok(uint8_t station);

// Decodes a record as received; its framing and station are the caller's to
// check. The quaternion is divided by its length; false, leaving *out alone,
// when all four components are zero (no rotation can be made of it).
bool decode_record(const uint8_t record[dulo_polhemus::kCollectorRecordLength], Record *out);

}  // namespace dulo_3space

#endif
