/*
 * Turns away inputs that are not worth loading, then trims collision work once the number of parts
 * is known. preflight reports by throwing and returns quietly on success, so its caller has no
 * result to test. apply_resource_degradation changes a copy of the options and hands that back
 * with a note for each switch it made. The suffix and name helpers stand apart from both and keep
 * no state but one compiled pattern.
 */
#include "vantorel/pipeline/preflight.h"

#include <system_error>

#include "vantorel/ceilings.h"
#include "vantorel/errors.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/util/file_names.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

std::string unsupported_message(const std::string& suffix) {
  std::string message = "Unsupported input '" + suffix + "'. Supported: " + ingest::supported_suffix_list() + ".";
  if (ingest::is_native_cad_suffix(suffix)) {
    message += " '" + suffix +
               "' is a native CAD format with no open reader \u2014 export it to STEP (.step, preserves B-Rep "
               "joint axes) or STL/OBJ from your CAD tool.";
  } else if (suffix == ".urdf" || suffix == ".xacro") {
    // A robot description is already what convert makes: the commands that
    // read one are named, so the user is not sent to a CAD export.
    message += " '" + suffix +
               "' is a robot description, not an assembly: 'orvanel-urdf import' repairs it and writes the other "
               "formats, 'orvanel-urdf doctor' checks and fixes it.";
  }
  return message;
}

}  // namespace

void preflight(const fs::path& input_path, const PipelineOptions& options) {
  // With an error code, status does not throw when the lookup fails; it returns a status that
  // exists() takes as false, so an unreadable parent directory is also reported as "not found".
  std::error_code ec;
  const fs::file_status status = fs::status(input_path, ec);
  if (!fs::exists(status)) throw errors::InputNotFoundError("Input file not found: " + input_path.string());
  if (!fs::is_regular_file(status)) throw errors::UnsupportedInputError("Input is not a file: " + input_path.string());

  const std::string file_name = input_path.filename().string();
  // The file can vanish after the status call. A failed file_size returns the largest
  // std::uintmax_t, so ec has to be tested before size is used.
  const std::uintmax_t size = fs::file_size(input_path, ec);
  if (ec) throw errors::InputNotFoundError("Input file not found: " + input_path.string());
  if (size == 0) throw errors::EmptyInputError("Input file is empty: " + file_name);

  ceilings::check_file_size(file_name, size, options.max_file_mb);

  const std::string suffix = ingest::file_suffix(input_path);
  if (ingest::is_supported_suffix(suffix) || ingest::is_cad_suffix(suffix)) return;
  throw errors::UnsupportedInputError(unsupported_message(suffix));
}

std::pair<PipelineOptions, std::vector<std::string>> apply_resource_degradation(std::size_t part_count,
                                                                                const PipelineOptions& options) {
  const auto n = static_cast<std::int64_t>(part_count);
  const std::string count = std::to_string(part_count);
  ceilings::check_part_count(part_count, options.max_parts, ceilings::PIPELINE_MAX_PARTS_SETTING);
  PipelineOptions adjusted = options;
  std::vector<std::string> notes;
  // The threshold itself is still allowed: at 400, 400 parts keep their collision and 401 switch.
  // Options that already ask for primitives are left alone and get no note.
  if (adjusted.collision && !adjusted.collision_primitive && n > adjusted.degrade_collision_above) {
    adjusted.collision_primitive = true;
    notes.push_back("[WARNING] large assembly (" + count + " parts > " +
                    std::to_string(adjusted.degrade_collision_above) +
                    "): degraded collision to fast primitive fitting (box/cyl/sphere) to finish in bounded time. "
                    "Re-run with --collision hull/coacd for tighter collision.");
  }
  // Tested apart from the switch above, so 401 parts over thresholds of 400 and 60 get both notes.
  // It does not look at `collision`: the flag and its note come even with collision off.
  if (!adjusted.collision_fast && n > adjusted.fast_collision_above) {
    adjusted.collision_fast = true;
    notes.push_back("[INFO] large assembly (" + count + " parts > " + std::to_string(adjusted.fast_collision_above) +
                    "): using fast box-only collision fit (skips round-part cylinder/sphere search). No effect on "
                    "links/joints/inertia.");
  }
  return {std::move(adjusted), std::move(notes)};
}

std::pair<PipelineOptions, std::vector<std::string>> apply_resource_degradation(
    const std::vector<models::AssemblyPart>& parts, const PipelineOptions& options) {
  return apply_resource_degradation(parts.size(), options);
}

bool is_cad_suffix(const fs::path& path) { return ingest::is_cad_suffix(ingest::file_suffix(path)); }

bool starts_like_name(std::string_view name) {
  static const util::Regex kLeading(R"(^[\p{L}_])");
  return kLeading.contains(name);
}

std::string safe_name(std::string_view stem) {
  std::string out = util::name_characters(stem);
  // The test reads the cleaned text, not the stem: a leading space has become "_" by now and needs
  // no prefix, while "-left" does.
  if (out.empty() || !starts_like_name(out)) out.insert(0, "robot_");
  return out;
}

}  // namespace vantorel::pipeline
