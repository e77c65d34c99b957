#include "vantorel/ingest/onshape/json_fields.h"

#include "vantorel/util/pyformat.h"

namespace vantorel::ingest::onshape {

const Json& need(const Json& map, std::string_view key, std::string_view where) {
  if (map.is_object()) {
    const auto found = map.find(key);
    if (found != map.end()) return *found;
  }
  throw OnshapeDataError("Onshape " + std::string(where) + " has no '" + std::string(key) + "'");
}

std::string need_text(const Json& map, std::string_view key, std::string_view where) {
  const Json& value = need(map, key, where);
  if (!value.is_string()) {
    throw OnshapeDataError("Onshape " + std::string(where) + " '" + std::string(key) + "' is not text");
  }
  return value.get<std::string>();
}

double as_float(const Json& value, std::string_view where) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_string()) {
    if (const std::optional<double> parsed = util::parse_py_float(value.get<std::string>())) return *parsed;
  }
  throw OnshapeDataError("Onshape " + std::string(where) + " is not a number: " + util::py_repr(value));
}

bool truthy(const Json& value) { return util::py_truthy(value); }

const Json& entry(const Json& map, std::string_view key) {
  static const Json absent;
  if (!map.is_object()) return absent;
  const auto found = map.find(key);
  return found != map.end() ? *found : absent;
}

}  // namespace vantorel::ingest::onshape
