// sequence_tail_demo: of a run of "Foo?" messages delivered together, only
// the last is acted on. A "Foo?" is held until a message of another type
// arrives or the pass of the connection ends; a newer "Foo?" replaces it.
#include <cstdio>
#include <vector>

#include "core/connection.h"
#include "foundation/help_option.h"

namespace {

// A copy of one message, header and payload.
struct HeldMessage {
  bool held = false;
  dulo_HANDLERPARAM header{};
  std::vector<char> payload;
};

HeldMessage foo;
dulo_int32 foo_type = -1;

void print_held_foo() {
  std::printf("FOO!  At time %ld.%ld.\n", static_cast<long>(foo.header.msg_time.tv_sec),
              static_cast<long>(foo.header.msg_time.tv_usec));
  std::fflush(stdout);
  foo.held = false;
}

int handle_any(void *, dulo_HANDLERPARAM p) {
  if (p.type != foo_type && foo.held) print_held_foo();
  return 0;
}

int handle_foo(void *, dulo_HANDLERPARAM p) {
  foo.header = p;
  foo.payload.assign(p.buffer, p.buffer + p.payload_len);
  foo.header.buffer = foo.payload.data();
  foo.held = true;
  return 0;
}

int handle_bar(void *, dulo_HANDLERPARAM p) {
  std::printf("BAR!  At time %ld.%ld.\n", static_cast<long>(p.msg_time.tv_sec),
              static_cast<long>(p.msg_time.tv_usec));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    std::printf("Usage: %s\n"
                "Acts on only the last of a run of \"Foo?\" messages delivered together (port 3883).\n",
                argv[0]);
    return 0;
  }
  dulo_Connection *connection = dulo_create_server_connection(":3883");
  if (!connection->doing_okay()) {
    std::fprintf(stderr, "sequence_tail_demo: cannot listen on :3883\n");
    connection->removeReference();
    return 1;
  }
  connection->register_sender("Me!");
  foo_type = connection->register_message_type("Foo?");
  const dulo_int32 bar_type = connection->register_message_type("Bar bar bar bar bar");
  connection->register_handler(dulo_ANY_TYPE, handle_any, nullptr, dulo_ANY_SENDER);
  connection->register_handler(foo_type, handle_foo, nullptr, dulo_ANY_SENDER);
  connection->register_handler(bar_type, handle_bar, nullptr, dulo_ANY_SENDER);

  while (true) {
    connection->mainloop(nullptr);
    if (foo.held) print_held_foo();
  }
}
