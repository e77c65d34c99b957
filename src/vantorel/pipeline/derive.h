#pragma once
// Joint derivation: the ingested parts of one assembly become the final
// links and one joint per non-root link. A fixed sequence of option-gated
// steps: clean-up and native STEP pairs, skeleton transplant or joint
// inference, rotor layout, standard parts, hardware demotion, servo
// contraction, consolidation into links, mechanisms and wheels, priors and
// archetype schema, the vision-language opinion, actuation intent and
// calibration, and last a rooted tree with the loop-closing joints handed
// back beside it. Conversion, review re-application and the correction
// flywheel share this one call, so a corrected re-export rebuilds exactly the
// links of the first conversion.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/ingest/dedupe.h"
#include "vantorel/ingest/naming.h"
#include "vantorel/ingest/step/mates.h"
#include "vantorel/joints/calibration.h"
#include "vantorel/joints/inference.h"
#include "vantorel/joints/merged_bodies.h"
#include "vantorel/joints/motion_prior.h"
#include "vantorel/joints/results.h"
#include "vantorel/joints/rotors.h"
#include "vantorel/joints/wheel_detection.h"
#include "vantorel/library/library.h"
#include "vantorel/parts/fasteners.h"
#include "vantorel/pipeline/shared/derive_tree.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/schema/archetypes.h"
#include "vantorel/schema/structural_roles.h"
#include "vantorel/schema/transplant.h"
#include "vantorel/util/json.h"

