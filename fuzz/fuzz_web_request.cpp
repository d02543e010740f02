// What a browser sends dulo_web: the bytes go through the request parser and
// the answer, as the head of an HTTP request, and through the WebSocket frame
// decoder, frame after frame, as the data of an open socket; each as an
// exact-size heap copy, so a read past its end is caught. Texts that reach
// the page through JSON must always come out as UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "web/http_request.h"
#include "web/json_text.h"
#include "web/websocket.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void request(const char *buf, size_t len) {
  dulo_web_Request r;
  dulo_web_Parse p = dulo_web_parse_request(buf, len, &r);
  if (p != dulo_web_Parse::kComplete) return;
  check(r.head_size > 0 && r.head_size <= len && r.head_size <= kMaxRequestHead);
  check(!r.path.empty() && r.path[0] == '/');
  for (bool wide : {false, true}) {
    dulo_web_Policy policy;
    policy.loopback_only = !wide;
    dulo_web_Answer a = dulo_web_route(r, policy);
    if (a.status == 200) {
      // Only a file of the fixed table, found by its exact name.
      check(a.asset != nullptr && r.path == a.asset->path);
    }
    if (a.status != 101) check(!dulo_web_response_head(a).empty());
  }
}

void frames(const char *buf, size_t len) {
  size_t off = 0;
  while (off < len) {
    dulo_ws_Frame f;
    size_t consumed = 0;
    int code = 0;
    dulo_ws_Decode d = dulo_ws_decode_frame(buf + off, len - off, 1024, &f, &consumed, &code);
    if (d != dulo_ws_Decode::kFrame) break;
    check(consumed > 0 && consumed <= len - off && f.payload.size() <= 1024);
    off += consumed;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  request(copy.get(), size);
  frames(copy.get(), size);
  std::string json;
  dulo_web_json_string(copy.get(), size, &json);
  check(dulo_ws_valid_utf8(json));
  return 0;
}
