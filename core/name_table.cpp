/*
 * Keeps one slot per id in parallel vectors (name, live flag, local flag, peer holder count), plus
 * a map from name to id and a min-heap of freed ids. insert is the only path that fills a slot,
 * and add and add_for_peer check validity and room before calling it. release_peer is the only
 * path that empties a slot; it pushes the id back onto the heap for insert to reuse.
 */
#include "core/name_table.h"

#include <algorithm>
#include <functional>

#include "core/wire_format.h"

namespace dulo_core {

// A reused id overwrites its old slot in place, while a new id appends to every vector. Either way
// the flags and count start at zero, and the callers then set local or add a holder.
int32_t NameTable::insert(std::string_view name) {
  int32_t id;
  if (!free_.empty()) {
    // Lowest free id first, so that ids stay small and dense.
    std::pop_heap(free_.begin(), free_.end(), std::greater<int32_t>());
    id = free_.back();
    free_.pop_back();
    names_[static_cast<size_t>(id)] = std::string(name);
  } else {
    id = count();
    names_.emplace_back(name);
    live_.push_back(0);
    local_.push_back(0);
    holders_.push_back(0);
  }
  const size_t i = static_cast<size_t>(id);
  live_[i] = 1;
  local_[i] = 0;
  holders_[i] = 0;
  ++live_count_;
  ids_.emplace(names_[i], id);
  return id;
}

int32_t NameTable::add(std::string_view name, bool *added) {
  if (added != nullptr) *added = false;
  const int32_t known = find(name);
  if (known >= 0) {
    // A name only peers held is new to this side: announced like one.
    if (make_local(known) && added != nullptr) *added = true;
    return known;
  }
  // Local names are checked only against max_ids_, so they may use the reserve that peers cannot.
  if (!dulo_wire::valid_name(name) || live_count_ >= max_ids_) return -1;
  const int32_t id = insert(name);
  local_[static_cast<size_t>(id)] = 1;
  if (added != nullptr) *added = true;
  return id;
}

int32_t NameTable::add_for_peer(std::string_view name, bool *added) {
  if (added != nullptr) *added = false;
  int32_t id = find(name);
  if (id < 0) {
    // With max_ids 8 and reserved 3, peers' own names stop at 5. A known name skips this check and
    // only gains a holder.
    if (!dulo_wire::valid_name(name) || live_count_ >= max_ids_ ||
        peer_only_ >= max_ids_ - reserved_) {
      return -1;
    }
    id = insert(name);
    ++peer_only_;
    if (added != nullptr) *added = true;
  }
  ++holders_[static_cast<size_t>(id)];
  return id;
}

void NameTable::release_peer(int32_t id) {
  if (!valid(id)) return;
  const size_t i = static_cast<size_t>(id);
  if (holders_[i] > 0) --holders_[i];
  // A local name is never removed, however many peers let go.
  if (holders_[i] > 0 || local_[i] != 0) return;
  ids_.erase(names_[i]);
  names_[i].clear();
  names_[i].shrink_to_fit();
  live_[i] = 0;
  --live_count_;
  --peer_only_;
  free_.push_back(id);
  // The greater-than comparator keeps the smallest freed id at the heap's front for insert.
  std::push_heap(free_.begin(), free_.end(), std::greater<int32_t>());
}

bool NameTable::make_local(int32_t id) {
  if (!valid(id) || local_[static_cast<size_t>(id)] != 0) return false;
  local_[static_cast<size_t>(id)] = 1;
  --peer_only_;
  return true;
}

int32_t NameTable::find(std::string_view name) const {
  const auto it = ids_.find(std::string(name));
  return it == ids_.end() ? -1 : it->second;
}

const char *NameTable::name(int32_t id) const {
  return valid(id) ? names_[static_cast<size_t>(id)].c_str() : nullptr;
}

}  // namespace dulo_core
