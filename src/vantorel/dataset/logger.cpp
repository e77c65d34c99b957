/*
 * Writes conversions, corrections and monolith cuts to log files as one JSON record per line, and
 * compares new corrections with those already logged. Each logging function makes the folder,
 * builds the whole line and then appends it, while the line builders touch no file. The comparison
 * reads back the keys that the corrections builder writes, so those names have to change together.
 */
#include "vantorel/dataset/logger.h"

#include <map>

#include "vantorel/util/jsonl.h"
#include "vantorel/util/pytext.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;

// The folder comes first, so a record that cannot be built may leave it
// behind but never a partial line.
void make_folder(const fs::path& log_path) {
  // A bare file name has no parent and needs no folder. An existing folder is no error, but one
  // that cannot be created throws before anything is written.
  if (log_path.has_parent_path()) fs::create_directories(log_path.parent_path());
}

fs::path append(const fs::path& log_path, const std::string& line) {
  util::append_line(log_path, line);
  return log_path;
}

}  // namespace

// Logs the size of a mesh rather than its geometry: each row of the vertex matrix is one vertex.
// The counts are cast to one signed 64-bit type because the containers report them in different
// ones.
Json part_summary(const models::AssemblyPart& part) {
  const models::PartMesh& mesh = part.mesh;
  Json summary = Json::object();
  summary["name"] = mesh.name;
  summary["num_vertices"] = static_cast<std::int64_t>(mesh.vertices.rows());
  summary["num_triangles"] = mesh.num_triangles();
  summary["is_watertight"] = util::optional_to_json(mesh.is_watertight);
  summary["num_collision_pieces"] = static_cast<std::int64_t>(mesh.collision_paths.size());
  return summary;
}

// Parts are reduced to their summaries, while joints are written out whole.
std::string conversion_line(const std::string& record_id, const std::vector<models::AssemblyPart>& parts,
                            const std::vector<models::JointPrediction>& joints,
                            const models::ConversionResult& result) {
  Json part_rows = Json::array();
  for (const auto& part : parts) part_rows.push_back(part_summary(part));
  Json joint_rows = Json::array();
  for (const auto& joint : joints) joint_rows.push_back(Json(joint));
  Json record = Json::object();
  record["record_id"] = record_id;
  record["robot_name"] = result.robot_name;
  record["parts"] = std::move(part_rows);
  record["inferred_joints"] = std::move(joint_rows);
  record["num_links"] = result.num_links;
  record["num_joints"] = result.num_joints;
  record["validation_warnings"] = result.validation_warnings;
  // Always empty in a conversion record. unlogged_corrections skips such a record anyway, as it
  // has no source_input.
  record["corrections"] = Json::array();
  return util::json_dumps(record);
}

std::string corrections_line(const std::string& record_id, const std::string& robot_name,
                             const std::string& source_input, const std::vector<Json>& corrections) {
  Json record = Json::object();
  record["record_id"] = record_id;
  record["robot_name"] = robot_name;
  record["source_input"] = source_input;
  // Counts entries, not distinct joints: two corrections of one child count as two.
  record["num_joints_changed"] = static_cast<std::int64_t>(corrections.size());
  record["corrections"] = corrections;
  return util::json_dumps(record);
}

std::string monolith_cut_line(const std::string& robot_name, const std::string& source_input,
                              const std::vector<Json>& cut_planes, long long num_links) {
  Json record = Json::object();
  record["robot_name"] = robot_name;
  record["source_input"] = source_input;
  // Derived from the list, whereas num_links is taken from the caller and not checked against the
  // number of cuts.
  record["num_cuts"] = static_cast<std::int64_t>(cut_planes.size());
  record["num_links"] = static_cast<std::int64_t>(num_links);
  record["cut_planes"] = cut_planes;
  return util::json_dumps(record);
}

fs::path log_conversion(const std::string& record_id, const std::vector<models::AssemblyPart>& parts,
                        const std::vector<models::JointPrediction>& joints, const models::ConversionResult& result,
                        const fs::path& log_path) {
  make_folder(log_path);
  return append(log_path, conversion_line(record_id, parts, joints, result));
}

fs::path log_corrections(const std::string& record_id, const std::string& robot_name,
                         const std::string& source_input, const std::vector<Json>& corrections,
                         const fs::path& log_path) {
  make_folder(log_path);
  return append(log_path, corrections_line(record_id, robot_name, source_input, corrections));
}

// Returns, in their given order, the corrections that differ from the latest logged one for the
// same child under the same record, robot and source. If the log holds A and then B for a child,
// passing A returns it again, because only B counts as current.
std::vector<Json> unlogged_corrections(const std::string& record_id, const std::string& robot_name,
                                       const std::string& source_input, const std::vector<Json>& corrections,
                                       const fs::path& log_path) {
  std::vector<util::JsonLine> lines;
  try {
    lines = util::read_json_lines(log_path);
  } catch (const std::runtime_error&) {
    // A log its readers cannot read either is no record of anything: the
    // corrections go in as they always did.
  }
  // Gives null for a missing or non-string value, so a malformed record is skipped instead of
  // throwing. The pointer refers into the record and is valid only as long as that record is.
  const auto text_of = [](const Json& record, const char* key) -> const Json* {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? &*found : nullptr;
  };
  // Each row's latest logged correction. A log pulled from the hosted
  // service holds the same records written by another writer, keys in its
  // own order, so a record is compared by what it says, never by its text.
  std::map<std::string, Json> latest;
  // Must run in file order, because a later row overwrites an earlier one for the same child.
  for (const util::JsonLine& line : lines) {
    const Json& record = line.value;
    if (!record.is_object()) continue;
    const Json* id = text_of(record, "record_id");
    const Json* robot = text_of(record, "robot_name");
    const Json* source = text_of(record, "source_input");
    if (!id || !robot || !source || *id != record_id || *robot != robot_name || *source != source_input) continue;
    const auto rows = record.find("corrections");
    if (rows == record.end() || !rows->is_array()) continue;
    for (const Json& row : *rows) {
      if (const Json* child = row.is_object() ? text_of(row, "child") : nullptr) {
        latest[child->get<std::string>()] = row;
      }
    }
  }
  std::vector<Json> unlogged;
  for (const Json& correction : corrections) {
    // A correction without a text child has no key to look up and is therefore always returned.
    const Json* child = correction.is_object() ? text_of(correction, "child") : nullptr;
    const auto logged = child ? latest.find(child->get<std::string>()) : latest.end();
    // The map is not updated here, so two equal corrections in one call are both returned if
    // neither is logged yet.
    if (logged == latest.end() || !util::json_equal(logged->second, correction)) unlogged.push_back(correction);
  }
  return unlogged;
}

fs::path log_monolith_cut(const std::string& robot_name, const std::string& source_input,
                          const std::vector<Json>& cut_planes, long long num_links, const fs::path& log_path) {
  make_folder(log_path);
  return append(log_path, monolith_cut_line(robot_name, source_input, cut_planes, num_links));
}

}  // namespace vantorel::dataset
