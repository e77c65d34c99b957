#include "vantorel/service/summary.h"

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/provenance/manifest.h"
#include "vantorel/pipeline/result_verdict.h"
#include "vantorel/pipeline/review_stage.h"

namespace vantorel::service {
namespace {

void add_if_set(Json& summary, const char* key, const std::optional<Json>& report) {
  if (report) summary[key] = *report;
}

// Every path below `folder` in the strings of `value` cut to its file name:
// a public record names files, never the server's folders (the round trip
// reads files in a staging folder that is gone once the output is moved).
void drop_folders(Json& value, const std::string& folder) {
  if (folder.empty() || folder == "/") return;
  const std::string prefix = folder + "/";
  std::vector<Json*> pending = {&value};
  while (!pending.empty()) {
    Json& at = *pending.back();
    pending.pop_back();
    if (at.is_structured()) {
      for (Json& item : at) pending.push_back(&item);
      continue;
    }
    if (!at.is_string()) continue;
    std::string text = at.get<std::string>();
    bool changed = false;
    for (std::size_t start = text.find(prefix); start != std::string::npos; start = text.find(prefix, start)) {
      std::size_t end = start + prefix.size();
      while (end < text.size() && text[end] != '\'' && text[end] != '"' && text[end] != ' ' && text[end] != ')' &&
             text[end] != ',') {
        ++end;
      }
      const std::string path = text.substr(start, end - start);
      const std::size_t slash = path.find_last_of('/');
      text.replace(start, end - start, path.substr(slash + 1));
      changed = true;
    }
    if (changed) at = std::move(text);
  }
}

// What the command line's headline says of the written robot, in its words.
void add_result_status(Json& summary, std::optional<std::string_view> failure) {
  summary["result_status"] = failure ? "failed" : "ok";
  if (failure) summary["result_failure"] = std::string(*failure);
}

bool is_plain_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular;
}

}  // namespace

Json summarize(const models::ConversionResult& result, const pipeline::ApplyResult* applied) {
  // The gate the conversion judged, as its console and review document state it.
  const Json gate = pipeline::gate_as_reported(result).to_dict();
  Json summary = {{"robot_name", result.robot_name},
                  {"num_links", result.num_links},
                  {"num_joints", result.num_joints},
                  {"validation_warnings", result.validation_warnings},
                  {"gate", gate}};
  add_result_status(summary, pipeline::result_failure(result));
  add_if_set(summary, "sim", result.sim_report);
  if (!result.loop_joints.empty()) {
    Json loops = Json::array();
    for (const models::JointPrediction& loop : result.loop_joints) {
      loops.push_back({{"parent", loop.parent}, {"child", loop.child}, {"kind", Json(loop.kind)}});
    }
    summary["loops"] = std::move(loops);
  }
  if (!result.cut_planes.empty()) summary["cut_planes"] = result.cut_planes;
  if (result.sdf_path) summary["has_sdf"] = true;
  if (result.usd_path) summary["has_usd"] = true;
  if (result.world_path) summary["has_world"] = true;
  if (!result.sensors.empty()) summary["sensors"] = result.sensors;
  // The one step whose failure only drops its key.
  try {
    summary["provenance"] = provenance::build_manifest(result.robot_name, result.joints).to_dict();
  } catch (const std::exception&) {
  }
  add_if_set(summary, "vlm", result.vlm_report);
  add_if_set(summary, "roundtrip", result.roundtrip);
  add_if_set(summary, "template_report", result.template_report);
  add_if_set(summary, "schema_report", result.schema_report);
  add_if_set(summary, "role_report", result.role_report);
  add_if_set(summary, "warm_start", result.warm_start);
  add_if_set(summary, "sim_repair", result.sim_repair);
  const std::filesystem::path original = result.urdf_path.parent_path() / (result.robot_name + ".original.glb");
  if (is_plain_file(original)) summary["has_original"] = true;
  if (result.simspec) summary["has_simspec"] = true;
  if (applied != nullptr) {
    // As the command line reports an apply: the corrections of the rows the
    // finish placed, apart from the rows it could not place and why, so no
    // client (nor the flywheel's capture) takes a row left out for applied.
    summary["corrections_applied"] = applied->num_joints_changed;
    summary["corrections"] = pipeline::placed_corrections(applied->corrections, applied->unapplied);
    summary["corrections_logged"] = applied->logged;
    Json not_applied = Json::array();
    for (const pipeline::UnappliedRow& row : applied->unapplied) {
      Json entry = {{"parent", row.parent}, {"child", row.child}};
      for (const Json& correction : applied->corrections) {
        if (correction.value("parent", Json()) == row.parent && correction.value("child", Json()) == row.child) {
          entry["changes"] = correction.value("changes", Json::object());
        }
      }
      entry["reason"] = row.reason();
      not_applied.push_back(std::move(entry));
    }
    summary["not_applied"] = std::move(not_applied);
    summary["welded_to_root"] = applied->removed;
    // The job stays done (its package is the one the edit wrote), but its
    // record of the edit says the command line's verdict, never a clean
    // success where a row was left out.
    const std::optional<std::string> failed = pipeline::apply_failure(*applied);
    summary["apply_status"] = failed ? "failed" : "ok";
    if (failed) summary["apply_failure"] = *failed;
  }
  // The job's folder: out/ and the staging folders beside it.
  drop_folders(summary, result.urdf_path.parent_path().parent_path().string());
  return summary;
}

void add_missing_result_status(Json& summary) {
  if (!summary.is_object() || summary.contains("result_status")) return;
  const auto lines = summary.find("validation_warnings");
  if (lines == summary.end() || !lines->is_array()) return;
  std::vector<std::string> warnings;
  for (const Json& line : *lines) {
    if (line.is_string()) warnings.push_back(line.get<std::string>());
  }
  const auto roundtrip = summary.find("roundtrip");
  add_result_status(summary, pipeline::result_failure(
                                 warnings, roundtrip == summary.end() ? std::nullopt : std::optional<Json>(*roundtrip)));
}

void record_failed_apply(Json& summary, std::string_view failure, const std::filesystem::path& job_folder) {
  if (!summary.is_object()) return;
  // What an edit corrected is the earlier edit's here: beside this one's
  // failure a client would read it as what this edit did.
  for (const char* key : {"corrections_applied", "corrections", "corrections_logged", "not_applied", "welded_to_root"}) {
    summary.erase(key);
  }
  Json told = std::string(failure);
  drop_folders(told, job_folder.string());
  summary["apply_status"] = "failed";
  summary["apply_failure"] = std::move(told);
  summary["package_from"] = std::string(EARLIER_EXPORT);
}

}  // namespace vantorel::service
