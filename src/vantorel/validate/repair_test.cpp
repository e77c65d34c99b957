/*
 * Runs the repair without physics or files: a Script stands in for both the re-export and the
 * re-screen, handing out prepared reports and recording what it was given. The tests then compare
 * the recorded joint lists, the actions and the last report with what the failures should lead to.
 * Since the repair edits its joint list in place, they look at the recorded copies to see the
 * state after a single pass and at the list itself for the end state.
 */
#include "vantorel/validate/repair.h"

#include <gtest/gtest.h>

#include <deque>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"

namespace vantorel::validate {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;

// The repair picks its fix by how a reason starts, so these texts must begin with the prefixes it
// looks for. If they did not, the failures below would be passed over and nothing would be
// repaired.
const std::string kNoMotion(FAULT_NO_MOTION);
const std::string kCollides(FAULT_SELF_COLLISION);

SimJointResult failing(const std::string& child, const std::string& reason) {
  return {.joint_name = "j_" + child, .child = child, .kind = "revolute", .passed = false, .reason = reason};
}
// Leaves `passed` and `reason` at their defaults, which the tests rely on to mean a pass.
SimJointResult passing(const std::string& child) {
  return {.joint_name = "j_" + child, .child = child, .kind = "revolute"};
}
SimReport screen_of(std::vector<SimJointResult> results) {
  return {.available = true, .engine = "mujoco", .results = std::move(results)};
}

// Fills in limits, their source and a confidence as well, so that a test can tell what a demotion
// clears from what it leaves alone. The default source is one the repair does not treat as a
// guess, so an axis change wraps it instead of keeping a guess.
JointPrediction hinge(const std::string& child, Vec3 axis, std::string source = "brep:coaxial-pair") {
  JointPrediction j{.parent = "base", .child = child, .kind = JointKind::REVOLUTE, .axis = axis};
  j.limits = std::pair{-1.0, 1.0};
  j.limits_source = "brep:limits";
  j.confidence = 0.9;
  j.source = std::move(source);
  return j;
}

// A scripted re-export and screen: each re-export is recorded with the joint
// list it was handed, each screen answers the next scripted report.
struct Script {
  // Must hold a report for each re-screen a test causes, because front() on an empty deque is
  // undefined. A test expecting two passes queues two reports; the first screen is not queued but
  // passed to repair_with_sim directly.
  std::deque<SimReport> screens;
  // Full copies, as the repair goes on changing the same vector after each export.
  std::vector<std::vector<JointPrediction>> exported;
  std::vector<fs::path> screened;

