/*
 * Converts the robots of a manifest, compares their link and joint counts with the expected ones,
 * and joins the outcome with the accuracy scorecard in one printed and one JSON report.
 * run_expectations converts each entry that has "expect" and an existing file, actual_counts
 * reduces the result to four numbers, and count_mismatches turns differences into lines; an entry
 * passes when there are none. run_validation_set goes through the manifest once for the edge cases
 * and once for the counts, so one entry can take part in both. The exit status depends on the
 * counts and not on the scorecard.
 */
#include "vantorel/quality/validation_counts.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <stdexcept>
#include <utility>

#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::quality {
namespace {

namespace fs = std::filesystem;
using models::JointKind;

// Looks at result.joints alone, so joints that close a loop are not counted. The kinds of separate
// calls may overlap: a REVOLUTE joint adds to both num_movable and num_revolute.
int count_kinds(const models::ConversionResult& result, std::initializer_list<JointKind> kinds) {
  return static_cast<int>(std::count_if(result.joints.begin(), result.joints.end(), [&](const auto& joint) {
    return std::find(kinds.begin(), kinds.end(), joint.kind) != kinds.end();
  }));
}

// Python's `expected != count` for a JSON value and a count that may be
// absent (null): numbers (booleans among them) by value, null only with null.
bool same_count(const Json& expected, const Json& count) {
  // Null must be settled first, because get<double>() below throws on it.
  if (count.is_null()) return expected.is_null();
  if (expected.is_boolean()) return (expected.get<bool>() ? 1.0 : 0.0) == count.get<double>();
  // Comparing as doubles lets 3.0 match 3. The text "3" fails is_number(), so it is a mismatch
  // even though its line then reads "expected 3, got 3".
  return expected.is_number() && expected.get<double>() == count.get<double>();
}

// The fallback is for an absent key only; a key that holds null or a number throws.
// run_expectations calls this outside its try, so such an entry ends the whole run.
std::string text_member(const Json& entry, const char* key, const std::string& fallback) {
  const auto found = entry.find(key);
  if (found == entry.end()) return fallback;
  if (!found->is_string()) throw std::runtime_error(std::string("validation manifest: '") + key + "' is not a text");
  return found->get<std::string>();
}

// An empty `actual` marks a failed conversion and prints as "(no result)", followed by the reason
// after the arrow. Otherwise the counts print as a Python dict.
std::string result_line(const ExpectationResult& result) {
  std::string line = std::string("  [") + (result.passed ? "PASS" : "FAIL") + "] " + result.name + ": " +
                     (result.actual.empty() ? "(no result)" : util::py_repr(result.actual));
  if (!result.mismatches.empty()) {
    line += "  <- ";
    for (std::size_t i = 0; i < result.mismatches.size(); ++i) line += (i == 0 ? "" : "; ") + result.mismatches[i];
  }
  return line;
}

}  // namespace

Json ExpectationResult::to_json() const {
  return Json{{"name", name},     {"input_type", input_type}, {"expected", expected},
              {"actual", actual}, {"passed", passed},         {"mismatches", mismatches}};
}

Json actual_counts(const models::ConversionResult& result) {
  // The link count is taken over from the result and the other three are counted. Two REVOLUTE,
  // one CONTINUOUS, one PRISMATIC, one SCREW and three FIXED joints give 4 movable, 3 revolute and
  // 1 prismatic.
  return Json{{"num_links", result.num_links},
              {"num_movable", count_kinds(result, {JointKind::REVOLUTE, JointKind::CONTINUOUS, JointKind::PRISMATIC})},
              {"num_revolute", count_kinds(result, {JointKind::REVOLUTE, JointKind::CONTINUOUS})},
              {"num_prismatic", count_kinds(result, {JointKind::PRISMATIC})}};
}

std::vector<std::string> count_mismatches(const Json& expected, const Json& actual) {
  if (!expected.is_object()) throw std::runtime_error("validation manifest: 'expect' is not an object");
  std::vector<std::string> lines;
  // Only the expected keys are visited, so a count the entry does not mention goes unchecked and
  // {} passes with any result.
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    const auto found = actual.find(it.key());
    const Json count = found == actual.end() ? Json(nullptr) : *found;
    if (!same_count(it.value(), count)) {
      lines.push_back(it.key() + ": expected " + util::py_str(it.value()) + ", got " + util::py_str(count));
    }
  }
  return lines;
}

// Options not named here keep their pipeline defaults, so a new stage that is on by default would
// also run in count mode.
pipeline::PipelineOptions count_options() {
  pipeline::PipelineOptions options;
  options.write_zip = false;
  options.write_review = false;
  options.log_dataset = false;
  options.collect_uploads = false;
  options.validate_sim = false;
  options.collision = false;
  return options;
}

