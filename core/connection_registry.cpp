/*
 * Maps keys to shared connections under one mutex. registry_share reuses an entry with one more
 * reference, or registers what make() builds. Release and forget erase an entry only while it
 * still maps to that connection, then clear its stored key.
 */
#include "core/connection_registry.h"

#include <map>
#include <mutex>

#include "core/connection.h"
#include "core/connection_impl.h"

namespace dulo_core {

namespace {

std::mutex &registry_mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, dulo_Connection *> &registry() {
  static std::map<std::string, dulo_Connection *> r;
  return r;
}

}  // namespace

dulo_Connection *registry_share(const std::string &key,
                                const std::function<dulo_Connection *()> &make) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  const auto it = registry().find(key);
  if (it != registry().end()) {
    dulo_ConnectionImpl::of(it->second)->references.fetch_add(1);
    return it->second;
  }
  // make() runs with the non-recursive lock held, so it must not call back into the registry.
  dulo_Connection *c = make();
  if (c != nullptr) {
    dulo_ConnectionImpl::of(c)->registry_key = key;
    registry()[key] = c;
  }
  return c;
}

bool registry_release(dulo_Connection *c) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  dulo_ConnectionImpl *impl = dulo_ConnectionImpl::of(c);
  // fetch_sub returns the old count, so only the call that takes it from 1 to 0 erases the entry
  // and returns true.
  if (impl->references.fetch_sub(1) != 1) return false;
  const auto it = registry().find(impl->registry_key);
  if (it != registry().end() && it->second == c) registry().erase(it);
  impl->registry_key.clear();
  return true;
}

void registry_forget(dulo_Connection *c) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  dulo_ConnectionImpl *impl = dulo_ConnectionImpl::of(c);
  const auto it = registry().find(impl->registry_key);
  if (it != registry().end() && it->second == c) registry().erase(it);
  impl->registry_key.clear();
}

}  // namespace dulo_core
