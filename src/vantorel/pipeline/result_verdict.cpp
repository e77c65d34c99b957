#include "vantorel/pipeline/result_verdict.h"

#include <algorithm>
#include <iterator>

namespace vantorel::pipeline {
namespace {

bool is_error_line(const std::string& line) { return line.starts_with("[ERROR] "); }

// Only a report that says "ok": false failed: a stored summary's report of
// another shape is read as none, never thrown on.
bool roundtrip_failed(const std::optional<Json>& roundtrip) {
  if (!roundtrip || !roundtrip->is_object()) return false;
  const auto ok = roundtrip->find("ok");
  return ok != roundtrip->end() && ok->is_boolean() && !ok->get<bool>();
}

}  // namespace

bool verification_failed(const models::ConversionResult& result) { return roundtrip_failed(result.roundtrip); }

std::vector<std::string> description_errors(const models::ConversionResult& result) {
  std::vector<std::string> errors;
  std::copy_if(result.validation_warnings.begin(), result.validation_warnings.end(), std::back_inserter(errors),
               is_error_line);
  return errors;
}

std::optional<std::string_view> result_failure(const models::ConversionResult& result) {
  return result_failure(result.validation_warnings, result.roundtrip);
}

std::optional<std::string_view> result_failure(const std::vector<std::string>& validation_warnings,
                                               const std::optional<Json>& roundtrip) {
  if (std::any_of(validation_warnings.begin(), validation_warnings.end(), is_error_line)) return "invalid description";
  if (roundtrip_failed(roundtrip)) return "verification failed";
  return std::nullopt;
}

}  // namespace vantorel::pipeline
