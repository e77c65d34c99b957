/*
 * Runs prepare_parts_and_joints over a table of replaceable operations and checks which of them
 * run, in what order, with what arguments, and what the caller's lists hold afterwards. Most tests
 * start from fake_ops, which keeps the real table but replaces the steps that would need geometry
 * or shipped data, and then override the entries under test. Overrides have to be in place before
 * the Recorder wraps the table, since it captures the functions bound at that moment. Options
 * begin either at their defaults or at all_off, from which a test switches on what it needs. The
 * last test calls the wording of a join note directly, without the stage.
 */
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/derive.h"

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"
#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/pipeline/derive_fixtures_test.h"
#include "vantorel/util/pytext.h"

namespace vantorel::pipeline {
namespace {

using models::JointKind;
using models::JointPrediction;
using Calls = std::vector<std::string>;

// Records the name of every operation called through the table; every
// member must be bound.
struct Recorder {
  // Names in the order of the calls, with repeats kept, so a step that runs twice shows twice. All
  // the wrapped functions of one Recorder append to this list.
  Calls calls;

  // R and A are deduced from the member's own std::function type, so one template serves
  // operations of any signature. The new function holds a pointer to this Recorder, which
  // therefore has to outlive the calls made through the table and must not be moved in between.
  template <typename R, typename... A>
  void wrap(std::function<R(A...)>& fn, std::string name) {
    // EXPECT lets the wrapping go on, so one run names all the unbound members. An empty function
    // that is wrapped all the same throws std::bad_function_call if the stage calls it.
    EXPECT_TRUE(fn) << name << " is not bound";
    // The capture copies the old function into inner before the assignment replaces fn. Capturing
    // fn by reference instead would make the wrapper call itself without end.
    fn = [this, inner = fn, name = std::move(name)](A... args) -> R {
      // Recorded before the call, so an operation that throws still leaves its name.
      calls.push_back(name);
      // Forwarding by the declared types moves arguments taken by value, such as Parts, and passes
      // references through, so an operation can still write to the caller's lists.
      return inner(std::forward<A>(args)...);
    };
  }

