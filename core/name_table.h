// The names registered on a connection (senders, or message types) and their
// ids: ids are handed out from 0 upwards in order of registration and never
// reused; the same name always yields the same id.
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
  explicit NameTable(int32_t max_ids) : max_ids_(max_ids) {}

  // The id of `name`, registering it when new (then `*added` is true).
  // -1 when the name is invalid (empty, too long, holding a zero byte) or the
  // table is full.
  int32_t add(std::string_view name, bool *added = nullptr);
  // The id of `name`, or -1 when it is not registered.
  int32_t find(std::string_view name) const;
  // The name of `id`, or null.
  const char *name(int32_t id) const;
  int32_t count() const { return static_cast<int32_t>(names_.size()); }
  bool valid(int32_t id) const { return id >= 0 && id < count(); }

 private:
  int32_t max_ids_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, int32_t> ids_;
};

}  // namespace dulo_core

#endif
