// shared_int_test_server: serves the shared integer "a" on the given port,
// assigns 3 and then -3 to it, and serves it until the connection fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/help_option.h"
#include "core/connection.h"
#include "core/shared_int.h"

namespace {

int handle_change(void *userdata, dulo_int32 value, bool) {
  std::printf("Server %s set to %d.\n", static_cast<dulo_Shared_int32 *>(userdata)->name(), value);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    std::printf("Usage: %s port\n   Serves the shared integer \"a\" on the given port.\n", argv[0]);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "Must pass a port number as the sole argument\n");
    return 1;
  }
  char *end = nullptr;
  const long port = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || port < 1 || port > 65535) {
    std::fprintf(stderr, "Must pass a port number as the sole argument\n");
    return 1;
  }
  const std::string listen = ":" + std::to_string(port);
  dulo_Connection *c = dulo_create_server_connection(listen.c_str());
  auto *a = new dulo_Shared_int32_Server("a", 0, dulo_SHARED_SERIALIZED);
  a->setSerializerPolicy(dulo_SHARED_POLICY_ACCEPT);
  c->mainloop(nullptr);
  a->bindConnection(c);
  a->register_handler(handle_change, a);
  a->mainloop();
  for (dulo_int32 v : {3, -3}) {
    std::printf("a = %d.\n", a->value());
    a->mainloop();
    *a = v;
    a->mainloop();
  }
  std::printf("a = %d.\n", a->value());
  std::fflush(stdout);
  // Each pass waits on the connection (at most 100 ms) instead of spinning.
  const timeval wait = {0, 100000};
  while (c->doing_okay()) a->mainloop(&wait);
  std::printf("C is not OK;  shutting down.\n");
  delete a;
  c->removeReference();
  return 2;
}