  void wrap_all(DeriveOps& ops) {
// The member name is turned into the recorded string, so the two can't drift apart. The order of
// the entries below has no effect on the recorded sequence, but a member that isn't wrapped here
// runs without leaving a name.
#define VANTOREL_WRAP(op) wrap(ops.op, #op)
    VANTOREL_WRAP(drop_coincident_duplicates);
    VANTOREL_WRAP(drop_degenerate_solids);
    VANTOREL_WRAP(summarize_part_names);
    VANTOREL_WRAP(scan_step_kinematics);
    VANTOREL_WRAP(scan_step_mates);
    VANTOREL_WRAP(absorb_fasteners);
    VANTOREL_WRAP(match_archetype);
    VANTOREL_WRAP(transplant_skeleton);
    VANTOREL_WRAP(infer_joints);
    VANTOREL_WRAP(detect_rotor_layout);
    VANTOREL_WRAP(build_rotor_tree);
    VANTOREL_WRAP(apply_library);
    VANTOREL_WRAP(apply_axis_priors);
    VANTOREL_WRAP(apply_servo_limits);
    VANTOREL_WRAP(propagate_within_instances);
    VANTOREL_WRAP(demote_fasteners);
    VANTOREL_WRAP(demote_bearings);
    VANTOREL_WRAP(demote_structural_members);
    VANTOREL_WRAP(contract_servos);
    VANTOREL_WRAP(enforce_spanning_tree);
    VANTOREL_WRAP(demote_servo_cases);
    VANTOREL_WRAP(demote_sensors);
    VANTOREL_WRAP(looks_like_vehicle);
    VANTOREL_WRAP(wheel_protect_names);
    VANTOREL_WRAP(demote_multibolt_rigid);
    VANTOREL_WRAP(bolted_pairs);
    VANTOREL_WRAP(fork_lift_candidate_names);
    VANTOREL_WRAP(gate_subassembly_internal_joints);
    VANTOREL_WRAP(consolidate_rigid_groups);
    VANTOREL_WRAP(consolidate_subassemblies);
    VANTOREL_WRAP(collapse_redundant_coaxial);
    VANTOREL_WRAP(collapse_series_coaxial);
    VANTOREL_WRAP(detect_gear_mimics);
    VANTOREL_WRAP(detect_spherical);
    VANTOREL_WRAP(detect_planar);
    VANTOREL_WRAP(detect_screw);
    VANTOREL_WRAP(couple_gripper_mimics);
    VANTOREL_WRAP(remap_pairs);
    VANTOREL_WRAP(vehicle_up_axis);
    VANTOREL_WRAP(detect_wheels);
    VANTOREL_WRAP(reparent_off_wheels);
    VANTOREL_WRAP(detect_fork_lift);
    VANTOREL_WRAP(couple_twin_actuators);
    VANTOREL_WRAP(priors_enabled);
    VANTOREL_WRAP(apply_semantic_priors);
    VANTOREL_WRAP(motion_priors_enabled);
    VANTOREL_WRAP(get_archetype);
    VANTOREL_WRAP(assign_roles_structural);
    VANTOREL_WRAP(apply_motion_priors);
    VANTOREL_WRAP(apply_schema);
    VANTOREL_WRAP(repair_serial_topology);
    VANTOREL_WRAP(vlm_available);
    VANTOREL_WRAP(run_vlm_assist);
    VANTOREL_WRAP(default_actuated);
    VANTOREL_WRAP(mark_actuation);
    VANTOREL_WRAP(shipped_calibration);
    VANTOREL_WRAP(load_calibration);
    VANTOREL_WRAP(apply_calibration);
    VANTOREL_WRAP(demote_cylinder_bodies);
    VANTOREL_WRAP(remap_loop_joints);
#undef VANTOREL_WRAP
  }
};

using test_support::named_parts;
// The defaults, a revolute joint at confidence 0.5, are what the faked inference hands on. Tests
// that depend on which joint is cut give their own confidences.
const auto joint = [](std::string parent, std::string child, JointKind kind = JointKind::REVOLUTE,
                      double confidence = 0.5) {
  return test_support::make_joint(std::move(parent), std::move(child), kind, confidence);
};
// Renders each joint as "parent>child" in list order, so a comparison checks the order and the
// direction of the joints, but not their kind or confidence.
const auto edges = [](const std::vector<JointPrediction>& joints) { return test_support::joint_edges(joints); };

// The real table with the part filters and the instance vote passing
// everything and inference hanging every part from the first, so runs need
// no geometry.
DeriveOps fake_ops() {
  // Whatever isn't replaced below stays the real operation, among them the demotions, the
  // consolidations and the spanning tree. A test that relies on one of those may have to supply
  // meshes.
  DeriveOps ops = default_derive_ops();
  // The second member of the result lists the dropped parts. Leaving it empty keeps the clean-up
  // from adding a warning, so tests can compare the whole list of warnings.
  ops.drop_coincident_duplicates = [](Parts parts) { return ingest::FilterResult{std::move(parts), {}}; };
  ops.drop_degenerate_solids = [](Parts parts) { return ingest::FilterResult{std::move(parts), {}}; };
  ops.summarize_part_names = [](Parts&) { return ingest::NameMap{}; };
  // The count of 0 tells the stage that the instance vote changed nothing.
  ops.propagate_within_instances = [](const Parts&, Joints js) { return joints::JointsAndCount{std::move(js), 0}; };
  // Whatever calibration the package ships, runs here see none.
  ops.shipped_calibration = [] { return std::optional<joints::Calibration>(); };
  ops.infer_joints = [](Parts& parts, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) {
    Joints joints;
    // For the parts base, a and b this gives base>a and base>b, which is already a tree, so the
    // final spanning tree has nothing to cut.
    for (std::size_t i = 1; i < parts.size(); ++i) joints.push_back(joint(parts[0].mesh.name, parts[i].mesh.name));
    return joints;
  };
  // No archetype library: the schema steps run but match nothing.
  ops.match_archetype = [](const std::optional<std::string>&) {
    // An empty best match and no candidates. Steps that need an archetype stop here: the roles
    // aren't assigned and the repair isn't called. match_class replaces this where a test needs a
    // match.
    return std::pair{std::optional<schema::ArchetypeMatch>{}, std::vector<schema::ArchetypeMatch>{}};
  };
  ops.apply_schema = [](const Parts&, Joints js, const std::optional<std::string>&) {
    return std::pair{std::move(js), schema::empty_schema_report()};
  };
  return ops;
}

// Every option that gates a step switched off.
PipelineOptions all_off() { return derive_steps_off(); }

// looks_like_vehicle stands here three times because the stage asks again before the bolt
// demotion, before the grouping and before the wheels. The faked parts are no vehicle, so no wheel
// or lift step follows. No class is named either, so match_archetype and apply_schema are absent.
// A step added to the default run has to be added here at its place.
const Calls kDefaultMeshRun = {
    "drop_coincident_duplicates", "drop_degenerate_solids", "summarize_part_names", "absorb_fasteners",
    "infer_joints", "detect_rotor_layout", "apply_library", "apply_axis_priors", "apply_servo_limits",
    "propagate_within_instances", "demote_fasteners", "demote_bearings", "demote_structural_members",
    "contract_servos", "demote_servo_cases", "demote_sensors", "looks_like_vehicle", "demote_multibolt_rigid",
    "bolted_pairs", "looks_like_vehicle", "gate_subassembly_internal_joints", "consolidate_rigid_groups",
    "consolidate_subassemblies", "collapse_redundant_coaxial", "collapse_series_coaxial", "detect_gear_mimics",
    "detect_spherical", "detect_planar", "detect_screw", "couple_gripper_mimics", "remap_pairs",
    "looks_like_vehicle", "couple_twin_actuators", "priors_enabled", "apply_semantic_priors",
    "motion_priors_enabled", "apply_motion_priors", "default_actuated", "mark_actuation", "shipped_calibration",
    "enforce_spanning_tree", "demote_cylinder_bodies"};

// Takes the list by value, so the shared constant stays as it is. The name in after has to occur
// in the list, since stepping past the end would be undefined. If it occurs more than once, the
// new names go in behind the first.
Calls with_inserted(Calls calls, const std::string& after, const Calls& added) {
  auto it = std::find(calls.begin(), calls.end(), after);
  calls.insert(it + 1, added.begin(), added.end());
  return calls;
}

TEST(PreparePartsAndJoints, OptionsAndSuffixGiveTheCallSequence) {
  // Unset for the whole test, so a value in the developer's environment can't add the
  // vision-language steps to the sequences.
  test_support::ScopedEnv no_vlm("VANTOREL_USE_VLM", std::nullopt);
  struct Case {
    std::string what;
    std::filesystem::path input;
    // Called on default options. A row that wants other ground replaces the whole object with
    // all_off first and then switches on single steps.
    std::function<void(PipelineOptions&)> set_options;
    std::function<void(DeriveOps&)> set_ops;
    // Whether the caller passes a loop list. With one, the run ends with remap_loop_joints;
    // without one that step is not called.
    bool want_loops;
    Calls expected;
  };
  const auto vehicle = [](DeriveOps& ops) { ops.looks_like_vehicle = [](const Parts&) { return true; }; };
  const auto class_and_repair = [](PipelineOptions& o) {
    o = all_off();
    o.use_priors = o.use_schema = o.repair_topology = true;
    o.robot_class = "humanoid";
  };
  // match_archetype stands here twice, once for the role hints before the motion priors and once
  // for the repair after the schema. Neither call finds anything, so get_archetype,
  // assign_roles_structural and repair_serial_topology are absent. No match comes before
  // infer_joints, which is how the sequence shows that no transplant was considered.
  const Calls cad_with_class = {"drop_degenerate_solids", "infer_joints", "couple_gripper_mimics", "remap_pairs",
                                "couple_twin_actuators", "priors_enabled", "apply_semantic_priors",
                                "motion_priors_enabled", "match_archetype", "apply_motion_priors", "apply_schema",
                                "match_archetype", "enforce_spanning_tree", "remap_loop_joints"};
  const std::vector<Case> cases = {
      {"defaults on a mesh", "arm.glb", [](PipelineOptions&) {}, [](DeriveOps&) {}, false, kDefaultMeshRun},
      {"STEP in capitals: both readers when the structured one finds nothing", "arm.STEP", [](PipelineOptions&) {},
       [](DeriveOps&) {}, false,
       with_inserted(kDefaultMeshRun, "summarize_part_names", {"scan_step_kinematics", "scan_step_mates"})},
      {"STEP with structured pairs: no text scan", "arm.stp", [](PipelineOptions&) {},
       [](DeriveOps& ops) {
         // One pair from the structured reader is enough to leave scan_step_mates out, even a pair
         // with neither of its optional vectors set.
         ops.scan_step_kinematics = [](const std::filesystem::path&) {
           return Mates{{JointKind::REVOLUTE, std::nullopt, std::nullopt, "revolute_pair"}};
         };
       },
       false, with_inserted(kDefaultMeshRun, "summarize_part_names", {"scan_step_kinematics"})},
      {"all gates off", "arm.glb", [](PipelineOptions& o) { o = all_off(); }, [](DeriveOps&) {}, false,
       {"drop_degenerate_solids", "infer_joints", "couple_gripper_mimics", "remap_pairs", "couple_twin_actuators",
        "enforce_spanning_tree"}},
      {"a class on an IGES input: no transplant, schema and repair run", "arm.igs", class_and_repair, [](DeriveOps&) {},
       true, cad_with_class},
      {"a class on an IGES input in capitals: still no transplant", "ARM.Iges", class_and_repair, [](DeriveOps&) {},
       true, cad_with_class},
      {"a vehicle whose servo contraction and collapse change things", "cart.obj",
       [](PipelineOptions& o) {
         // The assignment comes first because it overwrites every option. Switching steps on
         // before it would be lost.
         o = all_off();
         o.ignore_servo_cases = o.use_library = o.demote_multibolt = o.detect_wheels = true;
         o.consolidate_rigid = o.collapse_coaxial = o.calibrate_confidence = true;
         // Asked for outright, the assist runs without vlm_available being called, so that name is
         // absent from the sequence below although the environment switch is unset.
         o.vlm_assist = true;
         o.calibration_path = "cal.json";
       },
       [&](DeriveOps& ops) {
         vehicle(ops);
         // Returning a name says that a servo was contracted. The stage then makes a tree of the
         // joints again and repeats apply_servo_limits, which explains the two extra calls
         // straight after contract_servos.
         ops.contract_servos = [](const Parts&, Joints js, const joints::NameSet&) { return joints::JointsAndNames{js, {"servo1"}}; };
         // A count of 1 says that a joint was collapsed to fixed, so consolidate_rigid_groups runs
         // a second time to merge what the collapse made rigid. In the default run the count is 0
         // and there is one pass.
         ops.collapse_series_coaxial = [](Joints js, const Parts*) { return joints::JointsAndCount{js, 1}; };
         // An empty calibration still counts as found, so apply_calibration follows. The shipped
         // one is asked for first and gives nothing.
         ops.load_calibration = [](const std::filesystem::path&) { return joints::Calibration{}; };
       },
       false,
       {"drop_degenerate_solids", "infer_joints", "apply_library", "apply_axis_priors", "apply_servo_limits",
        "contract_servos", "enforce_spanning_tree", "apply_servo_limits", "demote_servo_cases", "looks_like_vehicle",
        "wheel_protect_names", "demote_multibolt_rigid", "bolted_pairs", "looks_like_vehicle",
        "fork_lift_candidate_names", "wheel_protect_names", "consolidate_rigid_groups", "collapse_redundant_coaxial",
        "collapse_series_coaxial", "consolidate_rigid_groups", "couple_gripper_mimics", "remap_pairs",
        "looks_like_vehicle", "vehicle_up_axis", "detect_wheels", "reparent_off_wheels", "vehicle_up_axis",
        "detect_fork_lift", "couple_twin_actuators", "run_vlm_assist", "mark_actuation", "shipped_calibration",
        "load_calibration", "apply_calibration", "enforce_spanning_tree"}},
      {"a rotor layout keeps every vehicle step away", "quad.stl",
       [](PipelineOptions& o) {
         o = all_off();
         o.detect_rotors = o.demote_multibolt = o.detect_wheels = true;
       },
       [&](DeriveOps& ops) {
         vehicle(ops);
         // A default layout is enough, since the stage looks at whether there is one. It then
         // doesn't ask looks_like_vehicle at all, although the override above would say yes.
         ops.detect_rotor_layout = [](const Parts&) { return joints::RotorLayout{}; };
         // The tree is reported as rebuilt, which on a vehicle would run the wheels again. The
         // sequence ends here all the same, so the rotor layout holds that pass back too.
         ops.enforce_spanning_tree = [](const Parts&, Joints js) { return SpanningTree{js, {}, {}, true}; };
       },
       false,
       {"drop_degenerate_solids", "infer_joints", "detect_rotor_layout", "build_rotor_tree", "demote_multibolt_rigid",
        "bolted_pairs", "couple_gripper_mimics", "remap_pairs", "couple_twin_actuators", "mark_actuation",
        "enforce_spanning_tree"}},
      {"a rebuilt tree on a vehicle runs the wheels again", "cart.obj",
       [](PipelineOptions& o) {
         o = all_off();
         o.detect_wheels = true;
       },
       [&](DeriveOps& ops) {
         vehicle(ops);
         // The last value marks the tree as rebuilt. Joints may then have changed parents, so the
         // wheel steps up to reparent_off_wheels are repeated after it. The lift detection and the
         // twin coupling are not.
         ops.enforce_spanning_tree = [](const Parts&, Joints js) { return SpanningTree{js, {}, {}, true}; };
       },
       false,
       {"drop_degenerate_solids", "infer_joints", "looks_like_vehicle", "fork_lift_candidate_names",
        "wheel_protect_names", "couple_gripper_mimics", "remap_pairs", "looks_like_vehicle", "vehicle_up_axis",
        "detect_wheels", "reparent_off_wheels", "vehicle_up_axis", "detect_fork_lift", "couple_twin_actuators",
        "mark_actuation", "enforce_spanning_tree", "looks_like_vehicle", "vehicle_up_axis", "detect_wheels",
        "reparent_off_wheels"}},
      {"a class named an arm keeps the vehicle steps away from parts that look like one", "arm.obj",
       [](PipelineOptions& o) {
         o = all_off();
         o.detect_wheels = true;
         // The class settles the question, so looks_like_vehicle isn't called even though it is
         // set to say yes. mark_actuation still runs, which the row with all gates off doesn't
         // have, so it goes with the detect_wheels option and not with finding wheels.
         o.robot_class = "robot arm";
       },
       vehicle, false,
       {"drop_degenerate_solids", "infer_joints", "couple_gripper_mimics", "remap_pairs", "couple_twin_actuators",
        "mark_actuation", "enforce_spanning_tree"}},
      {"a class named a rover runs them on parts that do not look like one", "cart.obj",
       [](PipelineOptions& o) {
         o = all_off();
         o.detect_wheels = true;
         // The opposite of the row before: the class says vehicle and the parts would say no.
         // Again the parts aren't asked, so the vehicle steps appear without any
         // looks_like_vehicle between them.
         o.robot_class = "rover";
       },
       [](DeriveOps& ops) { ops.looks_like_vehicle = [](const Parts&) { return false; }; }, false,
       {"drop_degenerate_solids", "infer_joints", "fork_lift_candidate_names", "wheel_protect_names",
        "couple_gripper_mimics", "remap_pairs", "vehicle_up_axis", "detect_wheels", "reparent_off_wheels",
        "vehicle_up_axis", "detect_fork_lift", "couple_twin_actuators", "mark_actuation", "enforce_spanning_tree"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PipelineOptions options;
    c.set_options(options);
    DeriveOps ops = fake_ops();
    c.set_ops(ops);
    Recorder recorder;
    // Wrapped after set_ops, because an override made later would replace the wrapper and drop its
    // name from the sequence.
    recorder.wrap_all(ops);
    Joints loops;
    DeriveExtras extras;
    // The pointer stays null in the other rows, which tells the stage that the caller wants no
    // loops.
    if (c.want_loops) extras.loops = &loops;
    prepare_parts_and_joints(c.input, named_parts({"base", "a", "b"}), options, extras, ops);
    EXPECT_EQ(recorder.calls, c.expected);
  }
}


// Sets the id and the score and leaves the rest of the match at its defaults, which is enough
// where the library lookup is faked as well.
schema::ArchetypeMatch archetype_match(std::string id, double score) {
  schema::ArchetypeMatch m;
  m.archetype.id = std::move(id);
  m.score = score;
  return m;
}

// A class text that matches `id` with `score`, whose archetype the library
// holds.
void match_class(DeriveOps& ops, std::string id, double score) {
  // The class text is ignored, so any text gives this match, both as the best one and as the
  // single candidate. In the tests here a score of 0.9 counts as a confident match, while 0.3 and
  // 0.2 count as weak.
  ops.match_archetype = [id, score](const std::optional<std::string>&) {
    const auto m = archetype_match(id, score);
    return std::pair{std::optional(m), std::vector{m}};
  };
  // Answers any id with an archetype of that id. A test that wants the lookup to fail has to
  // replace this after calling match_class.
  ops.get_archetype = [](const std::string& found) { return std::optional(schema::Archetype{found}); };
}

TEST(PreparePartsAndJoints, TransplantEndsTheRunWithItsRecord) {
  DeriveOps ops = fake_ops();
  match_class(ops, "humanoid", 0.9);
  const Json report = {{"skeleton", "humanoid"}, {"links", 2}, {"movable", 1},
                       {"empty_links", Json::array({"head"})}, {"islands_registered", 7}};
  ops.transplant_skeleton = [&](const Parts& parts, const std::string& id) {
    // The id has to come from the match. The class text given to the options is a longer phrase,
    // so passing that text on would fail here.
    EXPECT_EQ(id, "humanoid");
    // Six parts go in and two links come out, so the count at the end shows that the transplant's
    // parts replaced the input's.
    EXPECT_EQ(parts.size(), 6u);
    return std::optional(schema::Transplant{named_parts({"torso", "head"}), {joint("torso", "head")}, report});
  };
  Recorder recorder;
  recorder.wrap_all(ops);
  PipelineOptions options;
  options.robot_class = "  tall humanoid ";
  Joints loops = {joint("x", "y")};
  std::vector<Json> schema_report;
  std::vector<joints::DrivePair> drive_pairs;
  const auto [parts, joints] =
      prepare_parts_and_joints("body.obj", named_parts({"p1", "p2", "p3", "p4", "p5", "p6"}), options,
                               {.loops = &loops, .drive_pairs = &drive_pairs, .schema_report = &schema_report}, ops);
  EXPECT_EQ(parts.size(), 2u);
  EXPECT_EQ(edges(joints), (std::vector<std::string>{"torso>head"}));
  // The sequence stops at the transplant: no inference, no priors, no schema step and no final
  // spanning tree. Whatever a transplant returns is therefore what the caller gets.
  EXPECT_EQ(recorder.calls, (Calls{"drop_coincident_duplicates", "drop_degenerate_solids", "summarize_part_names",
                                   "absorb_fasteners", "match_archetype", "transplant_skeleton"}));
  ASSERT_EQ(schema_report.size(), 1u);
  // The dumped text is compared, so the order of the keys counts as well as their values, and keys
  // of the record pass through unchanged under "transplant".
  EXPECT_EQ(util::json_dumps(schema_report[0]),
            R"({"transplant": {"skeleton": "humanoid", "links": 2, "movable": 1, "empty_links": ["head"], )"
            R"("islands_registered": 7}})");
  // The entry the caller brought is still the single one, as a run that ends here adds no loops
  // and no drive pairs.
  EXPECT_EQ(loops.size(), 1u);
  EXPECT_TRUE(drive_pairs.empty());
}

TEST(PreparePartsAndJoints, TransplantThatDoesNotApplyFallsBackToInference) {
  struct Case {
    std::string what;
    std::function<void(DeriveOps&)> set_ops;
  };
  const std::vector<Case> cases = {
      {"weak match", [](DeriveOps& ops) { match_class(ops, "humanoid", 0.3); }},
      {"no skeleton", [](DeriveOps& ops) { match_class(ops, "arm", 0.9); }},
      {"transplant fails", [](DeriveOps& ops) {
         match_class(ops, "humanoid", 0.9);
         ops.transplant_skeleton = [](const Parts&, const std::string&) -> std::optional<schema::Transplant> {
           // The error must not leave the stage. A transplant that fails counts as one that
           // doesn't apply, and the run goes on to inference.
           throw std::runtime_error("no mirror plane");
         };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeriveOps ops = fake_ops();
    c.set_ops(ops);
    PipelineOptions options = all_off();
    options.use_schema = true;
    options.robot_class = "humanoid";
    std::vector<Json> schema_report;
    const auto [parts, joints] = prepare_parts_and_joints("body.obj", named_parts({"p1", "p2", "p3"}), options,
                                                          {.schema_report = &schema_report}, ops);
    // The star from the first part proves that inference ran on the input's parts: p1 is the
    // parent of p2 and p3.
    EXPECT_EQ(edges(joints), (std::vector<std::string>{"p1>p2", "p1>p3"}));
    // Only the schema step's own report, never a transplant record.
    ASSERT_EQ(schema_report.size(), 1u);
    EXPECT_FALSE(schema_report[0].contains("transplant"));
  }
}

// Inference names the model files it reads; a transplanted skeleton reads none.
TEST(PreparePartsAndJoints, ModelFilesOfInferenceReachTheCaller) {
  for (const bool transplant : {false, true}) {
    SCOPED_TRACE(transplant);
    DeriveOps ops = fake_ops();
    ops.learned_model_files = [](std::vector<std::string>*) {
      return std::vector<std::filesystem::path>{"/m/joint_gnn.pt"};
    };
    match_class(ops, "humanoid", 0.9);
    ops.transplant_skeleton = [&](const Parts&, const std::string&) -> std::optional<schema::Transplant> {
      // Returning nothing means that the skeleton doesn't fit, which sends the run on to
      // inference. The same setup thus covers both ways through the stage.
      if (!transplant) return std::nullopt;
      return schema::Transplant{named_parts({"torso", "head"}), {joint("torso", "head")}, Json::object()};
    };
    PipelineOptions options = all_off();
    options.use_schema = true;
    options.robot_class = "humanoid";
    std::vector<std::filesystem::path> models;
    prepare_parts_and_joints("body.obj", named_parts({"p1", "p2"}), options, {.learned_models = &models}, ops);
    // After a transplant the list has to stay empty, even though learned_model_files would name a
    // file if asked. Otherwise the result would be credited to a model that had no part in it.
    EXPECT_EQ(models, transplant ? std::vector<std::filesystem::path>{}
                                 : std::vector<std::filesystem::path>{"/m/joint_gnn.pt"});
  }
}

// What inference says of its models (one refused as unreadable) is said
// among the stage's warnings, beside the files of the models that did serve.
TEST(PreparePartsAndJoints, ARefusedModelIsSaidAmongTheWarnings) {
  DeriveOps ops = fake_ops();
  // The operation has two ways out: notes collects sentences for the user, and the return value
  // lists the files that served. The refused file is named in the note and must not turn up among
  // the models.
  ops.learned_model_files = [](std::vector<std::string>* notes) {
    notes->push_back("learned model refused, joints inferred without it: checkpoint 'joint_gnn.pt': not a readable "
                     "checkpoint (cut short)");
    return std::vector<std::filesystem::path>{"/m/joint_pointnet.pt"};
  };
  std::vector<std::filesystem::path> models;
  std::vector<std::string> warnings;
  prepare_parts_and_joints("body.obj", named_parts({"p1", "p2"}), all_off(),
                           {.warnings = &warnings, .learned_models = &models}, ops);
  EXPECT_EQ(models, std::vector<std::filesystem::path>{"/m/joint_pointnet.pt"});
  EXPECT_EQ(warnings, std::vector<std::string>{"learned model refused, joints inferred without it: checkpoint "
                                               "'joint_gnn.pt': not a readable checkpoint (cut short)"});
}

TEST(PreparePartsAndJoints, OutListsKeepWhatWasAppendedWhenALaterStepThrows) {
  DeriveOps ops = fake_ops();
  ops.looks_like_vehicle = [](const Parts&) { return true; };
  // Returns one drive pair, which has to reach the caller's list although a later step fails.
  ops.detect_wheels = [](const Parts&, Joints js, const std::optional<models::Vec3>&, const joints::NamePairs&) {
    return std::pair{std::move(js), std::vector<joints::DrivePair>{{"a", "b", 0.4, 0.1}}};
  };
  ops.run_vlm_assist = [](const Parts&, Joints js, const std::optional<std::string>&,
                          const std::optional<std::string>&) {
    return std::pair{std::move(js), std::optional<Json>(Json{{"available", true}})};
  };
  // This is the last step of the default run, so by the time it throws, the schema, the
  // vision-language and the wheel steps have all finished. Making an earlier step throw would test
  // less.
  ops.demote_cylinder_bodies = [](const Parts&, Joints) -> joints::JointsAndNames {
    throw std::runtime_error("cylinder");
  };
  PipelineOptions options;
  // A class that names a vehicle, so the wheel step runs before the throw.
  options.robot_class = "rover";
  options.vlm_assist = true;
  Joints loops = {joint("x", "y")};
  std::vector<Json> schema_report, vlm_report;
  // An entry from before the call. The stage has to append behind it and must not clear the list,
  // neither on success nor on an error.
  std::vector<joints::DrivePair> drive_pairs = {{"old", "pair", 1.0, 1.0}};
  const DeriveExtras extras = {.loops = &loops,
                               .drive_pairs = &drive_pairs,
                               .vlm_report = &vlm_report,
                               .schema_report = &schema_report};
  // The error itself does reach the caller. What was gathered before it is still checked below, so
  // each list has to be written before the failing step and not at the end of the run.
  EXPECT_THROW(prepare_parts_and_joints("cart.obj", named_parts({"base", "a", "b"}), options, extras, ops),
               std::runtime_error);
  EXPECT_EQ(schema_report.size(), 1u);
  EXPECT_EQ(vlm_report.size(), 1u);
  EXPECT_EQ(drive_pairs, (std::vector<joints::DrivePair>{{"old", "pair", 1.0, 1.0}, {"a", "b", 0.4, 0.1}}));
  EXPECT_EQ(loops.size(), 1u);

  // An error right after the schema step leaves its report in place.
  ops.vlm_available = [] { return true; };
  // Now the assist itself throws. Only the question whether it is available is guarded, so this
  // error leaves the stage as well.
  ops.run_vlm_assist = [](const Parts&, Joints, const std::optional<std::string>&,
                          const std::optional<std::string>&) -> std::pair<Joints, std::optional<Json>> {
    throw std::runtime_error("vlm");
  };
  // Emptied so that the single entry counted below can come only from the second run.
  schema_report.clear();
  EXPECT_THROW(prepare_parts_and_joints("arm.obj", named_parts({"base", "a"}), options,
                                        {.schema_report = &schema_report}, ops),
               std::runtime_error);
  EXPECT_EQ(schema_report.size(), 1u);
}

// The confidence the second opinion gave a joint it settled stays: the
// calibration curve of the source it agreed with measures that source's
// answers alone. The joints it did not settle are calibrated as ever.
TEST(PreparePartsAndJoints, TheSecondOpinionKeepsItsConfidenceThroughTheCalibration) {
  DeriveOps ops = fake_ops();
  ops.run_vlm_assist = [](const Parts&, Joints js, const std::optional<std::string>&,
                          const std::optional<std::string>&) {
    // Both joints get the same confidence, so any difference at the end comes from the calibration
    // and not from the assist.
    for (auto& j : js) j.confidence = 0.86;
    // "agree" settles the joint onto a, while "keep-engine" leaves the joint onto b unsettled. The
    // calibration has to tell them apart by the child named in each opinion.
    const Json opinions = Json::parse(R"([{"child": "a", "action": "agree", "vlm_kind": "revolute"},
                                          {"child": "b", "action": "keep-engine", "vlm_kind": "fixed"}])");
    return std::pair{std::move(js), std::optional<Json>(Json{{"available", true}, {"opinions", opinions}})};
  };
  // Every answer of the default source counted wrong: its confidences halve.
  ops.shipped_calibration = [] {
    joints::Calibration halving;
    // With this reliability a confidence of 0.86 becomes 0.43. The halving is large enough that a
    // calibrated joint can't be mistaken for an untouched one.
    halving.reliability["default"] = 0.0;
    return std::optional<joints::Calibration>(halving);
  };
  PipelineOptions options;
  options.vlm_assist = true;
  options.calibrate_confidence = true;
  const auto [parts, joints] = prepare_parts_and_joints("arm.obj", named_parts({"base", "a", "b"}), options, {}, ops);
  ASSERT_EQ(joints.size(), 2u);
  EXPECT_EQ(joints[0].child, "a");
  // Compared exactly, because the value must not go through any arithmetic. The other joint is
  // calculated, hence the comparison with a tolerance below.
  EXPECT_EQ(joints[0].confidence, 0.86);
  EXPECT_DOUBLE_EQ(joints[1].confidence, 0.43);
}

TEST(PreparePartsAndJoints, OnlyTheThreeGuardedRegionsSwallowErrors) {
  // Switched on so that the stage asks vlm_available at all. With the switch unset the probe would
  // not be called, and its row would pass without testing anything.
  test_support::ScopedEnv use_vlm("VANTOREL_USE_VLM", "1");
  // Only builds the error. Each fake throws it itself, so its body needs no return value, and the
  // return type is written out for the same reason.
  const auto boom = [](const char* what) { return std::runtime_error(what); };
  struct Case {
    std::string what;
    std::function<void(DeriveOps&)> set_ops;
    bool throws;
  };
  const std::vector<Case> cases = {
      {"structural roles", [&](DeriveOps& ops) {
         ops.assign_roles_structural = [&](const Parts&, const Joints&, const schema::Archetype&)
             -> schema::StructuralLayout { throw boom("roles"); };
       }, false},
      {"serial repair", [&](DeriveOps& ops) {
         ops.repair_serial_topology = [&](const Parts&, Joints, const schema::Archetype&)
             -> std::pair<Joints, Json> { throw boom("repair"); };
       }, false},
      {"vision-language probe", [&](DeriveOps& ops) {
         ops.vlm_available = [&]() -> bool { throw boom("probe"); };
       }, false},
      {"match inside the repair", [&](DeriveOps& ops) {
         // The library lookup fails instead of the repair. The repair's guard has to cover finding
         // the archetype as well as changing the joints.
         ops.get_archetype = [&](const std::string&) -> std::optional<schema::Archetype> { throw boom("lib"); };
       }, false},
      {"motion priors", [&](DeriveOps& ops) {
         // Unlike the roles, which are only hints to this step, the priors themselves aren't
         // guarded. An error here means joints left half treated, so it has to reach the caller.
         ops.apply_motion_priors = [&](const Parts&, Joints, const std::optional<std::string>&,
                                       const joints::RoleMap&) -> std::pair<Joints, Json> { throw boom("motion"); };
       }, true},
      {"schema", [&](DeriveOps& ops) {
         ops.apply_schema = [&](const Parts&, Joints, const std::optional<std::string>&)
             -> std::pair<Joints, Json> { throw boom("schema"); };
       }, true},
      {"inference", [&](DeriveOps& ops) {
         ops.infer_joints = [&](Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) -> Joints { throw boom("infer"); };
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeriveOps ops = fake_ops();
    // Set before the row's own override, since one row replaces the get_archetype bound here. The
    // confident score is needed for the repair to be reached.
    match_class(ops, "arm", 0.9);
    c.set_ops(ops);
    PipelineOptions options;
    options.robot_class = "arm";
    const auto run = [&] { prepare_parts_and_joints("arm.obj", named_parts({"base", "a"}), options, {}, ops); };
    if (c.throws) {
      EXPECT_THROW(run(), std::runtime_error);
    } else {
      EXPECT_NO_THROW(run());
    }
  }
}

TEST(PreparePartsAndJoints, MotionPriorsGetTheRolesOrNoneAfterAFailure) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    DeriveOps ops = fake_ops();
    match_class(ops, "arm", 0.2);  // weak matches still give role hints
    ops.assign_roles_structural = [fail](const Parts&, const Joints&, const schema::Archetype& arch) {
      if (fail) throw std::runtime_error("roles");
      // The role carries the archetype's id, so "arm:upper" at the end shows the whole path: the
      // match gives "arm", get_archetype looks it up, and the roles are assigned from what it
      // returned.
      return schema::StructuralLayout{{{"a", arch.id + ":upper"}}};
    };
    // Optional, so that a step that wasn't called differs from one called with an empty role map,
    // which is the expected outcome of the failing pass.
    std::optional<joints::RoleMap> seen;
    std::optional<std::string> seen_class;
    ops.apply_motion_priors = [&](const Parts&, Joints js, const std::optional<std::string>& robot_class,
                                  const joints::RoleMap& roles) {
      seen = roles;
      seen_class = robot_class;
      return std::pair{std::move(js), Json::object()};
    };
    PipelineOptions options = all_off();
    options.use_priors = true;
    // The blanks around the name are deliberate. The motion priors have to get the class text
    // exactly as the caller wrote it.
    options.robot_class = " arm ";
    prepare_parts_and_joints("arm.obj", named_parts({"base", "a"}), options, {}, ops);
    ASSERT_TRUE(seen);
    const joints::RoleMap expected = fail ? joints::RoleMap{} : joints::RoleMap{{"a", "arm:upper"}};
    EXPECT_EQ(*seen, expected);
    EXPECT_EQ(seen_class, " arm ");
  }
}

// Twin fingers coupled, then the leader made fixed by a later pass that
// knows nothing of the coupling (a name prior): no joint leaves the stage
// following a joint that does not move, and none fixed keeps a mimic.
TEST(PreparePartsAndJoints, NoJointLeavesFollowingAFixedOne) {
  DeriveOps ops = fake_ops();
  ops.couple_gripper_mimics = [](Joints js) {
    for (auto& j : js) {
      // finger_b and finger_c are both made to follow finger_a, which stays the leader without a
      // mimic of its own.
      if (j.child != "finger_a") j.mimic = std::pair{std::string("finger_a"), 1.0};
    }
    return joints::JointsAndCount{std::move(js), 2};
  };
  // Forced on, so the semantic priors run whatever the real switch says.
  ops.priors_enabled = [] { return true; };
  ops.apply_semantic_priors = [](const Parts&, Joints js) {
    for (auto& j : js) {
      // Two different faults at once: finger_a is the leader, so fixing it leaves finger_b
      // following a joint that can't move, while finger_c is a follower that is itself fixed. Both
      // couplings have to go, and this step runs after the coupling, so the clean-up has to come
      // later still.
      if (j.child == "finger_a" || j.child == "finger_c") j.kind = JointKind::FIXED;
    }
    return std::pair{std::move(js), Json::object()};
  };
  PipelineOptions options = all_off();
  options.use_priors = true;
  std::vector<std::string> warnings;
  const auto [parts, joints] = prepare_parts_and_joints(
      "hand.obj", named_parts({"palm", "finger_a", "finger_b", "finger_c"}), options, {.warnings = &warnings}, ops);
  ASSERT_EQ(joints.size(), 3u);
  for (const auto& j : joints) {
    SCOPED_TRACE(j.child);
    EXPECT_FALSE(j.mimic);
  }
  // The report says which couplings went.
  EXPECT_NE(std::ranges::find(warnings, "2 coupling(s) dropped, the joint followed written fixed or gone: the joint "
                                        "onto 'finger_b' follows 'finger_a' no more, the joint onto 'finger_c' "
                                        "follows 'finger_a' no more"),
            warnings.end());
}

// The coaxial collapses write a hinge fixed, and its child merges into its
// parent for it; a person who splits that child out undid that merge, so it
// hangs by the hinge its contact read. Without the split it stays merged.
TEST(PreparePartsAndJoints, ABodySplitOutOfACoaxialCollapseHangsByItsHinge) {
  const struct {
    const char* name;
    // A pointer to the member of DeriveOps that plays the collapse. Both collapses have the same
    // signature, so one test body serves for the two.
    std::function<joints::JointsAndCount(Joints, const Parts*)> DeriveOps::*collapse;
    const char* source;
  } cases[] = {{"siblings on one axis", &DeriveOps::collapse_redundant_coaxial, "collapse:redundant-coaxial"},
               {"in series with the parent's hinge", &DeriveOps::collapse_series_coaxial, "collapse:series-coaxial"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeriveOps ops = fake_ops();
    ops.infer_joints = [](Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) {
      // A chain instead of the usual star, so that cap hangs by its own hinge on arm and merging
      // it leaves the hinge between base and arm alone.
      return Joints{joint("base", "arm"), joint("arm", "cap")};
    };
    const auto unchanged = [](Joints js, const Parts*) { return joints::JointsAndCount{std::move(js), 0}; };
    // Both are silenced first and one is then replaced, so each row sees exactly one collapse at
    // work.
    ops.collapse_redundant_coaxial = ops.collapse_series_coaxial = unchanged;
    // Does what a collapse does to the joint: the kind becomes fixed and the source says why. Its
    // count of 1 makes the stage merge again, and the source is what the note on the merged body
    // has to show.
    ops.*c.collapse = [source = std::string(c.source)](Joints js, const Parts*) {
      for (auto& j : js) {
        if (j.child != "cap") continue;
        j.kind = JointKind::FIXED;
        j.source = source;
      }
      return joints::JointsAndCount{std::move(js), 1};
    };
    PipelineOptions options = all_off();
    // Both are needed: the one runs the collapses, the other the merge that follows from a joint
    // written fixed.
    options.consolidate_rigid = options.collapse_coaxial = true;
    // The empty set is the run in which nobody split anything, and the second set keeps cap apart.
    // Everything else is equal, so the differences below come from the split alone.
    for (const joints::NameSet& split : {joints::NameSet{}, joints::NameSet{"cap"}}) {
      SCOPED_TRACE(split.empty() ? "merged" : "split out");
      joints::MergedBodies merged;
      Parts parts;
      for (int i = 0; const char* name : {"base", "arm", "cap"}) {
        // The consolidation is the real one here, so the parts get meshes. The counter rises
        // within the call and places the boxes at 0, 0.1 and 0.2 along z.
        parts.push_back(test_support::make_part(name, test_support::box_mesh(models::Vec3(0.1, 0.1, 0.1), models::Vec3(0, 0, 0.1 * i++))));
      }
      const auto [links, joints] =
          prepare_parts_and_joints("arm.glb", parts, options, {.merged = &merged, .keep_apart = &split}, ops);
      const auto cap = std::ranges::find(joints, std::string("cap"), &JointPrediction::child);
      // Merged, cap goes into arm: two links remain, no joint has cap as its child, and one note
      // names the collapse as the reason.
      if (split.empty()) {
        EXPECT_EQ(links.size(), 2u);
        EXPECT_EQ(cap, joints.end());
        ASSERT_EQ(merged.size(), 1u);
        EXPECT_EQ(merged[0].source, c.source);
      } else {
        EXPECT_EQ(links.size(), 3u);
        ASSERT_NE(cap, joints.end());
        // Kind and source both have to be those of inference again. Keeping the collapse's source
        // on a hinge would give a reason that no longer holds.
        EXPECT_EQ(cap->kind, JointKind::REVOLUTE);
        EXPECT_EQ(cap->source, joint("arm", "cap").source);
        EXPECT_TRUE(merged.empty());
      }
    }
  }
}

// A body a person split out of an assembly of three (a boss, its arm and the
// counterweight across from it, held by fixed guesses no rigid pass merges)
// leaves the other two one link, as the review showed them, rather than the
// whole assembly kept apart for it, its other bodies hung by no row.
TEST(PreparePartsAndJoints, TheRestOfAnAssemblyStaysOneLinkWhenABodyIsSplitOut) {
  DeriveOps ops = fake_ops();
  ops.infer_joints = [](Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) {
    // The joint between post and boss is the one real movement, at 0.95 and with a source of its
    // own. It keeps the two assemblies apart. The other three are fixed guesses, as the loop below
    // marks them.
    Joints js = {joint("plate", "post", JointKind::FIXED), joint("post", "boss", JointKind::REVOLUTE, 0.95),
                 joint("boss", "arm", JointKind::FIXED), joint("boss", "counterweight", JointKind::FIXED)};
    js[1].source = "geometric:screw";
    for (const std::size_t k : {0u, 2u, 3u}) js[k].source = "guess:no-motion(seat)";
    return js;
  };
  PipelineOptions options = all_off();
  options.consolidate_subassemblies = true;
  Parts parts;
  for (int i = 0; const char* name : {"plate", "post", "boss", "arm", "counterweight"}) {
    // The counter is read here and raised on the next line, so position and assembly use the same
    // value.
    parts.push_back(test_support::make_part(name, test_support::box_mesh(models::Vec3(0.1, 0.1, 0.1), models::Vec3(0, 0, 0.1 * i))));
    // The counter is 0 and 1 for plate and post, which go under "base". The remaining three, boss,
    // arm and counterweight, share "arm_asm".
    parts.back().mesh.assembly_path = {"robot", i++ < 2 ? "base" : "arm_asm"};
  }
  // Finds the link that holds a body, either under its own name or among the bodies merged into
  // it. The tests go through this because they don't fix which name of a group survives. An empty
  // string means that no link holds the body.
  const auto link_of = [](const Parts& links, const std::string& body) {
    for (const auto& link : links) {
      if (link.mesh.name == body || std::ranges::count(link.mesh.merged_from, body) > 0) return link.mesh.name;
    }
    return std::string();
  };
  joints::MergedBodies merged;
  const joints::NameSet none;
  // First without a split, to show that the assembly does merge: five parts become two links, one
  // for each assembly. Without this the second run could pass because nothing merges at all.
  const auto joined = prepare_parts_and_joints("arm.glb", parts, options, {.merged = &merged, .keep_apart = &none}, ops);
  ASSERT_EQ(joined.first.size(), 2u);
  ASSERT_EQ(link_of(joined.first, "arm"), link_of(joined.first, "counterweight"));

  // Emptied so that the notes counted below belong to the second run.
  merged.clear();
  const joints::NameSet split = {"arm"};
  const auto [links, js] = prepare_parts_and_joints("arm.glb", parts, options, {.merged = &merged, .keep_apart = &split}, ops);
  // One link holds plate and post, one holds boss and counterweight, and arm stands alone.
  EXPECT_EQ(links.size(), 3u);
  EXPECT_EQ(link_of(links, "arm"), "arm");
  EXPECT_EQ(link_of(links, "counterweight"), link_of(links, "boss"));
  const auto arm = std::ranges::find(js, std::string("arm"), &JointPrediction::child);
  ASSERT_NE(arm, js.end());
  // The parent is looked up through link_of, since the link that holds the boss may carry the
  // counterweight's name.
  EXPECT_EQ(arm->parent, link_of(links, "boss"));
  // One of the two was merged into the other, so there is one note between them, whichever it was.
  // Adding the two counts avoids depending on that choice.
  ASSERT_EQ(std::ranges::count(merged, std::string("counterweight"), &joints::MergedBody::body) +
                std::ranges::count(merged, std::string("boss"), &joints::MergedBody::body),
            1);
  for (const auto& note : merged) {
    if (note.body == "counterweight" || note.body == "boss") {
      EXPECT_EQ(note.source, joints::SUBASSEMBLY_MERGE_SOURCE);
    }
  }
}

TEST(PreparePartsAndJoints, RepairRecordFollowsTheSchemaReportOnlyWhenApplied) {
  for (const bool applied : {false, true}) {
    SCOPED_TRACE(applied);
    DeriveOps ops = fake_ops();
    match_class(ops, "arm", 0.9);
    ops.repair_serial_topology = [applied](const Parts&, Joints js, const schema::Archetype& arch) {
      // The fake reports back the id it was handed, so the record also shows that the matched
      // archetype reached the repair. The joints stay as they are; the flag alone decides whether
      // the record is kept.
      return std::pair{std::move(js), Json{{"archetype", arch.id}, {"applied", applied}}};
    };
    PipelineOptions options = all_off();
    options.use_schema = options.repair_topology = true;
    options.robot_class = "arm";
    std::vector<Json> schema_report = {Json("earlier")};
    prepare_parts_and_joints("arm.obj", named_parts({"base", "a"}), options, {.schema_report = &schema_report}, ops);
    // With the caller's entry in front, a run has two entries when the repair wasn't applied (the
    // caller's and the schema report) and three when it was.
    ASSERT_EQ(schema_report.size(), applied ? 3u : 2u);
    EXPECT_EQ(schema_report[0], Json("earlier"));
    EXPECT_EQ(schema_report[1], schema::empty_schema_report());
    if (applied) {
      EXPECT_EQ(schema_report[2]["topology_repair"]["archetype"], "arm");
    }
  }
}

TEST(PreparePartsAndJoints, OptionsAndWorkingValuesReachTheOperations) {
  DeriveOps ops = fake_ops();
  ops.looks_like_vehicle = [](const Parts&) { return true; };
  ops.infer_joints = [](Parts&, const Mates* mates, Joints* loops, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) {
    // An .obj input has no mates and the caller asked for no loops. Both have to arrive as null
    // and not as empty lists.
    EXPECT_EQ(mates, nullptr);
    EXPECT_EQ(loops, nullptr);
    // hub carries tyre, which the protection below depends on. fork is the lift member, and arm is
    // the part bolted to base.
    return Joints{joint("base", "hub"), joint("hub", "tyre"), joint("base", "fork"), joint("base", "arm")};
  };
  std::vector<std::optional<std::string>> catalogs;
  const auto library = [&](const Parts&, Joints js, const std::optional<std::string>& catalog) {
    catalogs.push_back(catalog);
    return library::JointsAndHits{std::move(js), {}};
  };
  // One fake stands for three operations. It is called four times, not three, because the
  // contracted servo below makes the stage apply the servo limits again, and the catalog has to be
  // handed over each time.
  ops.apply_library = ops.apply_axis_priors = ops.apply_servo_limits = library;
  ops.contract_servos = [](const Parts&, Joints js, const joints::NameSet&) { return joints::JointsAndNames{js, {"servo"}}; };
  ops.wheel_protect_names = [](const Parts&) { return joints::NameSet{"hub", "tyre"}; };
  ops.fork_lift_candidate_names = [](const Parts&) { return joints::NameSet{"fork"}; };
  ops.demote_multibolt_rigid = [](const Parts&, Joints js, const std::vector<JointKind>& kinds,
                                  const joints::NameSet& exclude) {
    // The bolt demotion may touch revolute and prismatic joints, and it has to leave out all the
    // wheel parts, hub and tyre alike. The merging steps below protect fewer names.
    EXPECT_EQ(kinds, (std::vector<JointKind>{JointKind::REVOLUTE, JointKind::PRISMATIC}));
    EXPECT_EQ(exclude, (joints::NameSet{"hub", "tyre"}));
    return joints::JointsAndNames{std::move(js), {}};
  };
  // This pair goes through the stage: remap_pairs gets it as given here and returns it under the
  // link's name, and detect_wheels has to receive that second form.
  ops.bolted_pairs = [](const Parts&, const Joints&) { return joints::NamePairs{joints::name_pair("arm", "base")}; };
  std::vector<double> thresholds;
  ops.gate_subassembly_internal_joints = [&](const Parts&, Joints js, double max_confidence) {
    thresholds.push_back(max_confidence);
    // Changes a copy, making the first joint fixed, so that the joints before and after the gate
    // can be told apart in consolidate_subassemblies.
    Joints gated = js;
    gated[0].kind = JointKind::FIXED;
    return joints::JointsAndCount{gated, 1};
  };
  std::vector<joints::NameSet> protected_sets;
  ops.consolidate_rigid_groups = [&](Parts parts, Joints js, const joints::NameSet& protect) {
    protected_sets.push_back(protect);
    return joints::PartsAndJoints{std::move(parts), std::move(js)};
  };
  ops.consolidate_subassemblies = [&](Parts parts, Joints js, const Joints* pre_gate, double max_confidence,
                                      const joints::NameSet& protect) {
    // The merge gets both states: the joints as they were before the gate, with the first still
    // revolute, and the gated ones, with it fixed. Handing over the gated list twice would fail
    // here.
    EXPECT_TRUE(pre_gate && (*pre_gate)[0].kind == JointKind::REVOLUTE);
    EXPECT_EQ(js[0].kind, JointKind::FIXED);
    thresholds.push_back(max_confidence);
    protected_sets.push_back(protect);
    return joints::PartsAndJoints{std::move(parts), std::move(js)};
  };
  std::vector<joints::NamePairs> rigid_seen;
  ops.detect_wheels = [&](const Parts&, Joints js, const std::optional<models::Vec3>&,
                          const joints::NamePairs& rigid) {
    rigid_seen.push_back(rigid);
    return std::pair{std::move(js), std::vector<joints::DrivePair>{}};
  };
  ops.remap_pairs = [](const joints::NamePairs& pairs, const Parts&) {
    EXPECT_EQ(pairs, (joints::NamePairs{joints::name_pair("arm", "base")}));
    return joints::NamePairs{joints::name_pair("arm_link", "base")};
  };
  ops.enforce_spanning_tree = [](const Parts& parts, Joints js) {
    // The name inside the lambda is the free function, not the table's member, so the real tree is
    // built and there is no recursion. Marking it as rebuilt brings a second wheel pass, hence two
    // entries in rigid_seen.
    auto tree = enforce_spanning_tree(parts, std::move(js));
    tree.rebuilt = true;
    return tree;
  };
  ops.run_vlm_assist = [](const Parts&, Joints js, const std::optional<std::string>& model,
                          const std::optional<std::string>& source) {
    EXPECT_EQ(model, "model-x");
    // The assist is told the file's name without its directory.
    EXPECT_EQ(source, "cart.obj");
    return std::pair{std::move(js), std::optional<Json>()};
  };
  PipelineOptions options;
  options.catalog_path = "parts.json";
  options.subassembly_gate_max_confidence = 0.9;
  options.vlm_assist = true;
  options.vlm_model = "model-x";
  prepare_parts_and_joints("/some/dir/cart.obj", named_parts({"base", "hub", "tyre", "fork", "arm"}), options, {},
                           ops);
  EXPECT_EQ(catalogs, (std::vector<std::optional<std::string>>(4, "parts.json")));
  // The same limit has to reach the gate and the merging of subassemblies, which add one entry
  // each. If the two differed, joints fixed by one would be judged by another measure in the
  // other.
  EXPECT_EQ(thresholds, (std::vector<double>{0.9, 0.9}));
  // Lift members and the topmost wheel part, never the tyre under the hub.
  EXPECT_EQ(protected_sets, (std::vector<joints::NameSet>(2, joints::NameSet{"fork", "hub"})));
  EXPECT_EQ(rigid_seen, (std::vector<joints::NamePairs>(2, joints::NamePairs{joints::name_pair("arm_link", "base")})));
}

TEST(PreparePartsAndJoints, DrivePairsOfTheLastWheelPassFollowTheCallersEntries) {
  for (const bool rebuilt : {false, true}) {
    SCOPED_TRACE(rebuilt);
    DeriveOps ops = fake_ops();
    ops.looks_like_vehicle = [](const Parts&) { return true; };
    // Counts the wheel passes and goes into the joint name, so "l1" and "l2" tell which pass a
    // pair comes from.
    int pass = 0;
    ops.detect_wheels = [&](const Parts&, Joints js, const std::optional<models::Vec3>&, const joints::NamePairs&) {
      ++pass;
      return std::pair{std::move(js), std::vector<joints::DrivePair>{{"l" + std::to_string(pass), "r", 0.5, 0.1}}};
    };
    // The tree itself is the real one in both runs. Only the flag differs, and with it whether the
    // wheels are detected a second time.
    ops.enforce_spanning_tree = [rebuilt](const Parts& parts, Joints js) {
      auto tree = enforce_spanning_tree(parts, std::move(js));
      tree.rebuilt = rebuilt;
      return tree;
    };
    std::vector<joints::DrivePair> drive_pairs = {{"old", "old", 1.0, 1.0}};
    prepare_parts_and_joints("cart.obj", named_parts({"base", "w1", "w2"}), PipelineOptions{},
                             {.drive_pairs = &drive_pairs}, ops);
    // Two entries in both runs: the caller's and one found. A rebuilt tree makes the pairs of the
    // first pass out of date, so the second pass has to replace them and not add to them.
    ASSERT_EQ(drive_pairs.size(), 2u);
    EXPECT_EQ(drive_pairs[0].left_joint, "old");
    EXPECT_EQ(drive_pairs[1].left_joint, rebuilt ? "l2" : "l1");
  }
}

TEST(PreparePartsAndJoints, LoopCandidatesEndOnTheLinksBesideTheTree) {
  DeriveOps ops = fake_ops();
  // Inference reports one loop edge; its joints give part b two parents, so
  // the final tree cuts the lightest, b>a.
  ops.infer_joints = [](Parts&, const Mates*, Joints* loops, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) {
    EXPECT_NE(loops, nullptr);
    // Joins base and a, just as a tree joint does. The pair is already connected at the end, so
    // this candidate would close no loop.
    if (loops) loops->push_back(joint("base", "a", JointKind::PRISMATIC));
    // a is the child of both base, at 0.9, and b, at 0.1. A tree allows one parent for each part,
    // so the joint at 0.1 is cut and comes back as a loop.
    return Joints{joint("base", "a", JointKind::REVOLUTE, 0.9), joint("base", "b", JointKind::REVOLUTE, 0.9),
                  joint("b", "a", JointKind::REVOLUTE, 0.1)};
  };
  Joints loops = {joint("earlier", "entry")};
  std::vector<std::string> warnings;
  const auto [parts, joints] = prepare_parts_and_joints("arm.obj", named_parts({"base", "a", "b"}), all_off(),
                                                        {.loops = &loops, .warnings = &warnings}, ops);
  EXPECT_EQ(edges(joints), (std::vector<std::string>{"base>a", "base>b"}));
  // The inference loop joins the links of a tree joint and is dropped.
  EXPECT_EQ(edges(loops), (std::vector<std::string>{"earlier>entry", "b>a"}));
  // The cut joint came from inference as an ordinary one, so the stage has to mark it when it
  // moves it to the loops. Index 0 is the caller's own entry.
  EXPECT_TRUE(loops[1].is_loop);
  EXPECT_TRUE(warnings.empty());
}

// A part the clean-up filters drop is named in the warnings with why; a
// filter that drops nothing says nothing.
TEST(PreparePartsAndJoints, PartsTheCleanUpDropsAreNamedWithWhy) {
  DeriveOps ops = fake_ops();
  // Builds a filter from a list of names. The returned function holds its own copy of them, since
  // the argument is gone by the time the stage calls it.
  const auto dropping = [](std::vector<std::string> names) {
    return [names](Parts parts) {
      ingest::FilterResult result;
      for (auto& part : parts) {
        // The name is compared before the part is moved into the result, as a moved part can't be
        // relied on to keep it. Dropped names stay in input order, which the warning repeats.
        const bool drop = std::find(names.begin(), names.end(), part.mesh.name) != names.end();
        if (drop) result.dropped.push_back(part.mesh.name);
        else result.kept.push_back(std::move(part));
      }
      return result;
    };
  };
  ops.drop_coincident_duplicates = dropping({"copy"});
  ops.drop_degenerate_solids = dropping({"sheet", "label"});
  PipelineOptions options = all_off();
  // The filter for duplicates runs only with this option. The one for degenerate solids runs even
  // with every gate off, so it needs none.
  options.drop_duplicates = true;
  std::vector<std::string> warnings;
  const auto [parts, joints] = prepare_parts_and_joints(
      "arm.obj", named_parts({"base", "copy", "sheet", "a", "label"}), options, {.warnings = &warnings}, ops);
  EXPECT_EQ(parts.size(), 2u);
  // One warning for each filter, in the order in which they run, each with its count and the names
  // it dropped.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "1 part(s) dropped as a second copy of a part at the same place: copy",
                          "2 part(s) dropped as sheets without thickness or meshes without triangles: sheet, label"}));
  ops.drop_coincident_duplicates = dropping({});
  ops.drop_degenerate_solids = dropping({});
  warnings.clear();
  prepare_parts_and_joints("arm.obj", named_parts({"base", "a"}), options, {.warnings = &warnings}, ops);
  EXPECT_TRUE(warnings.empty());
}

TEST(PreparePartsAndJoints, ContactsToExcludeEndOnTheLinksThatNoJointJoins) {
  DeriveOps ops = fake_ops();
  ops.infer_joints = [](Parts&, const Mates*, Joints* loops, joints::NamePairs* excluded, bool, joints::GroupJoins*, joints::NamePairs*) {
    // A caller's list for excluded contacts means that inference has to be given one too.
    EXPECT_NE(excluded, nullptr);
    if (loops) loops->push_back(joint("a", "c", JointKind::REVOLUTE));
    if (excluded) {
      // Handed in as c and base, and found at the end as base and c: name_pair puts the two names
      // in order, so a contact is the same pair from either side.
      excluded->insert(joints::name_pair("c", "base"));  // a contact to exclude
      excluded->insert(joints::name_pair("a", "base"));  // joined by a tree joint: not excluded
      excluded->insert(joints::name_pair("a", "c"));     // joined by the loop joint
    }
    // A chain from base over a and b to c. Together with the loop between a and c it leaves base
    // and c as the one contact that no joint joins.
    return Joints{joint("base", "a", JointKind::REVOLUTE, 0.9), joint("a", "b", JointKind::REVOLUTE, 0.9),
                  joint("b", "c", JointKind::REVOLUTE, 0.9)};
  };
  Joints loops;
  std::vector<std::pair<std::string, std::string>> excluded = {{"earlier", "pair"}};
  prepare_parts_and_joints("arm.obj", named_parts({"base", "a", "b", "c"}), all_off(),
                           {.loops = &loops, .excluded_contacts = &excluded}, ops);
  EXPECT_EQ(edges(loops), (std::vector<std::string>{"a>c"}));
  // Of the three contacts, two are dropped because a joint ends up on the same links. The rest is
  // appended behind the caller's own entry.
  EXPECT_EQ(excluded, (std::vector<std::pair<std::string, std::string>>{{"earlier", "pair"}, {"base", "c"}}));
}

TEST(PreparePartsAndJoints, AContactReadingAJointTheChainCannotFollowIsSaidLeftOpen) {
  DeriveOps ops = fake_ops();
  ops.infer_joints = [](Parts&, const Mates*, Joints* loops, joints::NamePairs* excluded, bool, joints::GroupJoins*,
                        joints::NamePairs* unfollowed) {
    EXPECT_NE(unfollowed, nullptr);
    if (loops) loops->push_back(joint("a", "c", JointKind::REVOLUTE));
    // Either list can be null, depending on what the caller asked for. This run passes no list for
    // excluded contacts, so the check is needed before writing.
    for (joints::NamePairs* out : {excluded, unfollowed}) {
      if (!out) continue;
      out->insert(joints::name_pair("c", "base"));  // the fourth hinge, left open
      out->insert(joints::name_pair("a", "base"));  // joined by a tree joint: nothing left open
      out->insert(joints::name_pair("a", "c"));     // closed by the loop joint
    }
    return Joints{joint("base", "a", JointKind::REVOLUTE, 0.9), joint("a", "b", JointKind::REVOLUTE, 0.9),
                  joint("b", "c", JointKind::REVOLUTE, 0.9)};
  };
  Joints loops;
  std::vector<std::string> warnings;
  prepare_parts_and_joints("arm.obj", named_parts({"base", "a", "b", "c"}), all_off(),
                           {.loops = &loops, .warnings = &warnings}, ops);
  ASSERT_EQ(warnings.size(), 1u);
  // rfind from position 0 is a test for how the text begins. The count of 1 shows that the
  // contacts between base and a and between a and c, which joints do join, were left out.
  EXPECT_EQ(warnings[0].rfind("chain left open (base<->c): 1 contact(s) read a movable joint", 0), 0u) << warnings[0];
  // Without such a contact nothing is said.
  ops.infer_joints = [](Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*,
                        joints::NamePairs*) {
    return Joints{joint("base", "a", JointKind::REVOLUTE, 0.9)};
  };
  // Emptied first, so that the check at the end sees what the second run says and nothing else.
  warnings.clear();
  prepare_parts_and_joints("arm.obj", named_parts({"base", "a"}), all_off(), {.warnings = &warnings}, ops);
  EXPECT_TRUE(warnings.empty());
}

// A join across a gap is said on the links that hold its two parts at the
// end, as the review and the description show the joint: a part merged into
// its neighbour goes by the neighbour's name, and two parts that ended in one
// link keep their own. The notes stand where inference came among the
// warnings: after the clean-up's, before those of the finished tree.
TEST(PreparePartsAndJoints, AGroupJoinIsSaidOnTheLinksThatHoldItsParts) {
  DeriveOps ops = fake_ops();
  ops.drop_degenerate_solids = [](Parts parts) {
    // Starts with nothing kept and "sheet" already listed as dropped. The loop then keeps the
    // other parts. Its warning is what the join notes have to follow.
    ingest::FilterResult result{{}, {"sheet"}};
    for (auto& part : parts) {
      if (part.mesh.name != "sheet") result.kept.push_back(std::move(part));
    }
    return result;
  };
  ops.infer_joints = [](Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins* joins,
                        joints::NamePairs* unfollowed) {
    // Each join names parent and child, then the index of each one's group, the gap and whether
    // the input declared it. The first joins arm in group 0 to base_b in group 1 across 0.26; the
    // second lies within group 0.
    if (joins) {
      *joins = {{{"arm", "base_b", 0, 1, 0.26, false}, {"turret", "cap", 0, 0, 0.0, false}},
                {{"base", "turret", "arm", "cap"}, {"base_b"}}};
    }
    // base and base_b end up without a joint between them, so this gives the note of an open
    // chain, which belongs to the finished tree and has to come last.
    if (unfollowed) unfollowed->insert(joints::name_pair("base", "base_b"));
    return Joints{joint("base", "turret"), joint("turret", "arm", JointKind::FIXED), joint("arm", "base_b"),
                  joint("turret", "cap", JointKind::FIXED)};
  };
  ops.consolidate_rigid_groups = [](Parts parts, Joints, const joints::NameSet&) {
    // Takes arm and cap away and lists them under turret, as a merge would. The joints are written
    // out anew, because those of inference still name the parts that are gone.
    std::erase_if(parts, [](const models::AssemblyPart& part) { return part.mesh.name == "arm" || part.mesh.name == "cap"; });
    for (auto& part : parts) {
      if (part.mesh.name == "turret") part.mesh.merged_from = {"turret", "arm", "cap"};
    }
    return joints::PartsAndJoints{std::move(parts), Joints{joint("base", "turret"), joint("turret", "base_b")}};
  };
  PipelineOptions options = all_off();
  options.consolidate_rigid = true;
  std::vector<std::string> warnings;
  const auto [links, js] = prepare_parts_and_joints(
      "arms.obj", named_parts({"base", "turret", "arm", "cap", "base_b", "sheet"}), options, {.warnings = &warnings}, ops);
  ASSERT_EQ(edges(js), (std::vector<std::string>{"base>turret", "turret>base_b"}));
  ASSERT_EQ(warnings.size(), 4u) << testing::PrintToString(warnings);
  EXPECT_EQ(warnings[0], "1 part(s) dropped as sheets without thickness or meshes without triangles: sheet");
  // The join was made between arm and base_b. arm now belongs to turret, so the note says turret,
  // while the group lists keep the names of the input's parts.
  EXPECT_EQ(warnings[1],
            "parts that touch nowhere were joined: 'base_b' and 'turret' on a guessed joint (in review), their boxes "
            "0.260 m apart; the group of 'base_b': base_b; of 'turret': base, turret, arm, cap");
  // cap and turret are one link by now. Using the link's name for both would say that turret was
  // joined to itself, so this note keeps the two part names.
  EXPECT_EQ(warnings[2],
            "parts that touch nowhere were joined: 'cap' and 'turret' on a guessed joint (in review), their boxes "
            "overlapping; the group of 'cap': base, turret, arm, cap; of 'turret': base, turret, arm, cap");
  EXPECT_TRUE(warnings[3].starts_with("chain left open (base<->base_b): ")) << warnings[3];
}

TEST(PreparePartsAndJoints, VisionLanguageOpinionRunsOnlyWhenAskedFor) {
  struct Case {
    std::optional<bool> vlm_assist;
    std::optional<std::string> use_vlm;
    bool available;
    bool ran;
  };
  // The option decides first: true runs the assist even when it isn't available, and false stops
  // it even when the environment asks for it. With the option unset, it takes both the value "1"
  // in the environment and a positive answer from vlm_available.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true, false}, {std::nullopt, "1", true, true}, {std::nullopt, "1", false, false},
      {std::nullopt, "0", true, false},          {true, std::nullopt, false, true}, {false, "1", true, false},
  };
  test_support::ScopedEnv key("ANTHROPIC_API_KEY", "set");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.use_vlm.value_or("unset") + (c.vlm_assist ? (*c.vlm_assist ? " assist" : " no assist") : ""));
    // A row without a value unsets the variable, so a setting from outside can't turn the row into
    // another one.
    test_support::ScopedEnv use_vlm("VANTOREL_USE_VLM", c.use_vlm);
    DeriveOps ops = fake_ops();
    ops.vlm_available = [&] { return c.available; };
    bool ran = false;
    ops.run_vlm_assist = [&](const Parts&, Joints js, const std::optional<std::string>&,
                             const std::optional<std::string>&) {
      ran = true;
      return std::pair{std::move(js), std::optional<Json>(Json{{"available", true}})};
    };
    PipelineOptions options = all_off();
    options.vlm_assist = c.vlm_assist;
    std::vector<Json> report;
    prepare_parts_and_joints("arm.obj", named_parts({"base", "a"}), options, {.vlm_report = &report}, ops);
    EXPECT_EQ(ran, c.ran);
    // The report has to follow the call: one entry when the assist ran and none when it didn't.
    EXPECT_EQ(report.size(), c.ran ? 1u : 0u);
  }
}

