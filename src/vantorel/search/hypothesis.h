#pragma once
// The kinematic-hypothesis search: the uncertain movable joints of a finished
// joint list are hypotheses, each movable as inferred or fixed, and a small
// beam search keeps the assignment of highest plausibility reward
//
//   reward = confidence agreement - dof_penalty * movable joints
//            + sim_bonus * physics pass fraction (optional),
//
// where agreement adds a joint's confidence when it keeps its inferred kind
// and 1 - confidence when it was demoted. At most 1 + beam x candidates
// hypotheses are scored, never 2^candidates. Deterministic; no training.
// A library entry: no stage of the conversion calls it.
//
// The physics term (`sim_plausibility`) builds each hypothesis as a robot in
// a private temporary directory (mode 0700, removed on every path), screens
// it and answers with the share of screened joints that passed.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/assemble/services.h"
#include "vantorel/models.h"
#include "vantorel/validate/sim_report.h"

namespace vantorel::search {

// A movable joint below this confidence is a candidate for demotion.
inline constexpr double UNCERTAIN_BELOW = 0.85;
// The reward's penalty per movable joint.
inline constexpr double DOF_PENALTY = 0.15;
// The weight of the physics pass fraction.
inline constexpr double SIM_BONUS = 1.0;
// The source a demoted joint gets.
inline constexpr std::string_view DEMOTED_SOURCE = "search:demoted";

// Revolute, continuous and prismatic joints are movable here; spherical,
// planar and screw joints are neither candidates nor counted.
bool is_movable(models::JointKind kind);
int n_movable(const std::vector<models::JointPrediction>& joints);

// One hypothesis: its own copy of the joint list, its reward, its movable
// count and the physics pass fraction when that term was computed and gave
// an answer.
struct HypothesisResult {
  std::vector<models::JointPrediction> joints = {};
  double score = 0.0;
  int n_movable = 0;
  std::optional<double> sim_pass = std::nullopt;
};

// What the physics term calls: tests replace them.
struct PlausibilityServices {
  // Whether a physics engine is there (default: validate::simulate_available).
  std::function<bool()> engine_available;
  // Builds the robot "hyp" of `parts` (a copy the search owns) and `joints`
  // with its meshes in `mesh_dir`, its neighbouring stages from `assembly`,
  // and returns its URDF text (default: assemble::build_robot, then the
  // builder's URDF).
  std::function<std::string(std::vector<models::AssemblyPart>& parts, const std::vector<models::JointPrediction>&,
                            const std::filesystem::path& mesh_dir, const assemble::Services& assembly)>
      build_urdf;
  // Screens the written URDF with the screen's defaults (default:
  // validate::simulate_urdf).
  std::function<validate::SimReport(const std::filesystem::path& urdf)> screen;
  // Where the private temporary directories are made (default: the system's
  // temporary folder).
  std::optional<std::filesystem::path> temp_root = std::nullopt;
};
const PlausibilityServices& default_plausibility_services();

// The share (0 to 1) of the joints the screen examined that passed, for the
// robot built from `parts` and `joints`; 1.0 when no joint is movable (nothing
// is built); none when no engine is there (nothing is made), when the screen
// is unavailable or examined nothing, or when building, writing or screening
// fails. The robot is built on a copy of `parts`, so nothing of the caller's
// records changes and no path into the removed directory is left behind.
std::optional<double> sim_plausibility(const std::vector<models::AssemblyPart>& parts,
                                       const std::vector<models::JointPrediction>& joints,
                                       const PlausibilityServices& services = default_plausibility_services());

struct SearchOptions {
  bool use_sim = false;  // the physics term; one robot build and screen per hypothesis
  int beam = 4;          // at least 1 when there is a candidate
  double dof_penalty = DOF_PENALTY;
  double sim_bonus = SIM_BONUS;
  double uncertain_below = UNCERTAIN_BELOW;
};

// The best hypothesis found; its joints are always a fresh copy. With the
// physics term every hypothesis is screened as sim_plausibility screens it,
// on one copy of `parts` for the whole search whose mass properties are
// computed once (they do not depend on the joints). A demoted
// joint is fixed with no axis and no limits and the source "search:demoted";
// every other field (its confidence included) stays. The caller's list is
// never changed. The result never scores below the unchanged list, which
// wins ties. Throws std::invalid_argument for `beam` below 1 when there is a
// candidate; errors of the physics term's copying pass through.
HypothesisResult search_best(const std::vector<models::AssemblyPart>& parts,
                             const std::vector<models::JointPrediction>& joints, const SearchOptions& options = {},
                             const PlausibilityServices& services = default_plausibility_services());

namespace detail {

// The inferred kind of each joint by its (parent, child) pair; a later joint
// of a pair wins.
using BaselineKinds = std::map<std::pair<std::string, std::string>, models::JointKind>;
BaselineKinds baseline_kinds(const std::vector<models::JointPrediction>& joints);

// The sum over the joints of their confidence when their kind is the
// inferred one, else 1 - confidence.
double confidence_agreement(const std::vector<models::JointPrediction>& joints, const BaselineKinds& baseline);

}  // namespace detail
}  // namespace vantorel::search

// The module at large (its place in the map, its rules and what it leans on):
//
// The kinematic-hypothesis search (`vantorel::search`, `hypothesis`): `search_best`, a beam search
// over demoting uncertain movable joints scored by confidence agreement, a penalty per movable
// joint and optionally `sim_plausibility`, the physics screen's pass fraction of the hypothesis
// built on a copy of the parts in a private temporary directory (0700, removed on every path); a
// library entry no stage calls; may use `util`, `models`, `assemble`, `validate`.
//
// Its place in the module order: the kinematic-hypothesis search, whose physics term builds
// through `assemble` and screens through `validate`.
