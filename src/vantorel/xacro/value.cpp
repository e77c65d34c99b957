/*
 * Builds the values of expressions and gives them Python's rules for text, truth, equality, order
 * and dict keys. The factories put lists, tuples, dicts and functions behind shared pointers to
 * const data, so their contents are fixed once wrapped. to_str and to_repr split the kinds between
 * them and hand each other the rest, which is how nested containers are printed. equals and less
 * share one exact number comparison, and Dict finds its keys that are not strings through equals.
 */
#include "vantorel/xacro/value.h"

#include <cmath>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xacro/errors.h"

namespace vantorel::xacro {

Value Value::list(Items items) {
  Value v;
  // Lists and tuples hold the same pointer type, so the wrapper struct is what tells them apart in
  // data_.
  v.data_ = ListRef{std::make_shared<const Items>(std::move(items))};
  return v;
}

Value Value::tuple(Items items) {
  Value v;
  v.data_ = TupleRef{std::make_shared<const Items>(std::move(items))};
  return v;
}

Value Value::dict(Dict dict) {
  Value v;
  v.data_ = std::make_shared<const Dict>(std::move(dict));
  return v;
}

Value Value::function(std::string name, std::function<Value(Call&)> call) {
  Value v;
  v.data_ = std::make_shared<const Function>(Function{std::move(name), std::move(call)});
  return v;
}

Value Value::ns(std::shared_ptr<Table> table) {
  Value v;
  v.data_ = std::move(table);
  return v;
}

// A bool reads as 0 or 1. Kinds other than bool and int throw std::bad_variant_access, so callers
// check the kind first.
std::int64_t Value::as_int() const {
  if (kind() == Kind::Bool) return as_bool() ? 1 : 0;
  return std::get<std::int64_t>(data_);
}

double Value::as_float() const {
  if (kind() == Kind::Float) return std::get<double>(data_);
  // Integers beyond 2^53 may be rounded here, which is why compare_numbers does not use this for
  // them.
  return static_cast<double>(as_int());
}

// For lists and tuples only; another kind makes std::get throw.
const Items& Value::items() const {
  if (kind() == Kind::List) return *std::get<ListRef>(data_).items;
  return *std::get<TupleRef>(data_).items;
}

std::string type_name(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::None: return "NoneType";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int: return "int";
    case Value::Kind::Float: return "float";
    case Value::Kind::Str: return "str";
    case Value::Kind::List: return "list";
    case Value::Kind::Tuple: return "tuple";
    case Value::Kind::Dict: return "dict";
    case Value::Kind::Function: return "builtin_function_or_method";
    case Value::Kind::Namespace: return "module";
  }
  return "object";
}

bool truthy(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::None: return false;
    case Value::Kind::Bool: return value.as_bool();
    case Value::Kind::Int: return value.as_int() != 0;
    // NaN counts as true, since it differs from 0.0.
    case Value::Kind::Float: return value.as_float() != 0.0;
    case Value::Kind::Str: return !value.as_str().empty();
    case Value::Kind::List:
    case Value::Kind::Tuple: return !value.items().empty();
    case Value::Kind::Dict: return !value.as_dict().items.empty();
    case Value::Kind::Function:
    case Value::Kind::Namespace: return true;
  }
  return true;
}

namespace {

void append_items(std::string& out, const Items& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += to_repr(items[i]);
  }
}

// -1, 0 or 1 for i against f exactly; 2 when f is NaN.
int compare_int_float(std::int64_t i, double f) {
  if (std::isnan(f)) return 2;
  constexpr double kTwo63 = 9223372036854775808.0;
  // The cast below is defined only for values that fit int64, so the rest is settled first. -2^63
  // itself fits and passes on.
  if (f >= kTwo63) return -1;
  if (f < -kTwo63) return 1;
  // Comparing with the floor as an integer avoids rounding i: as a double, 9007199254740993 would
  // equal 9007199254740992.0. The fraction matters only when the whole parts agree: 3 against 3.5
  // has whole 3 and gives -1, while -3 against -3.5 has whole -4 and gives 1.
  const double floor_f = std::floor(f);
  const auto whole = static_cast<std::int64_t>(floor_f);
  if (i < whole) return -1;
  if (i > whole) return 1;
  return f > floor_f ? -1 : 0;
}

