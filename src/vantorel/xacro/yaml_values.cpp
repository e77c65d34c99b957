/*
 * Turns YAML text into the plain values that expressions compute with. yaml_values parses the text
 * with yaml-cpp and hands the root to a Reader, whose read walks the tree and calls itself for
 * items, keys and mapped values. Scalars take their type from their tag or, when plain, from
 * patterns; unit tags are evaluated as expressions and scaled. One Reader serves one document,
 * since its counts of nodes and text bytes run over the whole of it.
 */
#include "vantorel/xacro/yaml_values.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"
#include "vantorel/xacro/errors.h"
#include "vantorel/xacro/expression.h"

namespace vantorel::xacro {
namespace {

// The root has depth 0, so depth 200 still passes and 201 fails. This bounds the recursion of
// Reader::read.
constexpr int kMaxYamlNesting = 200;
// Nodes a document may expand to, its aliases expanded. An alias is a
// reference, so a few hundred bytes of anchors nested ten deep stand for ten
// billion nodes; a real parameter file holds thousands.
constexpr std::size_t kMaxYamlNodes = 250'000;

// Unit tags: the factor from the written unit to radians or metres.
struct UnitTag {
  const char* tag;
  double factor;
};
// A factor of 1.0 still has an effect: the tag makes the text an expression and the result a
// float, so !radians 2 gives 2.0.
constexpr UnitTag kUnitTags[] = {{"!radians", 1.0},   {"!degrees", std::numbers::pi / 180.0},
                                 {"!meters", 1.0},    {"!millimeters", 0.001},
                                 {"!foot", 0.3048},   {"!inches", 0.0254}};

// Tag expressions see the builtins and nothing of the expansion.
class BuiltinsOnly : public Context {
 public:
  explicit BuiltinsOnly(Budget& budget) : budget_(budget) {}
  std::optional<Value> lookup(const std::string&) override { return std::nullopt; }
  std::optional<Value> lookup_in(Table&, const std::string&) override { return std::nullopt; }
  Value load_yaml(const std::string&) override { type_error("load_yaml() is not available inside a YAML tag"); }
  std::string abs_filename(const std::string&) override { type_error("abs_filename() is not available inside a YAML tag"); }
  Budget& budget() override { return budget_; }

 private:
  Budget& budget_;
};

class Reader {
 public:
  Reader(std::string where, Budget& budget) : where_(std::move(where)), budget_(budget) {}

  Value read(const YAML::Node& node, int depth) {
    if (depth > kMaxYamlNesting) fail(node, "nested deeper than " + std::to_string(kMaxYamlNesting) + " levels");
    // Counts visits, not distinct nodes: an anchor with five aliases is counted six times, with
    // everything below it.
    if (++nodes_ > kMaxYamlNodes) {
      fail(node, "more than " + std::to_string(kMaxYamlNodes) + " nodes once its aliases are expanded");
    }
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null: return {};
      case YAML::NodeType::Scalar: return scalar(node);
      case YAML::NodeType::Sequence: {
        Items items;
        for (const YAML::Node& item : node) {
          items.push_back(read(item, depth + 1));
          // Checked after each item, so an overlong list stops while it grows.
          budget_.check_items(items.size());
        }
        return Value::list(std::move(items));
      }
      case YAML::NodeType::Map: return mapping(node, depth);
    }
    return {};
  }

 private:
  [[noreturn]] void fail(const YAML::Node& node, const std::string& what) const {
    // yaml-cpp counts lines and columns from 0; the message counts from 1.
    const YAML::Mark mark = node.Mark();
    throw Error(kYamlError, where_ + ": " + what + " (line " + std::to_string(mark.line + 1) + ", column " +
                                std::to_string(mark.column + 1) + ")");
  }