TEST(PreparePartsAndJoints, StoredCalibrationIsTheOutputDirectorysUnlessNamed) {
  struct Case {
    std::optional<std::string> calibration_path;
    std::optional<std::filesystem::path> output_dir;
    std::optional<std::filesystem::path> loaded;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "/out", std::filesystem::path("/out/dataset/calibration.json")},
      {"", "/out", std::filesystem::path("/out/dataset/calibration.json")},
      {"mine.json", "/out", std::filesystem::path("mine.json")},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calibration_path.value_or("unset"));
    DeriveOps ops = fake_ops();
    std::optional<std::filesystem::path> loaded;
    ops.load_calibration = [&](const std::filesystem::path& path) {
      loaded = path;
      // Nothing is found, which keeps the test to the choice of the path: no calibration is
      // applied afterwards.
      return std::optional<joints::Calibration>();
    };
    PipelineOptions options = all_off();
    options.calibrate_confidence = true;
    options.calibration_path = c.calibration_path;
    prepare_parts_and_joints("arm.obj", named_parts({"base", "a"}), options, {.output_dir = c.output_dir}, ops);
    EXPECT_EQ(loaded, c.loaded);
  }
}

TEST(PreparePartsAndJoints, InferenceGetsTheMatesOfStepInputsOnly) {
  const Mates declared = {{JointKind::REVOLUTE, models::Vec3(0, 0, 0.1), models::Vec3::UnitZ(), "revolute_pair"}};
  struct Case {
    std::filesystem::path input;
    std::optional<Mates> expected;
  };
  const std::vector<Case> cases = {{"a.step", declared}, {"a.StP", declared}, {"a.iges", std::nullopt},
                                   {"a.glb", std::nullopt}, {"step", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.string());
    DeriveOps ops = fake_ops();
    // The text scan is reached only when the structured reader finds nothing. That reader stays
    // the real one here, and these inputs give it nothing to read.
    ops.scan_step_mates = [&](const std::filesystem::path& path) {
      EXPECT_EQ(path, c.input);
      return declared;
    };
    std::optional<Mates> seen;
    ops.infer_joints = [&](Parts&, const Mates* mates, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) {
      // A null pointer leaves seen empty, so "no mates were passed" differs from "an empty list
      // was passed". The IGES and mesh inputs expect the first.
      if (mates) seen = *mates;
      return Joints{};
    };
    prepare_parts_and_joints(c.input, named_parts({"a", "b"}), all_off(), {}, ops);
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(PreparePartsAndJoints, JointsCutAfterServoContractionBecomeLoops) {
  DeriveOps ops = fake_ops();
  // The contraction closes a triangle; its tree step cuts the weakest joint.
  ops.contract_servos = [](const Parts&, Joints, const joints::NameSet&) {
    // The three joints run from base to horn to arm and back to base. At 0.2 the last one is the
    // weakest, so it is cut and the two at 0.95 and 0.9 remain.
    return joints::JointsAndNames{{joint("base", "horn", JointKind::REVOLUTE, 0.95),
                                   joint("horn", "arm", JointKind::REVOLUTE, 0.9),
                                   joint("arm", "base", JointKind::PRISMATIC, 0.2)},
                                  {"servo"}};
  };
  PipelineOptions options = all_off();
  options.ignore_servo_cases = true;
  Joints loops;
  const auto [parts, joints] =
      prepare_parts_and_joints("arm.obj", named_parts({"base", "horn", "arm"}), options, {.loops = &loops}, ops);
  // Rooted at the part of highest degree.
  EXPECT_EQ(edges(joints), (std::vector<std::string>{"horn>base", "horn>arm"}));
  EXPECT_EQ(edges(loops), (std::vector<std::string>{"arm>base"}));
  // Without a loop list the cut joints are gathered and dropped.
  const auto [parts2, joints2] =
      prepare_parts_and_joints("arm.obj", named_parts({"base", "horn", "arm"}), options, {}, ops);
  // The tree must not depend on whether the caller wants the loops. Only the gathering of the cut
  // joints differs.
  EXPECT_EQ(joints2, joints);
}


// A multirotor's motors spin as its rotors, so the stage tells servo
// contraction that the layout's parts are no servo solids; without a layout
// every part may be one.
TEST(PreparePartsAndJoints, ServoContractionLeavesTheRotorsAlone) {
  DeriveOps ops = fake_ops();
  std::vector<joints::NameSet> handed;
  ops.contract_servos = [&](const Parts&, Joints js, const joints::NameSet& not_servos) {
    handed.push_back(not_servos);
    return joints::JointsAndNames{std::move(js), {}};
  };
  ops.detect_rotor_layout = [](const Parts&) -> std::optional<joints::RotorLayout> {
    // The layout names four parts in three places: the frame, a rotor made of bell and propeller,
    // and the stator. All of them have to reach the contraction, not just the spinning ones.
    return joints::RotorLayout{"frame", {{"motor_bell", "prop"}}, {"motor_stator"}, models::Vec3::UnitZ()};
  };
  PipelineOptions options = all_off();
  options.ignore_servo_cases = options.detect_rotors = true;
  const auto names = named_parts({"frame", "motor_stator", "motor_bell", "prop"});
  prepare_parts_and_joints("quad.obj", names, options, {}, ops);
  // Same parts and same table, but the layout is no longer looked for, so the second call has to
  // get an empty set and not one left over from the first.
  options.detect_rotors = false;
  prepare_parts_and_joints("quad.obj", names, options, {}, ops);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0], (joints::NameSet{"frame", "motor_stator", "motor_bell", "prop"}));
  EXPECT_TRUE(handed[1].empty());
}

