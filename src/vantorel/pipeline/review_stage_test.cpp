#include "vantorel/pipeline/review_stage.h"

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/part_tables.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/features/patterns.h"
#include "vantorel/joints/wheel_detection.h"
#include "vantorel/joints/calibration_evidence.h"
#include "vantorel/joints/fixed_accessories.h"
#include "vantorel/joints/inference.h"
#include "vantorel/review/document.h"
#include "vantorel/util/package_data.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;

// The conversion's review stage as the default stages bind it: the gate
// judged under the calibration handed in, links keyed by their real
// geometry signature, the document saved where it is asked to be.
TEST(ReviewStage, CalibrationAndSignaturesReachTheSavedDocument) {
  Parts parts = {test_support::make_part("base", test_support::box_mesh()),
                 test_support::make_part("arm", test_support::box_mesh(models::Vec3(0.2, 0.1, 0.5)))};
  parts[1].mesh.merged_from = {"arm_b", "arm_a"};
  JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
  hinge.axis = models::Vec3::UnitZ();
  hinge.confidence = 0.9;
  hinge.source = "weak:contact";
  Calibration calibration;
  calibration.reliability["weak"] = 0.5;  // cutoff min(0.99, 0.85 + 0.5 * 0.4)

  // The record's cutoffs alone, without the shipped fitted ones.
  const test_support::TempDir tmp;
  test_support::ScopedEnv no_fitted("VANTOREL_DATA_DIR", tmp.path().string());
  const fs::path calibrated = tmp.path() / "a/arm.review.json";
  write_review_document("arm", "rec-1", "in/arm.glb", {hinge}, std::nullopt, calibration, {}, parts, calibrated);
  const review::ReviewDocument doc = review::load(calibrated);
  EXPECT_EQ(doc.record_id, "rec-1");
  EXPECT_EQ(doc.source_input, "in/arm.glb");
  EXPECT_EQ(doc.gate_summary["threshold"], 0.99);
  EXPECT_EQ(doc.gate_summary["decisions"][0]["status"], "review");
  ASSERT_EQ(doc.joints.size(), 1u);
  EXPECT_EQ(doc.joints[0].parent_sig, features::signature_key(parts[0]));
  EXPECT_EQ(doc.joints[0].child_sig, features::signature_key(parts[1]));
  EXPECT_NE(doc.joints[0].parent_sig, doc.joints[0].child_sig);
  EXPECT_EQ(doc.joints[0].child_parts, (std::vector<std::string>{"arm", "arm_a", "arm_b"}));

  const fs::path plain = tmp.path() / "b/arm.review.json";
  write_review_document("arm", "rec-1", "in/arm.glb", {hinge}, std::nullopt, std::nullopt, {}, parts, plain);
  const review::ReviewDocument flat = review::load(plain);
  EXPECT_EQ(flat.gate_summary["threshold"], 0.85);
  EXPECT_EQ(flat.gate_summary["decisions"][0]["status"], "auto");
}

