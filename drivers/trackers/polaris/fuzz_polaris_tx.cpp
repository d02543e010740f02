// Text from a Polaris line: the TX reply parser and the port-handle reader.
//
// Input byte 0 is the number of handles the driver expects (0 ... 15); the
// rest, as an exact-size heap copy, is the reply. Every parsed pose must be
// finite and within what the fields can hold; a reply that parses must give
// no more blocks than asked for.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "drivers/trackers/polaris/polaris_protocol.h"

using namespace dulo_polaris;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int handles = data[0] & 15;
  const size_t n = size - 1;
  std::unique_ptr<char[]> copy(new char[n == 0 ? 1 : n]);
  if (n > 0) std::memcpy(copy.get(), data + 1, n);
  const std::string_view reply(copy.get(), n);

  std::vector<ToolPose> poses;
  if (parse_tx_reply(reply, handles, &poses)) {
    check(poses.size() <= static_cast<size_t>(handles));
    for (const ToolPose &p : poses) {
      for (double v : p.position) check(std::isfinite(v) && std::fabs(v) <= 1e5);
      for (double v : p.orientation) check(std::isfinite(v) && std::fabs(v) <= 100);
    }
  } else {
    check(poses.empty());
  }
  unsigned handle = 0;
  if (parse_handle(reply, &handle)) check(handle >= 1 && handle <= 99);
  return 0;
}