// -1, 0, 1, or 2 for unordered (NaN), of two numbers.
int compare_numbers(const Value& a, const Value& b) {
  if (a.is_integral() && b.is_integral()) {
    const std::int64_t x = a.as_int();
    const std::int64_t y = b.as_int();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.is_integral()) return compare_int_float(a.as_int(), b.as_float());
  if (b.is_integral()) {
    // The operands are swapped, so the result is negated; 2 has no direction and is passed
    // through.
    const int c = compare_int_float(b.as_int(), a.as_float());
    return c == 2 ? 2 : -c;
  }
  const double x = a.as_float();
  const double y = b.as_float();
  if (std::isnan(x) || std::isnan(y)) return 2;
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

std::string to_repr(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Str: return util::py_repr_str(value.as_str());
    case Value::Kind::List: {
      std::string out = "[";
      append_items(out, value.items());
      return out + "]";
    }
    case Value::Kind::Tuple: {
      std::string out = "(";
      append_items(out, value.items());
      // The comma marks a tuple of one item, "(1,)", which would otherwise read as a value in
      // brackets.
      return out + (value.items().size() == 1 ? ",)" : ")");
    }
    case Value::Kind::Dict: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : value.as_dict().items) {
        if (!first) out += ", ";
        first = false;
        out += to_repr(k) + ": " + to_repr(v);
      }
      return out + "}";
    }
    // This default and the one in to_str call each other, so each kind must have its own case in
    // at least one of the two; a kind with neither would recurse without end.
    default: return to_str(value);
  }
}

std::string to_str(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::None: return "None";
    case Value::Kind::Bool: return util::py_bool(value.as_bool());
    case Value::Kind::Int: return std::to_string(value.as_int());
    case Value::Kind::Float: return util::float_repr(value.as_float());
    case Value::Kind::Str: return value.as_str();
    case Value::Kind::Function: return "<built-in function " + value.as_function().name + ">";
    case Value::Kind::Namespace: return "<namespace>";
    default: return to_repr(value);
  }
}

bool equals(const Value& a, const Value& b) {
  // Numbers are compared before the kinds are, so 1, 1.0 and True are equal. A list and a tuple
  // with the same items are not, as their kinds differ.
  if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::None: return true;
    case Value::Kind::Str: return a.as_str() == b.as_str();
    case Value::Kind::List:
    case Value::Kind::Tuple: {
      const Items& x = a.items();
      const Items& y = b.items();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!equals(x[i], y[i])) return false;
      }
      return true;
    }
    case Value::Kind::Dict: {
      const Dict& x = a.as_dict();
      const Dict& y = b.as_dict();
      // With equal sizes and no duplicate keys, finding each key of x in y is enough; the order of
      // insertion plays no part.
      if (x.items.size() != y.items.size()) return false;
      for (const auto& [k, v] : x.items) {
        const Value* other = y.find(k);
        if (other == nullptr || !equals(v, *other)) return false;
      }
      return true;
    }
    // Functions are equal only when they are the same object, whatever their names.
    case Value::Kind::Function: return &a.as_function() == &b.as_function();
    case Value::Kind::Namespace: return a.as_namespace() == b.as_namespace();
    default: return false;
  }
}

bool less(const Value& a, const Value& b) {
  // An unordered result is 2, so with NaN on either side the answer is false in both directions.
  if (a.is_number() && b.is_number()) return compare_numbers(a, b) == -1;
  if (a.is_str() && b.is_str()) return a.as_str() < b.as_str();
  if (a.kind() == b.kind() && a.is_sequence()) {
    const Items& x = a.items();
    const Items& y = b.items();
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      // The first unequal pair decides, so [1, 2] is less than [1, 3]. Testing equality first lets
      // equal items that have no order, such as two None values, be passed over without an error.
      // If one sequence is a prefix of the other, the shorter is less.
      if (!equals(x[i], y[i])) return less(x[i], y[i]);
    }
    return x.size() < y.size();
  }
  type_error("'<' not supported between instances of '" + type_name(a) + "' and '" + type_name(b) + "'");
}

void require_hashable(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::List:
    case Value::Kind::Dict:
    case Value::Kind::Namespace: type_error("unhashable type: '" + type_name(value) + "'");
    case Value::Kind::Tuple:
      // A tuple is a valid key only if its items are, at any depth: (1, [2]) is refused because of
      // the list.
      for (const Value& item : value.items()) require_hashable(item);
      return;
    default: return;
  }
}

// Returns items.size() for a missing key. Strings go through the str_keys index; other keys are
// scanned in order with equals, so 1, 1.0 and True share one slot, and a NaN key is not found
// again.
std::size_t Dict::index_of(const Value& key) const {
  if (key.is_str()) {
    const auto it = str_keys.find(key.as_str());
    return it == str_keys.end() ? items.size() : it->second;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].first.is_str() && equals(items[i].first, key)) return i;
  }
  return items.size();
}

const Value* Dict::find(const Value& key) const {
  const std::size_t i = index_of(key);
  return i < items.size() ? &items[i].second : nullptr;
}

void Dict::set(Value key, Value value) {
  // Checked before anything is changed, so a refused key leaves the dict as it was.
  require_hashable(key);
  if (const std::size_t i = index_of(key); i < items.size()) {
    // Only the value is replaced: the entry keeps its place and its first key, so setting True
    // after 1 still shows the key 1.
    items[i].second = std::move(value);
    return;
  }
  // Must come before the append: items.size() is then the position the new pair will get, and key
  // has not been moved from yet. Later calls only add at the end, so the stored positions stay
  // right.
  if (key.is_str()) str_keys.emplace(key.as_str(), items.size());
  items.emplace_back(std::move(key), std::move(value));
}

}  // namespace vantorel::xacro
