#pragma once
// The training-data logs: append-only JSON Lines files that record each
// conversion (its parts as counts and its inferred joints), each applied
// human review (the corrections) and each confirmed monolith cut. One compact
// line per record (", " and ": " separators, ASCII only, reals always with a
// point or an exponent, NaN/Infinity tokens), appended with a single write
// (util::append_line), so earlier lines are never touched. Records hold no
// mesh data and no timestamp.

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/joints/calibration.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::dataset {

// Default logs, relative to the working directory when a record is written.
// The conversion and the review application pass paths inside their output
// directory instead.
inline const std::filesystem::path DEFAULT_LOG = joints::DEFAULT_CONVERSIONS;
inline const std::filesystem::path CORRECTIONS_LOG = joints::DEFAULT_CORRECTIONS;
inline const std::filesystem::path MONOLITH_CUTS_LOG = std::filesystem::path("dataset") / "monolith_cuts.jsonl";

// {"name", "num_vertices", "num_triangles", "is_watertight",
// "num_collision_pieces"} of one part's mesh.
Json part_summary(const models::AssemblyPart& part);

// The record lines, without their line feed.
std::string conversion_line(const std::string& record_id, const std::vector<models::AssemblyPart>& parts,
                            const std::vector<models::JointPrediction>& joints,
                            const models::ConversionResult& result);
std::string corrections_line(const std::string& record_id, const std::string& robot_name,
                             const std::string& source_input, const std::vector<Json>& corrections);
std::string monolith_cut_line(const std::string& robot_name, const std::string& source_input,
                              const std::vector<Json>& cut_planes, long long num_links);

// Each writer makes the log's folder (with missing parents), builds the
// record, appends it as one line and returns `log_path`. Nothing is caught:
// a folder or file that cannot be made or written throws
// (std::filesystem::filesystem_error, std::system_error), text that is not
// UTF-8 throws std::invalid_argument before the file is opened.
//
// Conversion record: "record_id", "robot_name" (the result's), "parts" (part
// summaries), "inferred_joints" (every joint field), "num_links",
// "num_joints", "validation_warnings", "corrections" (always []).
std::filesystem::path log_conversion(const std::string& record_id, const std::vector<models::AssemblyPart>& parts,
                                     const std::vector<models::JointPrediction>& joints,
                                     const models::ConversionResult& result,
                                     const std::filesystem::path& log_path = DEFAULT_LOG);
// Correction record: "record_id", "robot_name", "source_input",
// "num_joints_changed" (the number of corrections), "corrections".
std::filesystem::path log_corrections(const std::string& record_id, const std::string& robot_name,
                                      const std::string& source_input, const std::vector<Json>& corrections,
                                      const std::filesystem::path& log_path = CORRECTIONS_LOG);
// The corrections of `corrections` the log at `log_path` does not hold yet:
// those whose row (its "child") has no record of the same "record_id",
// "robot_name" and "source_input" in the log, or whose latest such record
// says otherwise (util::json_equal: keys in any order, numbers by value,
// NaN matching NaN, so a log pulled from the hosted service, written by
// another writer, still holds what this host logged). A re-export works
// its corrections out afresh from the rows as first inferred, so without
// this every edit of a job would log again what an earlier one logged, and
// calibration and training would count one person's change many times. A
// change of a row back to what was logged before a later change is logged
// again; a row put back as inferred is no correction and leaves its last
// record standing. A log that is missing or cannot be read holds nothing;
// lines that are not correction records are passed over. Order kept.
std::vector<Json> unlogged_corrections(const std::string& record_id, const std::string& robot_name,
                                       const std::string& source_input, const std::vector<Json>& corrections,
                                       const std::filesystem::path& log_path);
// Monolith-cut record: "robot_name", "source_input", "num_cuts", "num_links",
// "cut_planes".
std::filesystem::path log_monolith_cut(const std::string& robot_name, const std::string& source_input,
                                       const std::vector<Json>& cut_planes, long long num_links,
                                       const std::filesystem::path& log_path = MONOLITH_CUTS_LOG);

}  // namespace vantorel::dataset
