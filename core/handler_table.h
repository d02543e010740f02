// The message handlers registered on a connection, looked up by type index.
//
// Handlers may register and unregister handlers, and call dispatch again,
// while being called: a handler added during a dispatch is first called for a
// later message; an unregistered handler is never called again, not even for
// the message being dispatched (its entry is only marked, and removed once no
// dispatch is running), so an object may unregister and delete itself or
// others from inside a handler.
#ifndef DULO_CORE_HANDLER_TABLE_H
#define DULO_CORE_HANDLER_TABLE_H

#include <cstdint>
#include <vector>

#include "core/connection.h"
#include "core/name_table.h"

namespace dulo_core {

class HandlerTable {
 public:
  // `type` is a registered type id or dulo_ANY_TYPE; `sender` a sender id or
  // dulo_ANY_SENDER. The caller checks the ids. Returns 0, -1 for a null handler.
  int add(int32_t type, dulo_MESSAGEHANDLER handler, void *userdata, int32_t sender);
  // Removes the first matching registration. 0, or -1 when there is none.
  int remove(int32_t type, dulo_MESSAGEHANDLER handler, void *userdata, int32_t sender);
  // True when some handler could want a message of `type`.
  bool wants(int32_t type) const {
    return !any_.empty() ||
           (type >= 0 && static_cast<size_t>(type) < by_type_.size() &&
            !by_type_[static_cast<size_t>(type)].empty());
  }
  // Calls the handlers for every type, then those for p.type, whose sender
  // matches. `types` names the type in the one complaint printed for a
  // handler that returns non-zero.
  void dispatch(const dulo_HANDLERPARAM &p, const NameTable &types);

 private:
  struct Entry {
    dulo_MESSAGEHANDLER handler;
    void *userdata;
    int32_t sender;
    bool removed;
    bool complained;
  };
  using List = std::vector<Entry>;

  List &list_for(int32_t type) {
    return type == dulo_ANY_TYPE ? any_ : by_type_[static_cast<size_t>(type)];
  }
  void call_list(int32_t type, const dulo_HANDLERPARAM &p, const NameTable &types);
  static int mark_removed(List &list, dulo_MESSAGEHANDLER handler, void *userdata, int32_t sender);
  void compact();

  List any_;
  std::vector<List> by_type_;
  int depth_ = 0;
  bool has_removed_ = false;
};

}  // namespace dulo_core

#endif
