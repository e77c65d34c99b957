/*
 * Folds a folder of JSON reports into pass and fail counts, overall, per stage and per failure
 * class. aggregate_telemetry takes the files in name order, tells a verdict ("checks") from a
 * baseline ("stage_results") by its key, and counts whatever fits neither as skipped. The shape of
 * a document is checked before it is folded, and the fold functions rely on that. Names stay in
 * the order first seen; rates and text lines are worked out from the counts on request.
 */
#include "vantorel/ros2/verify/gate_telemetry.h"

#include <algorithm>
#include <system_error>

#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;

// A linear search keeps the names in first-seen order, which later settles ties between failure
// classes.
void add(Counts& counts, const std::string& name) {
  for (auto& [key, count] : counts) {
    if (key == name) {
      ++count;
      return;
    }
  }
  counts.emplace_back(name, 1);
}

long long count_of(const Counts& counts, const std::string& name) {
  for (const auto& [key, count] : counts) {
    if (key == name) return count;
  }
  return 0;
}

bool has(const Json& object, const char* key) { return object.find(key) != object.end(); }

// The pointer leads into `object` and is valid only as long as that is. Null means the key is
// absent; a key holding a JSON null gives a pointer to that null.
const Json* get(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A name as the maps key it: text as it is, a number or boolean as its JSON
// text.
std::string key_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// An absent or null name is accepted; only a list or an object cannot serve as a key.
bool usable_name(const Json* value) { return value == nullptr || !(value->is_array() || value->is_object()); }

// Judged whole before anything is counted, so a malformed document adds
// nothing at all.
bool verdict_well_formed(const Json& doc) {
  const Json& checks = *get(doc, "checks");
  if (!util::py_truthy(checks)) return true;
  if (!checks.is_array()) return false;
  for (const Json& check : checks) {
    if (!check.is_object()) return false;
    if (!usable_name(get(check, "stage"))) return false;
    const Json* passed = get(check, "passed");
    // The class is looked at only for a check that did not pass, since fold_verdict counts it only
    // then.
    if (!(passed && util::py_truthy(*passed)) && !usable_name(get(check, "taxonomy_class"))) return false;
  }
  return true;
}

void fold_verdict(TelemetrySummary& summary, const Json& doc) {
  const Json& checks = *get(doc, "checks");
  // Leaves before the overall count: a verdict with an empty "checks" is still scanned but is
  // neither a pass nor a fail, even if it states "passed".
  if (!util::py_truthy(checks)) return;
  bool all_passed = true;
  for (const Json& check : checks) {
    const Json* passed = get(check, "passed");
    const bool ok = passed && util::py_truthy(*passed);
    all_passed = all_passed && ok;
    const Json* stage = get(check, "stage");
    // A check without a stage is left out of the stage and class counts, but its result has
    // already gone into all_passed.
    if (stage == nullptr || stage->is_null()) continue;
    if (ok) {
      add(summary.stage_pass_counts, key_text(*stage));
      continue;
    }
    add(summary.stage_fail_counts, key_text(*stage));
    const Json* cls = get(check, "taxonomy_class");
    if (cls && util::py_truthy(*cls)) add(summary.taxonomy_class_counts, key_text(*cls));
  }
  // A stated "passed" wins over the checks: false with every check passed counts as a fail.
  const Json* stated = get(doc, "passed");
  const bool passed = stated ? util::py_truthy(*stated) : all_passed;
  ++(passed ? summary.overall_pass_count : summary.overall_fail_count);
}

void fold_baseline(TelemetrySummary& summary, const Json& doc) {
  for (const auto& [stage, passed] : get(doc, "stage_results")->items()) {
    add(util::py_truthy(passed) ? summary.stage_pass_counts : summary.stage_fail_counts, stage);
  }
  // A baseline without "overall_passed" counts as a fail; it is not worked out from the stages.
  const Json* overall = get(doc, "overall_passed");
  ++(overall && util::py_truthy(*overall) ? summary.overall_pass_count : summary.overall_fail_count);
}

// The document of a regular, not too large file, when it is one.
std::optional<Json> read_report(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  // A file of exactly the limit is still read. A size that could not be determined is treated like
  // one too large.
  if (ec || size > kMaxTelemetryFileBytes) return std::nullopt;
  return util::read_json_file(path);
}

// Rounds to whole percent: 2 of 3 gives "67%".
std::string percent(double rate) { return util::format_fixed(rate * 100.0, 0) + "%"; }

}  // namespace

