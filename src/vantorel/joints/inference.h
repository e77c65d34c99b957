#pragma once
// Joint inference: one joint per non-root part of an assembly. The contact
// tree gives the parent of each part; a declared STEP mate on an edge decides
// it outright, otherwise the mesh classifier, the B-Rep classifier and (when
// switched on) one learned model propose joints and the most trustworthy wins.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/ceilings.h"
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
std::vector<std::filesystem::path> learned_model_files(const LearnedServices& learned = default_learned_services(),
                                                       const std::filesystem::path& model_dir = ml::default_model_dir());

// One joint per non-root part, in tree-edge order (empty for fewer than two
// parts). Sets `parent_index` of every tree child. When `out_loops` is given,
// a joint per contact the tree leaves out that closes a real loop
// (loop_evidence.h: a movable joint the chain between its parts can follow)
// is appended to it with `is_loop` true; every other left-out contact goes,
// as the names of its two parts, into `out_excluded` when given.
// `mates` are the declared pairs of the input file (nullptr for none).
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
                                                  NamePairs* out_excluded = nullptr);

// The per-run meshes: each part's vertices and faces exactly as stored.
std::vector<mesh::TriMesh> part_meshes(const std::vector<models::AssemblyPart>& parts);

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
