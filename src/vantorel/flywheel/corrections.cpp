/*
 * Reads correction records and reduces them to one set of counts, given out as a JSON object or as
 * a line of text. The path overload of summarize_corrections loads the records and passes them to
 * the other one, which hands each list entry to count_entry, where the joint, transition and field
 * counts are added. Transitions stay in first-seen order in the summary; to_dict and summary sort
 * copies, so they can be called in either order.
 */
#include "vantorel/flywheel/corrections.h"

#include <algorithm>

#include "vantorel/util/jsonl.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::flywheel {
namespace {

// str() of a "from" or "to" member: the text itself, "None" when missing.
std::string value_text(const Json& change, const char* key) {
  if (!change.is_object()) return "None";
  const auto it = change.find(key);
  if (it == change.end() || it->is_null()) return "None";
  // Text is taken without quotes and other values through py_str, so "fixed" stays fixed and the
  // number 0 becomes 0.
  return it->is_string() ? it->get<std::string>() : util::py_str(*it);
}

// The pointer refers into the object and is valid only while that object lives unchanged. Null
// means no object or no such key; a key holding JSON null still gives a pointer.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void count_entry(const Json& entry, CorrectionSummary& summary) {
  const Json* changes = member(entry, "changes");
  if (changes == nullptr || !changes->is_object() || changes->empty()) return;
  // Counted once per entry however many fields changed: an entry with "kind" and "axis" adds one
  // joint edit, one transition and one axis.
  ++summary.num_joints_changed;
  if (const Json* kind = member(*changes, TYPE_FIELD)) {
    Transition pair{value_text(*kind, "from"), value_text(*kind, "to")};
    auto& transitions = summary.type_transitions;
    // A linear search over a vector keeps the first-seen order that summary() needs to break ties.
    const auto it =
        std::find_if(transitions.begin(), transitions.end(), [&](const auto& t) { return t.first == pair; });
    if (it == transitions.end()) {
      transitions.emplace_back(std::move(pair), 1);
    } else {
      ++it->second;
    }
  }
  if (changes->contains(AXIS_FIELD)) ++summary.num_axis_corrected;
  if (changes->contains(LIMITS_FIELD)) ++summary.num_limits_filled;
  if (changes->contains(INTENT_FIELD)) ++summary.num_intent_set;
}

std::string transition_key(const Transition& t) { return t.first + "->" + t.second; }

}  // namespace

std::optional<std::string> missing_log(const std::filesystem::path& path) {
  // With an error code, a path that cannot be examined counts as missing instead of throwing.
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  // An empty summary would read as a loop nobody corrected, when the log
  // is most likely beside the robot `apply` rewrote.
  return "correction log not found: " + util::pure_path_text(path) +
         " (apply appends its corrections to dataset/corrections.jsonl in the folder it writes the robot to)";
}

std::optional<std::string> missing_log_refusal(const std::filesystem::path& path, std::string_view folder_usage,
                                               std::string_view log_usage) {
  const std::optional<std::string> missing = missing_log(path);
  if (!missing) return std::nullopt;
  return "error [input_not_found]: " + *missing + "; name that folder (" + std::string(folder_usage) +
         ") or the log (" + std::string(log_usage) + ")";
}

std::vector<Json> load_correction_records(const std::filesystem::path& path) {
  std::vector<Json> records;
  for (util::JsonLine& line : util::read_json_lines(path)) records.push_back(std::move(line.value));
  return records;
}

Json CorrectionSummary::to_dict() const {
  auto sorted = type_transitions;
  // Pairs are compared, not joined keys: from "a" comes before from "a-1", although "a-1->x" sorts
  // before "a->x" as text.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json transitions = Json::object();
  for (const auto& [pair, count] : sorted) transitions[transition_key(pair)] = count;
  Json out = Json::object();
  out["num_records"] = num_records;
  out["num_joints_changed"] = num_joints_changed;
  out["type_transitions"] = std::move(transitions);
  out["num_axis_corrected"] = num_axis_corrected;
  out["num_limits_filled"] = num_limits_filled;
  out["num_intent_set"] = num_intent_set;
  return out;
}

std::string CorrectionSummary::summary() const {
  auto ranked = type_transitions;
  // The comparison looks at counts alone, so stability decides ties: A:1, B:2, C:1, D:1 gives B:2,
  // A:1, C:1.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string top;
  for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) {
    if (i > 0) top += ", ";
    top += transition_key(ranked[i].first) + ":" + std::to_string(ranked[i].second);
  }
  if (top.empty()) top = "none";
  return std::to_string(num_records) + " correction record(s), " + std::to_string(num_joints_changed) +
         " joint edit(s); top type fixes [" + top + "]; axis " + std::to_string(num_axis_corrected) + ", limits " +
         std::to_string(num_limits_filled) + ", intent " + std::to_string(num_intent_set);
}

CorrectionSummary summarize_corrections(const std::vector<Json>& records) {
  CorrectionSummary summary;
  for (const Json& record : records) {
    ++summary.num_records;
    const Json* entries = member(record, "corrections");
    if (entries == nullptr || !entries->is_array()) continue;
    for (const Json& entry : *entries) count_entry(entry, summary);
  }
  return summary;
}

CorrectionSummary summarize_corrections(const std::filesystem::path& path) {
  return summarize_corrections(load_correction_records(path));
}

}  // namespace vantorel::flywheel
