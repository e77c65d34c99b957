/*
 * Checks contract values against enumerations and name rules, and words the refusals in Python
 * literal form. The require_member and require_identifier functions reduce their rule to one
 * condition and pass it to require, which does the throwing. Null and nullopt are treated alike:
 * both stand for the absent value, and the enumeration's absent_member flag decides whether that
 * is allowed.
 */
#include "vantorel/ros2/schema/rules.h"

#include <algorithm>

#include "vantorel/util/pyformat.h"

namespace vantorel::ros2::schema {

bool Enumeration::contains(const std::optional<std::string_view>& value) const {
  if (!value) return absent_member;
  return std::find(members.begin(), members.end(), *value) != members.end();
}

bool Enumeration::contains(const Json& value) const {
  if (value.is_null()) return absent_member;
  // The string test must come first, because get_ref throws on another type. Wrapping the text in
  // an optional selects the overload above, so numbers and booleans are never members.
  return value.is_string() && contains(std::optional<std::string_view>(value.get_ref<const std::string&>()));
}

// None comes first when the absent value is allowed. A lone member "a" gives ('a',), the same with
// None allowed gives (None, 'a'), and no members at all give ().
std::string Enumeration::literal() const {
  std::string out = "(";
  bool first = true;
  const auto append = [&](const std::string& item) {
    out += (first ? "" : ", ") + item;
    first = false;
  };
  if (absent_member) append("None");
  for (const std::string_view member : members) append(util::py_repr_str(member));
  // Python writes a tuple of one as "('x',)".
  if ((absent_member ? 1 : 0) + members.size() == 1) out += ",";
  return out + ")";
}

void require(bool cond, const std::string& message) {
  if (!cond) throw SchemaValidationError(message);
}

const Json& require_member(const Json& value, const Enumeration& allowed, std::string_view field) {
  // The message is built before require is called, so its cost is paid even when the value is
  // allowed.
  require(allowed.contains(value), std::string(field) + "=" + literal(value) + " is not one of " + allowed.literal());
  return value;
}

void require_member(const std::optional<std::string>& value, const Enumeration& allowed, std::string_view field) {
  // The Json overload returns a reference to its argument, which is a temporary here, so the
  // result is dropped and this overload returns nothing.
  require_member(value ? Json(*value) : Json(nullptr), allowed, field);
}

std::string literal(const Json& value) { return util::py_repr(value); }

std::string literal(const std::optional<std::string>& value) {
  return value ? util::py_repr_str(*value) : std::string("None");
}

// Each number is read in its stored type, so a large unsigned value is not squeezed through a
// signed one. -0.0 counts as empty, NaN does not.
bool is_empty_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return true;
    case Json::value_t::boolean:
      return !value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() == 0;
    case Json::value_t::number_float:
      return value.get<double>() == 0.0;
    case Json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return value.empty();
  }
  return false;
}

namespace {

// Explicit ranges keep the answer independent of the locale, and bytes of non-ASCII UTF-8 text
// fail both tests.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_identifier(std::string_view text) {
  // The empty test guards front(), which is undefined on an empty view.
  if (text.empty() || !is_ascii_letter(text.front())) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; });
}

bool is_identifier_path(std::string_view text) {
  // For "arm/wrist" the slash is at 3, so "arm" is checked, start becomes 4, and "wrist" is
  // checked as the last part. A leading, trailing or doubled slash yields an empty part, which
  // is_identifier refuses; for "arm/" start equals the length, which substr still accepts.
  for (std::size_t start = 0;;) {
    const std::size_t slash = text.find('/', start);
    if (!is_identifier(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start))) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

void require_identifier(const Json& value, std::string_view field) {
  require(
      value.is_string() && is_identifier(value.get_ref<const std::string&>()),
      std::string(field) + "=" + literal(value) + " must be one identifier (a letter, then letters, digits or '_')");
}

void require_identifier_path(const Json& value, std::string_view field) {
  require(value.is_string() && is_identifier_path(value.get_ref<const std::string&>()),
          std::string(field) + "=" + literal(value) +
              " must be identifiers joined by '/' (each a letter, then letters, digits or '_')");
}

}  // namespace vantorel::ros2::schema