namespace vantorel::pipeline {

using joints::Joints;
using joints::Parts;
using Mates = std::vector<ingest::step::NativeMate>;

// Every operation the stage calls, one member each, with the arguments the
// stage passes (further parameters of the real operation keep their
// defaults). default_derive_ops() binds the real operations; tests record or
// replace them.
struct DeriveOps {
  // Clean-up and native kinematics.
  std::function<ingest::FilterResult(Parts)> drop_coincident_duplicates;
  std::function<ingest::FilterResult(Parts)> drop_degenerate_solids;
  std::function<ingest::NameMap(Parts&)> summarize_part_names;
  std::function<Mates(const std::filesystem::path&)> scan_step_kinematics;
  std::function<Mates(const std::filesystem::path&)> scan_step_mates;
  // Fasteners joined to their hosts; a person's split bodies stay apart. The
  // robot's own words (own_words_of) come last here and in demote_fasteners.
  std::function<std::pair<Parts, int>(Parts, const joints::NameSet&, const parts::OwnWords&)> absorb_fasteners;
  // Skeleton transplant or inference, and rotors.
  std::function<std::pair<std::optional<schema::ArchetypeMatch>, std::vector<schema::ArchetypeMatch>>(
      const std::optional<std::string>&)>
      match_archetype;
  std::function<std::optional<schema::Transplant>(const Parts&, const std::string&)> transplant_skeleton;
  // (parts, mates or nullptr, loop collector or nullptr, collector of the
  // contacts to exclude or nullptr, whether bodies a seam pins together are
  // grouped first, collector of the joins between groups that touch nowhere
  // or nullptr, collector of the contacts to exclude whose movable joint the
  // chain follows only nearly or nullptr)
  std::function<Joints(Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*,
                       joints::NamePairs*)>
      infer_joints;
  // The model files the learned signals of infer_joints read now; a model
  // whose file cannot be read is left out, and the lines that say so, or
  // that models asked for are not there, go to the list given.
  std::function<std::vector<std::filesystem::path>(std::vector<std::string>*)> learned_model_files;
  std::function<std::optional<joints::RotorLayout>(const Parts&)> detect_rotor_layout;
  std::function<Joints(const Parts&, Joints, const joints::RotorLayout&)> build_rotor_tree;
  // Standard parts, instances, hardware (catalogue path as the third argument).
  std::function<library::JointsAndHits(const Parts&, Joints, const std::optional<std::string>&)> apply_library;
  std::function<library::JointsAndHits(const Parts&, Joints, const std::optional<std::string>&)> apply_axis_priors;
  std::function<library::JointsAndHits(const Parts&, Joints, const std::optional<std::string>&)> apply_servo_limits;
  std::function<joints::JointsAndCount(const Parts&, Joints)> propagate_within_instances;
  std::function<joints::JointsAndNames(const Parts&, Joints, const parts::OwnWords&)> demote_fasteners;
  std::function<joints::JointsAndNames(const Parts&, Joints)> demote_bearings;
  std::function<joints::JointsAndNames(const Parts&, Joints)> demote_structural_members;
  // The third argument names the parts that are no servo solids (a held
  // multirotor layout's parts).
  std::function<joints::JointsAndNames(const Parts&, Joints, const joints::NameSet&)> contract_servos;
  std::function<SpanningTree(const Parts&, Joints)> enforce_spanning_tree;
  std::function<joints::JointsAndNames(const Parts&, Joints)> demote_servo_cases;
  std::function<joints::JointsAndNames(const Parts&, Joints)> demote_sensors;
  std::function<bool(const Parts&)> looks_like_vehicle;
  std::function<joints::NameSet(const Parts&)> wheel_protect_names;
  // (parts, joints, kinds, exclude)
  std::function<joints::JointsAndNames(const Parts&, Joints, const std::vector<models::JointKind>&,
                                       const joints::NameSet&)>
      demote_multibolt_rigid;
  std::function<joints::NamePairs(const Parts&, const Joints&)> bolted_pairs;
  // Consolidation into links.
  std::function<joints::NameSet(const Parts&)> fork_lift_candidate_names;
  // (parts, joints, max_confidence)
  std::function<joints::JointsAndCount(const Parts&, Joints, double)> gate_subassembly_internal_joints;
  // (parts, joints, protect_children)
  std::function<joints::PartsAndJoints(Parts, Joints, const joints::NameSet&)> consolidate_rigid_groups;
  // (parts, joints, pre_gate_joints, subassembly_gate_max_confidence, protect_children)
  std::function<joints::PartsAndJoints(Parts, Joints, const Joints*, double, const joints::NameSet&)>
      consolidate_subassemblies;
  std::function<joints::JointsAndCount(Joints, const Parts*)> collapse_redundant_coaxial;
  std::function<joints::JointsAndCount(Joints, const Parts*)> collapse_series_coaxial;
  // Mechanisms and wheels.
  std::function<joints::JointsAndCount(const Parts&, Joints)> detect_gear_mimics;
  std::function<joints::JointsAndCount(const Parts&, Joints)> detect_spherical;
  std::function<joints::JointsAndCount(const Parts&, Joints)> detect_planar;
  std::function<joints::JointsAndCount(const Parts&, Joints)> detect_screw;
  std::function<joints::JointsAndCount(Joints)> couple_gripper_mimics;
  std::function<joints::NamePairs(const joints::NamePairs&, const Parts&)> remap_pairs;
  std::function<std::optional<models::Vec3>(const Parts&, const Joints&)> vehicle_up_axis;
  // (parts, joints, up_axis, rigid_pairs); the ground axis keeps its default.
  std::function<std::pair<Joints, std::vector<joints::DrivePair>>(const Parts&, Joints,
                                                                  const std::optional<models::Vec3>&,
                                                                  const joints::NamePairs&)>
      detect_wheels;
  std::function<joints::JointsAndNames(const Parts&, Joints)> reparent_off_wheels;
  std::function<joints::JointsAndNames(const Parts&, Joints, const std::optional<models::Vec3>&)> detect_fork_lift;
  std::function<joints::JointsAndCount(const Parts&, Joints)> couple_twin_actuators;
  // Priors, schema and roles.
  std::function<bool()> priors_enabled;
  std::function<std::pair<Joints, Json>(const Parts&, Joints)> apply_semantic_priors;
  std::function<bool()> motion_priors_enabled;
  std::function<std::optional<schema::Archetype>(const std::string&)> get_archetype;
  std::function<schema::StructuralLayout(const Parts&, const Joints&, const schema::Archetype&)>
      assign_roles_structural;
  // (parts, joints, robot_class, roles)
  std::function<std::pair<Joints, Json>(const Parts&, Joints, const std::optional<std::string>&,
                                        const joints::RoleMap&)>
      apply_motion_priors;
  std::function<std::pair<Joints, Json>(const Parts&, Joints, const std::optional<std::string>&)> apply_schema;
  std::function<std::pair<Joints, Json>(const Parts&, Joints, const schema::Archetype&)> repair_serial_topology;
  // Vision-language opinion, actuation and calibration.
  std::function<bool()> vlm_available;
  // (parts, joints, model, source_name)
  std::function<std::pair<Joints, std::optional<Json>>(const Parts&, Joints, const std::optional<std::string>&,
                                                       const std::optional<std::string>&)>
      run_vlm_assist;
  std::function<void(Joints&)> default_actuated;
  std::function<Joints(Joints)> mark_actuation;
  std::function<std::optional<joints::Calibration>()> shipped_calibration;
  std::function<std::optional<joints::Calibration>(const std::filesystem::path&)> load_calibration;
  std::function<int(Joints&, const joints::Calibration&)> apply_calibration;
  // After the tree.
  std::function<joints::JointsAndNames(const Parts&, Joints)> demote_cylinder_bodies;
  // (loop candidates, rewritten in place; parts; tree joints)
  std::function<Joints(Joints&, const Parts&, const Joints&)> remap_loop_joints;
};

// The real operations.
const DeriveOps& default_derive_ops();

// How a warning that the tree joined groups of parts touching nowhere begins
// (after the "[WARNING] " the conversion puts before it).
inline constexpr std::string_view GROUP_JOIN_NOTE_HEAD = "parts that touch nowhere were joined";

// The warning for one such join: the two parts joined (not which hangs from
// which: a root chosen later may turn the joint round), whether the
// joint is guessed (and so in review) or the input's own, the gap between the
// two parts' boxes (or that they overlap), and the parts of each group (a
// few, then how many more). `join` is one of `all.joins`.
std::string group_join_note(const joints::GroupJoins& all, const joints::GroupJoin& join);

// What the caller wants besides the pair. Each list is only appended to,
// after whatever it already holds; a null list means that output is not
// wanted.
struct DeriveExtras {
  // The loop-closing joints on the returned links (is_loop set); no two join
  // the same links and none joins the links of a tree joint. Appended at the
  // very end of a run that returns.
  Joints* loops = nullptr;
  // The pairs of links that touch at rest without a joint between them
  // (contacts that close no loop the mechanism can move in): a simulator
  // should not collide them against each other. Each pair once, in name
  // order, never a pair a tree or loop joint joins; appended with the loops.
  std::vector<std::pair<std::string, std::string>>* excluded_contacts = nullptr;
  // The left/right wheel pairs of a vehicle.
  std::vector<joints::DrivePair>* drive_pairs = nullptr;
  // At most one vision-language report.
  std::vector<Json>* vlm_report = nullptr;
  // Either {"transplant": report} alone, or the schema report followed by
  // {"topology_repair": report} when a serial repair was applied.
  std::vector<Json>* schema_report = nullptr;
  // One message per joint the tree steps dropped (a part joined to itself, or
  // a part that does not exist), one per clean-up filter that dropped parts,
  // naming them and why, and one per joint between groups of parts that
  // touch nowhere (group_join_note), each part named by the link that holds
  // it at the end unless both ended in one link, said where inference
  // stood among the others.
  std::vector<std::string>* warnings = nullptr;
  // The model files joint inference read (set when inference runs; empty
  // with the learned signals off). A model refused as unreadable serves
  // nothing: inference goes on without it and `warnings` says so, as it
  // says that models switched on were not there.
  std::vector<std::filesystem::path>* learned_models = nullptr;
  // The run's output directory: the stored calibration is looked for at
  // DEFAULT_CALIBRATION under it when the options name none. Without it only
  // a calibration the options name is read.
  std::optional<std::filesystem::path> output_dir = std::nullopt;
  // (input name, new name) of every part the name clean-up renamed, in part
  // order.
  std::vector<std::pair<std::string, std::string>>* renamed = nullptr;
  // Every body consolidation merged into a link, with why, in the order
  // merged.
  joints::MergedBodies* merged = nullptr;
  // In: bodies a person split out of their links (the review's merged
  // bodies marked `split`), which no consolidation merges into another.
  const joints::NameSet* keep_apart = nullptr;
};

// Derives the links and joints of `parts` (ingested, metres, world frame).
// `input_path` decides the STEP and mesh steps by its suffix (any case) and
// must still exist for STEP inputs; its file name is the vision-language
// source name. Returns (links, joints): a rooted tree over the links, one
// root per connected group, or the skeleton transplant's pair when it
// applies. Every error of an operation propagates, except in three guarded
// places (the structural roles of the motion priors, the serial-topology
// repair, the vision-language probe); what was appended before stays.
std::pair<Parts, Joints> prepare_parts_and_joints(const std::filesystem::path& input_path, Parts parts,
                                                  const PipelineOptions& options, const DeriveExtras& extras = {},
                                                  const DeriveOps& ops = default_derive_ops());

// What a derivation by `ops` says of the learned models among its warnings
// (a model whose file is damaged or from another version, left out; models
// switched on and none there), without deriving: for a caller that derives
// without asking for the warnings, so its joints are not inferred without a
// model unsaid. Empty with the learned signals off.
std::vector<std::string> learned_model_warnings(const DeriveOps& ops = default_derive_ops());

// The words of the robot's own name, which name no hardware in its parts:
// those of the input's stem and of the robot name the options give.
parts::OwnWords own_words_of(const std::filesystem::path& input_path, const PipelineOptions& options);

// The transplant of a confidently matched class onto its skeleton, or nullopt
// (no confident match, no transplant, or any error on the way). On success
// {"transplant": report} is appended to `schema_report` when given.
std::optional<std::pair<Parts, Joints>> try_skeleton_transplant(const Parts& parts, const PipelineOptions& options,
                                                                std::vector<Json>* schema_report,
                                                                const DeriveOps& ops = default_derive_ops());

}  // namespace vantorel::pipeline

// The module at large (its place in the map, its rules and what it leans on):
//
// Joint derivation `prepare_parts_and_joints` (`derive`): the fixed, option-gated sequence from
// clean-up to a rooted tree, calling every operation through one table (`DeriveOps`,
// `default_derive_ops`); the rooted tree (`derive_tree`: `enforce_spanning_tree`, `reroot_tree`),
// pair and loop remapping onto links (`derive_remap`), the default actuation intent
// (`derive_rules`)