// A join across a gap, one inside another's box, and one the input declared,
// each said with the groups it joined (a long group cut to its first few).
TEST(GroupJoinNote, SaysTheGapTheGuessAndBothGroups) {
  // Seven names, to go past the number a note lists: the first five are written out and the other
  // two become "and 2 more".
  const std::vector<std::string> many{"trunk", "hip", "thigh", "shank", "foot", "toe", "pad"};
  const struct {
    std::string parent;
    std::string child;
    std::vector<std::string> parent_group;
    std::vector<std::string> child_group;
    double gap;
    bool declared;
    std::string note;
  } cases[] = {
      {"base_1", "base_2", {"base_1", "arm_1"}, {"base_2", "arm_2"}, 0.12, false,
       "parts that touch nowhere were joined: 'base_2' and 'base_1' on a guessed joint (in review), their "
       "boxes 0.120 m apart; the group of 'base_2': base_2, arm_2; of 'base_1': base_1, arm_1"},
      {"trunk", "core", many, {"core"}, 0.0, false,
       "parts that touch nowhere were joined: 'core' and 'trunk' on a guessed joint (in review), their boxes "
       "overlapping; the group of 'core': core; of 'trunk': trunk, hip, thigh, shank, foot and 2 more"},
      {"a", "b", {"a"}, {"b"}, 0.0204, true,
       "parts that touch nowhere were joined: 'b' and 'a' on the joint the input declares, their boxes 0.020 m "
       "apart; the group of 'b': b; of 'a': a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.child);
    // The groups held the other way round from the join's own order, and
    // after one no join names, so that each is read by its index.
    const joints::GroupJoins all{{{c.parent, c.child, 2, 1, c.gap, c.declared}}, {{"other"}, c.child_group, c.parent_group}};
    EXPECT_EQ(group_join_note(all, all.joins[0]), c.note);
    // is_input_split_line has to recognise the note behind the "[WARNING] " prefix. It goes by the
    // wording, so a change to the note's text has to be matched there.
    EXPECT_TRUE(is_input_split_line("[WARNING] " + group_join_note(all, all.joins[0])));
  }
}

}  // namespace
}  // namespace vantorel::pipeline
