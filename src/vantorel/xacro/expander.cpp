#include "vantorel/xacro/expander.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <system_error>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/utf8.h"
#include "vantorel/xacro/errors.h"
#include "vantorel/xacro/expression.h"

namespace vantorel::xacro {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) { throw Error(kXacroException, message); }

bool is_identifier(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '_' || u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  static constexpr std::array<std::string_view, 35> kKeywords = {
      "False", "None",   "True",    "and",      "as",     "assert", "async", "await", "break",
      "class", "continue", "def",   "del",      "elif",   "else",   "except", "finally", "for",
      "from",  "global", "if",      "import",   "in",     "is",     "lambda", "nonlocal", "not",
      "or",    "pass",   "raise",   "return",   "try",    "while",  "with",  "yield"};
  return std::find(kKeywords.begin(), kKeywords.end(), name) == kKeywords.end();
}

// A required attribute: present and not empty.
const std::string& required(const Node& e, const char* key) {
  const std::string* v = e.attribute(key);
  if (v == nullptr || v->empty()) {
    fail("incomplete xacro statement: <" + e.name + "> needs the attribute '" + key + "'");
  }
  return *v;
}

TablePtr top_of(const TablePtr& table) {
  TablePtr t = table;
  while (t->parent()) t = t->parent();
  return t;
}

// The parameters of a macro's "params" text: names, "name:=default",
// "name:=^", "name:=^|default", "*block" and "**content"; a default may hold
// 'quoted text with blanks'.
void parse_params(const std::string& text, Macro& macro) {
  std::size_t i = 0;
  const auto blank = [&](std::size_t k) { return k < text.size() && std::string_view(" \t\n\r").find(text[k]) != std::string_view::npos; };
  while (true) {
    while (blank(i)) ++i;
    if (i >= text.size()) return;
    const std::size_t start = i;
    while (i < text.size() && !blank(i) && text[i] != ':' && text[i] != '=') ++i;
    const std::string name = text.substr(start, i - start);
    std::size_t j = i;
    while (blank(j)) ++j;
    const bool has_default = text.compare(j, 2, ":=") == 0 || (j < text.size() && text[j] == '=');
    if (name.empty()) fail("invalid macro parameters '" + clip_input(text) + "'");
    macro.params.push_back(name);
    if (!has_default) {
      while (i < text.size() && !blank(i)) ++i;
      continue;
    }
    i = j + (text[j] == ':' ? 2 : 1);
    while (blank(i)) ++i;
    Macro::Default d;
    if (i < text.size() && text[i] == '^') {
      d.forward = true;
      ++i;
      if (i < text.size() && text[i] == '|') ++i;
    }
    const std::size_t value_start = i;
    while (i < text.size() && !blank(i)) {
      if (text[i] == '\'') {
        const std::size_t close = text.find('\'', i + 1);
        i = close == std::string::npos ? text.size() : close + 1;
      } else {
        ++i;
      }
    }
    if (i > value_start) d.text = text.substr(value_start, i - value_start);
    macro.defaults[name] = std::move(d);
  }
}

}  // namespace

Value typed_literal(Value value) {
  if (!value.is_str()) return value;
  const std::string& s = value.as_str();
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') return s.substr(1, s.size() - 2);
  if (s.find('_') != std::string::npos) return value;
  // No number is written in more characters than this; long texts stay text
  // without being scanned.
  constexpr std::size_t kLongestNumber = 400;
  if (s.size() > kLongestNumber) return value;
  if (const std::optional<std::int64_t> i = util::parse_py_int(s)) return *i;
  if (const std::optional<double> f = util::parse_py_float(s)) return *f;
  if (s == "true" || s == "True") return true;
  if (s == "false" || s == "False") return false;
  return value;
}

bool boolean_value(const Value& value, std::string_view written) {
  if (!value.is_str()) return truthy(value);
  const std::string& s = value.as_str();
  if (s == "true" || s == "True") return true;
  if (s == "false" || s == "False") return false;
  if (const std::optional<std::int64_t> i = util::parse_py_int(s)) return *i != 0;
  fail("Xacro conditional \"" + clip_input(written) + "\" evaluated to \"" + clip_input(s) +
       "\", which is not a boolean expression.");
}

