#pragma once
// Reading the corpus JSON-lines tables and writing the mined tables, shared
// by the mining commands: rows are read one at a time (NaN and Infinity
// accepted, a bad line ends the read), and a table reaches its file only
// whole, through a temporary file renamed into place.

#include <filesystem>
#include <functional>
#include <string>

#include "vantorel/util/json.h"

namespace vantorel::corpus::mining {

// Calls `row` with each non-blank line of `path` parsed as one JSON object,
// in file order. Lines end at "\n", "\r" or "\r\n" and are stripped of
// surrounding white space. Throws std::runtime_error naming the path and
// line for an unreadable file, text that is not UTF-8, a line that does not
// parse or a value that is not an object; whatever `row` throws passes on.
void for_each_jsonl_object(const std::filesystem::path& path, const std::function<void(const Json&)>& row);

// True for a missing value and for null, false, 0, "", [] and {} (the values
// a table builder treats as "nothing given").
bool is_empty_value(const Json* value);

// A JSON number (booleans excluded) as a double; nullopt otherwise.
std::optional<double> json_number(const Json* value);

// The member `key` of an object row, or null when absent.
const Json* member(const Json& row, const char* key);

// Writes `table` with one blank of indentation, keys sorted at every level,
// ASCII escapes and no newline after the closing brace, creating the
// missing parent folders, through a temporary file renamed over `path`.
void write_sorted_table(const std::filesystem::path& path, const Json& table);

}  // namespace vantorel::corpus::mining

// The module at large (its place in the map, its rules and what it leans on):
//
// Tables mined from the corpus tables (`vantorel::corpus::mining`): the JSON-lines row reader (NaN
// and Infinity accepted, a bad line ends the read) and the sorted one-space table writer through a
// temporary file (`table_io`), the lexical joint prior table `build_priors` with its shape buckets
// `build_shapes` (`priors`, written to `data/joints/joint_priors.json` and read by
// `joints/semantic_prior_*`), the motion prior table `build_motion_priors` over `MotionBucket`
// (`train_priors`, `data/joints/motion_priors.json`, read by `joints/motion_prior`); non-finite
// limit bounds are never summarised; the schema mining primitives and per-class records
// (`mine_schema`: `load_robots`, `load_joints_by_robot`, `robot_key`, `schema_tokens`,
// `percentiles`, `dof_range`, `arch_dof_point`, `classify_topology`, `mine_by_class`) and the
// schema report against the archetype library (`schema_report`: `archetype_coverage`,
// `build_report`, `render_report_md`); the grounding of archetype DOF ranges in matched corpus
// robots (`ground_archetypes`: `coarse_class`, `distinctive_tokens`, `match_robots`, `propose`,
// `build_proposals`, the decision report `render_grounding_report` and the write-back
// `apply_proposals`, which needs an explicit target file, keeps a `.json.bak` copy with its bytes,
// mode and times and rewrites through a temporary file; ranges are only ever tightened); the
// commands `cli::priors_main`, `cli::train_priors_main`, `cli::mine_schema_main`,
// `cli::ground_archetypes_main` (`cli/mining_commands`, executables `vantorel-priors`,
// `vantorel-train-priors`, `vantorel-mine-schema`, `vantorel-ground-archetypes`); may use `util`,
// `corpus`, `joints`, `schema`.
//
// Its place in the module order: the prior tables and schema mining over the corpus tables.