// Fixed accessories are never accepted movable alone: a round leaf part
// turning about its own axis, a sensor or a mount, a part turning beside
// one more than ten times its width, and a leaf of any outline turning
// about its own middle, goes to review with its reason
// whatever source read it movable and however confident; the same
// joints into an ordinary link, a round part that carries a moving child or
// one hinged off its centre are judged by their cutoff as before.
TEST(ReviewStage, FixedAccessoriesAreNeverAcceptedAlone) {
  using test_support::joint_between;
  joints::GateCutoffs fitted;
  fitted.cutoffs = {{"*|rotary", 0.9}, {"geom:wheel|rotary", 0.5}};
  const CalibrationCutoffs cutoffs(nullptr, fitted);
  const Eigen::Isometry3d at_x(Eigen::Translation3d(1.0, 0.0, 0.0));
  const auto disc = [&](const std::string& name) {
    return test_support::make_part(name, test_support::transformed(test_support::cylinder_mesh(0.1, 0.04, 48), at_x));
  };
  const auto box = [](const std::string& name) {
    return test_support::make_part(name, test_support::box_mesh(models::Vec3(0.6, 0.1, 0.1)));
  };
  struct Case {
    const char* what;
    models::AssemblyPart child;
    models::Vec3 origin;
    bool carries = false;
    std::optional<std::string_view> reason = std::nullopt;
  };
  const models::Vec3 centre(1.0, 0.0, 0.0);
  // Cubes beside the 0.6 m base, hinged off their centre so that only their
  // size speaks: 0.04 m is under a tenth of the base's width about the axis
  // (0.608 m), 0.08 m over it.
  const auto cube = [&](const std::string& name, double side) {
    return test_support::make_part(
        name, test_support::transformed(test_support::box_mesh(models::Vec3(side, side, side)), at_x));
  };
  const models::Vec3 off_centre = centre + models::Vec3(0.1, 0.0, 0.0);
  const std::vector<Case> cases = {
      {"a pin under a tenth of its neighbour's width", cube("pin", 0.04), off_centre, false,
       review::SMALL_ON_LARGE_REASON},
      {"a small pin that carries a moving part", cube("pin", 0.04), off_centre, true, review::SMALL_ON_LARGE_REASON},
      {"a block over a tenth of its neighbour's width", cube("block", 0.08), off_centre},
      {"a round foot turning about its axis", disc("foot"), centre, false, review::ROUND_LEAF_REASON},
      {"an unnamed round leaf", disc("part_7"), centre, false, review::ROUND_LEAF_REASON},
      {"a sensor", box("lidar"), centre, false, review::SENSOR_OR_MOUNT_REASON},
      {"a mount", box("camera_mount"), centre, false, review::SENSOR_OR_MOUNT_REASON},
      {"a mount that carries a moving part", box("gripper_mount"), centre, true, review::SENSOR_OR_MOUNT_REASON},
      {"an ordinary link", box("upper_arm"), centre},
      {"a round part carrying a moving one", disc("hub"), centre, true},
      {"a round part hinged at its rim", disc("flap"), centre + models::Vec3(0.1, 0.0, 0.0)},
      // A square block beside the base, turning about its own middle: a
      // motor or a cap of the base's link as surely as a joint.
      {"a leaf block turning about its own middle", cube("block", 0.3), centre, false, review::OWN_AXIS_LEAF_REASON},
      {"a block turning about its own middle that carries a moving part", cube("block", 0.3), centre, true},
  };
  const char* sources[] = {"geometric:screw", "geom:wheel", "corpus:prior(continuous|geometric:screw)", "ml:gnn"};
  for (const Case& c : cases) {
    for (const char* source : sources) {
      SCOPED_TRACE(std::string(c.what) + " from " + source);
      Parts parts = {box("base"), c.child, box("beyond")};
      Joints joints = {joint_between("base", c.child.mesh.name, JointKind::CONTINUOUS, models::Vec3::UnitZ(), c.origin,
                                     source)};
      joints[0].confidence = 0.97;
      if (c.carries) {
        joints.push_back(joint_between(c.child.mesh.name, "beyond", JointKind::REVOLUTE, models::Vec3::UnitX(),
                                       models::Vec3::Zero(), "brep:coaxial-pair"));
      }
      const review::GateContext context = gate_context(parts, joints, std::nullopt);
      const review::JointGate decision =
          review::gate_joints(joints, review::AUTO_ACCEPT_THRESHOLD, std::nullopt, &cutoffs, &context).decisions[0];
      // A wheel the detector proved stands on its own evidence, judged at
      // the wheel cutoff; its name still tells a sensor or a mount.
      const bool proven_wheel = std::string_view(source) == joints::WHEEL_SOURCE;
      const bool by_shape = c.reason == review::ROUND_LEAF_REASON || c.reason == review::SMALL_ON_LARGE_REASON ||
                            c.reason == review::OWN_AXIS_LEAF_REASON;
      const auto reason = proven_wheel && by_shape ? std::nullopt : c.reason;
      EXPECT_EQ(decision.status, reason ? "review" : "auto");
      EXPECT_EQ(decision.reasons, reason ? std::vector<std::string>{std::string(*reason)} : std::vector<std::string>{});
      // No confidence accepts an accessory: it is judged at no cutoff.
      EXPECT_EQ(decision.cutoff.has_value(), !reason);
    }
  }
  // The small part is held back on either side of the turn: a big body hung
  // from a pin is the same pair.
  const Parts hung = {cube("pin", 0.04), box("base")};
  EXPECT_EQ(gate_context(hung, {joint_between("pin", "base", JointKind::REVOLUTE, models::Vec3::UnitZ(), off_centre,
                                              "geometric:screw")},
                         std::nullopt)
                .accessories,
            (std::map<std::string, std::string>{{"base", std::string(review::SMALL_ON_LARGE_REASON)}}));
  // A block whose next joint was written fixed still holds the chain beyond
  // it: a forearm's roll, not a leaf.
  const Parts chain = {box("base"), cube("block", 0.3), box("beyond")};
  EXPECT_TRUE(gate_context(chain,
                           {joint_between("base", "block", JointKind::REVOLUTE, models::Vec3::UnitZ(), centre,
                                          "geometric:screw"),
                            joint_between("block", "beyond", JointKind::FIXED)},
                           std::nullopt)
                  .accessories.empty());
  // Fixed, the same parts are what they are: nothing to hold back; nor is a
  // joint the CAD input or a person declared, which is no inference.
  const Parts parts = {box("base"), disc("foot"), box("lidar")};
  EXPECT_TRUE(gate_context(parts, {joint_between("base", "foot", JointKind::FIXED)}, std::nullopt).accessories.empty());
  for (const char* declared : {"human", "step:ap242", "onshape:revolute"}) {
    SCOPED_TRACE(declared);
    const Joints stated = {
        joint_between("base", "foot", JointKind::CONTINUOUS, models::Vec3::UnitZ(), centre, declared),
        joint_between("base", "lidar", JointKind::REVOLUTE, models::Vec3::UnitZ(), centre, declared)};
    EXPECT_TRUE(gate_context(parts, stated, std::nullopt).accessories.empty());
  }
}