Expander::Deeper::Deeper(Expander& e, const std::string& what) : e_(e) {
  if (++e_.depth_ > e_.options_.limits.max_depth) {
    --e_.depth_;
    fail("macro calls, includes and property references nest deeper than " +
         std::to_string(e_.options_.limits.max_depth) + " levels at " + clip_input(what) + " (does something call or include itself?)");
  }
}

void Expander::spend_elements(std::size_t count) {
  elements_ += count;
  if (elements_ > options_.limits.max_elements) {
    fail("the expansion makes more than " + std::to_string(options_.limits.max_elements) +
         " elements (a macro or include that multiplies itself?)");
  }
}

void Expander::spend_text(std::size_t bytes) {
  text_bytes_ += bytes;
  if (text_bytes_ > options_.limits.max_bytes) {
    fail("the expansion writes more than " + std::to_string(options_.limits.max_bytes) + " bytes of text");
  }
}

std::optional<Value> Expander::lookup(const std::string& name) { return resolve(*current_, name); }

std::optional<Value> Expander::lookup_in(Table& table, const std::string& name) { return resolve(table, name); }

std::optional<Value> Expander::resolve(Table& start, const std::string& name) {
  auto [table, entry] = start.find(name);
  if (entry == nullptr || std::holds_alternative<Block>(entry->value)) return std::nullopt;
  if (entry->unevaluated) {
    if (std::find(table->resolving.begin(), table->resolving.end(), name) != table->resolving.end()) {
      std::string chain;
      for (const std::string& n : table->resolving) chain += n + " -> ";
      fail("circular variable definition: " + clip_input(chain + name));
    }
    Deeper deeper(*this, "property " + name);
    table->resolving.push_back(name);
    struct Pop {
      Table& t;
      ~Pop() { t.resolving.pop_back(); }
    } pop{*table};
    const std::string text = *entry->unevaluated;
    Value value = typed_literal(eval_text(text, table->shared_from_this()));
    entry->value = std::move(value);
    entry->unevaluated.reset();
  }
  return std::get<Value>(entry->value);
}

Value Expander::eval_expression(const std::string& text, const TablePtr& symbols) {
  const auto failed = [&](const EvalError& e) {
    fail(e.type() + ": " + clip_message(e.what()) + ", in expression '" + clip_input(text) + "' (in " + files_.back().string() + ")");
  };
  std::shared_ptr<const Expr> expr;
  try {
    if (const auto it = parsed_.find(text); it != parsed_.end()) {
      expr = it->second;
    } else {
      expr = std::make_shared<const Expr>(parse_expression(text));
      parsed_.emplace(text, expr);
    }
  } catch (const EvalError& e) {
    failed(e);
  }
  const TablePtr saved = current_;
  current_ = symbols;
  struct Restore {
    TablePtr& slot;
    TablePtr value;
    ~Restore() { slot = value; }
  } restore{current_, saved};
  try {
    Evaluator evaluator(*this);
    return evaluator.evaluate(*expr);
  } catch (const EvalError& e) {
    failed(e);
  }
  return {};
}

Value Expander::eval_text(std::string_view text, const TablePtr& symbols) {
  if (text.find('$') == std::string_view::npos) return std::string(text);
  std::vector<Value> pieces;
  std::string literal;
  const auto flush = [&] {
    if (!literal.empty()) pieces.emplace_back(std::move(literal)), literal.clear();
  };
  const auto invalid = [&](std::size_t at) { fail("invalid expression: " + clip_input(text.substr(at))); };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      const std::size_t next = std::min(text.find('$', i), text.size());
      literal.append(text.substr(i, next - i));
      i = next;
      continue;
    }
    std::size_t run = i;
    while (run < text.size() && text[run] == '$') ++run;
    const bool brace = run < text.size() && (text[run] == '{' || text[run] == '(');
    if (run - i >= 2 && brace) {
      // "$${" and "$$(" are written for a literal "${" and "$(".
      literal.append(text.substr(i + 1, run - i));
      i = run + 1;
      continue;
    }
    if (i + 1 < text.size() && (text[i + 1] == '{' || text[i + 1] == '(')) {
      const char close_char = text[i + 1] == '{' ? '}' : ')';
      const std::size_t close = text.find(close_char, i + 2);
      if (close == std::string_view::npos) invalid(i);
      const std::string inner = eval_string(text.substr(i + 2, close - i - 2), symbols);
      flush();
      pieces.push_back(close_char == '}' ? eval_expression(inner, symbols) : Value(substitute(inner)));
      i = close + 1;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '$') invalid(i);
    const std::size_t end = std::min(text.find_first_of("{($", i + 1), text.size());
    literal.append(text.substr(i, end - i));
    i = end;
  }
  flush();
  if (pieces.size() == 1) return std::move(pieces.front());
  // Sized before it is built, so that a runaway text fails without being made.
  std::vector<std::string> printed(pieces.size());
  std::size_t total = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (!pieces[k].is_str()) printed[k] = to_str(pieces[k]);
    total += pieces[k].is_str() ? pieces[k].as_str().size() : printed[k].size();
  }
  budget_.check_text(total);
  std::string joined;
  joined.reserve(total);
  for (std::size_t k = 0; k < pieces.size(); ++k) joined += pieces[k].is_str() ? pieces[k].as_str() : printed[k];
  return joined;
}

