/*
 * Turns parsed JSON into typed values, or throws ContractReadError with a message that names the
 * field and the shape found. The list readers apply the single-value readers to each item, and
 * text_member combines a key lookup with text_or_null. Shape failures go through wrong_shape, so
 * their wording stays uniform, while missing keys, unexpected keys and unparsable numbers have
 * messages of their own. The nullable overloads work in the other direction, for writing.
 */
#include "vantorel/ros2/schema/reading.h"

#include <algorithm>

#include "vantorel/util/pyformat.h"

namespace vantorel::ros2::schema::reading {
namespace {

// Being [[noreturn]] lets to_float end in a call to it without a return statement.
[[noreturn]] void wrong_shape(const Json& value, std::string_view what, std::string_view expected) {
  throw ContractReadError(std::string(what) + " must be " + std::string(expected) + ", got " + shape_of(value));
}

}  // namespace

std::string shape_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::string:
      return "text";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    // Breaks out to the return after the switch, which also gives the function a result for a type
    // value not listed here.
    case Json::value_t::binary:
      break;
  }
  return "binary data";
}

// The pointer refers into object, so it is valid only while object lives and is not modified.
const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& object(const Json& value, std::string_view what) {
  if (!value.is_object()) wrong_shape(value, what, "an object");
  return value;
}

Json object_or_empty(const Json& value, std::string_view what) {
  // Emptiness is tested before shape: [] and 0 become {}, while [1] and 5 reach object() and
  // throw. The result is a copy, unlike the reference object() returns.
  if (is_empty_value(value)) return Json::object();
  return object(value, what);
}

std::string text(const Json& value, std::string_view what) {
  if (!value.is_string()) wrong_shape(value, what, "text");
  return value.get<std::string>();
}

std::optional<std::string> text_or_null(const Json& value, std::string_view what) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) wrong_shape(value, what, "text or null");
  return value.get<std::string>();
}

std::optional<std::string> text_member(const Json& object, std::string_view key,
                                       const std::optional<std::string>& fallback, std::string_view what) {
  const Json* value = member(object, key);
  // The fallback is for a missing key only. With a fallback of "gz", {} reads as "gz" but {"sim":
  // null} read for key "sim" gives nullopt.
  return value == nullptr ? fallback : text_or_null(*value, what);
}

double to_float(const Json& value, std::string_view what) {
  if (value.is_number()) return value.get<double>();
  // JSON booleans do not count as numbers in is_number, so they need their own branch.
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (const auto parsed = util::parse_py_float(text)) return *parsed;
    // The shape is right here and the content is not, so the message quotes the text instead of
    // naming a shape.
    throw ContractReadError(std::string(what) + ": could not convert string to float: " + util::py_repr_str(text));
  }
  wrong_shape(value, what, "a number");
}

std::vector<std::string> text_list(const Json& value, std::string_view what) {
  if (!value.is_array()) wrong_shape(value, what, "an array of text");
  std::vector<std::string> out;
  out.reserve(value.size());
  // Entries are named without an index: a number inside field "x" reports "x entry must be text,
  // got a number".
  for (const Json& item : value) out.push_back(text(item, std::string(what) + " entry"));
  return out;
}

std::vector<Json> object_list(const Json& value, std::string_view what) {
  if (!value.is_array()) wrong_shape(value, what, "an array of objects");
  std::vector<Json> out;
  out.reserve(value.size());
  for (const Json& item : value) out.push_back(object(item, std::string(what) + " entry"));
  return out;
}

Json nullable(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json nullable(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }

// Only a missing key throws; a key holding null is returned as it is. The reference points into
// object and must not outlive it.
const Json& required(const Json& object, std::string_view key, std::string_view record) {
  const Json* value = member(object, key);
  if (value == nullptr) throw ContractReadError(std::string(record) + " has no key " + util::py_repr_str(key));
  return *value;
}

void only_keys(const Json& object, std::span<const std::string_view> fields, std::string_view record) {
  // Stops at the first key outside fields, in the object's iteration order. Missing keys go
  // unnoticed here; required covers those. With empty fields, any key at all throws.
  for (const auto& [key, value] : object.items()) {
    if (std::find(fields.begin(), fields.end(), key) == fields.end()) {
      throw ContractReadError(std::string(record) + " got an unexpected key " + util::py_repr_str(key));
    }
  }
}

}  // namespace vantorel::ros2::schema::reading