  // Merged and own keys are gathered apart, because own keys win wherever the merge key stands. If
  // b is {u: 1}, a mapping with u: 5 and <<: *b gives u = 5.
  Value mapping(const YAML::Node& node, int depth) {
    Dict merged;
    Dict own;
    merged.dotted = own.dotted = true;
    for (const auto& kv : node) {
      const YAML::Node& key = kv.first;
      // The tag "?" marks a plain scalar without a tag, so a quoted "<<" is an ordinary key.
      if (key.IsScalar() && key.Tag() == "?" && key.Scalar() == "<<") {
        const Value source = read(kv.second, depth + 1);
        const auto merge_one = [&](const Value& m) {
          if (m.kind() != Value::Kind::Dict) fail(kv.second, "a merge key needs a mapping or a list of mappings");
          for (const auto& [k, v] : m.as_dict().items) {
            // The first mapping to give a key keeps it: [{u: 1}, {u: 2}] merges to u = 1.
            if (merged.find(k) == nullptr) merged.set(k, v);
          }
        };
        if (source.kind() == Value::Kind::List) {
          for (const Value& m : source.items()) merge_one(m);
        } else {
          merge_one(source);
        }
        continue;
      }
      // Keys are typed like values, so 1 becomes an int key and on becomes True.
      Value k = read(key, depth + 1);
      try {
        // A repeated key replaces the earlier value in its place. A list or mapping as key raises
        // EvalError, reported below with the key's position.
        own.set(std::move(k), read(kv.second, depth + 1));
      } catch (const EvalError& e) {
        fail(key, e.what());
      }
      budget_.check_items(own.items.size());
    }
    for (auto& [k, v] : own.items) merged.set(k, v);
    return Value::dict(std::move(merged));
  }

  Value scalar(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    const std::string& text = node.Scalar();
    // Every alias of a long scalar is a copy of it.
    text_bytes_ += text.size();
    budget_.check_text(text_bytes_);
    if (tag == "?") return plain(node, text);
    // Quoted scalars carry the tag "!", so '12' stays text.
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return text;
    if (tag == "tag:yaml.org,2002:int") return integer(node, text);
    if (tag == "tag:yaml.org,2002:float") return floating(node, text);
    if (tag == "tag:yaml.org,2002:null") return {};
    if (tag == "tag:yaml.org,2002:bool") {
      // The rules for plain scalars decide, so !!bool on is True and !!bool 1 is an error.
      const Value v = plain(node, text);
      if (v.kind() != Value::Kind::Bool) fail(node, "'" + clip_input(text) + "' is no bool");
      return v;
    }
    for (const UnitTag& unit : kUnitTags) {
      if (tag == unit.tag) return unit_value(node, text, unit.factor);
    }
    fail(node, "could not determine a constructor for the tag '" + clip_input(tag) + "'");
  }

  // The text may compute: !degrees 45 * 2 evaluates to 90, which becomes 90.0 * pi / 180. The
  // result is a float even when the expression gives an int.
  Value unit_value(const YAML::Node& node, const std::string& text, double factor) {
    BuiltinsOnly context(budget_);
    try {
      Evaluator evaluator(context);
      const Value v = evaluator.evaluate(parse_expression(text));
      if (!v.is_number()) fail(node, "'" + clip_input(text) + "' is no number");
      return v.as_float() * factor;
    } catch (const EvalError& e) {
      fail(node, "invalid expression '" + clip_input(text) + "': " + clip_message(e.what()));
    }
  }

