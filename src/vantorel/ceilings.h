#pragma once
// The resource ceilings every front door shares: the part count and the
// input size above which a conversion is refused. The command line
// (--max-parts, --max-file-mb), the pipeline's options and the library's
// loading and inference entry points take the same defaults and refuse
// with the same messages, so a caller of any of them meets one limit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorel::ceilings {

// Most parts one assembly may have.
inline constexpr std::int64_t DEFAULT_MAX_PARTS = 2000;
// Largest input file, megabytes of 1,048,576 bytes.
inline constexpr double DEFAULT_MAX_FILE_MB = 200.0;

// How the pipeline's ceiling is named to whoever meets it.
inline constexpr const char* PIPELINE_MAX_PARTS_SETTING = "PipelineOptions.max_parts (--max-parts on the command line)";

// Throws errors::InputTooLargeError when `count` is above `max_parts`:
// "Assembly has <count> parts, over the <max_parts>-part ceiling (...).
// Simplify the assembly or raise <setting>."
void check_part_count(std::size_t count, std::int64_t max_parts, const std::string& setting);

// How the file-size ceiling is named to whoever meets it.
inline constexpr const char* PIPELINE_MAX_FILE_SETTING = "PipelineOptions.max_file_mb (--max-file-mb on the command line)";

// Throws errors::InputTooLargeError when a file of `size_bytes` is above
// `max_file_mb`: "'<file_name>' is <n> MB, over the <max> MB ceiling.
// Decimate/simplify the mesh or split the assembly, or raise <setting>."
void check_file_size(const std::string& file_name, std::uintmax_t size_bytes, double max_file_mb,
                     const std::string& setting = PIPELINE_MAX_FILE_SETTING);

// The largest magnitudes a robot description's numbers may take, wherever
// they come from (a review document, a model's answer, a URDF the doctor
// reads). No robot has a joint a kilometre from its frame, a travel past ten
// thousand radians or metres (the widest the converter writes itself, a lead
// screw's thousands of turns, is at the travel ceiling) or a link of a
// thousand tonnes; a number past them, or one that is not finite, is a
// typing error or a hostile file, and written out it breaks every simulator
// that reads it.
inline constexpr double MAX_OFFSET_M = 1e3;  // an origin's coordinate or a geometry's size, metres
inline constexpr double MAX_TRAVEL = 1e4;    // a joint limit (radians or metres) or an angle, radians
inline constexpr double MAX_LINK_MASS_KG = 1e6;  // a link's mass, kilograms
// A component of a link's inertia tensor, kg m^2: the heaviest link at the
// farthest offset.
inline constexpr double MAX_INERTIA_KG_M2 = MAX_LINK_MASS_KG * MAX_OFFSET_M * MAX_OFFSET_M;

// Why `value` cannot stand where at most `ceiling` (in `unit`) is
// plausible: "nan is not a finite number", "1e+308 is past the 1000 m
// ceiling"; none when it can.
std::optional<std::string> value_refusal(double value, double ceiling, std::string_view unit);
// The first refusal among `values`, which the text names by `name` and the
// place: "origin_xyz[2] 1e+308 is past the 1000 m ceiling"; none when every
// value can stand.
std::optional<std::string> values_refusal(std::string_view name, std::span<const double> values, double ceiling,
                                          std::string_view unit);

}  // namespace vantorel::ceilings

// The module at large (its place in the map, its rules and what it leans on):
//
// The part-count and input-size ceilings with their defaults (2000 parts, 200 MB), shared by the
// command line (`--max-parts`, `--max-file-mb`), `PipelineOptions`, `load_assembly` and
// `infer_joints`, and the one refusal of too many parts (`check_part_count`); the ceilings of a
// description's numbers (`MAX_OFFSET_M`, `MAX_TRAVEL`, `MAX_LINK_MASS_KG`, `MAX_INERTIA_KG_M2`) and
// their one refusal (`value_refusal`) that `apply` and the second opinion hold their values to (the
// doctor holds a description's numbers to the same ceilings and names them in its findings)
//
// Its place in the module order: the resource ceilings and their refusal.