// A small part's turn the joint stage wrote fixed stays a question for a
// person, at no cutoff: fixed, or does it turn? Any other fixed joint into
// the same part is judged by its confidence as before.
TEST(ReviewStage, ASmallPartsTurnWrittenFixedStaysInReview) {
  using test_support::joint_between;
  joints::GateCutoffs fitted;
  fitted.cutoffs = {{"*|rotary", 0.9}, {"*|fixed", 0.9}};
  const CalibrationCutoffs cutoffs(nullptr, fitted);
  const Parts parts = {test_support::make_part("base", test_support::box_mesh(models::Vec3(0.6, 0.1, 0.1))),
                       test_support::make_part("pin", test_support::box_mesh(models::Vec3(0.02, 0.02, 0.02)))};
  struct Case {
    std::string_view source;
    std::string status;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {joints::SMALL_ON_LARGE_SOURCE, "review", {std::string(review::SMALL_ON_LARGE_REASON)}},
      {"brep:rigid-contact", "auto", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source));
    Joints joints = {joint_between("base", "pin", JointKind::FIXED)};
    joints[0].source = std::string(c.source);
    joints[0].confidence = 0.97;
    const review::GateContext context = gate_context(parts, joints, std::nullopt);
    const review::JointGate decision =
        review::gate_joints(joints, review::AUTO_ACCEPT_THRESHOLD, std::nullopt, &cutoffs, &context).decisions[0];
    EXPECT_EQ(decision.status, c.status);
    EXPECT_EQ(decision.reasons, c.reasons);
    EXPECT_EQ(decision.cutoff.has_value(), c.status == "auto");
  }
}

