#pragma once
// The candidate query: a described robot (class, drive, target dimensions,
// free-text name tokens) ranked against the file index (urdf_index.json,
// permissively licensed robot description files with their joint
// statistics, drive type and measured dimensions) into a shortlist of real
// files, each with its score, full path, display name, family key,
// movable-joint count and how far its dimensions lie from the asked ones.
//
// Score: the signature similarity on class, tokens and a stated joint count
// (the class and drive first brought to the index's words, so an arm mission
// of drive "none" asks for arms, indexed with drive "arm"), 0.15 for the same
// drive type, then the family bonuses of families.h (1.0 for a robot the
// words name, 0.5 for one a generic word implies, 0.3 for exactly four
// rotors when a quad is asked for). Only rows whose licence class is exactly
// "permissive" are returned, whoever built the index, and only rows whose
// file lies inside the repository root: a path that is absolute or climbs
// out, or whose file resolves (links followed) outside the root and its
// dataset folder, never reaches a caller.
//
// The index is loaded once into a process-wide memo (index_memo.h) with
// every row compiled, so a query walks no JSON; results are new records.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/retrieval/index_memo.h"
#include "vantorel/retrieval/similarity.h"
#include "vantorel/util/json.h"

namespace vantorel::retrieval {

inline constexpr double W_DRIVE = 0.15;

// retrieval/urdf_index.json in the package data folder (as the builder's
// default_index_path()).
std::filesystem::path default_file_index_path();

// One file-index row compiled for the query.
struct CandidateRow {
  SignatureRow signature;
  bool permissive = false;
  std::optional<std::string> path;  // when a text
  std::string lower_path;
  std::optional<std::string> drive_type;
  std::optional<std::string> robot_class;
  long movable = 0;
  long rotors = 0;
  std::string error;  // the row's field of the wrong shape, thrown when it is scored
};

// A file index as loaded (see CompiledIndex).
struct FileIndex : CompiledIndex<CandidateRow> {};

// An index built from a record held in memory.
std::shared_ptr<const FileIndex> compile_file_index(const Json& record);
// The file index at `path` (absent or empty: the default file) through the
// memo; never fails (an unusable file gives no rows).
std::shared_ptr<const FileIndex> load_file_index(const std::optional<std::string>& path = std::nullopt);

// The index class a described robot's class, else its drive, maps to:
// arm, drone, humanoid, quadruped; legged -> quadruped; wheeled, ackermann,
// diff_drive -> wheeled; none for the rest.
std::optional<std::string> index_class_for(const std::string& robot_cls, const std::string& drive = "none");

// The row's "dof" "movable" count (absent, null or empty dof: 0), truncated
// to an integer.
long dof_of(const Json& row);

// For each of "length_m", "width_m", "height_m" the target has, the
// measured "bbox_m" extent (x, y, z; only a box of three values) less the
// target; then "wheelbase_m", "track_m", "wheel_radius_m" both hold, key to
// key; each rounded to four places. None when either side is empty or no
// key is shared.
std::optional<Json> dims_delta(const std::optional<Json>& target, const Json& measured);

// similarity of the query record plus W_DRIVE when its non-empty
// "drive_type" equals the row's, rounded to four places.
double candidate_score(const Json& query, const Json& row);

// What a described robot asks of the index: its class in the index's words
// (index_class_for on the class; a class the index has, such as "gripper",
// as it is; else index_class_for on the drive; else the text as given), its
// drive, or,
// when that says nothing ("none" or empty), the drive the index gives its
// class (an arm or gripper is indexed "arm", a humanoid, quadruped or leg
// "legged"), and whether it moves (a class or drive with joints: arm,
// gripper, humanoid, quadruped, leg, wheeled; any drive but "none").
struct AskedKind {
  std::string robot_class;
  std::string drive;
  bool moves = false;
};
AskedKind asked_kind(const std::string& robot_cls, const std::string& drive);

// The movable-joint count the target dimensions state under "dof" (a number
// of at least 1, truncated), or none.
std::optional<long> stated_dof(const std::optional<Json>& dims);

struct CandidateOptions {
  std::int64_t k = 5;
  const FileIndex* index = nullptr;                      // none: load_file_index()
  std::optional<std::filesystem::path> repo_root = std::nullopt;  // none or empty: the checkout root, absolute
  std::optional<std::string> require_class = std::nullopt;        // empty: no class filter
  std::optional<std::int64_t> min_dof = std::nullopt;
  std::optional<std::int64_t> max_dof = std::nullopt;
  bool distinct_families = false;
};

// The ranked candidates, best first, equal scores in index order; at least
// one when any row qualifies, even for k <= 0. The query record is the
// asked kind's class and drive (asked_kind), the tokens and, when the
// dimensions state a "dof", that movable count; a robot that moves is
// answered only by rows with movable joints, and a stated count only by
// rows within twice of it. A row the tokens name passes the class and DOF
// filters and these whatever they say. Each candidate is a
// copy of its row with "score", "resolved_path", "name", "family", "dof"
// (the movable count, in place) and "dims_delta" (null when none). Throws
// std::invalid_argument for a field of the wrong shape.
std::vector<Json> retrieve_candidates(const std::string& robot_cls, const std::string& drive,
                                      const std::optional<Json>& dims, const std::vector<std::string>& tokens,
                                      const CandidateOptions& options = {});
// The same over an index record held by the caller, compiled for this call.
std::vector<Json> retrieve_candidates(const std::string& robot_cls, const std::string& drive,
                                      const std::optional<Json>& dims, const std::vector<std::string>& tokens,
                                      const Json& index, CandidateOptions options = {});

}  // namespace vantorel::retrieval
