#include "core/name_table.h"

#include "core/wire_format.h"

namespace dulo_core {

int32_t NameTable::add(std::string_view name, bool *added) {
  if (added != nullptr) *added = false;
  const int32_t known = find(name);
  if (known >= 0) return known;
  if (!dulo_wire::valid_name(name) || count() >= max_ids_) return -1;
  const int32_t id = count();
  names_.emplace_back(name);
  ids_.emplace(names_.back(), id);
  if (added != nullptr) *added = true;
  return id;
}

int32_t NameTable::find(std::string_view name) const {
  const auto it = ids_.find(std::string(name));
  return it == ids_.end() ? -1 : it->second;
}

const char *NameTable::name(int32_t id) const {
  return valid(id) ? names_[static_cast<size_t>(id)].c_str() : nullptr;
}

}  // namespace dulo_core
