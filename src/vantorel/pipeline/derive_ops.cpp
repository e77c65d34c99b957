// The real operations of the joint derivation stage, bound once.

#include <limits>

#include "vantorel/features/patterns.h"
#include "vantorel/ingest/step/kinematics.h"
#include "vantorel/joints/actuation.h"
#include "vantorel/joints/calibration_evidence.h"
#include "vantorel/joints/collapse.h"
#include "vantorel/joints/consolidate.h"
#include "vantorel/joints/fork.h"
#include "vantorel/joints/gears.h"
#include "vantorel/joints/gripper.h"
#include "vantorel/joints/hardware_demotion.h"
#include "vantorel/joints/inference.h"
#include "vantorel/joints/linear_actuators.h"
#include "vantorel/joints/motion_prior.h"
#include "vantorel/joints/multibolt.h"
#include "vantorel/joints/planar.h"
#include "vantorel/joints/screw.h"
#include "vantorel/joints/semantic_prior_apply.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/joints/servos.h"
#include "vantorel/joints/spherical.h"
#include "vantorel/joints/structural.h"
#include "vantorel/joints/subassembly_gate.h"
#include "vantorel/joints/twin_actuators.h"
#include "vantorel/library/sensors.h"
#include "vantorel/ml/model_dir.h"
#include "vantorel/pipeline/derive.h"
#include "vantorel/pipeline/derive_remap.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/orient/vehicle/looks_like_vehicle.h"
#include "vantorel/orient/vehicle/up.h"
#include "vantorel/schema/chain_templates.h"
#include "vantorel/schema/classify.h"
#include "vantorel/vlm/assist.h"

