#pragma once
// Joint inference: one joint per non-root part of an assembly. The contact
// tree gives the parent of each part; a declared STEP mate on an edge decides
// it outright, otherwise the mesh classifier, the B-Rep classifier and (when
// switched on) one learned model propose joints and the most trustworthy wins.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/ceilings.h"
#include "vantorel/features/contact_tree.h"
#include "vantorel/ingest/step/mates.h"
#include "vantorel/joints/calibration.h"
#include "vantorel/joints/results.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/ml/model_dir.h"
#include "vantorel/ml/predict_gnn.h"
#include "vantorel/ml/serving.h"
#include "vantorel/models.h"

namespace vantorel::joints {

// Confidence of a joint taken from a native mate.
inline constexpr double MATE_CONFIDENCE = 0.97;
// Confidence of a weak FIXED joint between two parts that both carry B-Rep
// cylinders or planes.
inline constexpr double CONFIDENT_FIXED = 0.88;

// Added to the source of a joint whose parent the graph network's structure
// head chose (an orphan it re-parented), whatever decided its kind.
inline constexpr std::string_view STRUCTURE_SOURCE_SUFFIX = "+ml:gnn-structure";

// The learned services joint inference may consult, each bound to the default
// model directory. default_learned_services() uses the ml/ entry points;
// tests substitute their own.
struct LearnedServices {
  std::function<bool()> gnn_available;
  std::function<bool()> pointnet_available;
  std::function<bool()> models_available;
  std::function<std::map<ml::IndexPair, models::JointPrediction>(const std::vector<models::AssemblyPart>&,
                                                                 const std::vector<ml::GraphEdge>&)>
      predict_graph;
  std::function<std::map<ml::IndexPair, double>(const std::vector<models::AssemblyPart>&,
                                                const std::vector<ml::IndexPair>&)>
      predict_structure;
  std::function<std::optional<models::JointPrediction>(const models::AssemblyPart&, const models::AssemblyPart&,
                                                       const models::Vec3&)>
      predict_joint_pointnet;
  std::function<std::optional<models::JointPrediction>(const models::AssemblyPart&, const models::AssemblyPart&,
                                                       const models::Vec3&)>
      predict_joint;
  // The cross-fitted figures written beside the models, which choose the
  // model that serves each output; empty or nullopt: none recorded, and the
  // fixed order serves.
  std::function<std::optional<ml::ServingFigures>()> serving_figures = {};
  // The confidence calibration fitted on cross-fitted answers, by which a
  // learned answer and the classifiers' answers are weighed against one
  // another; empty or nullopt: their raw confidences are.
  std::function<std::optional<Calibration>()> calibration = {};
};
const LearnedServices& default_learned_services();

// The model files infer_joints reads when called now, in `model_dir` (the
// directory the services are bound to): those of every model the serving
// plan gives an output (the graph network's checkpoint, the point-cloud
// network's, the tier-1 classifiers: type, and axis when present); empty when
// VANTOREL_USE_ML leaves the learned signals off. Decided as infer_joints
// decides.
// With `notes`, a model whose file is present but cannot be read (damaged,
// or written by another version) is left out as absent and a line naming it
// and its error goes there, and so does a line saying no model could serve
// when VANTOREL_USE_ML switches the models on and none is present; without
// it a model's read error propagates.
std::vector<std::filesystem::path> learned_model_files(const LearnedServices& learned = default_learned_services(),
                                                       const std::filesystem::path& model_dir = ml::default_model_dir(),
                                                       std::vector<std::string>* notes = nullptr);

// The same services, but a model whose file cannot be read answers that it is
// absent rather than throwing, so joint inference goes on with the others, or
// with the rules alone; learned_model_files given the same services and
// `notes` says which were left out. The serving and prediction calls are
// unchanged.
LearnedServices without_unreadable_models(LearnedServices services);

// Where the contact tree hung one group of touching parts from another that
// it touches nowhere: names as the parts had them at inference, `gap` the
// metres between the two parts' boxes. `declared` when the input's own mate
// gave the joint; otherwise it was guessed. The two groups are indices into
// GroupJoins::groups.
struct GroupJoin {
  std::string parent;
  std::string child;
  std::size_t parent_group = 0;
  std::size_t child_group = 0;
  double gap = 0.0;
  bool declared = false;
  bool operator==(const GroupJoin&) const = default;
};

// The joins in tree-edge order, and each group some join names, its parts'
// names in part order, held once however many joins name it: a robot with
// two thousand loose screws hung from it lists its own parts once, not once
// a screw.
struct GroupJoins {
  std::vector<GroupJoin> joins;
  std::vector<std::vector<std::string>> groups;
  bool operator==(const GroupJoins&) const = default;
};

// The joins between groups of `parts` that touch nowhere: `built` are the
// contact tree's own edges (an orphan edge is such a join; the others make
// the groups), `edges` the final ones in the same order (a later stage may
// have chosen another parent), `declared[k]` whether the input's mate gave
// edge k's joint. Linear in the parts and the edges.
GroupJoins group_joins(const std::vector<models::AssemblyPart>& parts,
                       const std::vector<features::ContactEdge>& built,
                       const std::vector<features::ContactEdge>& edges, const std::vector<bool>& declared);

// One joint per non-root part, in tree-edge order (empty for fewer than two
// parts). Sets `parent_index` of every tree child. When `out_loops` is given,
// a joint per contact the tree leaves out that closes a real loop
// (loop_evidence.h: a movable joint the chain between its parts can follow)
// is appended to it with `is_loop` true; every other left-out contact goes,
// as the names of its two parts, into `out_excluded` when given, and also
// into `out_unfollowed` when given where its joint is a movable one the
// chain between its parts follows only nearly (loop_evidence.h: a hinge of
// a linkage read a few degrees off, left open; not a touch).
// `mates` are the declared pairs of the input file (nullptr for none).
// With `rigid_groups` the bodies a seam pins together (features/rigid_groups.h)
// hang fixed from each other and only contacts between groups are read; off
// for parts the converter cut from one mesh itself, and for B-Rep input (the
// converter's own tessellation shares the vertices of coincident edges).
// `out_joins`, when given, is set to the joints the tree made between groups
// that touch nowhere (group_joins).
// VANTOREL_USE_ML is read at every call: "1" switches the learned signals
// on, "auto" on when a model is present; anything else leaves them off.
// With them on, each output (the kind, the axis, the tree's orphans) is
// served as ml::plan_serving chooses from the recorded figures; a learned
// joint whose kind the contact's screw agrees with takes the screw's line.
// Throws what the contact tree and the classifiers throw, and
// errors::InputTooLargeError, before any work, for more parts than
// `max_parts` (the pipeline's ceiling by default).
std::vector<models::JointPrediction> infer_joints(std::vector<models::AssemblyPart>& parts,
                                                  const std::vector<ingest::step::NativeMate>* mates = nullptr,
                                                  std::vector<models::JointPrediction>* out_loops = nullptr,
                                                  const LearnedServices& learned = default_learned_services(),
                                                  std::int64_t max_parts = ceilings::DEFAULT_MAX_PARTS,
                                                  NamePairs* out_excluded = nullptr, bool rigid_groups = true,
                                                  GroupJoins* out_joins = nullptr, NamePairs* out_unfollowed = nullptr);

// The per-run meshes: each part's vertices and faces exactly as stored, read
// in place (the parts must outlive them and keep their arrays unchanged).
mesh::MeshRefs part_meshes(const std::vector<models::AssemblyPart>& parts);

// True when the part's B-Rep features hold a cylinder or a plane (spheres
// alone do not count).
bool has_brep_features(const models::AssemblyPart& part);

// Rank of a prediction's source family ("brep" 3, "ml" 2, "geometric" 1,
// anything else 0).
int source_rank(const models::JointPrediction& prediction);

// The candidate with the greatest (confidence rounded to three places, source
// rank); the earliest wins a full tie. At least one must be present. With a
// calibration each confidence is first taken through its source's curve for
// the answer's family (Calibration::adjust), so answers on different scales
// compete as shares of right answers; the winner keeps its raw confidence.
models::JointPrediction reconcile(std::vector<std::optional<models::JointPrediction>> candidates,
                                  const Calibration* calibration = nullptr);

// A FIXED joint below CONFIDENT_FIXED between two B-Rep parts is raised to
// it; a geometric one is relabelled "brep:rigid-contact".
void maybe_confident_fixed(models::JointPrediction& best, const models::AssemblyPart& parent,
                           const models::AssemblyPart& child);

}  // namespace vantorel::joints

