#include "vantorel/pipeline/result_verdict.h"

namespace vantorel::pipeline {

bool verification_failed(const models::ConversionResult& result) {
  const std::optional<Json>& roundtrip = result.roundtrip;
  return roundtrip && !roundtrip->is_null() && !roundtrip->empty() && !roundtrip->value("ok", true);
}

std::vector<std::string> description_errors(const models::ConversionResult& result) {
  std::vector<std::string> errors;
  for (const std::string& line : result.validation_warnings) {
    if (line.starts_with("[ERROR] ")) errors.push_back(line);
  }
  return errors;
}

std::optional<std::string_view> result_failure(const models::ConversionResult& result) {
  if (!description_errors(result).empty()) return "invalid description";
  if (verification_failed(result)) return "verification failed";
  return std::nullopt;
}

}  // namespace vantorel::pipeline