  // Replaces only the screen and keeps the other fields of the options passed in. The lambda holds
  // `this`, so the Script has to outlive the options and stay where it is.
  RepairOptions options(RepairOptions o = {}) {
    o.screen = [this](const fs::path& urdf) {
      screened.push_back(urdf);
      SimReport next = screens.front();
      screens.pop_front();
      return next;
    };
    return o;
  }
  // Writes no file. The path is numbered after the push, so the first export is u1.urdf, and a
  // test can tell which export a screen was given.
  ReexportFn reexport() {
    return [this](std::vector<JointPrediction>& joints) {
      exported.push_back(joints);
      return fs::path("u" + std::to_string(exported.size()) + ".urdf");
    };
  }
};

// Flattens each action to child:action in the order recorded, so one comparison checks both the
// choice of fix and its order.
std::vector<std::string> actions(const RepairReport& report) {
  std::vector<std::string> out;
  for (const auto& a : report.actions) out.push_back(a.child + ":" + a.action);
  return out;
}

TEST(Repair, NothingToRepairLeavesEverythingAlone) {
  const Json empty = Json::parse(R"({"applied": false, "passes": 0, "actions": [], "remaining_failures": 0})");
  // Carries a failure that would be repaired if the report were available, so this case shows that
  // `available` is checked and not just the list of failures.
  SimReport unavailable = screen_of({failing("arm", kNoMotion)});
  unavailable.available = false;
  for (const SimReport& report : {unavailable, screen_of({passing("arm")}), screen_of({})}) {
    SCOPED_TRACE(report.to_dict().dump());
    Script script;
    std::vector<JointPrediction> joints = {hinge("arm", Vec3::UnitZ())};
    const auto before = joints;
    const auto [repair, last] = repair_with_sim(joints, "r.urdf", report, script.reexport(), script.options());
    EXPECT_EQ(repair.to_dict(), empty);
    EXPECT_EQ(last, report);
    EXPECT_EQ(joints, before);
    // No screen is queued in this Script, so the repair must return before it re-exports or
    // screens anything.
    EXPECT_TRUE(script.exported.empty());
    EXPECT_TRUE(script.screened.empty());
  }
}

TEST(Repair, PassesThatChangeNothingExportNothing) {
  struct Case {
    const char* label;
    RepairOptions options;
    std::vector<SimJointResult> failures;
  };
  // Each case stops the loop another way. With no passes allowed the body does not run; without
  // `aggressive` the self-collisions are passed over; and in the last case the reason has an
  // unknown start, `ghost` has no joint and `tip` is already fixed.
  const Case cases[] = {
      {"no passes", {.max_passes = 0}, {failing("arm", kNoMotion), failing("hand", kCollides)}},
      {"self-collisions while not aggressive",
       {.aggressive = false},
       {failing("arm", kCollides), failing("hand", kCollides)}},
      {"unknown faults, missing and fixed joints",
       {},
       {failing("arm", "wobbles: something else"), failing("ghost", kNoMotion), failing("tip", kNoMotion)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Script script;
    std::vector<JointPrediction> joints = {hinge("arm", Vec3::UnitZ()),
                                           hinge("hand", Vec3::UnitX()),
                                           {.parent = "hand", .child = "tip", .kind = JointKind::FIXED}};
    const auto before = joints;
    const SimReport report = screen_of(c.failures);
    const auto [repair, last] = repair_with_sim(joints, "r.urdf", report, script.reexport(), script.options(c.options));
    EXPECT_FALSE(repair.applied);
    EXPECT_EQ(repair.passes, 0);
    // No re-screen took place, so the count comes from the report passed in: 2, 2 and 3 for the
    // three cases.
    EXPECT_EQ(repair.remaining_failures, static_cast<int>(c.failures.size()));
    EXPECT_EQ(joints, before);
    EXPECT_TRUE(script.exported.empty());
    EXPECT_EQ(last, report);
  }
}

TEST(Repair, NoMotionIsDemotedWhateverTheMode) {
  for (const bool aggressive : {true, false}) {
    SCOPED_TRACE(aggressive);
    Script script;
    // One report without failures is enough: pass 1 demotes the arm and screens, and pass 2 finds
    // nothing left and stops before counting itself.
    script.screens = {screen_of({})};
    // The arm leads a twin, which mimics it, as a gripper's fingers do.
    std::vector<JointPrediction> joints = {hinge("arm", Vec3::UnitZ()),
                                           hinge("twin", Vec3::UnitZ(), "brep:coaxial-pair+mimic")};
    joints[0].actuated = true;
    // The leader is named by its child link, which is also how the dropped mimic is reported
    // below.
    joints[1].mimic = std::pair{std::string("arm"), -1.0};
    const auto [repair, last] =
        repair_with_sim(joints, "r.urdf", screen_of({failing("arm", kNoMotion), passing("twin")}), script.reexport(),
                        script.options({.aggressive = aggressive}));
    const JointPrediction& j = joints[0];
    EXPECT_EQ(j.kind, JointKind::FIXED);
    EXPECT_FALSE(j.axis.has_value());
    EXPECT_FALSE(j.limits.has_value());
    EXPECT_EQ(j.source, "sim:demoted");
    // The twin moves on its own in what is exported.
    ASSERT_EQ(script.exported.size(), 1u);
    // Checked on the exported copy, since the mimic has to be gone before the robot is written and
    // not just by the end of the call.
    EXPECT_FALSE(script.exported[0][1].mimic);
    EXPECT_EQ(script.exported[0][1].kind, JointKind::REVOLUTE);
    EXPECT_EQ(script.exported[0][1].source, "brep:coaxial-pair");
    // Nothing else of the joint changes.
    EXPECT_EQ(j.limits_source, "brep:limits");
    EXPECT_EQ(j.actuated, true);
    EXPECT_EQ(j.confidence, 0.9);
    ASSERT_EQ(repair.actions.size(), 2u);
    EXPECT_EQ(repair.actions[0].fault, kNoMotion);
    EXPECT_EQ(repair.actions[0].action, "demote-fixed");
    EXPECT_EQ(repair.actions[0].joint_name, "j_arm");
    // The freed twin is one of the repair's changes too.
    EXPECT_EQ(repair.actions[1].child, "twin");
    // The name is looked up in the screen's results, which is why the passing twin is listed in
    // the report above. Without that entry it would be empty.
    EXPECT_EQ(repair.actions[1].joint_name, "j_twin");
    EXPECT_EQ(repair.actions[1].action, "drop-mimic");
    EXPECT_EQ(repair.actions[1].detail, "followed the joint onto 'arm'");
    EXPECT_EQ(repair.passes, 1);
    EXPECT_TRUE(repair.applied);
    // The screen must be given the path the re-export returned, not the r.urdf the call started
    // from.
    EXPECT_EQ(script.screened, std::vector<fs::path>{"u1.urdf"});
  }
}

// A declared closed chain gives two joints onto one child; the robot holds
// the first, so the screen's failure is the first's and so is the repair.
TEST(Repair, TheJointTheRobotHoldsIsTheOneRepairedWhereTwoShareAChild) {
  Script script;
  script.screens = {screen_of({})};
  std::vector<JointPrediction> joints = {hinge("arm", Vec3::UnitZ()), hinge("arm", Vec3::UnitX())};
  // The two joints differ in parent and axis but share the child, and a failure names only the
  // child. The repair has to settle on the first in the list.
  joints[1].parent = "link";
  const auto [repair, last] = repair_with_sim(joints, "r.urdf", screen_of({failing("arm", kNoMotion)}),
                                              script.reexport(), script.options());
  EXPECT_EQ(joints[0].kind, JointKind::FIXED);
  EXPECT_EQ(joints[0].source, "sim:demoted");
  EXPECT_EQ(joints[1].kind, JointKind::REVOLUTE);
  EXPECT_EQ(joints[1].source, "brep:coaxial-pair");
  EXPECT_EQ(actions(repair), std::vector<std::string>{"arm:demote-fixed"});
}

TEST(Repair, FlipThenDemoteWithoutParts) {
  Script script;
  // The first report still flags the arm after its flip, which uses up its only candidate, so pass
  // 2 demotes it. The second report then passes and ends the loop.
  script.screens = {screen_of({failing("arm", kCollides)}), screen_of({passing("arm")})};
  // Length 2 on purpose: the flip has to come out as (0, 0, -1) and not (0, 0, -2).
  std::vector<JointPrediction> joints = {hinge("arm", Vec3(0, 0, 2))};
  const auto [repair, last] =
      repair_with_sim(joints, "r.urdf", screen_of({failing("arm", kCollides)}), script.reexport(), script.options());
  ASSERT_EQ(script.exported.size(), 2u);
  // Pass 1 wrote the unit flip.
  EXPECT_EQ(script.exported[0][0].axis, Vec3(0, 0, -1));
  EXPECT_EQ(script.exported[0][0].source, "sim:flip_axis(brep:coaxial-pair)");
  EXPECT_EQ(joints[0].kind, JointKind::FIXED);
  EXPECT_EQ(actions(repair), (std::vector<std::string>{"arm:flip-axis", "arm:demote-fixed"}));
  EXPECT_EQ(repair.passes, 2);
  EXPECT_EQ(repair.remaining_failures, 0);
  EXPECT_EQ(last, screen_of({passing("arm")}));
}

TEST(Repair, CandidatesAreTheFlipThenTheChildsOtherPrincipalAxes) {
  // A 3 x 2 x 1 box: principal axes X, Y, Z. The axis is 5.7 degrees off Z,
  // so Z is the joint's own line and is skipped.
  const models::AssemblyPart arm = test_support::make_part("arm", test_support::box_mesh(Vec3(3, 2, 1)));
  const JointPrediction j = hinge("arm", Vec3(0, 0.1, 1));
  const auto candidates = detail::self_collision_candidates(j, &arm);
  // The flip, X and Y. Z would make four, but at 5.7 degrees it is within the 10 degrees that
  // count as one line.
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_TRUE(candidates[0].isApprox(-Vec3(0, 0.1, 1).normalized()));
  EXPECT_TRUE(candidates[1].isApprox(Vec3::UnitX()));
  EXPECT_TRUE(candidates[2].isApprox(Vec3::UnitY()));
  EXPECT_TRUE(detail::self_collision_candidates(hinge("arm", Vec3::UnitZ()), nullptr).size() == 1u);
  JointPrediction no_axis = j;
  no_axis.axis.reset();
  EXPECT_TRUE(detail::self_collision_candidates(no_axis, &arm).empty());

  // Each pass still flagging the joint takes the next candidate; then it is
  // demoted.
  Script script;
  // Three reports for three passes, all still failing, so that the repair walks through the whole
  // candidate list.
  for (int i = 0; i < 3; ++i) script.screens.push_back(screen_of({failing("arm", kCollides)}));
  std::vector<JointPrediction> joints = {j};
  const std::vector<models::AssemblyPart> parts = {arm};
  const auto [repair, last] = repair_with_sim(joints, "r.urdf", screen_of({failing("arm", kCollides)}),
                                              script.reexport(), script.options({.max_passes = 3, .parts = &parts}));
  EXPECT_EQ(actions(repair), (std::vector<std::string>{"arm:flip-axis", "arm:alt-axis", "arm:alt-axis"}));
  ASSERT_EQ(script.exported.size(), 3u);
  // After pass 2 the source shows both changes, the newest outermost.
  EXPECT_EQ(script.exported[1][0].source, "sim:alt_axis(sim:flip_axis(brep:coaxial-pair))");
  EXPECT_TRUE(script.exported[2][0].axis->isApprox(Vec3::UnitY()));
  // max_passes ended it before the demotion.
  EXPECT_EQ(repair.passes, 3);
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
  // The third screen still flags the joint, which has used its last candidate but keeps it. A
  // fourth pass would have made it fixed.
  EXPECT_EQ(repair.remaining_failures, 1);
}

TEST(Repair, OnePassRepairsEveryFailureWithOneExport) {
  Script script;
  script.screens = {screen_of({passing("hand"), passing("arm"), passing("wrist")})};
  std::vector<JointPrediction> joints = {hinge("arm", Vec3::UnitZ()), hinge("wrist", Vec3::UnitY()),
                                         hinge("hand", Vec3::UnitX())};
  // Lists the hand before the arm, the reverse of their order in the joint list, so the expected
  // actions show that the report's order decides.
  const SimReport first = screen_of({failing("hand", kCollides), passing("wrist"), failing("arm", kNoMotion)});
  const auto [repair, last] = repair_with_sim(joints, "r.urdf", first, script.reexport(), script.options());
  EXPECT_EQ(actions(repair), (std::vector<std::string>{"hand:flip-axis", "arm:demote-fixed"}));
  EXPECT_EQ(script.exported.size(), 1u);
  EXPECT_EQ(repair.passes, 1);
  EXPECT_EQ(repair.remaining_failures, 0);
  // No joint added, removed or reordered; the flipped joint keeps its flip.
  ASSERT_EQ(joints.size(), 3u);
  EXPECT_EQ(joints[0].child, "arm");
  EXPECT_EQ(joints[1].child, "wrist");
  // Compared with a freshly built hinge, so a change to any compared field of the passing wrist
  // would show.
  EXPECT_EQ(joints[1], hinge("wrist", Vec3::UnitY()));
  EXPECT_EQ(joints[2].axis, Vec3(-1, 0, 0));
  EXPECT_EQ(joints[2].source, "sim:flip_axis(brep:coaxial-pair)");
}

TEST(Repair, AnUnavailableRescreenEndsTheRepairWithNothingCounted) {
  Script script;
  // Has no results and so no failures, which ends the loop in the same way as a clean screen. Only
  // `available` tells the two apart.
  script.screens = {SimReport{.available = false, .engine = "mujoco", .error = "physics worker crashed: signal 11"}};
  std::vector<JointPrediction> joints = {hinge("arm", Vec3::UnitZ())};
  const auto [repair, last] =
      repair_with_sim(joints, "r.urdf", screen_of({failing("arm", kNoMotion)}), script.reexport(), script.options());
  EXPECT_TRUE(repair.applied);
  EXPECT_EQ(repair.remaining_failures, 0);
  EXPECT_FALSE(last.available);
  EXPECT_EQ(script.exported.size(), 1u);
}

TEST(Repair, ErrorsOfTheReexportPassThroughAndChangesStay) {
  std::vector<JointPrediction> joints = {hinge("arm", Vec3::UnitZ())};
  const ReexportFn failing_export = [](std::vector<JointPrediction>&) -> fs::path {
    throw std::runtime_error("disk full");
  };
  // Uses the default options, and so the real screen, but the export throws before that is
  // reached.
  EXPECT_THROW(repair_with_sim(joints, "r.urdf", screen_of({failing("arm", kNoMotion)}), failing_export),
               std::runtime_error);
  // The joint is changed before the export runs, and nothing rolls it back when the error passes
  // through.
  EXPECT_EQ(joints[0].kind, JointKind::FIXED);
}

}  // namespace
}  // namespace vantorel::validate