// A square motor bolted on a housing by its round pilot, one link with it:
// the pilot's face lies flat on the housing's, and the contact screw reads
// a free turn about the pilot's axis as surely as a joint's. Nothing hangs
// from the motor and the turn passes through its middle: the gate holds it
// back. A bar hinged on the same housing by the same pilot at its end is a
// joint's child and is judged at its cutoff.
TEST(ReviewStage, AMotorSeatedOnItsHousingIsNoJointAcceptedAlone) {
  using models::Vec3;
  const auto at = [](const mesh::TriMesh& m, const Vec3& where) {
    return test_support::transformed(m, Eigen::Isometry3d(Eigen::Translation3d(where)));
  };
  const mesh::TriMesh pilot = test_support::cylinder_mesh(0.03, 0.01, 48);
  Parts parts = {
      test_support::make_part("housing", test_support::subdivided_box_mesh(Vec3(0.4, 0.4, 0.2), 8)),
      test_support::make_part("motor", mesh::concatenate(std::vector<mesh::TriMesh>{
                                           at(pilot, Vec3(-0.1, 0.0, 0.105)),
                                           at(test_support::subdivided_box_mesh(Vec3(0.08, 0.08, 0.08), 4),
                                              Vec3(-0.1, 0.0, 0.15))})),
      test_support::make_part("bar", mesh::concatenate(std::vector<mesh::TriMesh>{
                                         at(pilot, Vec3(0.1, 0.0, 0.105)),
                                         at(test_support::subdivided_box_mesh(Vec3(0.3, 0.06, 0.02), 12),
                                            Vec3(0.22, 0.0, 0.12))})),
  };
  Joints joints = joints::infer_joints(parts);
  ASSERT_EQ(joints.size(), 2u);
  for (JointPrediction& j : joints) {
    // Hung from the housing, as the base choice hangs them: a turn is the
    // same line whichever side holds it.
    if (j.child == "housing") std::swap(j.parent, j.child);
    SCOPED_TRACE(j.child);
    EXPECT_EQ(j.parent, "housing");
    EXPECT_EQ(j.kind, JointKind::REVOLUTE);
    EXPECT_EQ(j.source, "geometric:screw");
    ASSERT_TRUE(j.axis);
    EXPECT_GT(std::abs(j.axis->z()), 0.99);
  }
  const review::GateContext context = gate_context(parts, joints, std::nullopt);
  EXPECT_EQ(context.accessories,
            (std::map<std::string, std::string>{{"motor", std::string(review::OWN_AXIS_LEAF_REASON)}}));
}

// A guess the wheel detector renamed keeps its guess source: at the wheel's
// cutoff of 0.5 and a wheel's confidence of 0.5 it is still never accepted,
// with the guess's own reason.
TEST(ReviewStage, AGuessRenamedByTheWheelDetectorStaysInReview) {
  joints::GateCutoffs fitted;
  fitted.cutoffs = {{"*|rotary", 0.9}, {"geom:wheel|rotary", 0.5}};
  const CalibrationCutoffs cutoffs(nullptr, fitted);
  JointPrediction wheel{"chassis", "part_3", JointKind::CONTINUOUS};
  wheel.axis = models::Vec3::UnitY();
  wheel.confidence = 0.5;
  wheel.source = review::keeping_guess("guess:no-motion(held)", joints::WHEEL_SOURCE);
  const review::JointGate decision = review::gate_joints({wheel}, 0.85, std::nullopt, &cutoffs).decisions[0];
  EXPECT_EQ(decision.status, "review");
  EXPECT_EQ(decision.reasons, std::vector<std::string>{"no motion read: kind and axis guessed"});
  wheel.source = joints::WHEEL_SOURCE;  // a wheel a reading showed turning
  EXPECT_EQ(review::gate_joints({wheel}, 0.85, std::nullopt, &cutoffs).decisions[0].status, "auto");
}

