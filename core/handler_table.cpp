/*
 * Keeps message handlers in one list for every type plus one list per type id, and calls the
 * matching ones for each message. Removal only marks an entry and sets has_removed_. depth_ counts
 * nested dispatch calls, and the marked entries are erased once it drops back to zero. Each entry
 * prints at most one diagnostic for a non-zero return.
 */
#include "foundation/diagnostics.h"
#include "core/handler_table.h"

#include <algorithm>
#include <cstdio>

namespace dulo_core {

int HandlerTable::add(int32_t type, dulo_MESSAGEHANDLER handler, void *userdata, int32_t sender) {
  if (handler == nullptr) return -1;
  const Entry entry{handler, userdata, sender, false, false};
  if (type == dulo_ANY_TYPE) {
    any_.push_back(entry);
    return 0;
  }
  if (type < 0) return -1;
  // Grows the per-type vector so that index `type` exists; registering type 5 on an empty table
  // makes six lists, of which the first five are empty.
  if (static_cast<size_t>(type) >= by_type_.size()) by_type_.resize(static_cast<size_t>(type) + 1);
  by_type_[static_cast<size_t>(type)].push_back(entry);
  return 0;
}

int HandlerTable::mark_removed(List &list, dulo_MESSAGEHANDLER handler, void *userdata,
                               int32_t sender) {
  for (Entry &e : list) {
    // Only the first live match is marked, so a handler registered twice with the same userdata
    // and sender needs two removes.
    if (!e.removed && e.handler == handler && e.userdata == userdata && e.sender == sender) {
      e.removed = true;
      return 0;
    }
  }
  return -1;
}

int HandlerTable::remove(int32_t type, dulo_MESSAGEHANDLER handler, void *userdata,
                         int32_t sender) {
  List *list = nullptr;
  if (type == dulo_ANY_TYPE) {
    list = &any_;
  } else if (type >= 0 && static_cast<size_t>(type) < by_type_.size()) {
    list = &by_type_[static_cast<size_t>(type)];
  }
  if (list == nullptr || mark_removed(*list, handler, userdata, sender) != 0) return -1;
  has_removed_ = true;
  // Inside a dispatch the entry stays marked and is erased by the outermost dispatch on its way
  // out, so the indices that call_list is walking stay valid.
  if (depth_ == 0) compact();
  return 0;
}

void HandlerTable::compact() {
  const auto gone = [](const Entry &e) { return e.removed; };
  any_.erase(std::remove_if(any_.begin(), any_.end(), gone), any_.end());
  for (List &list : by_type_) list.erase(std::remove_if(list.begin(), list.end(), gone), list.end());
  has_removed_ = false;
}

void HandlerTable::call_list(int32_t type, const dulo_HANDLERPARAM &p, const NameTable &types) {
  // Handlers may add entries (which lie past `n` and wait for the next
  // message) and add lists for new types, so the list and its entries are
  // looked up again after every call.
  const size_t n = list_for(type).size();
  for (size_t i = 0; i < n; ++i) {
    // Copied, since the handler may push onto this list and move its storage.
    const Entry e = list_for(type)[i];
    if (e.removed || (e.sender != dulo_ANY_SENDER && e.sender != p.sender)) continue;
    const int rc = e.handler(e.userdata, p);
    Entry &after = list_for(type)[i];
    if (rc != 0 && !after.complained) {
      after.complained = true;
      const char *type_name = types.name(p.type);
      dulo_diagnostic("dulo_Connection: a handler for %s returned %d\n",
                   type_name != nullptr ? type_name : "a message", rc);
    }
  }
}

void HandlerTable::dispatch(const dulo_HANDLERPARAM &p, const NameTable &types) {
  ++depth_;
  if (!any_.empty()) call_list(dulo_ANY_TYPE, p, types);
  if (p.type >= 0 && static_cast<size_t>(p.type) < by_type_.size() &&
      !by_type_[static_cast<size_t>(p.type)].empty()) {
    call_list(p.type, p, types);
  }
  --depth_;
  if (depth_ == 0 && has_removed_) compact();
}

}  // namespace dulo_core
