/*
 * Derives one verdict from two records of a finished run: the validation lines and the round-trip
 * report. Lines are recognised by their leading tag, so the verdict depends on the exact text that
 * validation and the exporters write. The overload taking a ConversionResult passes its two fields
 * to the one that decides, which lets a stored summary be judged by the same rules. Nothing here
 * changes its input.
 */
#include "vantorel/pipeline/result_verdict.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "vantorel/export/sim/drake.h"
#include "vantorel/export/sim/mjcf.h"

namespace vantorel::pipeline {
namespace {

// The space after the tag is part of the match; a line holding the bare tag does not count.
bool is_error_line(const std::string& line) { return line.starts_with("[ERROR] "); }

// Only a report that says "ok": false failed: a stored summary's report of
// another shape is read as none, never thrown on.
bool roundtrip_failed(const std::optional<Json>& roundtrip) {
  // The order of these tests matters: the type is checked before get<bool>, which throws on a
  // value that is not a boolean. A report with "ok": "false" as a string is therefore no failure.
  if (!roundtrip || !roundtrip->is_object()) return false;
  const auto ok = roundtrip->find("ok");
  return ok != roundtrip->end() && ok->is_boolean() && !ok->get<bool>();
}

// The exports whose failure the finish keeps as a warning and goes on:
// what the written list calls each, and the head of its failure's line.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kGuardedExports = {{
    {"mjcf", exporters::MJCF_EXPORT_FAILED},
    {"drake", exporters::DRAKE_EXPORT_FAILED},
}};

}  // namespace

std::vector<UnwrittenOutput> unwritten_outputs(const std::vector<std::string>& validation_warnings) {
  std::vector<UnwrittenOutput> unwritten;
  // The table's order sets the order of the result, whatever order the warnings came in. The first
  // matching line counts, so a repeated failure gives one entry. "[WARNING] MJCF export failed:
  // disk full" gives "mjcf" with "disk full".
  for (const auto& [what, failed] : kGuardedExports) {
    const std::string head = "[WARNING] " + std::string(failed) + ": ";
    const auto line = std::find_if(validation_warnings.begin(), validation_warnings.end(),
                                   [&](const std::string& l) { return l.starts_with(head); });
    if (line != validation_warnings.end()) unwritten.push_back({std::string(what), line->substr(head.size())});
  }
  return unwritten;
}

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
  // The gravest fault is named first: an invalid description hides a failed round trip, and either
  // hides an unwritten output.
  if (std::any_of(validation_warnings.begin(), validation_warnings.end(), is_error_line)) return "invalid description";
  if (roundtrip_failed(roundtrip)) return "verification failed";
  const std::vector<UnwrittenOutput> unwritten = unwritten_outputs(validation_warnings);
  if (unwritten.empty()) return std::nullopt;
  // With a third export in the table, two failures would no longer have to be these two, and the
  // fixed words would be wrong.
  static_assert(kGuardedExports.size() == 2, "the verdict's words below name each output and both");
  if (unwritten.size() == 2) return "mjcf and drake not written";
  // Returns literals rather than a view of `what`, which would dangle once `unwritten` is
  // destroyed on return.
  return unwritten.front().what == "mjcf" ? "mjcf not written" : "drake not written";
}

}  // namespace vantorel::pipeline
