#pragma once
// The expander's working state for one file: the scopes, the files being
// read, the folders it may read, what it has spent. Internal to the xacro
// module; xacro.h is its front door.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantorel/xacro/document.h"
#include "vantorel/xacro/evaluate.h"
#include "vantorel/xacro/symbols.h"
#include "vantorel/xacro/xacro.h"

namespace vantorel::xacro {

using TablePtr = std::shared_ptr<Table>;
using MacrosPtr = std::shared_ptr<MacroTable>;

class Expander : public Context {
 public:
  Expander(const std::filesystem::path& file, const Options& options);

  // The expanded document element of the input.
  Node run();

  // Context
  std::optional<Value> lookup(const std::string& name) override;
  std::optional<Value> lookup_in(Table& table, const std::string& name) override;
  Value load_yaml(const std::string& file) override;
  std::string abs_filename(const std::string& file) override;
  std::string arg(const std::string& name) override;
  Budget& budget() override { return budget_; }

 private:
  // Evaluation (expander.cpp).
  void eval_all(Node& node, const MacrosPtr& macros, const TablePtr& symbols, std::size_t nesting);
  Value eval_text(std::string_view text, const TablePtr& symbols);
  std::string eval_string(std::string_view text, const TablePtr& symbols);
  Value eval_expression(const std::string& text, const TablePtr& symbols);
  std::optional<Value> resolve(Table& start, const std::string& name);
  void grab_property(Node& element, const TablePtr& symbols);
  void grab_macro(Node& element, const MacrosPtr& macros);
  void grab_arg(const Node& element, const TablePtr& symbols);
  // The nodes that replace a call, or nullopt when `call` names no macro.
  std::optional<std::vector<Node>> expand_call(Node& call, const MacrosPtr& macros, const TablePtr& symbols,
                                               std::size_t nesting);
  std::vector<Node> insert_block(const Node& element, const MacrosPtr& macros, const TablePtr& symbols,
                                 std::size_t nesting);
  bool condition(const Node& element, const TablePtr& symbols);
  void spend_elements(std::size_t count);
  void spend_text(std::size_t bytes);

  // Files and substitutions (expander_files.cpp).
  std::vector<Node> include(Node& element, Node& parent, const MacrosPtr& macros, const TablePtr& symbols,
                            std::size_t nesting);
  std::vector<std::filesystem::path> include_files(const std::string& spec);
  // The document element of the text of `file`, as nodes.
  Node parse_document(const std::string& text, const std::filesystem::path& file);
  // The bytes of `file`, or nullopt when it does not exist; refused when it
  // lies outside the folders this expansion may read.
  std::optional<std::string> read_confined(const std::filesystem::path& file, const char* what);
  std::filesystem::path relative_to_current(const std::string& spec) const;
  std::string substitute(const std::string& inner);
  std::string find_package(const std::string& name);
  std::string dollar_eval(const std::string& expression);

  // Nesting of macro calls, includes and property references.
  class Deeper {
   public:
    Deeper(Expander& e, const std::string& what);
    ~Deeper() { --e_.depth_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;

   private:
    Expander& e_;
  };

  std::filesystem::path input_;
  Options options_;
  Budget budget_;
  std::map<std::string, std::string> args_;
  // The folders files may be read from; found packages join them.
  std::vector<std::filesystem::path> roots_;
  std::optional<std::filesystem::path> own_package_;
  // The own package's name and the packages its package.xml declares.
  std::optional<std::string> own_name_;
  std::set<std::string> dependencies_;
  // The files being expanded, the input first (as written and resolved).
  std::vector<std::filesystem::path> files_;
  std::vector<std::string> resolved_files_;
  TablePtr globals_;
  TablePtr current_;  // the scope of the expression being evaluated
  std::unordered_map<std::string, std::shared_ptr<const Expr>> parsed_;
  int depth_ = 0;
  std::size_t elements_ = 0;
  std::size_t text_bytes_ = 0;
  std::size_t read_bytes_ = 0;
};

// Reads a boolean as xacro does: "true"/"True" and "false"/"False", else an
// integer's truth; any other text throws. Values that are no text are read
// by their truth.
bool boolean_value(const Value& value, std::string_view written);

// Property and macro-argument text typed as written: 'quoted' text loses its
// quotes, then int, float and "true"/"True"/"false"/"False"; text with "_"
// stays text.
Value typed_literal(Value value);

}  // namespace vantorel::xacro