std::vector<ExpectationResult> run_expectations(const fs::path& manifest, const std::optional<fs::path>& out_dir,
                                                const ValidationServices& services, std::vector<SkippedCase>* skipped) {
  std::ostream& err = services.err != nullptr ? *services.err : std::cerr;
  const ManifestEntries read = read_manifest_entries(manifest);
  // Made once, before the loop, so the converted entries share one root. Without `out_dir` the
  // folder is created even when no entry turns out to have counts.
  const fs::path root = out_dir && !out_dir->empty() ? *out_dir : util::make_temp_folder("vantorel_valset_");
  const pipeline::PipelineOptions options = count_options();
  std::vector<ExpectationResult> results;
  for (const Json& entry : read.entries) {
    // An entry without "expect" is passed over with no SKIP line and no record, since count mode
    // never applied to it.
    if (!entry.contains("expect")) continue;
    const auto input_member = entry.find("input");
    // A malformed entry throws and stops the run, unlike a missing file or a failed conversion,
    // which affect that entry alone.
    if (input_member == entry.end() || !input_member->is_string()) {
      throw std::runtime_error("validation manifest: a count entry has no 'input' text");
    }
    const fs::path input = resolve_input(read.input_root, input_member->get<std::string>());
    std::error_code ec;
    // With the error code a path that cannot be examined gives false instead of throwing, so it is
    // skipped like a missing file. A folder is skipped too.
    if (!fs::is_regular_file(input, ec)) {
      const std::string reason = "no such file '" + input.string() + "'";
      err << "  SKIP " << entry_label(entry) << ": " << reason << "\n" << std::flush;
      if (skipped != nullptr) skipped->push_back({entry_label(entry), reason});
      continue;
    }
    // Checked after the file test, so an entry with neither a file nor a name is skipped instead
    // of throwing here.
    const auto name_member = entry.find("name");
    if (name_member == entry.end() || !name_member->is_string()) {
      throw std::runtime_error("validation manifest: a count entry has no 'name' text");
    }
    // Begins as a failure, with empty counts and passed false; the catch branch below only has to
    // add its reason.
    ExpectationResult result{name_member->get<std::string>(), text_member(entry, "input_type", ""),
                             entry.at("expect"), Json::object(), false, {}};
    Json counts;
    // The path check and the conversion share this try, so a name such as "../outside" fails its
    // own entry before anything is converted and the loop goes on.
    try {
      // The name becomes a folder: it must stay inside the output root.
      counts = actual_counts(services.convert(input, util::contained_path(root, result.name), options));
    } catch (const std::exception& e) {
      result.mismatches = {"conversion failed: " + failure_text(e)};
      results.push_back(std::move(result));
      continue;
    }
    // This has to come before the counts are moved away. It stands outside the try, so an "expect"
    // that is not an object throws out of the run, after the conversion is done.
    result.mismatches = count_mismatches(result.expected, counts);
    result.actual = std::move(counts);
    result.passed = result.mismatches.empty();
    results.push_back(std::move(result));
  }
  return results;
}

int run_validation_set(const fs::path& manifest, const std::optional<std::string>& json,
                       const ValidationServices& services) {
  std::ostream& out = services.out != nullptr ? *services.out : std::cout;
  std::ostream& err = services.err != nullptr ? *services.err : std::cerr;
  ValidationInputs inputs = load_validation_inputs(manifest, services.load, err);
  std::vector<benchmark::ScorecardCase> cases;
  // Moves only the cases out; inputs.skipped is still needed for the report below.
  for (LabelledInput& input : inputs.inputs) cases.push_back(std::move(input.labelled));
  std::vector<SkippedCase> count_skipped;
  const std::vector<ExpectationResult> results = run_expectations(manifest, std::nullopt, services, &count_skipped);
  // What was left out is part of the result: a report without it would read
  // as a set of only the entries that ran.
  Json skipped = Json::array();
  // Edge rows come before count rows, and an entry skipped in both modes gets a row in each.
  for (const auto& [mode, list] : {std::pair{"edge", &inputs.skipped}, std::pair{"count", &count_skipped}}) {
    for (const SkippedCase& c : *list) skipped.push_back(Json{{"name", c.name}, {"mode", mode}, {"reason", c.reason}});
  }
  // An entry read in both modes is skipped once in each; the line counts
  // entries, so it is counted once.
  std::set<std::string> left_out_entries;
  for (const auto* list : {&inputs.skipped, &count_skipped}) {
    for (const SkippedCase& c : *list) left_out_entries.insert(c.name);
  }
  const std::size_t left_out = left_out_entries.size();
  out << "Edge-mode cases: " << cases.size() << "  ·  count-mode robots: " << results.size();
  // This is the number of rows, so one entry missing in both modes adds 2 here but 1 to left_out.
  if (!skipped.empty()) out << "  ·  skipped: " << skipped.size();
  out << "\n";
  Json report = Json::object();
  // With no cases the scorer is not called and the report has no "scorecard" key.
  if (!cases.empty()) {
    ScoredCard card = services.score(cases);
    report["scorecard"] = std::move(card.dict);
    out << card.markdown << "\n";
  }
  bool failed = false;
  if (!results.empty()) {
    out << "Count expectations:\n";
    Json rows = Json::array();
    for (const ExpectationResult& result : results) {
      out << result_line(result) << "\n";
      rows.push_back(result.to_json());
      failed = failed || !result.passed;
    }
    report["expectations"] = std::move(rows);
  }
  // Empties `skipped`, so its size has to be printed before this point.
  if (!skipped.empty()) report["skipped"] = std::move(skipped);
  if (json) {
    const fs::path path(*json);
    // A bare file name has an empty parent path, which is no folder to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    util::write_text_file(path, util::json_dumps(report, {.indent = 2}));
    out << "Wrote " << *json << "\n";
  }
  out << std::flush;
  // A run whose every entry was left out checked nothing; its status stays
  // that of a set with no failed count, so the line is what tells them apart.
  if (cases.empty() && results.empty() && left_out > 0) {
    err << "Nothing checked: all " << left_out << " entries were skipped.\n" << std::flush;
  }
  return failed ? 1 : 0;
}

}  // namespace vantorel::quality
