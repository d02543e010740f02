// The LUDL controller's reply parser on any bytes (NUL-terminated as the
// driver terminates what it read): it never reads past the text and keeps
// its words within their 31 characters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "drivers/instruments/ludl/ludl_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1023) return 0;
  const std::string text(reinterpret_cast<const char *>(data), size);
  dulo_ludl::Reply reply;
  if (dulo_ludl::parse_reply(text.c_str(), &reply)) {
    if (std::strlen(reply.word[0]) == 0 || std::strlen(reply.word[0]) > 31 ||
        std::strlen(reply.word[1]) > 31 || reply.fields_read > 4) {
      __builtin_trap();
    }
  }
  return 0;
}
