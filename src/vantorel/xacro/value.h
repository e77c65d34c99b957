#pragma once
// The values a xacro expression can make: the Python objects description
// files compute with (None, bool, int, float, str, list, tuple, dict, a few
// functions and the namespaces of included files), and nothing else. No value
// reaches the interpreter's object model, the file system or the process, so
// an expression cannot do more than compute.
//
// Python's rules hold where a file can see them: bool counts as int in
// arithmetic, 1 == 1.0 == True (also as dict keys), str() and repr() print as
// Python prints (floats in their shortest round-trip form, "21.0", "1e-05").
// Ints are 64-bit: a result that would not fit is an error, not a big number.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vantorel::xacro {

class Value;
class Table;
struct Call;
struct Dict;

using Items = std::vector<Value>;

// A function a file may call: a builtin, a math function or a bound method.
struct Function {
  std::string name;
  std::function<Value(Call&)> call;
};

struct ListRef {
  std::shared_ptr<const Items> items;
};
struct TupleRef {
  std::shared_ptr<const Items> items;
};

class Value {
 public:
  enum class Kind { None, Bool, Int, Float, Str, List, Tuple, Dict, Function, Namespace };

  Value() = default;
  Value(bool b) : data_(b) {}                   // NOLINT(google-explicit-constructor)
  Value(std::int64_t i) : data_(i) {}           // NOLINT(google-explicit-constructor)
  Value(int i) : data_(std::int64_t{i}) {}      // NOLINT(google-explicit-constructor)
  Value(double f) : data_(f) {}                 // NOLINT(google-explicit-constructor)
  Value(std::string s) : data_(std::make_shared<const std::string>(std::move(s))) {}  // NOLINT(google-explicit-constructor)
  Value(const char* s) : Value(std::string(s)) {}  // NOLINT(google-explicit-constructor)

  static Value list(Items items);
  static Value tuple(Items items);
  static Value dict(Dict dict);
  static Value function(std::string name, std::function<Value(Call&)> call);
  // The properties of an include's namespace, read as attributes.
  static Value ns(std::shared_ptr<Table> table);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_none() const { return kind() == Kind::None; }
  bool is_str() const { return kind() == Kind::Str; }
  // bool, int or float.
  bool is_number() const { return kind() == Kind::Bool || kind() == Kind::Int || kind() == Kind::Float; }
  // bool or int.
  bool is_integral() const { return kind() == Kind::Bool || kind() == Kind::Int; }
  bool is_sequence() const { return kind() == Kind::List || kind() == Kind::Tuple; }

  bool as_bool() const { return std::get<bool>(data_); }
  // An integral value (bool included) as an int.
  std::int64_t as_int() const;
  // A number as a float.
  double as_float() const;
  const std::string& as_str() const { return *std::get<std::shared_ptr<const std::string>>(data_); }
  // The items of a list or tuple.
  const Items& items() const;
  const Dict& as_dict() const { return *std::get<std::shared_ptr<const Dict>>(data_); }
  const Function& as_function() const { return *std::get<std::shared_ptr<const Function>>(data_); }
  const std::shared_ptr<Table>& as_namespace() const { return std::get<std::shared_ptr<Table>>(data_); }

 private:
  // Texts are shared, not copied, as values pass through scopes: a long
  // text read by many expressions exists once.
  std::variant<std::monostate, bool, std::int64_t, double, std::shared_ptr<const std::string>, ListRef, TupleRef,
               std::shared_ptr<const Dict>, std::shared_ptr<const Function>, std::shared_ptr<Table>>
      data_;
};

// A dict in insertion order. Loaded YAML and dotify() mark theirs `dotted`:
// keys that are no method name read as attributes too.
struct Dict {
  std::vector<std::pair<Value, Value>> items;
  bool dotted = false;
  // Where each str key sits in `items`, so big loaded files stay linear.
  std::map<std::string, std::size_t, std::less<>> str_keys;

  // The value under `key` (Python equality, so 1 finds 1.0), or nullptr.
  const Value* find(const Value& key) const;
  // Sets `key`, replacing the value of an equal key in its place. Throws
  // for an unhashable key.
  void set(Value key, Value value);

 private:
  // The position of `key` in `items`, or items.size().
  std::size_t index_of(const Value& key) const;
};

// Python's type() name: "NoneType", "bool", "int", "float", "str", "list",
// "tuple", "dict", "builtin_function_or_method", "module".
std::string type_name(const Value& value);

// Python's truth value.
bool truthy(const Value& value);

// str() and repr() as Python prints them.
std::string to_str(const Value& value);
std::string to_repr(const Value& value);

// ==, across numeric kinds as Python compares them (exactly, 2**53 + 1 !=
// 2.0**53).
bool equals(const Value& a, const Value& b);

// a < b for numbers, strings and sequences of comparable items; throws
// EvalError "'<' not supported between instances of 'str' and 'int'" for
// anything else.
bool less(const Value& a, const Value& b);

// Throws EvalError "unhashable type: 'list'" for a value that cannot be a dict
// key or set member.
void require_hashable(const Value& value);

}  // namespace vantorel::xacro
