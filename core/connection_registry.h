// The process-wide table of shared client connections, keyed by the server's
// address (and the local interface), so that every client object naming the
// same server shares one connection. Thread-safe.
#ifndef DULO_CORE_CONNECTION_REGISTRY_H
#define DULO_CORE_CONNECTION_REGISTRY_H

#include <functional>
#include <string>

class dulo_Connection;

namespace dulo_core {

// The connection registered under `key` with one more reference for the
// caller; when there is none, `make()` is called (under the registry's lock)
// and a non-null result is registered under `key` and returned.
dulo_Connection *registry_share(const std::string &key,
                                const std::function<dulo_Connection *()> &make);
// Drops one reference of a registered connection; true when it was the last
// (the connection is then out of the registry and the caller deletes it).
bool registry_release(dulo_Connection *c);
// Takes `c` out of the registry if it is there (a connection destroyed
// directly).
void registry_forget(dulo_Connection *c);

}  // namespace dulo_core

#endif
