#pragma once
// "Robots like yours": the known robots whose signatures look most like a
// converted assembly's, from the robot index (robot_index.json, statistics
// of the permissively licensed corpus robots: class, DOF counts, joint-type
// mix, name tokens, median revolute span; no geometry, no file paths), and
// the warm start every conversion records from it: the best match's class
// and typical revolute span, offered as a one-click prior.
//
// The index is loaded once into a process-wide memo shared by every thread
// (a rebuilt file is loaded again, see index_memo.h); each row is compiled
// at load (similarity.h), so a query scores every row without walking JSON
// and returns copies of the best rows with their "score".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/retrieval/index_memo.h"
#include "vantorel/retrieval/similarity.h"
#include "vantorel/util/json.h"

namespace vantorel::retrieval {

// retrieval/robot_index.json in the package data folder, where the index
// builder writes by default.
std::filesystem::path default_robot_index_path();

// A robot index as loaded (see CompiledIndex).
struct RobotIndex : CompiledIndex<SignatureRow> {
  // The whole record again ({"robots": []} for an unusable file).
  Json record() const;
};

// An index built from a record held in memory (rows under "robots"; none
// without that member).
std::shared_ptr<const RobotIndex> compile_robot_index(const Json& record);

// The index at `path` (absent or empty: the default file; a relative path
// from the working directory) through the memo. Never fails: a file that is
// missing or unreadable, not UTF-8, not JSON, or no object with "robots"
// gives an index without rows.
std::shared_ptr<const RobotIndex> load_index(const std::optional<std::string>& path = std::nullopt);

// At most `k` rows of `index` (absent: load_index()), best first, equal
// scores in index order, each a copy of its row with "score" set (in place
// when the row has one). `k` counts as a slice end: 0 gives none, a
// negative k all but the last |k|. Throws std::invalid_argument for a row
// or query field of the wrong shape.
std::vector<Json> nearest_robots(const Json& query, std::int64_t k = 5, const RobotIndex* index = nullptr);
// The same over an index record held by the caller, compiled for this call.
std::vector<Json> nearest_robots(const Json& query, std::int64_t k, const Json& index);

// The robot classifier the conversion signature asks: a class label for
// name tokens (duplicates and order as gathered) and the DOF record.
using RobotClassifier = std::function<std::string(const std::vector<std::string>& tokens, const Json& dof)>;
// schema::classify_robot, its label.
RobotClassifier default_robot_classifier();

// The query signature of a converted assembly: {"dof", "type_hist",
// "tokens", "robot_class"}; tokens from the parts' mesh names then the
// joints' child names (joints::tokenize), the distinct ones ascending;
// the class on all of them with duplicates. Reads only names, kinds and
// children.
Json signature_from_joints(const std::vector<models::AssemblyPart>& parts,
                           const std::vector<models::JointPrediction>& joints,
                           const RobotClassifier& classify = default_robot_classifier());

// The minimum best score a warm start needs.
inline constexpr double kWarmStartMinScore = 0.2;

// {"query_class", "matches" (each {"robot", "repo", "robot_class", "score",
// "rev_span_median", "dof"}), "best", "transfer" {"robot_class",
// "rev_span_median"}} of the `k` nearest robots whose movable count is
// within twice the assembly's (within_twice), or none when there is no such
// row or the best scores below 0.2. Catches nothing: the finish treats any
// error as no warm start.
std::optional<Json> warm_start(const std::vector<models::AssemblyPart>& parts,
                               const std::vector<models::JointPrediction>& joints, std::int64_t k = 3,
                               const RobotIndex* index = nullptr,
                               const RobotClassifier& classify = default_robot_classifier());
// The same for a ready query signature (as signature_from_joints makes one).
std::optional<Json> warm_start_for(const Json& signature, std::int64_t k = 3, const RobotIndex* index = nullptr);

}  // namespace vantorel::retrieval