std::optional<double> TelemetrySummary::overall_pass_rate() const {
  const long long total = overall_pass_count + overall_fail_count;
  // Without any result there is no rate, which differs from a rate of 0 and avoids dividing by
  // zero.
  if (total == 0) return std::nullopt;
  return static_cast<double>(overall_pass_count) / static_cast<double>(total);
}

std::optional<double> TelemetrySummary::stage_pass_rate(const std::string& stage) const {
  const long long p = count_of(stage_pass_counts, stage);
  const long long total = p + count_of(stage_fail_counts, stage);
  if (total == 0) return std::nullopt;
  return static_cast<double>(p) / static_cast<double>(total);
}

Json TelemetrySummary::to_dict() const {
  auto map = [](const Counts& counts) {
    Json j = Json::object();
    for (const auto& [key, count] : counts) j[key] = count;
    return j;
  };
  Json d = Json::object();
  d["reports_scanned"] = reports_scanned;
  d["skipped_files"] = skipped_files;
  d["overall_pass_count"] = overall_pass_count;
  d["overall_fail_count"] = overall_fail_count;
  const auto rate = overall_pass_rate();
  d["overall_pass_rate"] = rate ? Json(*rate) : Json(nullptr);
  d["stage_pass_counts"] = map(stage_pass_counts);
  d["stage_fail_counts"] = map(stage_fail_counts);
  d["taxonomy_class_counts"] = map(taxonomy_class_counts);
  return d;
}

std::vector<std::string> TelemetrySummary::summary_lines() const {
  std::vector<std::string> lines;
  std::string first = std::to_string(reports_scanned) + " report(s) scanned";
  if (skipped_files != 0) first += ", " + std::to_string(skipped_files) + " skipped (not a report)";
  lines.push_back(first);
  if (const auto rate = overall_pass_rate()) {
    lines.push_back("overall pass rate: " + percent(*rate) + " (" + std::to_string(overall_pass_count) + "/" +
                    std::to_string(overall_pass_count + overall_fail_count) + ")");
  }
  std::vector<std::string> stages;
  // Both lists are gathered, so a stage that has only failed is listed too.
  for (const auto* counts : {&stage_pass_counts, &stage_fail_counts}) {
    for (const auto& [stage, count] : *counts) {
      if (std::find(stages.begin(), stages.end(), stage) == stages.end()) stages.push_back(stage);
    }
  }
  std::sort(stages.begin(), stages.end());  // byte order of UTF-8 is code-point order
  for (const auto& stage : stages) {
    const long long p = count_of(stage_pass_counts, stage);
    // The rate can be dereferenced because every stage here comes from one of the two lists, where
    // a count starts at 1.
    lines.push_back("  " + stage + ": " + percent(*stage_pass_rate(stage)) + " pass (" + std::to_string(p) + "/" +
                    std::to_string(p + count_of(stage_fail_counts, stage)) + ")");
  }
  if (!taxonomy_class_counts.empty()) {
    lines.emplace_back("failure classes (most frequent first):");
    Counts classes = taxonomy_class_counts;
    // Sorts a copy, and stably, so equal counts keep their first-seen order: a 1, b 2, c 1 becomes
    // b, a, c.
    std::stable_sort(classes.begin(), classes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [name, count] : classes) lines.push_back("  " + name + ": " + std::to_string(count));
  }
  return lines;
}

TelemetrySummary aggregate_telemetry(const fs::path& reports_dir) {
  TelemetrySummary summary;
  std::vector<fs::path> paths;
  std::error_code ec;
  // With the error code a folder that cannot be opened gives an empty summary and no exception; an
  // error midway ends the listing with the paths found so far.
  for (fs::directory_iterator it(reports_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length test comes first because a shorter name would make size() - 5 wrap around.
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) paths.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the first-seen order of the counts repeatable.
  std::sort(paths.begin(), paths.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (const auto& path : paths) {
    const auto doc = read_report(path);
    if (!doc || !doc->is_object()) {
      ++summary.skipped_files;
      continue;
    }
    // Tested first, so a document with both keys is treated as a verdict.
    if (has(*doc, "checks")) {
      if (!verdict_well_formed(*doc)) {
        ++summary.skipped_files;
        continue;
      }
      fold_verdict(summary, *doc);
    } else if (has(*doc, "stage_results")) {
      if (!get(*doc, "stage_results")->is_object()) {
        ++summary.skipped_files;
        continue;
      }
      fold_baseline(summary, *doc);
    } else {
      ++summary.skipped_files;
      continue;
    }
    // Reached only after a fold, so scanned and skipped files add up to the number of .json paths.
    ++summary.reports_scanned;
  }
  return summary;
}

}  // namespace vantorel::ros2::verify
