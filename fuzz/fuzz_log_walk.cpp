// Feeds arbitrary bytes, as a log file, through the record walk of the log
// readers in each of their modes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "logtools/log_walk.h"

namespace {

std::FILE *null_output() {
  static std::FILE *out = std::fopen("/dev/null", "w");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::FILE *out = null_output();
  if (out == nullptr) return 0;
  // fmemopen wants a writable buffer of at least one byte; an empty input is
  // a zero-length stream over a dummy byte.
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.empty()) bytes.push_back(0);
  using Mode = void (*)(std::FILE *, std::FILE *);
  for (Mode mode : {static_cast<Mode>(dulo::logtools::list_to_end),
                    static_cast<Mode>(dulo::logtools::check_listing),
                    static_cast<Mode>(dulo::logtools::check_summary)}) {
    std::FILE *in = fmemopen(bytes.data(), size == 0 ? 1 : size, "rb");
    if (in == nullptr) return 0;
    if (size == 0) std::fgetc(in);  // consume the dummy byte
    mode(in, out);
    std::fclose(in);
  }
  return 0;
}
