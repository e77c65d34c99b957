#pragma once
// Checks every conversion front door runs before and right after loading:
// refusing inputs that cannot or should not be converted, degrading collision
// for large assemblies, telling B-Rep inputs from meshes, and turning a file
// stem into a robot name.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/pipeline/shared/options.h"

namespace vantorel::pipeline {

// Validates an input before any heavy work. Reads the file system only
// (existence, kind, size), in this order, and throws at the first failure:
// - missing (a dangling link counts as missing): InputNotFoundError
//   "Input file not found: <path>" (a missing file is not an empty one);
// - not a regular file: UnsupportedInputError "Input is not a file: <path>";
// - zero bytes: EmptyInputError "Input file is empty: <file name>";
// - over options.max_file_mb megabytes of 1,048,576 bytes: InputTooLargeError;
// - a suffix no loader takes: UnsupportedInputError listing the supported
//   suffixes, with export advice for native CAD formats.
void preflight(const std::filesystem::path& input_path, const PipelineOptions& options);

// Enforces the part-count ceiling and degrades collision for big assemblies.
// Only the number of parts is used. Returns the options to use from now on
// (a changed copy when anything changes; `options` itself never changes) and
// the notes made, "[WARNING]" before "[INFO]". Throws InputTooLargeError over
// options.max_parts.
std::pair<PipelineOptions, std::vector<std::string>> apply_resource_degradation(
    const std::vector<models::AssemblyPart>& parts, const PipelineOptions& options);
// The same for a part count.
std::pair<PipelineOptions, std::vector<std::string>> apply_resource_degradation(std::size_t part_count,
                                                                                const PipelineOptions& options);

// True for B-Rep CAD inputs (STEP/IGES), which arrive in metres and are never
// mesh-normalised: the lower-cased suffix is ".step", ".stp", ".iges" or ".igs".
bool is_cad_suffix(const std::filesystem::path& path);

// A file stem made into a valid robot name: every character that is not a
// Unicode letter or number, "_" or "-" becomes "_" (bytes that are not UTF-8
// too); "robot_" goes in front when the result is empty or does not start
// with a letter or "_". Never fails, never empty. "Arm Mk 2.1" gives
// "Arm_Mk_2_1", "6dof-arm" gives "robot_6dof-arm". The result is a single path
// component that stays inside any directory it is joined to.
std::string safe_name(std::string_view stem);

// Whether a name starts with a Unicode letter or "_".
bool starts_like_name(std::string_view name);

}  // namespace vantorel::pipeline
