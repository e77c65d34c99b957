#pragma once
// Pass rates over a folder of saved release-gate results: every "*.json"
// directly inside it that is a verdict report (it has "checks") or a
// regression baseline (it has "stage_results") is folded into overall and
// per-stage pass and fail counts and the failure classes that fired, so the
// gate's failure taxonomy can grow where failures really occur. Local only:
// it reads that one folder and writes nothing.
//
// A file that cannot be used (not a regular file, larger than
// kMaxTelemetryFileBytes, not UTF-8 JSON, a byte-order mark, not one of the
// two documents, malformed) is counted as skipped and adds nothing; no file
// and no folder ends the scan.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::ros2::verify {

// Saved verdicts are a few kilobytes; anything far larger is not one.
inline constexpr std::uintmax_t kMaxTelemetryFileBytes = std::uintmax_t{16} << 20;

// Name -> count, in first-counted order.
using Counts = std::vector<std::pair<std::string, long long>>;

struct TelemetrySummary {
  long long reports_scanned = 0;
  long long skipped_files = 0;
  Counts stage_pass_counts = {};
  Counts stage_fail_counts = {};
  Counts taxonomy_class_counts = {};
  long long overall_pass_count = 0;
  long long overall_fail_count = 0;

  // pass / (pass + fail), absent with no outcome.
  std::optional<double> overall_pass_rate() const;
  std::optional<double> stage_pass_rate(const std::string& stage) const;
  // The eight keys, "overall_pass_rate" null when absent.
  Json to_dict() const;
  // "<n> report(s) scanned[, <k> skipped (not a report)]", the overall
  // rate, one line per stage in name order, the failure classes most
  // frequent first.
  std::vector<std::string> summary_lines() const;
  bool operator==(const TelemetrySummary&) const = default;
};

// Never throws for anything the folder holds, nor for a missing folder.
TelemetrySummary aggregate_telemetry(const std::filesystem::path& reports_dir);


}  // namespace vantorel::ros2::verify
