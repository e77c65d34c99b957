#pragma once
// Count mode of the validation set and the validation-set command. A count
// entry's file is converted for real (no ZIP, review document, dataset log,
// upload corpus, physics screen or collision geometry) and its counts are
// compared with the entry's "expect": "num_links" (the built robot's links),
// "num_movable" (revolute, continuous and prismatic tree joints; screws,
// balls and planar joints count in none), "num_revolute" (revolute and
// continuous), "num_prismatic". A failed conversion is a failed result and
// the run goes on.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/quality/signature.h"
#include "vantorel/quality/validation_set.h"

namespace vantorel::quality {

struct ExpectationResult {
  std::string name;
  std::string input_type;           // "" when the entry has none
  Json expected;                    // the entry's "expect", unchanged
  Json actual;                      // the four counts; {} after a failed conversion
  bool passed;                      // no mismatch
  std::vector<std::string> mismatches;  // "<key>: expected <e>, got <c>", or "conversion failed: <type>: <text>"

  // {"name", "input_type", "expected", "actual", "passed", "mismatches"}.
  Json to_json() const;
};

// {"num_links", "num_movable", "num_revolute", "num_prismatic"} of a result.
Json actual_counts(const models::ConversionResult& result);

// The mismatch lines of `actual` against `expected`, in the key order of
// `expected`: numbers compare by value (3.0 matches 3), a text never
// matches, a key outside the four counts is a mismatch ("got None") unless
// its expected value is null. Throws std::runtime_error when `expected` is
// not an object.
std::vector<std::string> count_mismatches(const Json& expected, const Json& actual);

struct ValidationServices {
  LoadParts load = default_load_parts();
  ConvertFn convert = default_convert();
  ScoreCases score = default_score_cases();
  std::ostream* out = nullptr;  // standard output when null
  std::ostream* err = nullptr;  // standard error when null
};

// The conversion options of count mode.
pipeline::PipelineOptions count_options();

// Converts every enabled count-mode entry whose input is a regular file into
// `out_dir`/<name> (without `out_dir`, or with an empty one, a fresh
// "vantorel_valset_*" folder in the system's temporary folder, kept), and
// gives one result per converted entry in manifest order. An entry whose
// file is not there is left out with its "  SKIP" line, and added to
// `skipped` when given.
std::vector<ExpectationResult> run_expectations(const std::filesystem::path& manifest,
                                                const std::optional<std::filesystem::path>& out_dir,
                                                const ValidationServices& services = {},
                                                std::vector<SkippedCase>* skipped = nullptr);

// The command: loads the edge-mode cases, runs the count check, prints
// "Edge-mode cases: <n>  ·  count-mode robots: <m>" (and "  ·  skipped:
// <k>" when entries were left out), the scorecard's markdown when there are
// cases, "Count expectations:" and a line per result when there are
// results; with `json` writes {"scorecard", "expectations"} (those that ran)
// and, when entries were left out, "skipped": [{"name", "mode" ("edge" or
// "count"), "reason"}] there and prints "Wrote <path>". When entries were
// given and every one was left out, says "Nothing checked: all <k> entries
// were skipped." on `err`. Returns 1 when a count-mode result failed, else 0.
int run_validation_set(const std::filesystem::path& manifest, const std::optional<std::string>& json,
                       const ValidationServices& services = {});

}  // namespace vantorel::quality