std::string Expander::eval_string(std::string_view text, const TablePtr& symbols) {
  try {
    Value v = eval_text(text, symbols);
    std::string s = v.is_str() ? v.as_str() : to_str(v);
    budget_.check_text(s.size());
    return s;
  } catch (const EvalError& e) {
    fail(e.type() + ": " + clip_message(e.what()));
  }
}

void Expander::grab_property(Node& element, const TablePtr& symbols) {
  const std::string name = required(element, "name");
  const std::string* value = element.attribute("value");
  const std::string* fallback = element.attribute("default");
  const std::string* remove = element.attribute("remove");
  const std::string* scope = element.attribute("scope");
  const std::string* lazy = element.attribute("lazy_eval");
  if (name.starts_with("__")) fail("Property names must not start with double underscore: " + clip_input(name));
  if (!is_identifier(name)) fail("Property names must be valid python identifiers: " + clip_input(name));
  const bool removing = remove != nullptr && boolean_value(eval_text(*remove, symbols), *remove);
  if ((value != nullptr) + (fallback != nullptr) + removing > 1) {
    fail("Property attributes default, value, and remove are mutually exclusive: " + clip_input(name));
  }
  if (removing) {
    symbols->remove_everywhere(name);
    return;
  }
  std::optional<std::string> text;
  if (value != nullptr) text = *value;
  if (fallback != nullptr) {
    if (symbols->contains(name)) return;
    text = *fallback;
  }
  bool lazy_now = lazy == nullptr || boolean_value(eval_text(*lazy, symbols), *lazy);
  TablePtr target = symbols;
  if (scope != nullptr && *scope == "global") {
    target = top_of(symbols);
    lazy_now = false;
  } else if (scope != nullptr && *scope == "parent") {
    if (symbols->parent()) target = symbols->parent();
    lazy_now = false;
  }
  if (!text) {
    target->set_block("**" + name, std::make_shared<const Node>(std::move(element)));
    return;
  }
  if (!lazy_now) {
    target->set_value(name, typed_literal(eval_text(*text, symbols)));
    return;
  }
  Value literal = typed_literal(Value(*text));
  if (literal.is_str()) target->set_lazy(name, literal.as_str());
  else target->set_value(name, std::move(literal));
}

void Expander::grab_macro(Node& element, const MacrosPtr& macros) {
  std::string name = required(element, "name");
  if (name.starts_with("xacro:")) name.erase(0, 6);
  if (name == "call") fail("Invalid use of macro name 'call'");
  if (name.find('.') != std::string::npos) fail("macro names must not contain '.': " + clip_input(name));
  auto macro = std::make_shared<Macro>();
  if (const std::string* params = element.attribute("params")) parse_params(*params, *macro);
  macro->element = std::make_shared<const Node>(std::move(element));
  macros->set(name, std::shared_ptr<const Macro>(std::move(macro)));
}

void Expander::grab_arg(const Node& element, const TablePtr& symbols) {
  const std::string& name = required(element, "name");
  const std::string* fallback = element.attribute("default");
  if (args_.count(name) == 0 && fallback != nullptr) args_[name] = eval_string(*fallback, symbols);
}

bool Expander::condition(const Node& element, const TablePtr& symbols) {
  const std::string& text = required(element, "value");
  const bool value = boolean_value(eval_text(text, symbols), text);
  return element.name == "xacro:unless" ? !value : value;
}

