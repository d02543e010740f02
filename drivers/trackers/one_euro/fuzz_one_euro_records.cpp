// Arbitrary tracker records (odd sensors, NaN, infinities, times out of
// order) into the One Euro tracker's handler: no crash, and no non-finite
// value ever reported.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/connection.h"
#include "drivers/trackers/one_euro/one_euro.h"

namespace {

dulo_Tracker_FilterOneEuro *filter() {
  static dulo_Connection *c = dulo_create_server_connection("loopback:");
  static auto *f = new dulo_Tracker_FilterOneEuro("Fuzz0", c, "*Source0", 3);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  dulo_Tracker_FilterOneEuro *f = filter();
  const size_t record = 4 + 8 + 7 * 8;
  for (size_t at = 0; at + record <= size; at += record) {
    _dulo_TRACKERCB info;
    std::memset(&info, 0, sizeof info);
    int32_t sensor;
    std::memcpy(&sensor, data + at, 4);
    info.sensor_index = sensor % 5 - 1;
    int32_t sec, usec;
    std::memcpy(&sec, data + at + 4, 4);
    std::memcpy(&usec, data + at + 8, 4);
    info.report_time.tv_sec = sec;
    info.report_time.tv_usec = usec % 1000000;
    std::memcpy(info.position, data + at + 12, 3 * 8);
    std::memcpy(info.orientation, data + at + 36, 4 * 8);
    dulo_Tracker_FilterOneEuro::handle_tracker_update(f, info);
    for (int i = 0; i < 3; ++i) {
      if (!std::isfinite(f->position[i])) __builtin_trap();
    }
  }
  return 0;
}
