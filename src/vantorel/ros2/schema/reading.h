#pragma once
// The typed reads the contract readers share. Each throws ContractReadError
// naming the field (`what`, its dotted path) when the value has another
// shape; none checks a value against an enumeration.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ros2/schema/rules.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::schema::reading {

// "null", "a boolean", "a number", "text", "an array" or "an object".
std::string shape_of(const Json& value);

// The member `key` of the object `object`, or nullptr when it has none.
const Json* member(const Json& object, std::string_view key);

// `value` itself when it is an object.
const Json& object(const Json& value, std::string_view what);
// `value` when it is an object, an empty object when it is empty (null,
// false, 0, "", []); anything else throws.
Json object_or_empty(const Json& value, std::string_view what);

std::string text(const Json& value, std::string_view what);
// Text, or nullopt for null.
std::optional<std::string> text_or_null(const Json& value, std::string_view what);
// The member `key` read by text_or_null, `fallback` when it is missing.
std::optional<std::string> text_member(const Json& object, std::string_view key,
                                       const std::optional<std::string>& fallback, std::string_view what);

// Python's float(): a number as it is, a boolean as 1.0 or 0.0, text parsed
// as Python parses it; anything else, null included, throws.
double to_float(const Json& value, std::string_view what);

std::vector<std::string> text_list(const Json& value, std::string_view what);
std::vector<Json> object_list(const Json& value, std::string_view what);

// The writers' side: text, or null for nullopt.
Json nullable(const std::optional<std::string>& value);
// The held value, or null for nullopt.
Json nullable(const std::optional<Json>& value);

// Throws "<record> has no key '<key>'" / "<record> got an unexpected key
// '<key>'" for a key outside `fields`.
const Json& required(const Json& object, std::string_view key, std::string_view record);
void only_keys(const Json& object, std::span<const std::string_view> fields, std::string_view record);

}  // namespace vantorel::ros2::schema::reading
