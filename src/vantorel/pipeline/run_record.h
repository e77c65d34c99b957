#pragma once
// The run's own record of one conversion: the options it ran with and every
// file and folder it wrote into its output folder, as "<robot>.run.json"
// beside the description. A corrected review re-exports exactly the outputs
// the conversion wrote, read from here, and the console lists what a run
// wrote from here, so neither guesses from whatever lies in the folder (an
// earlier run's file is no output of this one).
//
// The record names outputs by what they are ("urdf", "sdf", "ros2", ...)
// and by their path relative to the output folder, and each file by the
// SHA-256 of the bytes written, so a later run can tell a file someone
// changed since (an edited review) from the run's own. A reader acts on the
// names alone and opens no path the record holds but a plain name inside
// the folder it reads (earlier_output.h), so an edited record cannot point
// a later run elsewhere.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/finish/input_record.h"
#include "vantorel/models.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/util/json.h"

namespace vantorel::pipeline {

inline constexpr std::string_view kRunRecordSchema = "vantorel.run/1";

// One thing a run wrote: what it is and where, relative to the output folder
// in generic form; a folder's path ends in "/". `sha256` is the digest of a
// file's bytes as written (empty for a folder, and in records of versions
// that kept none).
struct WrittenOutput {
  std::string what;
  std::string path;
  std::string sha256 = {};
  bool operator==(const WrittenOutput&) const = default;
};

struct RunRecord {
  std::string robot_name;
  // The options the run was asked to convert with, the MoveIt package's
  // automatic choice made (as_written).
  PipelineOptions options = {};
  // In the fixed order of outputs_written(), the record itself ("run") last.
  std::vector<WrittenOutput> written = {};
  // The pairs of parts its check cut apart (ConversionResult::cut_apart), for
  // a re-export of the same joints to cut again.
  std::vector<finish::SparedPair> cut_apart = {};

  // The output named `what`, or none.
  const WrittenOutput* find(std::string_view what) const;
  bool operator==(const RunRecord&) const = default;
};

// A record file that exists and cannot be read: its JSON, its schema, or an
// option it holds. The message names the file.
struct RunRecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The error for the record at `path`, which cannot be read for `why`:
// "run record '<path>' cannot be read: <why>".
RunRecordError unreadable_run_record(const std::filesystem::path& path, const std::string& why);

// "<out_dir>/<robot_name>.run.json" (util::contained_path).
std::filesystem::path run_record_path(const std::filesystem::path& out_dir, const std::string& robot_name);

// What a finished run left in `dir`, the folder it wrote into, in this
// order, each only when it is there: "urdf", "meshes" (the robot's mesh
// folder), "sdf", "world", "mjcf", "scene" (the MJCF's floor scene), "usd",
// "drake", "ros2", "moveit" (package folders), "package" (the ZIP), "review",
// "provenance", "simspec", "names" (the rename map), "original" (the input
// scene), "drive" (the drive-controller parameters), "dataset" (the log
// folder), each file with the digest of its bytes. Paths of the result are
// taken as they are set; the rest are
// looked for by their file names beside the URDF (in `dir` when the URDF
// lies outside it), so call this on the
// folder the run wrote into alone (a staging folder), never on one an
// earlier run wrote to.
std::vector<WrittenOutput> outputs_written(const models::ConversionResult& result, const std::filesystem::path& dir);

// The options as the outputs bear them out: "export_moveit" says whether
// `written` holds the MoveIt package, so a conversion left to decide
// (none) and an apply re-exporting what it found record the same.
PipelineOptions as_written(PipelineOptions options, const std::vector<WrittenOutput>& written);

// Writes the record into `dir` as run_record_path(dir, record.robot_name),
// with "run" (the record itself, without a digest) appended to its outputs; two-space indent,
// a final line feed. Returns the path. Throws what the file write throws.
std::filesystem::path write_run_record(RunRecord record, const std::filesystem::path& dir);

// The record at `path`; none when there is no file there. Options the
// record holds that this build does not know are passed over (a record of
// another version still says what was written). Throws RunRecordError for a
// file that is not a record.
std::optional<RunRecord> read_run_record(const std::filesystem::path& path);

// The result's cut_apart read as pairs; an entry not of that form is left out.
std::vector<finish::SparedPair> cut_apart_of(const models::ConversionResult& result);

// The record as JSON: {"schema", "robot_name", "options", "written": [{"what", "path"[, "sha256"]}]}, and
// "cut_apart" (finish::SparedPair's form) when the run cut any pair apart.
Json to_json(const RunRecord& record);

// The digest a record keeps of the file at `path` (lowercase hex SHA-256 of
// its bytes); empty when it cannot be read.
std::string file_digest(const std::filesystem::path& path);

// Adds `output` (a file the caller wrote into `out_dir` after the run, such
// as the command line's report) to the record of `robot_name` there, with
// the file's digest, in place of an entry of the same `what`; nothing when
// there is no readable record. Never throws: the record stays as it was.
void add_to_run_record(const std::filesystem::path& out_dir, const std::string& robot_name, WrittenOutput output);

}  // namespace vantorel::pipeline