std::vector<Node> Expander::insert_block(const Node& element, const MacrosPtr& macros, const TablePtr& symbols,
                                         std::size_t nesting) {
  const std::string& name = required(element, "name");
  bool content_only = true;
  auto [table, entry] = symbols->find("**" + name);
  if (entry == nullptr) {
    std::tie(table, entry) = symbols->find("*" + name);
    content_only = false;
  }
  if (entry == nullptr || !std::holds_alternative<Block>(entry->value)) fail("Undefined block \"" + clip_input(name) + "\"");
  Deeper deeper(*this, "block " + name);
  Node copy = *std::get<Block>(entry->value);
  spend_elements(count_elements(copy));
  eval_all(copy, macros, symbols, content_only ? nesting : nesting + 1);
  if (content_only) return std::move(copy.children);
  std::vector<Node> one;
  one.push_back(std::move(copy));
  return one;
}

std::optional<std::vector<Node>> Expander::expand_call(Node& call, const MacrosPtr& macros, const TablePtr& symbols,
                                                       std::size_t nesting) {
  const bool explicit_call = call.name == "xacro:call";
  std::string name;
  if (explicit_call) {
    name = eval_string(required(call, "macro"), symbols);
    call.remove_attribute("macro");
  } else {
    name = call.name.substr(6);
  }
  // The macro by its full name, else through the namespaces its dots name.
  MacrosPtr scope_macros = macros;
  TablePtr scope_symbols = symbols;
  std::shared_ptr<const Macro> macro;
  if (const MacroTable::Entry* e = macros->find(name); e && std::holds_alternative<std::shared_ptr<const Macro>>(*e)) {
    macro = std::get<std::shared_ptr<const Macro>>(*e);
  } else if (name.find('.') != std::string::npos) {
    std::size_t start = 0;
    bool found = true;
    for (std::size_t dot; found && (dot = name.find('.', start)) != std::string::npos; start = dot + 1) {
      const std::string ns = name.substr(start, dot - start);
      const MacroTable::Entry* m = scope_macros->find(ns);
      std::optional<Value> s = resolve(*scope_symbols, ns);
      found = m && std::holds_alternative<std::shared_ptr<MacroTable>>(*m) && s && s->kind() == Value::Kind::Namespace;
      if (found) {
        scope_macros = std::get<std::shared_ptr<MacroTable>>(*m);
        scope_symbols = s->as_namespace();
      }
    }
    const MacroTable::Entry* e2 = found ? scope_macros->find(name.substr(start)) : nullptr;
    if (e2 && std::holds_alternative<std::shared_ptr<const Macro>>(*e2)) macro = std::get<std::shared_ptr<const Macro>>(*e2);
  }
  if (!macro) {
    if (explicit_call) fail("unknown macro name '" + clip_input(name) + "' in xacro:call");
    return std::nullopt;
  }
  Deeper deeper(*this, "xacro:" + name);
  auto scoped_symbols = std::make_shared<Table>(scope_symbols);
  auto scoped_macros = std::make_shared<MacroTable>(scope_macros);
  std::vector<std::string> params = macro->params;
  for (auto& [key, value] : call.attributes) {
    if (key.starts_with("xmlns:")) continue;
    const auto it = std::find(params.begin(), params.end(), key);
    if (it == params.end()) fail("Invalid parameter \"" + clip_input(key) + "\" in call of macro " + clip_input(name));
    params.erase(it);
    scoped_symbols->set_value(key, typed_literal(eval_text(value, scope_symbols)));
    value.clear();
  }
  // Blocks are evaluated where the call stands, before they are handed over.
  eval_all(call, scope_macros, scope_symbols, nesting + 1);
  std::size_t next = 0;
  std::vector<Node*> blocks;
  for (Node& child : call.children) {
    if (!child.is_text) blocks.push_back(&child);
  }
  for (const std::string& param : std::vector<std::string>(params)) {
    if (param.front() != '*') continue;
    if (next >= blocks.size()) fail("Not enough blocks in call of macro " + clip_input(name));
    params.erase(std::find(params.begin(), params.end(), param));
    scoped_symbols->set_block(param, std::make_shared<const Node>(std::move(*blocks[next++])));
  }
  if (next < blocks.size()) fail("Unused block \"" + clip_input(blocks[next]->name) + "\" in call of macro " + clip_input(name));
  for (const std::string& param : std::vector<std::string>(params)) {
    const auto d = macro->defaults.find(param);
    if (param.front() == '*' || d == macro->defaults.end() || (!d->second.forward && !d->second.text)) continue;
    Value value;
    if (d->second.forward) {
      if (std::optional<Value> outer = resolve(*scope_symbols, param)) value = std::move(*outer);
      else if (d->second.text) value = eval_text(*d->second.text, scope_symbols);
      else fail("Undefined property to forward: " + clip_input(param));
    } else {
      value = eval_text(*d->second.text, scope_symbols);
    }
    scoped_symbols->set_value(param, typed_literal(std::move(value)));
    params.erase(std::find(params.begin(), params.end(), param));
  }
  if (!params.empty()) {
    std::string missing;
    for (const std::string& p : params) missing += (missing.empty() ? "" : ",") + p;
    fail("Undefined parameters [" + clip_input(missing) + "] in call of macro " + clip_input(name));
  }
  Node body = *macro->element;
  spend_elements(count_elements(body));
  body.attributes.clear();
  eval_all(body, scoped_macros, scoped_symbols, nesting);
  return std::move(body.children);
}

