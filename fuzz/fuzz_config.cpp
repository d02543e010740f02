// Configuration text from a user's file: lexing and checking against the
// registry must never crash or read out of bounds, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/config_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  dulo_ConfigPlan plan;
  dulo_plan_config(text, "fuzz.cfg", &plan);
  return 0;
}