  // What fits no pattern stays text, such as 08, which is neither octal nor decimal here.
  Value plain(const YAML::Node& node, const std::string& s) {
    static const util::Regex kNull(R"(^(?:~|null|Null|NULL|)$)");
    static const util::Regex kBool(R"(^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$)");
    static const util::Regex kInt(
        R"(^[-+]?(?:0b[0-1_]+|0[0-7_]+|(?:0|[1-9][0-9_]*)|0x[0-9a-fA-F_]+|[1-9][0-9_]*(?::[0-5]?[0-9])+)$)");
    // A float needs a point, and an exponent needs a sign: 1.5e+3 is a float, while 1e3 and 1.5e3
    // stay text.
    static const util::Regex kFloat(
        R"(^(?:[-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?|[-+]?\.[0-9_]+(?:[eE][-+][0-9]+)?|)"
        R"([-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$)");
    if (kNull.contains(s)) return {};
    if (kBool.contains(s)) {
      const char c = s[0];
      // Words in y and t are true, those in n and f false; on and off share a first letter, so the
      // second decides.
      return c == 'y' || c == 'Y' || c == 't' || c == 'T' || (c == 'o' || c == 'O' ? (s[1] == 'n' || s[1] == 'N') : false);
    }
    if (kInt.contains(s)) return integer(node, s);
    if (kFloat.contains(s)) return floating(node, s);
    return s;
  }

  // Digits of `s` split at ":" read as base 60.
  static double sexagesimal(const std::string& s) {
    double value = 0.0;
    std::size_t start = 0;
    while (true) {
      const std::size_t colon = s.find(':', start);
      const std::string part = s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      // Works from the left: 1:30:15 gives (1 * 60 + 30) * 60 + 15 = 5415.
      value = value * 60.0 + util::parse_py_float(part).value_or(0.0);
      if (colon == std::string::npos) return value;
      start = colon + 1;
    }
  }

  Value integer(const YAML::Node& node, std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) negative = s[0] == '-', s.erase(0, 1);
    std::int64_t value = 0;
    int base = 10;
    std::string digits = s;
    // Must come before the octal case, which would drop the 0 and be left without digits.
    if (s == "0") {
      return std::int64_t{0};
    } else if (s.starts_with("0b")) {
      base = 2, digits = s.substr(2);
    } else if (s.starts_with("0x")) {
      base = 16, digits = s.substr(2);
    } else if (s.find(':') != std::string::npos) {
      const double v = sexagesimal(s);
      // The limit lies just below 2**63, so the cast that follows stays in range.
      if (v > 9.2e18) fail(node, "integer " + clip_input(s) + " does not fit 64 bits");
      return static_cast<std::int64_t>(negative ? -v : v);
    } else if (s.starts_with("0")) {
      // The leading 0 only marks the base: 010 leaves "10", which is 8.
      base = 8, digits = s.substr(1);
    }
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (r.ec == std::errc::result_out_of_range) fail(node, "integer " + clip_input(s) + " does not fit 64 bits");
    // The digits must be read to their end: !!int 12x stops at the x and fails.
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) fail(node, "'" + clip_input(s) + "' is no int");
    return negative ? -value : value;
  }

  Value floating(const YAML::Node& node, std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
    s = util::ascii_lower(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) negative = s[0] == '-', s.erase(0, 1);
    double value = 0.0;
    if (s == ".inf") {
      value = std::numeric_limits<double>::infinity();
    } else if (s == ".nan") {
      value = std::numeric_limits<double>::quiet_NaN();
    } else if (s.find(':') != std::string::npos) {
      value = sexagesimal(s);
    } else if (const auto f = util::parse_py_float(s)) {
      value = *f;
    } else {
      fail(node, "'" + clip_input(s) + "' is no float");
    }
    return negative ? -value : value;
  }

  std::string where_;
  Budget& budget_;
  std::size_t nodes_ = 0;
  std::size_t text_bytes_ = 0;
};

}  // namespace

// yaml-cpp can throw while parsing and while nodes are read, so both steps turn its exceptions
// into a YamlError whose message starts with `where`.
Value yaml_values(const std::string& text, const std::string& where, Budget& budget) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    throw Error(kYamlError, where + ": " + e.what());
  }
  try {
    return Reader(where, budget).read(root, 0);
  } catch (const YAML::Exception& e) {
    throw Error(kYamlError, where + ": " + e.what());
  }
}

}  // namespace vantorel::xacro