void Expander::eval_all(Node& node, const MacrosPtr& macros, const TablePtr& symbols, std::size_t nesting) {
  if (nesting > options_.limits.max_nesting) {
    fail("elements nest deeper than " + std::to_string(options_.limits.max_nesting) + " levels");
  }
  for (std::size_t i = 0; i < node.attributes.size();) {
    auto& [key, value] = node.attributes[i];
    if (key.starts_with("xacro:") || key == "xmlns:xacro") {
      node.attributes.erase(node.attributes.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    value = eval_string(value, symbols);
    spend_text(value.size());
    ++i;
  }
  // Children are taken out and put back one by one, so that a call's
  // expansion splices in without moving the rest again.
  std::vector<Node> pending = std::move(node.children);
  node.children.clear();
  const auto put_back = [&](std::vector<Node>&& nodes) {
    node.children.insert(node.children.end(), std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
  };
  for (std::size_t i = 0; i < pending.size(); ++i) {
    Node& child = pending[i];
    if (child.is_text) {
      child.name = eval_string(child.name, symbols);
      spend_text(child.name.size());
      node.children.push_back(std::move(child));
      continue;
    }
    if (!child.name.starts_with("xacro:")) {
      eval_all(child, macros, symbols, nesting + 1);
      node.children.push_back(std::move(child));
      continue;
    }
    const std::string tag = child.name;
    if (tag == "xacro:insert_block") {
      put_back(insert_block(child, macros, symbols, nesting));
    } else if (tag == "xacro:include") {
      put_back(include(child, node, macros, symbols, nesting));
    } else if (tag == "xacro:property") {
      grab_property(child, symbols);
    } else if (tag == "xacro:macro") {
      grab_macro(child, macros);
    } else if (tag == "xacro:arg") {
      grab_arg(child, symbols);
    } else if (tag == "xacro:element") {
      const std::string* written = child.attribute("xacro:name");
      const std::string name = written != nullptr ? eval_string(*written, symbols) : std::string();
      if (name.empty()) fail("xacro:element: empty name");
      child.remove_attribute("xacro:name");
      child.name = name;
      --i;  // the renamed element is taken again
    } else if (tag == "xacro:attribute") {
      const std::string name = eval_string(required(child, "name"), symbols);
      const std::string* value = child.attribute("value");
      if (value == nullptr) fail("incomplete xacro statement: <xacro:attribute> needs the attribute 'value'");
      node.set_attribute(name, eval_string(*value, symbols));
    } else if (tag == "xacro:if" || tag == "xacro:unless") {
      if (condition(child, symbols)) {
        eval_all(child, macros, symbols, nesting);
        put_back(std::move(child.children));
      }
    } else if (std::optional<std::vector<Node>> expansion = expand_call(child, macros, symbols, nesting)) {
      put_back(std::move(*expansion));
    } else {
      fail("unknown macro name: " + clip_input(tag));
    }
  }
}

}  // namespace vantorel::xacro