// The module at large (its place in the map, its rules and what it leans on):
//
// Joint derivation: the mesh-only joint classifier (`geometric`) with its screw evidence
// (`geometric_screw`: the joint a contact's screw reads, source "geometric:screw", and the line it
// lends a learned joint of the same kind, "ml:<model>+screw"), the screw of a contact
// (`contact_screw`: contact band of both surfaces, the near-null twists of its normal-velocity
// constraints, freedom, pitch, flange and ball readings, the gap test of a trial motion), the
// B-Rep joint classifier (`brep_axis`) with cylinder fits (`fits`) and geometric limits
// (`limits`); the joint inference driver `infer_joints` (`inference`; with the learned signals on,
// a learned answer and the classifiers' compete on confidences taken through the shipped
// calibration), native-mate matching (`native_mates`) and orphan re-parenting (`orphans`); the
// joint services of the derivation stage, one file each (`hardware_demotion`, `structural`,
// `multibolt`, `linear_actuators`, `subassembly_gate`, `consolidate`, `collapse`, `fork`, `gears`,
// `spherical`, `planar`, `screw`, `gripper`, `twin_actuators`, `rotors`, `wheel_detection` (with
// where a wheel can sit in the tree, `wheel_mount`: never on a leg, finger or arm), `servos`,
// `actuation` (the default intent of a movable joint nobody marked, `default_actuated`, and the
// naming rule `mark_actuation`), `semantic_prior_table` (the shared name tokenizer, the prior
// table, read from `data/joints/joint_priors.json` when one is shipped, and the name-based
// suggestions, with the shared member reading of `prior_table_read`), `semantic_prior_shape`
// (shape buckets over `ml::part_features`, the shape-based suggestions and the per-pass feature
// cache), `semantic_prior_apply` (`apply_semantic_priors`), `motion_prior` (the motion prior table
// from `data/joints/motion_priors.json` when one is shipped, `suggest_motion`,
// `apply_motion_priors`; robot classification reaches it through `RobotClassNormaliser`, whose
// default has no classifier; the joint derivation stage binds `schema::classify_tokens` in
// `pipeline/derive_ops`), `calibration` (with the confidence curves fitted on cross-fitted answers
// in `calibration_fit` and the shipped calibration `data/joints/confidence_calibration.json`,
// where it came from beside it; `calibration_evidence`: the contact screw's confidence calibrated
// from its residual, `data/joints/evidence_calibration.json`), the mechanism's mobility count
// `mobility`), the joints the geometry
// cannot decide (`kind_guess`: no motion read, round leaf parts; the corpus's likeliest kind from
// `data/joints/kind_guesses.json`, a "guess:" source the gate always sends to review), one kind for
// same-shaped parts in the same place of their chains (`twins`), the gate's cutoffs fitted end to end
// on what the converter writes (`gate_cutoffs`, `data/joints/gate_cutoffs.json`), whose results share
// the shapes of `results` and the demotion of a joint to a rigid attachment of `demote`, the
// mechanism detectors sharing the part lookup and declared-source test of `mechanism_common`; may
// use `util`, `models`, `mesh`, `parts`, `features`, `ingest/step` (mate records), `ml` and
// `inertia` (the mass of a link fused from several solids)