// The second opinion's agreement publishes without a person, whatever the
// cutoff of the source it agreed with, unless the fitted cutoffs measured
// its answers below the target, which the review then says; it never lifts
// a guess or a fixed accessory, nor a joint whose kind changed after it.
TEST(ReviewStage, TheSecondOpinionPublishesUnlessMeasuredBelow) {
  using test_support::joint_between;
  const Parts parts = {test_support::make_part("base", test_support::box_mesh()),
                       test_support::make_part("arm", test_support::box_mesh(models::Vec3(0.6, 0.1, 0.1)))};
  // Hinged at its end, as an arm is: a leaf turning about its own middle
  // is held back whatever agreed with it.
  JointPrediction hinge = joint_between("base", "arm", JointKind::REVOLUTE, models::Vec3::UnitZ(),
                                        models::Vec3(-0.3, 0.0, 0.0), "geometric:screw");
  hinge.confidence = 0.86;
  const auto opinion = [](const char* action, const char* kind) {
    return Json{{"opinions", Json::array({Json{{"child", "arm"}, {"action", action}, {"vlm_kind", kind}}})}};
  };
  joints::GateCutoffs fitted;
  fitted.cutoffs = {{"*|rotary", 0.9092}, {"geometric:screw|rotary", 0.9092}};
  joints::GateCutoffs measured_below = fitted;
  measured_below.cutoffs["vlm|rotary"] = std::nullopt;
  JointPrediction guessed = hinge;
  guessed.source = "guess:no-motion(held)";
  struct Case {
    const char* what;
    JointPrediction joint;
    Json report;
    const joints::GateCutoffs* table;
    std::vector<std::string> reasons;
    std::string cutoff_of;
  };
  const std::vector<Case> cases = {
      {"agreed", hinge, opinion("agree", "revolute"), &fitted, {}, "second opinion"},
      {"adopted", hinge, opinion("adopt-vlm", "revolute"), &fitted, {}, "second opinion"},
      {"measured below", hinge, opinion("agree", "revolute"), &measured_below,
       {review::second_opinion_below_reason("revolute", 0.9)}, "second opinion"},
      {"kept by the engine", hinge, opinion("keep-engine", "prismatic"), &fitted, {"uncertain type/axis"},
       "geometric:screw"},
      {"changed after it", hinge, opinion("agree", "prismatic"), &fitted, {"uncertain type/axis"}, "geometric:screw"},
      {"a guess it agreed with", guessed, opinion("agree", "revolute"), &fitted,
       {"no motion read: kind and axis guessed"}, ""},
  };
  // The screw's confidences as the joint stage gives them: through its curve.
  Calibration calibrated;
  calibrated.curves["geometric:screw|rotary"] = {{0.0, 0.0}, {0.9, 0.95}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CalibrationCutoffs cutoffs(&calibrated, *c.table);
    const review::GateContext context = gate_context(parts, {c.joint}, c.report);
    const review::JointGate decision =
        review::gate_joints({c.joint}, review::AUTO_ACCEPT_THRESHOLD, std::nullopt, &cutoffs, &context).decisions[0];
    EXPECT_EQ(decision.reasons, c.reasons);
    EXPECT_EQ(decision.cutoff_of, c.cutoff_of);
  }
}

