#pragma once
// The scopes of a xacro expansion. Properties live in a chain of tables: the
// global one, one per macro call (whose parent is the table at the call, so
// a macro body sees its caller's properties) and one per namespaced include.
// A property's value is computed when first read (lazy, the default) in the
// table that holds it, or when defined. Blocks (XML handed to a macro, or a
// property without a value) sit in the same tables under names that no
// expression can spell ("*origin", "**content"). Macros live in a chain of
// their own, with namespaces as nested tables.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vantorel/xacro/document.h"
#include "vantorel/xacro/value.h"

namespace vantorel::xacro {

using Block = std::shared_ptr<const Node>;

class Table : public std::enable_shared_from_this<Table> {
 public:
  struct Entry {
    std::variant<Value, Block> value;
    // The text of a lazy property not read yet.
    std::optional<std::string> unevaluated;
  };

  explicit Table(std::shared_ptr<Table> parent = nullptr) : parent_(std::move(parent)) {}

  const std::shared_ptr<Table>& parent() const { return parent_; }

  // The table that holds `name` (this one or an ancestor) and its entry, or
  // {nullptr, nullptr}.
  std::pair<Table*, Entry*> find(const std::string& name);
  bool contains(const std::string& name) { return find(name).second != nullptr; }

  void set_value(const std::string& name, Value value) { entries_[name] = Entry{std::move(value), std::nullopt}; }
  void set_lazy(const std::string& name, std::string text) { entries_[name] = Entry{Value(), std::move(text)}; }
  void set_block(const std::string& name, Block block) { entries_[name] = Entry{std::move(block), std::nullopt}; }
  // Removes `name` from this table and every ancestor.
  void remove_everywhere(const std::string& name);

  // Names being computed in this table, outermost first, to tell a circular
  // definition from a deep one.
  std::vector<std::string> resolving;

 private:
  std::shared_ptr<Table> parent_;
  std::map<std::string, Entry, std::less<>> entries_;
};

struct Macro {
  // The <xacro:macro> element; its children are the body.
  Block element;
  // The parameters as declared, block parameters with their stars.
  std::vector<std::string> params;
  struct Default {
    bool forward = false;               // "^": taken from the caller's property of that name
    std::optional<std::string> text;    // the default's text, evaluated at the call
  };
  std::map<std::string, Default> defaults;
};

class MacroTable {
 public:
  using Entry = std::variant<std::shared_ptr<const Macro>, std::shared_ptr<MacroTable>>;

  explicit MacroTable(std::shared_ptr<MacroTable> parent = nullptr) : parent_(std::move(parent)) {}

  // The entry called `name` here or in an ancestor, or nullptr.
  const Entry* find(const std::string& name) const;
  void set(const std::string& name, Entry entry) { entries_[name] = std::move(entry); }

 private:
  std::shared_ptr<MacroTable> parent_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vantorel::xacro
