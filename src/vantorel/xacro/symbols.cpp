/*
 * Walks each scope chain from the innermost table outwards, so the nearest definition of a name
 * hides those further out.
 */
#include "vantorel/xacro/symbols.h"

namespace vantorel::xacro {

std::pair<Table*, Table::Entry*> Table::find(const std::string& name) {
  for (Table* t = this; t != nullptr; t = t->parent_.get()) {
    const auto it = t->entries_.find(name);
    // The entry's address outlasts later insertions, since map nodes do not move; erasing the name
    // ends it.
    if (it != t->entries_.end()) return {t, &it->second};
  }
  return {nullptr, nullptr};
}

void Table::remove_everywhere(const std::string& name) {
  for (Table* t = this; t != nullptr; t = t->parent_.get()) t->entries_.erase(name);
}

const MacroTable::Entry* MacroTable::find(const std::string& name) const {
  for (const MacroTable* t = this; t != nullptr; t = t->parent_.get()) {
    const auto it = t->entries_.find(name);
    if (it != t->entries_.end()) return &it->second;
  }
  return nullptr;
}

}  // namespace vantorel::xacro