// The screw's cutoff holds confidences its evidence curve calibrated: where
// the joint stage read no such curve, its raw reading is on another scale
// and is never accepted alone, with a reason naming the file (or, where the
// conversion calibrated nothing, saying calibration was off); a family
// whose cutoff was fitted on raw readings, a key never accepted and a
// source that reads no evidence are judged as before.
TEST(ReviewStage, AnEvidenceReadingWithoutItsCurveIsNeverAcceptedAlone) {
  joints::GateCutoffs fitted;
  fitted.cutoffs = {{"*|rotary", 0.92},
                    {"*|prismatic", 0.9},
                    {"geometric:screw|rotary", 0.9},
                    {"geometric:screw|prismatic", std::nullopt},
                    {"ml:gnn|rotary", 0.9},
                    {"*|fixed", std::nullopt}};
  Calibration with_curve;
  with_curve.curves["geometric:screw|rotary"] = {{0.66, 0.1}, {0.76, 0.92}};
  Calibration other_family;
  other_family.curves["geometric:screw|prismatic"] = {{0.69, 0.0}};
  const Calibration none;  // the calibration files missing: a record without curves
  const std::string uncalibrated = uncalibrated_evidence_reason("geometric:screw", "revolute");
  // A reason of the confidence's scale: the gate's fit, which converts
  // without the curve it fits, still learns from such joints.
  EXPECT_TRUE(review::is_confidence_reason(uncalibrated));
  const std::string off = uncalibrated_evidence_reason("geometric:screw", "revolute", true);
  EXPECT_EQ(off.find("missing"), std::string::npos) << off;
  EXPECT_TRUE(review::is_confidence_reason(off));
  const double never = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    const Calibration* calibration;
    const char* source;
    JointKind kind;
    double cutoff;
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {"no calibration file read", &none, "geometric:screw", JointKind::REVOLUTE, never, {uncalibrated}},
      {"calibration off", nullptr, "geometric:screw", JointKind::REVOLUTE, never, {off}},
      {"a curve of another family only", &other_family, "geometric:screw", JointKind::REVOLUTE, never, {uncalibrated}},
      {"calibrated", &with_curve, "geometric:screw", JointKind::REVOLUTE, 0.9, {}},
      {"a key never accepted", nullptr, "geometric:screw", JointKind::PRISMATIC, never,
       {review::never_accepted_reason("geometric:screw", "prismatic", 0.9)}},
      {"a source that reads no evidence", nullptr, "ml:gnn", JointKind::REVOLUTE, 0.9, {}},
      {"a renamed reading, judged by its family", nullptr, "geometric:screw+snap", JointKind::REVOLUTE, 0.92, {}},
      // Never measured itself, it is held as its family's least trusted
      // source: the reason says so rather than that it measured short.
      {"a source the fit never met, its family never accepted", nullptr, "ml:tier1+screw", JointKind::FIXED, never,
       {"ml:tier1+screw fixed joints never measured on the corpus: held as its least trusted fixed source, never "
        "accepted alone: a person decides"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CalibrationCutoffs cutoffs(c.calibration, fitted);
    JointPrediction joint = test_support::joint_between("base", "arm", c.kind, models::Vec3::UnitZ(),
                                                        models::Vec3::Zero(), c.source);
    joint.confidence = 0.95;
    const review::GateSummary gate = review::gate_joints({joint}, review::AUTO_ACCEPT_THRESHOLD, std::nullopt, &cutoffs);
    const review::JointGate& decision = gate.decisions[0];
    EXPECT_EQ(decision.reasons, c.reasons);
    for (const std::string& reason : decision.reasons) EXPECT_TRUE(review::is_confidence_reason(reason)) << reason;
    EXPECT_EQ(decision.status, c.reasons.empty() ? "auto" : "review");
    ASSERT_TRUE(decision.cutoff.has_value());
    EXPECT_EQ(*decision.cutoff, c.cutoff);
    // One line in the notes where it held one back: naming the file looked
    // for when it was not read, saying calibration is off when it was, and
    // never the other.
    const bool missing = c.reasons == std::vector<std::string>{uncalibrated};
    const bool was_off = c.reasons == std::vector<std::string>{off};
    const std::optional<std::string> line = uncalibrated_evidence_line(gate);
    EXPECT_EQ(line.has_value(), missing || was_off);
    if (line) {
      const std::string file = util::package_data_path(joints::EVIDENCE_CALIBRATION_FILE).string();
      EXPECT_EQ(line->find(file) != std::string::npos, missing) << *line;
      EXPECT_EQ(line->find("missing or unreadable") != std::string::npos, missing) << *line;
      EXPECT_EQ(line->find("calibration is off") != std::string::npos, was_off) << *line;
      EXPECT_TRUE(line->starts_with("[WARNING] ")) << *line;
      EXPECT_EQ(gate.rule(), "geometric:screw never");
    }
  }
}

}  // namespace
}  // namespace vantorel::pipeline
