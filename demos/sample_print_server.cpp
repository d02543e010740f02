// sample_print_server: prints the type and sender of every message that
// reaches its connection, until a message of "Sample Quit Type" arrives.
#include <cstdio>

#include "core/connection.h"
#include "foundation/help_option.h"

namespace {

// Set only by handle_quit; the loop in main checks it after each connection pass, so the pass that
// delivers the quit message finishes first.
bool done = false;

int handle_quit(void *, dulo_HANDLERPARAM) {
  done = true;
  return 0;
}

// The userdata is the connection itself, given when the handler is registered in main. A type or
// sender without a known name prints as "?".
int handle_any(void *userdata, dulo_HANDLERPARAM p) {
  const dulo_Connection *c = static_cast<const dulo_Connection *>(userdata);
  const char *type = c->message_type_name(p.type);
  const char *sender = c->sender_name(p.sender);
  std::fprintf(stderr, "Got mesage \"%s\" from \"%s\".\n", type != nullptr ? type : "?",
               sender != nullptr ? sender : "?");
  return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    std::printf("Usage: %s\n"
                "Prints the type and sender of every message reaching port 3883,\n"
                "until a message of \"Sample Quit Type\" arrives.\n",
                argv[0]);
    return 0;
  }
  dulo_Connection *connection = dulo_create_server_connection(":3883");
  if (!connection->doing_okay()) {
    std::fprintf(stderr, "sample_print_server: cannot listen on :3883\n");
    connection->removeReference();
    return 1;
  }
  connection->register_sender("Sample Server");
  connection->register_message_type("Sample Foo Type");
  connection->register_message_type("Sample Bar Type");
  connection->register_message_type("Sample Baz Type");
  // Only the quit type's id is kept, because it alone gets a handler of its own; the other types
  // are registered just so their names are known.
  const dulo_int32 quit_type = connection->register_message_type("Sample Quit Type");
  connection->register_handler(quit_type, handle_quit, nullptr, dulo_ANY_SENDER);
  // Registered for any type, this handler also prints the quit message itself, alongside
  // handle_quit.
  connection->register_handler(dulo_ANY_TYPE, handle_any, connection, dulo_ANY_SENDER);

  while (!done) {
    // The loop ends with status 1 on any nonzero return from mainloop, and with status 0 once the
    // quit flag is set.
    if (connection->mainloop(nullptr) != 0) {
      std::fprintf(stderr, "sample_print_server: the connection broke\n");
      connection->removeReference();
      return 1;
    }
  }
  connection->removeReference();
  return 0;
}
