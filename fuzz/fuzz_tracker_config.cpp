// A tracker's configuration file, line by line: whatever the bytes, a line
// reads as one of its kinds, with a sensor in range and finite values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tracker_config.h"
#include "core/tracker_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const size_t take = end == std::string_view::npos ? text.size() : end + 1;
    const dulo_TrackerConfigLine line = dulo_parse_tracker_config_line(text.substr(0, take));
    text.remove_prefix(take);
    using Kind = dulo_TrackerConfigLine::Kind;
    if (line.kind == Kind::kTracker2Room || line.kind == Kind::kWorkspace ||
        line.kind == Kind::kUnit2Sensor) {
      if (line.sensor < 0 || line.sensor >= dulo_TRACKER_MAX_SENSORS) std::abort();
      for (dulo_float64 v : line.values) {
        if (!std::isfinite(v)) std::abort();
      }
    }
  }
  return 0;
}