namespace vantorel::pipeline {
namespace {

// Fills a table of callables through which the joint derivation stage reaches the ingest, joints,
// library, schema, orient and vlm code. Each entry is a thin lambda that forwards its arguments,
// fixes those the stage does not choose, or adapts a result. Lists taken by value are moved
// onward, so a caller hands its list over and carries on with the returned one. No lambda captures
// anything, so a copy of the table stands alone and single entries can be replaced, as tests do.
// The order in which the operations run is the stage's business, not the table's.
DeriveOps make_default_ops() {
  DeriveOps ops;
  // Both filters measure a part beside the assembly it belongs to.
  ops.drop_coincident_duplicates = [](Parts parts) {
    // The scale has to be read before the next call moves parts away; measured afterwards, it
    // would come from a moved-from list. Both default tolerances are multiplied by it, so a scale
    // of 0.5 halves the centroid and the box tolerance alike.
    const double scale = ingest::size_tolerance_scale(parts);
    const ingest::DuplicateTolerances plain;
    return ingest::drop_coincident_duplicates(std::move(parts),
                                              {plain.centroid_tol * scale, plain.bbox_tol * scale});
  };
  ops.drop_degenerate_solids = [](Parts parts) {
    // Taken ahead of the move for the same reason as above. The thickness floor follows the
    // assembly's size: at a scale of 0.1 a solid may be ten times thinner than
    // MIN_SOLID_THICKNESS_M before it counts as degenerate.
    const double scale = ingest::size_tolerance_scale(parts);
    return ingest::drop_degenerate_solids(std::move(parts), ingest::MIN_SOLID_THICKNESS_M * scale);
  };
  ops.summarize_part_names = [](Parts& parts) { return ingest::summarize_part_names(parts); };
  ops.scan_step_kinematics = [](const std::filesystem::path& p) { return ingest::step::scan_step_kinematics(p); };
  ops.scan_step_mates = [](const std::filesystem::path& p) { return ingest::step::scan_step_mates(p); };
  // A fastener named in keep_apart stays a link of its own instead of joining its host, which is
  // how a person's split survives this step.
  ops.absorb_fasteners = [](Parts parts, const joints::NameSet& keep_apart, const parts::OwnWords& own_words) {
    return joints::absorb_fasteners(std::move(parts), true, keep_apart, own_words);
  };

  ops.match_archetype = [](const std::optional<std::string>& text) { return schema::match_archetype(text); };
  ops.transplant_skeleton = [](const Parts& parts, const std::string& id) {
    return schema::transplant_skeleton(parts, id);
  };
  // A model file that cannot be read (damaged, or from another version)
  // costs the conversion that model, never the conversion: it goes on as it
  // would without the model, and learned_model_files names the refusal.
  static const joints::LearnedServices learned = joints::without_unreadable_models(joints::default_learned_services());
  // The learned services have static storage, so the lambda uses them without a capture and they
  // outlive this function. They are set up once, when the table is first built, and shared by
  // every copy of it. Besides the returned joints, results leave through the pointers loops,
  // excluded, joins and unfollowed, which are forwarded without a null check here.
  ops.infer_joints = [](Parts& parts, const Mates* mates, Joints* loops, joints::NamePairs* excluded,
                        bool rigid_groups, joints::GroupJoins* joins, joints::NamePairs* unfollowed) {
    // The conversion held the parts to its own ceiling when it loaded them.
    return joints::infer_joints(parts, mates, loops, learned, std::numeric_limits<std::int64_t>::max(), excluded,
                                rigid_groups, joins, unfollowed);
  };
  // Asks about the default services rather than the filtered ones used for inference: a model
  // already taken out as unreadable could no longer be named in notes.
  ops.learned_model_files = [](std::vector<std::string>* notes) {
    return joints::learned_model_files(joints::default_learned_services(), ml::default_model_dir(), notes);
  };
  ops.detect_rotor_layout = [](const Parts& parts) { return joints::detect_rotor_layout(parts); };
  ops.build_rotor_tree = [](const Parts& parts, Joints js, const joints::RotorLayout& layout) {
    return joints::build_rotor_tree(parts, std::move(js), layout);
  };

  ops.apply_library = [](const Parts& parts, Joints js, const std::optional<std::string>& catalog) {
    return library::apply_library(parts, std::move(js), catalog);
  };
  ops.apply_axis_priors = [](const Parts& parts, Joints js, const std::optional<std::string>& catalog) {
    return library::apply_axis_priors(parts, std::move(js), catalog);
  };
  ops.apply_servo_limits = [](const Parts& parts, Joints js, const std::optional<std::string>& catalog) {
    return library::apply_servo_limits(parts, std::move(js), catalog);
  };
  ops.propagate_within_instances = [](const Parts& parts, Joints js) {
    // The joints are edited in place and only the count is returned, so this call needs its own
    // statement before js is moved into the result. Written inside the braces after std::move(js),
    // it would run on an emptied list, because braced initialisers are evaluated left to right.
    const int changed = features::propagate_within_instances(parts, js);
    return joints::JointsAndCount{std::move(js), changed};
  };
  // Takes the same own words as absorb_fasteners, and the two must agree: in a robot called bolt,
  // bolt_arm may be neither absorbed as a fastener nor have its joint fixed as one.
  ops.demote_fasteners = [](const Parts& parts, Joints js, const parts::OwnWords& own_words) {
    return joints::demote_fasteners(parts, std::move(js), true, 0.0, own_words);
  };
  ops.demote_bearings = [](const Parts& parts, Joints js) { return joints::demote_bearings(parts, std::move(js)); };
  ops.demote_structural_members = [](const Parts& parts, Joints js) {
    return joints::demote_structural_members(parts, std::move(js));
  };
  ops.contract_servos = [](const Parts& parts, Joints js, const joints::NameSet& not_servos) {
    return joints::contract_servos(parts, std::move(js), not_servos);
  };
  ops.enforce_spanning_tree = [](const Parts& parts, Joints js) { return enforce_spanning_tree(parts, std::move(js)); };
  ops.demote_servo_cases = [](const Parts& parts, Joints js) {
    return joints::demote_servo_cases(parts, std::move(js));
  };
  ops.demote_sensors = [](const Parts& parts, Joints js) {
    // Reduces the library's hits to link names and is handed over as a function, so the joints
    // code can ask for sensors without depending on the library. The names keep the order of the
    // hits, a link hit twice appears twice, and no hits give an empty list.
    const auto catalogue_sensors = [](const Parts& ps) {
      std::vector<std::string> links;
      for (const auto& hit : library::identify_sensors(ps)) links.push_back(hit.link);
      return links;
    };
    return joints::demote_sensors(parts, std::move(js), catalogue_sensors);
  };
  ops.looks_like_vehicle = [](const Parts& parts) { return orient::looks_like_vehicle(parts); };
  ops.wheel_protect_names = [](const Parts& parts) { return joints::wheel_protect_names(parts); };
  ops.demote_multibolt_rigid = [](const Parts& parts, Joints js, const std::vector<models::JointKind>& kinds,
                                  const joints::NameSet& exclude) {
    return joints::demote_multibolt_rigid(parts, std::move(js), kinds, exclude);
  };
  ops.bolted_pairs = [](const Parts& parts, const Joints& js) { return joints::bolted_pairs(parts, js); };

  ops.fork_lift_candidate_names = [](const Parts& parts) { return joints::fork_lift_candidate_names(parts); };
  ops.gate_subassembly_internal_joints = [](const Parts& parts, Joints js, double max_confidence) {
    return joints::gate_subassembly_internal_joints(parts, std::move(js), max_confidence);
  };
  // Merging bodies changes the part list as well as the joints, so both are handed over together;
  // using the new joints with the old parts would leave the two out of step.
  ops.consolidate_rigid_groups = [](Parts parts, Joints js, const joints::NameSet& protect) {
    return joints::consolidate_rigid_groups(std::move(parts), std::move(js), protect);
  };
  // pre_gate is only lent, as a pointer to const, while parts and js are given up. It must
  // therefore point to a separate list, not to the one being moved in.
  ops.consolidate_subassemblies = [](Parts parts, Joints js, const Joints* pre_gate, double max_confidence,
                                     const joints::NameSet& protect) {
    return joints::consolidate_subassemblies(std::move(parts), std::move(js), pre_gate, max_confidence, protect);
  };
  ops.collapse_redundant_coaxial = [](Joints js, const Parts* parts) {
    return joints::collapse_redundant_coaxial(std::move(js), parts);
  };
  ops.collapse_series_coaxial = [](Joints js, const Parts* parts) {
    return joints::collapse_series_coaxial(std::move(js), parts);
  };

  ops.detect_gear_mimics = [](const Parts& parts, Joints js) {
    return joints::detect_gear_mimics(parts, std::move(js));
  };
  ops.detect_spherical = [](const Parts& parts, Joints js) { return joints::detect_spherical(parts, std::move(js)); };
  ops.detect_planar = [](const Parts& parts, Joints js) { return joints::detect_planar(parts, std::move(js)); };
  ops.detect_screw = [](const Parts& parts, Joints js) { return joints::detect_screw(parts, std::move(js)); };
  ops.couple_gripper_mimics = [](Joints js) { return joints::couple_gripper_mimics(std::move(js)); };
  ops.remap_pairs = [](const joints::NamePairs& pairs, const Parts& parts) { return remap_pairs(pairs, parts); };
  ops.vehicle_up_axis = [](const Parts& parts, const Joints& js) { return orient::vehicle_up_axis(parts, js); };
  // The third argument of detect_wheels is settled here, so the stage supplies just the up axis
  // and the rigid pairs. An empty up is passed on as empty, not replaced by a default direction.
  ops.detect_wheels = [](const Parts& parts, Joints js, const std::optional<models::Vec3>& up,
                         const joints::NamePairs& rigid) {
    return joints::detect_wheels(parts, std::move(js), 2, up, rigid);
  };
  ops.reparent_off_wheels = [](const Parts& parts, Joints js) {
    return joints::reparent_off_wheels(parts, std::move(js));
  };
  ops.detect_fork_lift = [](const Parts& parts, Joints js, const std::optional<models::Vec3>& up) {
    return joints::detect_fork_lift(parts, std::move(js), up);
  };
  ops.couple_twin_actuators = [](const Parts& parts, Joints js) {
    return joints::couple_twin_actuators(parts, std::move(js));
  };

  // Wrapped in a call so that the question is put each time the stage asks. Storing the answer as
  // a value would freeze it at the moment the table was built.
  ops.priors_enabled = [] { return joints::priors_enabled(); };
  ops.apply_semantic_priors = [](const Parts& parts, Joints js) {
    return joints::apply_semantic_priors(parts, std::move(js));
  };
  ops.motion_priors_enabled = [] { return joints::motion_priors_enabled(); };
  ops.get_archetype = [](const std::string& id) { return schema::get_archetype(id); };
  ops.assign_roles_structural = [](const Parts& parts, const Joints& js, const schema::Archetype& arch) {
    return schema::assign_roles_structural(parts, js, arch);
  };
  ops.apply_motion_priors = [](const Parts& parts, Joints js, const std::optional<std::string>& robot_class,
                               const joints::RoleMap& roles) {
    // Built on the first call and reused afterwards. It passes the schema's two classifiers in as
    // functions, so the motion priors can normalise a robot class without the joints code calling
    // the schema itself.
    static const joints::RobotClassNormaliser classes(schema::classify_tokens, schema::classify_class_text);
    return joints::apply_motion_priors(parts, std::move(js), robot_class, true, nullptr, roles, classes);
  };
  ops.apply_schema = [](const Parts& parts, Joints js, const std::optional<std::string>& robot_class) {
    return schema::apply_schema(parts, std::move(js), robot_class);
  };
  ops.repair_serial_topology = [](const Parts& parts, Joints js, const schema::Archetype& arch) {
    return schema::repair_serial_topology(parts, std::move(js), arch);
  };

  ops.vlm_available = [] { return vlm::available(); };
  ops.run_vlm_assist = [](const Parts& parts, Joints js, const std::optional<std::string>& model,
                          const std::optional<std::string>& source_name) {
    // The two counts between model and source_name are fixed here; an entry that replaces this one
    // sees only the four arguments of the lambda.
    return vlm::run_vlm_assist(parts, std::move(js), model, 2, 1, source_name);
  };
  // Works on the caller's list by reference and returns nothing, unlike mark_actuation below,
  // whose returned list must be kept because the one passed in has been moved from.
  ops.default_actuated = [](Joints& js) { joints::default_actuated(js); };
  ops.mark_actuation = [](Joints js) { return joints::mark_actuation(std::move(js)); };
  // A reading whose confidence reads its own evidence is worth what the
  // evidence calibration fitted for it, over the shipped curves.
  ops.shipped_calibration = [] { return joints::shipped_calibration_with_evidence(); };
  // Passes the path straight on; the variant with evidence is bound for the shipped calibration
  // alone.
  ops.load_calibration = [](const std::filesystem::path& p) { return joints::load_calibration(p); };
  ops.apply_calibration = [](Joints& js, const joints::Calibration& c) { return joints::apply_calibration(js, c); };

  ops.demote_cylinder_bodies = [](const Parts& parts, Joints js) {
    return joints::demote_cylinder_bodies(parts, std::move(js));
  };
  // loops is the caller's own list, open to change, while the parts and the tree are only read.
  ops.remap_loop_joints = [](Joints& loops, const Parts& parts, const Joints& tree) {
    return remap_loop_joints(loops, parts, tree);
  };
  return ops;
}

}  // namespace

// The table is built on the first call, which is also when the learned services are set up, and it
// lives until the program ends. Initialisation of a local static is thread-safe, so concurrent
// first callers get the same finished table. The reference is const: to swap an operation, copy
// the table and change the copy, as ops_keeping_parts does, which leaves other users of the shared
// one unaffected.
const DeriveOps& default_derive_ops() {
  static const DeriveOps ops = make_default_ops();
  return ops;
}

}  // namespace vantorel::pipeline
