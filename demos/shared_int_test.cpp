// shared_int_test: a client copy of the shared integer "a": assigns 3 and
// -3, takes over the ordering of assignments, assigns both again, and then
// serves the copy for ever.
#include <cstdio>
#include <cstring>

#include "foundation/help_option.h"
#include "core/connection.h"
#include "core/shared_int.h"

namespace {

int handle_change(void *userdata, dulo_int32 value, bool) {
  std::printf("Remote %s set to %d.\n", static_cast<dulo_Shared_int32 *>(userdata)->name(), value);
  std::fflush(stdout);
  return 0;
}

const timeval kWait = {0, 250000};

void assign_both(dulo_Shared_int32_Remote *a) {
  for (dulo_int32 v : {3, -3}) {
    std::printf("a = %d.\n", a->value());
    a->mainloop(&kWait);
    *a = v;
    a->mainloop(&kWait);
  }
  std::printf("a = %d.\n", a->value());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc != 2 || dulo_help_requested(argc, argv)) {
    std::printf("Usage: %s server_connection_name (e.g. a@localhost:3883)\n", argv[0]);
    return argc == 2 ? 0 : 1;
  }
  dulo_Connection *c = dulo_get_connection_by_name(argv[1]);
  if (c == nullptr) return 0;
  auto *a = new dulo_Shared_int32_Remote("a", 0, dulo_SHARED_SERIALIZED);
  a->bindConnection(c);
  a->register_handler(handle_change, a);
  a->mainloop(&kWait);
  assign_both(a);
  a->becomeSerializer();
  a->mainloop(&kWait);
  a->mainloop(&kWait);
  assign_both(a);
  // Serves the copy until killed, waiting on the connection between passes.
  for (;;) a->mainloop(&kWait);
}
