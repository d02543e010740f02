// The names registered on a connection (senders, or message types) and their
// ids: the same name always yields the same id while it is registered.
//
// Two kinds of registration:
//   - local (add): the connection's own code registered the name; it stays
//     for the life of the table and its id never changes.
//   - peer (add_for_peer): a peer announced the name. Each peer that holds
//     it counts once; when the last holder lets go (release_peer) and the
//     name was never registered locally, it is removed and its id may later
//     be handed out again. Peers together hold at most max_ids - reserved
//     names that are theirs alone, so the connection's own names always fit.
// Ids are handed out from 0 upwards, the lowest free id first.
#ifndef DULO_CORE_NAME_TABLE_H
#define DULO_CORE_NAME_TABLE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dulo_core {

class NameTable {
 public:
  explicit NameTable(int32_t max_ids, int32_t reserved = 0)
      : max_ids_(max_ids), reserved_(reserved) {}

  // The id of `name`, registering it locally when new (then `*added` is
  // true); a name held by peers only becomes local (`*added` true as well). -1 when the name is
  // invalid (empty, too long, holding a zero byte) or the table is full.
  int32_t add(std::string_view name, bool *added = nullptr);
  // The id of a name a peer announced, registering it for peers when new
  // (then `*added` is true); the caller counts the peer as a holder once.
  // -1 when the name is invalid or peers' room is full.
  int32_t add_for_peer(std::string_view name, bool *added = nullptr);
  // One holder of `id` let go (see above).
  void release_peer(int32_t id);
  // Makes a name held by peers local; true when it was not local before.
  bool make_local(int32_t id);
  bool is_local(int32_t id) const {
    return valid(id) && local_[static_cast<size_t>(id)] != 0;
  }
  // Sets the number of ids kept for local names.
  void set_reserved(int32_t reserved) { reserved_ = reserved; }

  // The id of `name`, or -1 when it is not registered.
  int32_t find(std::string_view name) const;
  // The name of `id`, or null.
  const char *name(int32_t id) const;
  // One past the highest id handed out: every registered id lies below.
  int32_t count() const { return static_cast<int32_t>(names_.size()); }
  bool valid(int32_t id) const {
    return id >= 0 && id < count() && live_[static_cast<size_t>(id)] != 0;
  }
  // Names held by peers only.
  int32_t peer_only() const { return peer_only_; }

 private:
  int32_t insert(std::string_view name);

  int32_t max_ids_;
  int32_t reserved_;
  int32_t live_count_ = 0;
  int32_t peer_only_ = 0;
  std::vector<std::string> names_;
  std::vector<uint8_t> live_;
  std::vector<uint8_t> local_;
  std::vector<uint32_t> holders_;
  std::vector<int32_t> free_;  // removed ids, to be handed out again
  std::unordered_map<std::string, int32_t> ids_;
};

}  // namespace dulo_core

#endif
