// The DTrack frame parser on arbitrary datagrams, with state kept across
// inputs as the driver keeps it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/trackers/dtrack/dtrack_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static dulo_DTrackState state;
  if (size >= kDTrackMaxDatagram) return 0;
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  dulo_dtrack_parse(text.data(), size, &state);
  if (state.bodies.size() > static_cast<size_t>(kDTrackMaxBodies) ||
      state.flysticks.size() > static_cast<size_t>(kDTrackMaxFlysticks) ||
      state.marker_count > kDTrackMaxMarkers || state.calibrated_body_count < 0) {
    __builtin_trap();
  }
  return 0;
}
