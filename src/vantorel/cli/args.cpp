/*
 * Field access for the parsed record: names are looked up by a linear scan of the field list,
 * which keeps registration order. The typed and optional reads go through get, so an absent name
 * throws there unless a lenient read has checked has first.
 */
#include "vantorel/cli/args.h"

#include <stdexcept>

namespace vantorel::cli {

bool Args::has(std::string_view name) const {
  for (const auto& field : fields) {
    if (field.first == name) return true;
  }
  return false;
}

const Value& Args::get(std::string_view name) const {
  for (const auto& field : fields) {
    if (field.first == name) return field.second;
  }
  throw std::out_of_range("'" + command + "' arguments have no field '" + std::string(name) + "'");
}

void Args::set(std::string_view name, Value value) {
  for (auto& field : fields) {
    if (field.first == name) {
      field.second = std::move(value);
      return;
    }
  }
  // Appending may reallocate the list, so a reference obtained earlier from get or text must not
  // be used after a set.
  fields.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> Args::optional_text(std::string_view name) const {
  const Value& value = get(name);
  // Only none becomes nullopt; an empty text comes back as a present, empty string.
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return std::get<std::string>(value);
}

std::optional<std::vector<std::string>> Args::optional_list(std::string_view name) const {
  const Value& value = get(name);
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return std::get<std::vector<std::string>>(value);
}

// The fallback covers absence alone: a present field that holds something other than a bool still
// throws.
bool Args::flag_or(std::string_view name, bool fallback) const { return has(name) ? flag(name) : fallback; }

std::optional<std::string> Args::optional_text_or_none(std::string_view name) const {
  return has(name) ? optional_text(name) : std::nullopt;
}

}  // namespace vantorel::cli
