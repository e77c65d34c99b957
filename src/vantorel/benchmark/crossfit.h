#pragma once
// Cross-fitted evaluation of the learned joint models: the robots of the
// shared description folders are split into K folds, whole description
// folders at a time (variants of one robot, copies of it in another shared
// folder and folders whose meshes another folder's URDF uses stay
// together); each fold is scored with models trained on the other folds
// only, and the per-joint results of all folds are pooled into one table.
// The steps of a run over these pieces are in crossfit_steps.h; the driver
// is scripts/crossfit-eval, through the command `cli::crossfit_main`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantorel/benchmark/catalogue.h"
#include "vantorel/benchmark/metrics.h"
#include "vantorel/util/json.h"

namespace vantorel::benchmark {

// One top-level folder of a shared folder: the unit a fold keeps whole.
struct DescriptionFolder {
  std::string key;  // "<shared folder name>/<folder name>", unique
  std::filesystem::path dir;
  std::size_t source = 0;                 // index of its shared folder
  std::vector<std::string> robot_names;   // each URDF's robot name, lower-cased (empty ones left out)
  std::vector<std::string> urdf_digests;  // SHA-1 of each URDF's bytes
  std::vector<std::string> package_refs;  // the package names its URDFs' "package://" references name
  int urdfs = 0;
  // Where it came from, as its shared folder's README says (FolderSource):
  // the source repositories and the maker family; empty when it does not.
  std::vector<std::string> repositories = {};
  std::string family = {};
};

// Every directory directly inside each shared folder, in folder order and
// then by name. Throws std::runtime_error for a shared folder that is not a
// directory.
std::vector<DescriptionFolder> description_folders(const std::vector<std::filesystem::path>& shared_folders);

// The folders that must share a fold, as sorted index lists ordered by their
// first index: folders holding a byte-identical URDF; folders of different
// shared folders whose URDFs give the same robot name; a folder and the
// folder of the same shared folder that its URDFs reference by package;
// folders taken from one source repository, and folders of one maker
// family, so that a fold leaves whole repositories and families out.
std::vector<std::vector<std::size_t>> robot_groups(const std::vector<DescriptionFolder>& folders);

struct FoldPlan {
  int k = 5;
  std::uint64_t seed = 0;
  std::vector<DescriptionFolder> folders;
  std::vector<std::vector<std::size_t>> groups;
  std::vector<int> fold_of;  // per folder, 0..k-1
};

// The refusal of a fold count the folders cannot take: below 2, or more
// folds than groups of folders kept together. The count is the caller's to
// change, so it is told apart from faults of the folders themselves.
struct FoldCountError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Splits the folders into `k` folds (k >= 2, else FoldCountError):
// the groups, shuffled by a generator seeded with `seed`, then taken
// largest first (by URDF count; the shuffle orders equal sizes), each to
// the fold with the fewest URDFs so far (the lowest index on a tie). The
// same folders and seed give the same plan.
FoldPlan assign_folds(std::vector<DescriptionFolder> folders, int k, std::uint64_t seed);

// The plan as JSON: "k", "seed", and "folds", each a list of
// {"key", "dir", "repositories", "family", "urdfs", "package_refs"} of its
// folders.
Json fold_plan_json(const FoldPlan& plan);

// Why a folder of a plan's JSON (fold_plan_json, "folds" members) gives no
// robot because it holds no robot description of its own, naming the folders
// of its shared folder whose robots take their meshes from it; empty when it
// holds one.
std::string no_description_reason(const Json& member, const Json& plan);

// The description folder holding a catalogue entry's URDF (its index in
// plan.folders), and its fold; absent when none does.
std::optional<std::size_t> folder_of_entry(const FoldPlan& plan, const CatalogueEntry& entry);
std::optional<int> fold_of_entry(const FoldPlan& plan, const CatalogueEntry& entry);

// The robot group of a catalogue entry's tags: "arms" (a tag with the word
// "arm"), else "legged" (quadruped, biped, hexapod, humanoid, legged), else
// "hands" (hand, gripper, finger), else "other". Words are the tag's pieces
// between "-" and "/".
std::string robot_group(const std::vector<std::string>& tags);

// Whether the tags mark a humanoid-like robot (a tag with the word
// "humanoid" or "biped"): the robots whose limbs rest against each other.
bool humanoid_like(const std::vector<std::string>& tags);

// Whether the predictions are rooted at the sample's true root: one part of
// the sample alone is named by no prediction as a child, and it belongs to
// the true root link. Absent when the sample names no true root.
std::optional<bool> root_right(const RobotSample& sample, const std::vector<models::JointPrediction>& predictions);

// A prediction between two bodies of one link (a sample made one part per
// body): right only when fixed.
struct InsideAnswer {
  std::string family;
  std::string source;
  double confidence = 0.0;
};

// One scored robot as the pooling sees it.
struct RobotResult {
  std::string name;
  std::string group;
  int num_predicted = 0;
  std::vector<JointMatch> joints = {};
  std::optional<bool> root_right = std::nullopt;  // absent in score files written before it was kept
  bool humanoid_like = false;
  SceneMode mode = SceneMode::kLinks;  // how its parts were made
  std::vector<InsideAnswer> inside = {};  // per body: the predictions between two bodies of one link
};

// The result of one robot's predictions: matched by link (predictions_by_link),
// the answers inside a link kept apart, the root judged by link.
RobotResult robot_result(const RobotSample& sample, const std::vector<models::JointPrediction>& predictions,
                         SceneMode mode);

Json robot_result_json(const RobotResult& result);
RobotResult robot_result_from_json(const Json& json);

// The pooled figures of `robots`, each ratio with its denominator "n"
// (value null when n is 0): structure recall and precision; the tree's
// figures: each true child hanging from its true parent, the true pair
// found pointed the wrong way, and the robots rooted at their true root
// (over the robots whose score says); per body, the predictions between two
// bodies of one link ("inside_link": written, movable, movable per true
// movable joint); kind accuracy
// on matched joints; rotary and prismatic recall and precision; the kind
// right over all true rotary and prismatic joints; the axis error's upper
// median and shares within 5 and 15 degrees, and the hinge error's upper
// median and share within 1 cm, each over the error samples and over all
// true rotary and prismatic joints (a joint without a sample counts as a
// miss there: never within, and sorted after every sample, so a median
// that lands on a miss is null with n > 0); and per true family the
// counts of predicted families ("unmatched" when no prediction met the
// pair).
Json pooled_figures(const std::vector<const RobotResult*>& robots);

// The robot groups of the pooled tables, in table order: those of
// robot_group, then the humanoid-like robots (who are also "legged").
inline constexpr std::string_view kHumanoidLikeGroup = "humanoid-like";
const std::vector<std::string>& crossfit_groups();

// The configurations the driver scores, in table order, with their labels.
struct CrossfitConfig {
  std::string id;
  std::string label;
};
const std::vector<CrossfitConfig>& crossfit_configs();

// The markdown report of pooled results: `pooled` maps a configuration id
// to {"all": figures, "groups": {group: figures}}; `extras` holds "k",
// "seed", "folds" (robot counts) and "timing" lines, rendered as given.
std::string crossfit_markdown(const Json& pooled, const Json& extras);

// Lays out `dir` under `target` as real directories holding links to its
// files that resolve inside `dir` (the table builders do not follow links to
// directories). Throws std::runtime_error when `dir` cannot be walked.
void mirror_folder(const std::filesystem::path& dir, const std::filesystem::path& target);

}  // namespace vantorel::benchmark
