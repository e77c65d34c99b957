#pragma once
// The resource ceilings every front door shares: the part count and the
// input size above which a conversion is refused. The command line
// (--max-parts, --max-file-mb), the pipeline's options and the library's
// loading and inference entry points take the same defaults and refuse
// with the same messages, so a caller of any of them meets one limit.

#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace vantorel::ceilings

// The module at large (its place in the map, its rules and what it leans on):
//
// The part-count and input-size ceilings with their defaults (2000 parts, 200 MB), shared by the
// command line (`--max-parts`, `--max-file-mb`), `PipelineOptions`, `load_assembly` and
// `infer_joints`, and the one refusal of too many parts (`check_part_count`)
//
// Its place in the module order: the resource ceilings and their refusal.
