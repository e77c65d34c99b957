/*
 * Exercises validate_robot and check_structure on a small three-link robot. A valid model is built
 * fresh for each case, one change is applied to it, and the resulting report is searched for the
 * expected severity, title and message fragment. Structural cases must also make check_structure
 * throw; the other cases must leave it quiet and yield exactly one issue. That count works only
 * while the unchanged model yields no issue, which the first test establishes.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "robotmodel/errors.h"
#include "robotmodel/validate.h"

namespace robotmodel {
namespace {

// Equal moments pass the tensor's own checks, since 0.01 is no more than 0.01 + 0.01. The value is
// not zero, so it does not set off the zero-inertia warning.
const InertiaTensor kInertia({.ixx = 0.01, .iyy = 0.01, .izz = 0.01});

// Visual, collision and inertial are present together because leaving one out is itself
// reportable: no inertial is an ERROR, no collision an INFO. Tests that want such an issue remove
// the part afterwards.
Link solid(const std::string& name, double mass = 1.0) {
  return Link{.name = name,
              .visuals = {Visual{.geometry = Mesh{"meshes/" + name + ".stl"}}},
              .collisions = {Collision{.geometry = Box{Vec3(0.1, 0.1, 0.1)}}},
              .inertial = Inertial{.mass = mass, .inertia = kInertia}};
}

// Fills in what the joint rules ask of a revolute joint: a unit axis, both ends of the range in
// order (-1 to 1), and non-negative effort and velocity. Each test then spoils one of these.
Joint revolute(const std::string& name, const std::string& parent, const std::string& child) {
  return Joint{.name = name,
               .type = JointType::REVOLUTE,
               .parent = parent,
               .child = child,
               .origin = Pose{},
               .axis = Vec3(0, 0, 1),
               .limits = JointLimits{-1.0, 1.0, 10.0, 1.0}};
}

// base -> a (revolute) -> b (revolute): valid, no issue of any severity.
Robot clean() {
  // The cases address these by index: links 0, 1, 2 are base, a, b, and joints 0, 1 are j_a, j_b.
  // Reordering either list would change what the cases break.
  return Robot{.name = "r",
               .links = {solid("base"), solid("a"), solid("b")},
               .joints = {revolute("j_a", "base", "a"), revolute("j_b", "a", "b")}};
}

// Severity and title must match exactly, while `mentions` need only occur somewhere in the
// message. Wording can therefore change as long as the offending name or value stays in it.
bool has(const std::vector<ValidationIssue>& issues, Severity severity, const std::string& title,
         const std::string& mentions) {
  for (const ValidationIssue& issue : issues) {
    if (issue.severity == severity && issue.title == title && issue.message.find(mentions) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The baseline for the table below: an issue found here would also upset the one-issue count of
// the non-structural cases.
TEST(ValidateRobot, CleanModelHasNoIssues) {
  const ValidationReport report = validate_robot(clean());
  EXPECT_TRUE(report.errors.empty());
  EXPECT_TRUE(report.warnings.empty());
  EXPECT_TRUE(report.is_valid());
  EXPECT_NO_THROW(check_structure(clean()));
}

// Table-driven: each row edits its own copy of the valid robot. Names in `mentions` keep their
// quotes, so that 'a' matches the quoted link name and not just a letter in the message.
TEST(ValidateRobot, ReportsEachRuleWithItsSeverity) {
  using Change = std::function<void(Robot&)>;
  const struct {
    const char* name;
    Change change;
    Severity severity;
    const char* title;
    const char* mentions;
    // True for rules of the structure group, the ones check_structure turns into an exception.
    bool structural;
  } cases[] = {
      {"empty robot", [](Robot& r) { r = Robot{.name = "r"}; }, Severity::ERROR, "Empty robot", "'r'", true},
      {"duplicate link", [](Robot& r) { r.links.push_back(solid("a")); }, Severity::ERROR, "Duplicate link name", "'a'", true},
      {"duplicate joint", [](Robot& r) { r.joints[1].name = "j_a"; }, Severity::ERROR, "Duplicate joint name", "'j_a'", true},
      {"missing parent", [](Robot& r) { r.joints[1].parent = "ghost"; }, Severity::ERROR, "Missing parent link", "'ghost'", true},
      {"missing child", [](Robot& r) { r.joints[1].child = "ghost"; }, Severity::ERROR, "Missing child link", "'ghost'", true},
      {"joint to itself", [](Robot& r) { r.joints[1].parent = "b"; }, Severity::ERROR, "Joint to itself", "'j_b'", true},
      {"two parents", [](Robot& r) { r.joints.push_back(revolute("j_b2", "base", "b")); }, Severity::ERROR,
       "Link with several parents", "'b'", true},
      {"two roots", [](Robot& r) { r.links.push_back(solid("loose")); }, Severity::ERROR, "Several root links", "'loose'", true},
      {"cycle below the root",
       [](Robot& r) {
         // c and d are each other's parent, so each has exactly one parent and base stays the only
         // root. Only the search from the root can notice them, because neither is reached from
         // base.
         r.links.push_back(solid("c"));
         r.links.push_back(solid("d"));
         r.joints.push_back(revolute("j_c", "d", "c"));
         r.joints.push_back(revolute("j_d", "c", "d"));
       },
       Severity::ERROR, "Link in a cycle", "'c'", true},
      {"no root at all", [](Robot& r) { r.joints.push_back(revolute("j_base", "b", "base")); }, Severity::ERROR,
       "No root link", "cycle", true},
      {"zero axis", [](Robot& r) { r.joints[0].axis = Vec3::Zero(); }, Severity::ERROR, "Zero joint axis", "'j_a'", false},
      {"missing axis", [](Robot& r) { r.joints[0].axis.reset(); }, Severity::ERROR, "Zero joint axis", "none", false},
      {"axis not unit", [](Robot& r) { r.joints[0].axis = Vec3(0, 0, 2); }, Severity::WARNING, "Axis not unit length",
       "'j_a'", false},
      {"NaN origin", [](Robot& r) { r.joints[0].origin->xyz.x() = std::nan(""); }, Severity::ERROR, "Non-finite value",
       "'j_a'", false},
      {"NaN inertial", [](Robot& r) { r.links[1].inertial->origin.xyz.y() = INFINITY; }, Severity::ERROR,
       "Non-finite value", "'a'", false},
      {"bad primitive", [](Robot& r) { r.links[1].collisions[0].geometry = Sphere{0.0}; }, Severity::ERROR,
       "Invalid geometry", "'a'", false},
      {"revolute without limits", [](Robot& r) { r.joints[0].limits.reset(); }, Severity::ERROR,
       "Missing joint limits", "'j_a'", false},
      {"revolute without range", [](Robot& r) { r.joints[0].limits->upper.reset(); }, Severity::WARNING,
       "No position range", "'j_a'", false},
      {"reversed limits", [](Robot& r) { r.joints[0].limits->lower = 2.0; }, Severity::ERROR, "Reversed joint limits",
       "lower 2 above upper 1", false},
      {"negative effort", [](Robot& r) { r.joints[0].limits->effort = -1.0; }, Severity::ERROR, "Negative effort limit",
       "'j_a'", false},
      {"negative velocity", [](Robot& r) { r.joints[0].limits->velocity = -1.0; }, Severity::ERROR,
       "Negative velocity limit", "'j_a'", false},
      {"negative friction", [](Robot& r) { r.joints[0].dynamics = JointDynamics{0.0, -1.0}; }, Severity::ERROR,
       "Negative joint dynamics", "'j_a'", false},
      {"unknown mimic leader", [](Robot& r) { r.joints[1].mimic = Mimic{"j_ghost", 1.0}; }, Severity::ERROR,
       "Unknown mimic joint", "'j_ghost'", false},
      {"mimic of itself", [](Robot& r) { r.joints[1].mimic = Mimic{"j_b", 1.0}; }, Severity::ERROR, "Mimic of itself",
       "'j_b'", false},
      {"mimic of a fixed joint",
       [](Robot& r) {
         // The whole joint is replaced, which drops the axis and limits along with the revolute
         // type. j_b stays movable, so the leader is what the rule objects to.
         r.joints[0] = Joint{.name = "j_a", .type = JointType::FIXED, .parent = "base", .child = "a"};
         r.joints[1].mimic = Mimic{"j_a", 1.0};
       },
       Severity::ERROR, "Mimic of a fixed joint", "'j_a'", false},
      {"fixed joint mimics",
       [](Robot& r) {
         // The reverse of the case above: the follower is fixed and its leader j_a is still
         // revolute, so only the warning about the follower applies.
         r.joints[1] = Joint{.name = "j_b", .type = JointType::FIXED, .parent = "a", .child = "b"};
         r.joints[1].mimic = Mimic{"j_a", 1.0};
       },
       Severity::WARNING, "Fixed joint mimics", "'j_b'", false},
      {"geometry without inertial", [](Robot& r) { r.links[2].inertial.reset(); }, Severity::ERROR, "Missing inertial",
       "'b'", false},
      {"geometry with zero mass", [](Robot& r) { r.links[2].inertial->mass = 0.0; }, Severity::ERROR,
       "Non-positive mass", "'b'", false},
      {"frame link with zero mass",
       [](Robot& r) {
         // Without geometry, a mass of 0 is a WARNING; with it, the same mass is the ERROR of the
         // previous case. Both lists must be cleared, as either one counts as geometry.
         r.links[2].visuals.clear();
         r.links[2].collisions.clear();
         r.links[2].inertial->mass = 0.0;
       },
       Severity::WARNING, "Zero mass", "'b'", false},
      {"mass without inertia", [](Robot& r) { r.links[2].inertial->inertia = InertiaTensor(); }, Severity::WARNING,
       "Zero inertia", "'b'", false},
      {"visual without collision", [](Robot& r) { r.links[2].collisions.clear(); }, Severity::INFO,
       "No collision geometry", "'b'", false},
      {"conflicting material",
       [](Robot& r) {
         // Red and blue under one name, on different links: the comparison has to span the whole
         // robot, not one link.
         r.links[1].visuals[0].material = Material{"mat_x", Color(1, 0, 0, 1)};
         r.links[2].visuals[0].material = Material{"mat_x", Color(0, 0, 1, 1)};
       },
       Severity::WARNING, "Conflicting material", "'mat_x'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new robot for each row keeps one case's damage out of the next.
    Robot robot = clean();
    c.change(robot);
    const ValidationReport report = validate_robot(robot);
    // INFO issues are looked up in `warnings` too, since the report has only two lists.
    const auto& list = c.severity == Severity::ERROR ? report.errors : report.warnings;
    EXPECT_TRUE(has(list, c.severity, c.title, c.mentions));
    // These two loops check the sorting of the whole report, not just the expected issue: is_valid
    // looks at `errors` alone, so a misplaced issue would change its answer.
    for (const ValidationIssue& issue : report.errors) EXPECT_EQ(issue.severity, Severity::ERROR) << issue.title;
    for (const ValidationIssue& issue : report.warnings) EXPECT_NE(issue.severity, Severity::ERROR) << issue.title;
    // Structural rows are not held to one issue because one edit can break several rules. Pointing
    // j_b at the child 'ghost', for example, also leaves link b without a parent, making it a
    // second root.
    if (c.structural) {
      EXPECT_THROW(check_structure(robot), RobotModelError);
    } else {
      EXPECT_NO_THROW(check_structure(robot));
      // Each case breaks one rule only.
      EXPECT_EQ(report.errors.size() + report.warnings.size(), 1u);
    }
  }
}

// The red components differ by 0.001, below the tolerance of 1/255 (about 0.0039), so sharing the
// name is accepted. The conflicting case in the table differs by 1.
TEST(ValidateRobot, CloseMaterialColoursShareOneName) {
  Robot robot = clean();
  robot.links[1].visuals[0].material = Material{"mat_800000ff", Color(0.5, 0, 0, 1)};
  robot.links[2].visuals[0].material = Material{"mat_800000ff", Color(0.501, 0, 0, 1)};
  const ValidationReport report = validate_robot(robot);
  EXPECT_TRUE(report.errors.empty());
  EXPECT_TRUE(report.warnings.empty());
}

}  // namespace
}  // namespace robotmodel
