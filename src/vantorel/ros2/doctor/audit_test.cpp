/*
 * Runs the audit over small robot descriptions written inline and compares the findings with
 * expected lists, in order. Two string builders make the link and joint markup, each case wraps
 * its body in a robot element and parses it, and the findings are reduced to code, target and
 * message before comparison. The structural group is tested alone; the physical, finite and
 * sim-readiness groups are tested both separately and through the combined audit. The later tests
 * pick selected findings out of the combined audit, and two of them also check what a report built
 * on it says about being ok.
 */
#include "vantorel/ros2/doctor/audit.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/xml/element_tree.h"
#include "vantorel/xml/writer.h"

namespace vantorel::ros2::doctor {
namespace {

using Row = std::tuple<std::string, std::string, std::string>;  // code, target ("None": absent), message

// Severity and group are dropped here, so a test that cares about severity has to assert it on the
// finding itself. Order is kept, which makes each comparison a check of emission order as well.
std::vector<Row> rows(const std::vector<Finding>& findings) {
  std::vector<Row> out;
  for (const Finding& f : findings) out.emplace_back(f.code, f.target.value_or("None"), f.message);
  return out;
}

// Links and joints in a <robot>; "J(name, type, parent, child, extra)".
std::string J(const std::string& name, const std::string& type, const std::string& parent, const std::string& child,
              const std::string& extra = "") {
  // Values are pasted in without escaping, so they must not hold a quote or markup characters. The
  // extra text goes in as whole child elements, such as a limit or a mimic. Name, type, parent and
  // child are always written, even when empty; cases that need one of them absent spell the joint
  // out by hand.
  return "<joint name='" + name + "' type='" + type + "'><parent link='" + parent + "'/><child link='" + child + "'/>" +
         extra + "</joint>";
}
// The name attribute is always present, so the case about unnamed links writes its markup
// directly. The body holds any visual, collision or inertial elements.
std::string L(const std::string& name, const std::string& body = "") { return "<link name='" + name + "'>" + body + "</link>"; }

// Passes every limit check: the lower bound is under the upper, and effort and velocity are above
// zero. Cases about something else add it to revolute and prismatic joints to keep limit findings
// out of their expected lists.
const std::string kLimit = "<limit lower='-1' upper='1' effort='1' velocity='1'/>";

// Bare geometry, which a case must wrap in a visual or collision element before it counts as
// either.
const std::string kBox = "<geometry><box size='1 1 1'/></geometry>";

// Each case lists the complete output of audit_structure, so an additional finding fails it just
// as a missing one does.
TEST(DoctorAudit, StructureFindingsInEmissionOrder) {
  // The first field labels a failure, the second is the text between the robot tags, and an empty
  // expected list means that no finding may appear.
  struct Case {
    std::string what, body;
    std::vector<Row> expected;
  };
  // In "a tree and a stray link", base and stray are no joint's child, so both are roots, while
  // only stray is in no joint at all and is an orphan too. In "a cycle beside a root", the walk
  // from r reaches a and b, so no kinematic_loop appears; a hangs from two joints and is reported
  // for that. In "limits", an empty limit element gives bounds 0 and 0, which are not inverted,
  // but its effort and velocity of 0 each bring a warning.
  const std::vector<Case> cases = {
      // No URDF reader takes a robot without a link.
      {"empty robot", "", {{"no_links", "<robot>", "the robot has no <link>: URDF readers refuse it"}}},
      {"single link", L("a"), {}},
      {"joints but no links", J("j", "fixed", "a", "b"),
       {{"no_links", "<robot>", "the robot has no <link>: URDF readers refuse it"},
        {"dangling_parent", "j", "joint 'j' references nonexistent parent link 'a'"},
        {"dangling_child", "j", "joint 'j' references nonexistent child link 'b'"}}},
      {"a joint without parent", L("a") + "<joint name='j' type='fixed'><child link='a'/></joint>",
       {{"dangling_parent", "j", "joint 'j' references nonexistent parent link 'None'"},
        {"no_root", "<robot>", "no root link found (every link has a parent -- a cycle)"}}},
      {"two links and no joints", L("b") + L("a"),
       {{"multiple_roots", "a, b", "disconnected tree / multiple roots: ['a', 'b']"},
        {"orphan_link", "a", "link 'a' is not connected to any joint"},
        {"orphan_link", "b", "link 'b' is not connected to any joint"}}},
      {"a tree and a stray link", L("base") + L("arm") + L("stray") + J("j", "fixed", "base", "arm"),
       {{"multiple_roots", "base, stray", "disconnected tree / multiple roots: ['base', 'stray']"},
        {"orphan_link", "stray", "link 'stray' is not connected to any joint"}}},
      {"a two-link cycle", L("a") + L("b") + J("ab", "fixed", "a", "b") + J("ba", "fixed", "b", "a"),
       {{"no_root", "<robot>", "no root link found (every link has a parent -- a cycle)"}}},
      {"a cycle beside a root", L("r") + L("a") + L("b") + J("ra", "fixed", "r", "a") + J("ab", "fixed", "a", "b") +
                                    J("ba", "fixed", "b", "a"),
       {{"multiple_parents", "a", "link 'a' is the child of 2 joints ['ra', 'ba'] -- a closed loop"}}},
      {"a closed chain: two branches joined at their tips",
       L("r") + L("a") + L("b") + L("tip") + J("ra", "revolute", "r", "a", kLimit) +
           J("rb", "revolute", "r", "b", kLimit) + J("at", "fixed", "a", "tip") + J("bt", "fixed", "b", "tip"),
       {{"multiple_parents", "tip", "link 'tip' is the child of 2 joints ['at', 'bt'] -- a closed loop"}}},
      {"a cycle apart from the root", L("r") + L("a") + L("b") + L("c") + J("ab", "fixed", "a", "b") +
                                          J("bc", "fixed", "b", "c") + J("ca", "fixed", "c", "a"),
       {{"kinematic_loop", "<robot>", "links ['a', 'b', 'c'] hang from a cycle no root reaches"},
        {"orphan_link", "r", "link 'r' is not connected to any joint"}}},
      // Hung from a link that is not there: told as that, and no cycle.
      {"a branch hung from a missing link", L("r") + L("a") + L("b") + L("c") + J("ra", "fixed", "r", "a") +
                                                J("gb", "fixed", "ghost", "b") + J("bc", "fixed", "b", "c"),
       {{"dangling_parent", "gb", "joint 'gb' references nonexistent parent link 'ghost'"}}},
      {"three links alike, joints alike", L("a") + L("a") + L("a") + J("j", "fixed", "a", "a") + J("j", "fixed", "a", "a"),
       {{"duplicate_link", "a", "duplicate link name 'a'"},
        {"duplicate_link", "a", "duplicate link name 'a'"},
        {"duplicate_joint", "j", "duplicate joint name 'j'"},
        {"no_root", "<robot>", "no root link found (every link has a parent -- a cycle)"},
        {"multiple_parents", "a", "link 'a' is the child of 2 joints ['j', 'j'] -- a closed loop"}}},
      {"nameless and empty-named joints", L("a") + L("b") + "<joint type='fixed'><parent link='a'/><child link='b'/></joint>" +
                                              "<joint type='fixed'><parent link='a'/><child link='b'/></joint>" +
                                              J("", "fixed", "a", "b") + J("", "fixed", "a", "b"),
       {{"duplicate_joint", "None", "duplicate joint name 'None'"},
        {"duplicate_joint", "", "duplicate joint name ''"},
        {"multiple_parents", "b", "link 'b' is the child of 4 joints [None, None, '', ''] -- a closed loop"}}},
      {"mimic references", L("a") + L("b") + L("c") + J("j1", "revolute", "a", "b", kLimit + "<mimic joint='nope'/>") +
                               J("j2", "revolute", "b", "c", kLimit + "<mimic joint='j2'/>"),
       {{"bad_mimic_ref", "j1", "joint 'j1' mimics nonexistent joint 'nope'"}}},
      {"mimic without a joint attribute", L("a") + L("b") + J("j", "continuous", "a", "b", "<mimic/>"),
       {{"bad_mimic_ref", "j", "joint 'j' mimics nonexistent joint 'None'"}}},
      {"axes", L("a") + L("b") + L("c") + L("d") + L("e") + L("f") + L("g") +
                   J("z", "continuous", "a", "b", "<axis xyz='0 0 0'/>") +
                   J("tiny", "prismatic", "b", "c", kLimit + "<axis xyz='1e-13 0 0'/>") +
                   J("edge", "revolute", "c", "d", kLimit + "<axis xyz='1e-12 0 0'/>") +
                   J("two", "revolute", "d", "e", kLimit + "<axis xyz='0 0'/>") +
                   J("commas", "revolute", "e", "f", kLimit + "<axis xyz='0,0,0'/>") +
                   J("fixed", "fixed", "f", "g", "<axis xyz='0 0 0'/>"),
       {{"zero_axis", "z", "joint 'z' (continuous) has a zero-length axis"},
        {"zero_axis", "tiny", "joint 'tiny' (prismatic) has a zero-length axis"}}},
      {"limits", L("a") + L("b") + L("c") + L("d") + L("e") + L("f") +
                     J("none", "revolute", "a", "b") + J("empty", "revolute", "b", "c", "<limit/>") +
                     J("inv", "prismatic", "c", "d", "<limit lower='1' upper='-1' effort='-5' velocity='abc'/>") +
                     J("badlow", "revolute", "d", "e", "<limit lower='x' upper='-1' effort='1' velocity='1'/>") +
                     J("cont", "continuous", "e", "f", "<limit effort='0' velocity='0'/>"),
       {{"missing_limit", "none", "joint 'none' (revolute) has no <limit> element"},
        {"zero_effort", "empty", "joint 'empty' has effort <= 0 (0.0)"},
        {"zero_velocity", "empty", "joint 'empty' has velocity <= 0 (0.0)"},
        {"inverted_limit", "inv", "joint 'inv' has lower (1.0) > upper (-1.0)"},
        {"zero_effort", "inv", "joint 'inv' has effort <= 0 (-5.0)"},
        {"zero_velocity", "inv", "joint 'inv' has velocity <= 0 (0.0)"}}},
  };
  for (const Case& c : cases) {
    // Adds the case label to any failure below, since all cases share the same assertion lines.
    SCOPED_TRACE(c.what);
    const xml::Element root = xml::parse("<robot name='r'>" + c.body + "</robot>");
    // A non-fatal check, so one wrong case does not hide the results of those after it.
    EXPECT_EQ(rows(audit_structure(root)), c.expected);
  }
}

// Each case is audited twice: by calling the three groups one after another, and through
// audit_urdf with its structural findings cut off. Both must give the same expected rows.
TEST(DoctorAudit, PhysicalAndSimReadinessFindings) {
  // The expected rows leave out structural findings, so a body may have several roots or orphan
  // links without listing them here.
  struct Case {
    std::string what, body;
    std::vector<Row> expected;
  };
  // A link with only this visual geometry brings both missing_collision and missing_inertial.
  const std::string vis = "<visual>" + kBox + "</visual>";
  // Used where a case is about mass or inertia: the link then has geometry, and missing_collision
  // stays out of the expected rows.
  const std::string col = "<collision>" + kBox + "</collision>";
  // What a moving link needs to be a body MuJoCo takes.
  const std::string kBody = "<inertial><mass value='1'/><inertia ixx='1' iyy='1' izz='1.5' ixy='0' ixz='0' iyz='0'/></inertial>";
  // The placeholder case separates two findings. Link a gives 1, 1, 1 and no products, so it is
  // both a placeholder and incomplete. Link b writes all six values, with -0.0 counting as zero,
  // and is only a placeholder. Link c has ixy='1e-9', enough to be no placeholder, but still lacks
  // two products. In the sensor case the reference differs from Front_Camera_Link only in letter
  // case and does not cover it, and a plugin without a sensor element does not cover lidar.
  const std::vector<Case> cases = {
      {"inertial only, massless", L("a", "<inertial><mass value='0'/></inertial>"), {}},
      {"collision only", L("a", col), {{"missing_inertial", "a", "link 'a' has geometry but no <inertial>"}}},
      {"visual only", L("base", vis),
       {{"missing_collision", "base", "link 'base' has visual geometry but no <collision>"},
        {"missing_inertial", "base", "link 'base' has geometry but no <inertial>"}}},
      {"mass abc, no tensor", L("base", col + "<inertial><mass value='abc'/></inertial>"),
       {{"bad_mass", "base", "link 'base' has mass <= 0 (0.0)"},
        {"missing_inertia_tensor", "base", "link 'base' <inertial> has no <inertia> tensor"}}},
      {"no mass element", L("a", col + "<inertial><inertia ixx='1' iyy='2' izz='2' ixy='0' ixz='0' iyz='0'/></inertial>"),
       {{"bad_mass", "a", "link 'a' has mass <= 0 (None)"}}},
      {"mass without value", L("a", col + "<inertial><mass/><inertia ixx='1' iyy='2' izz='2' ixy='0' ixz='0' iyz='0'/></inertial>"),
       {{"bad_mass", "a", "link 'a' has mass <= 0 (0.0)"}}},
      {"mass nan and -inf", L("n", col + "<inertial><mass value='nan'/><inertia ixx='1' iyy='2' izz='2' ixy='0' ixz='0' iyz='0'/></inertial>") +
                                L("m", col + "<inertial><mass value='-inf'/><inertia ixx='1' iyy='2' izz='2' ixy='0' ixz='0' iyz='0'/></inertial>"),
       {{"bad_mass", "n", "link 'n' has a mass that is not a finite number (nan)"},
        {"bad_mass", "m", "link 'm' has mass <= 0 (-inf)"}}},
      {"placeholder, short and long", L("a", col + "<inertial><mass value='1'/><inertia ixx='1' iyy='1' izz='1'/></inertial>") +
                                          L("b", col + "<inertial><mass value='1'/><inertia ixx='1.0' iyy='1.0' izz='1.0' "
                                                       "ixy='0.0' ixz='-0.0' iyz='0'/></inertial>") +
                                          L("c", col + "<inertial><mass value='1'/><inertia ixx='1' iyy='1' izz='1' "
                                                       "ixy='1e-9'/></inertial>"),
       {{"placeholder_inertia", "a", "link 'a' has an identity/placeholder inertia tensor (1,1,1,0,0,0)"},
        {"invalid_inertia_tensor", "a", "link 'a' inertia tensor is unphysical: <inertia> lacks ixy, ixz, iyz, which MuJoCo requires"},
        {"placeholder_inertia", "b", "link 'b' has an identity/placeholder inertia tensor (1,1,1,0,0,0)"},
        {"invalid_inertia_tensor", "c", "link 'c' inertia tensor is unphysical: <inertia> lacks ixz, iyz, which MuJoCo requires"}}},
      {"bad mass, then the backend's refusal", L("a", col + "<inertial><mass value='-1'/><inertia ixx='1' iyy='1' izz='5'/></inertial>"),
       {{"bad_mass", "a", "link 'a' has mass <= 0 (-1.0)"},
        {"invalid_inertia_tensor", "a",
         "link 'a' inertia tensor is unphysical: principal moments (1, 1, 5) break the triangle inequality: "
         "the largest exceeds the sum of the other two"}}},
      {"unnamed links", "<link>" + vis + "</link><link name=''>" + vis + "</link>",
       {{"missing_collision", "<unnamed>", "link '<unnamed>' has visual geometry but no <collision>"},
        {"missing_inertial", "<unnamed>", "link '<unnamed>' has geometry but no <inertial>"},
        {"missing_collision", "<unnamed>", "link '<unnamed>' has visual geometry but no <collision>"},
        {"missing_inertial", "<unnamed>", "link '<unnamed>' has geometry but no <inertial>"}}},
      {"three movable joints, one with dynamics", L("a") + L("b", kBody) + L("c", kBody) + L("d", kBody) +
                                                      J("j1", "revolute", "a", "b", kLimit + "<dynamics/>") +
                                                      J("j2", "continuous", "b", "c") + J("j3", "prismatic", "c", "d", kLimit),
       {{"missing_ros2_control", "<robot>",
         "3 movable joint(s) but no <ros2_control> block -- nothing can command them in ros2_control-based sim"},
        {"missing_dynamics", "j2", "joint 'j2' has no <dynamics damping=.../> -- may drift/vibrate in sim"},
        {"missing_dynamics", "j3", "joint 'j3' has no <dynamics damping=.../> -- may drift/vibrate in sim"}}},
      {"fixed and typeless joints", L("a") + L("b") + L("c") + J("f", "fixed", "a", "b") +
                                        "<joint name='t'><parent link='b'/><child link='c'/></joint>",
       {}},
      {"ros2_control nested in gazebo does not count", L("a") + L("b", kBody) + J("j", "continuous", "a", "b", "<dynamics/>") +
                                                           "<gazebo><ros2_control/></gazebo>",
       {{"missing_ros2_control", "<robot>",
         "1 movable joint(s) but no <ros2_control> block -- nothing can command them in ros2_control-based sim"}}},
      {"sensor mounts", L("Front_Camera_Link") + L("maximum_reach") + L("lidar") + L("gps_ok") +
                            "<gazebo reference='front_camera_link'><sensor/></gazebo>"
                            "<gazebo reference='lidar'><plugin/></gazebo><gazebo reference='gps_ok'><sensor/></gazebo>",
       {{"missing_sensor_plugin", "Front_Camera_Link",
         "link 'Front_Camera_Link' looks like a sensor mount but has no Gazebo <sensor> plugin block"},
        {"missing_sensor_plugin", "maximum_reach",
         "link 'maximum_reach' looks like a sensor mount but has no Gazebo <sensor> plugin block"},
        {"missing_sensor_plugin", "lidar", "link 'lidar' looks like a sensor mount but has no Gazebo <sensor> plugin block"}}},
  };
  // The geometry in these cases is all boxes, so no mesh has to be found and a directory that does
  // not exist will do.
  const corpus::MeshResolver nowhere("/nonexistent");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const xml::Element root = xml::parse("<robot name='r'>" + c.body + "</robot>");
    std::vector<Finding> found = audit_physical(root, nowhere);
    // The three groups must be joined in this order, physical, finite, then sim readiness, because
    // the result is compared element by element with the combined audit. The returned vector lives
    // until its loop ends, so its findings can be moved out.
    for (Finding& f : audit_finite(root)) found.push_back(std::move(f));
    for (Finding& f : audit_sim_readiness(root)) found.push_back(std::move(f));
    // Structure first, then these two groups, and the tree is unchanged.
    const std::string before = xml::to_string(root);
    std::vector<Finding> all = audit_urdf(root, nowhere);
    EXPECT_EQ(xml::to_string(root), before);
    // The number of structural findings to cut is measured by running that group alone, so the
    // expected rows do not depend on it. Two links without joints, as in the nan and -inf case,
    // would otherwise add multiple_roots and orphan_link rows.
    const std::vector<Finding> structure = audit_structure(root);
    // This has to be fatal: if the combined list were shorter, the erase below would run past its
    // end.
    ASSERT_GE(all.size(), structure.size());
    all.erase(all.begin(), all.begin() + static_cast<long>(structure.size()));
    EXPECT_EQ(rows(found), c.expected);
    // Compared with the same rows as the separate calls, so a failure in only one of the two shows
    // whether a group or the way they are combined has changed.
    EXPECT_EQ(rows(all), c.expected);
  }
}

}  // namespace
}  // namespace vantorel::ros2::doctor

namespace vantorel::ros2::doctor {
namespace {

// A number that is not finite never passes as one: an error per attribute,
// naming the element, and the report built on them is not ok.
TEST(DoctorAudit, NonFiniteNumbersAreErrorsNamingTheElement) {
  struct Case {
    std::string what, body;
    std::vector<Row> expected;  // the error findings
  };
  const std::string col = "<collision>" + kBox + "</collision>";
  // The three products are left out, which the placeholder case above shows being reported as
  // invalid_inertia_tensor. The loop below does not collect that code, so it stays out of the
  // expected rows. An izz of 1.5 rather than 1 keeps the diagonal from being the identity.
  const std::string tensor = "<inertia ixx='1' iyy='1' izz='1.5'/>";
  // Every character is a digit, yet the value is far beyond the largest double, about 1.8e308, so
  // it must be reported as inf just like 1e309.
  const std::string digits(5001, '9');
  // The code depends on the link: a non-finite mass is bad_mass where there is geometry and
  // non_finite_value where there is none, and never both. In the joint case the upper limit of 1
  // is finite, so the limit element gives three rows, for lower, effort and velocity. The last
  // case holds text that is no number at all, such as effort='abc', and expects no row of either
  // code.
  const std::vector<Case> cases = {
      {"mass nan", L("a", col + "<inertial><mass value='nan'/>" + tensor + "</inertial>"),
       {{"bad_mass", "a", "link 'a' has a mass that is not a finite number (nan)"}}},
      {"mass past a double", L("a", col + "<inertial><mass value='1e309'/>" + tensor + "</inertial>"),
       {{"bad_mass", "a", "link 'a' has a mass that is not a finite number (inf)"}}},
      {"mass of 5001 digits", L("a", col + "<inertial><mass value='" + digits + "'/>" + tensor + "</inertial>"),
       {{"bad_mass", "a", "link 'a' has a mass that is not a finite number (inf)"}}},
      {"mass on a link without geometry", L("a", "<inertial><mass value='INF'/>" + tensor + "</inertial>"),
       {{"non_finite_value", "a", "link 'a' <inertial/mass value> is not a finite number (inf)"}}},
      {"inertial origin and a visual origin",
       L("a", "<visual><origin xyz='0 nan 0'/>" + kBox + "</visual>" + col +
                  "<inertial><origin rpy='0 0 -inf'/><mass value='1'/>" + tensor + "</inertial>"),
       {{"non_finite_value", "a", "link 'a' <visual/origin xyz> is not a finite number (nan)"},
        {"non_finite_value", "a", "link 'a' <inertial/origin rpy> is not a finite number (-inf)"}}},
      {"geometry sizes", L("a", "<collision><geometry><cylinder radius='inf' length='1'/></geometry></collision>" +
                                    std::string("<inertial><mass value='1'/>") + tensor + "</inertial>"),
       {{"non_finite_value", "a", "link 'a' <collision/geometry/cylinder radius> is not a finite number (inf)"}}},
      {"joint origin, axis, limits and dynamics",
       L("a") + L("b") +
           J("j", "revolute", "a", "b",
             "<origin xyz='1e400 0 0'/><axis xyz='0 0 nan'/>"
             "<limit lower='-inf' upper='1' effort='inf' velocity='nan'/><dynamics damping='nan'/>"),
       {{"non_finite_value", "j", "joint 'j' <origin xyz> is not a finite number (inf)"},
        {"non_finite_value", "j", "joint 'j' <axis xyz> is not a finite number (nan)"},
        {"non_finite_value", "j", "joint 'j' <limit lower> is not a finite number (-inf)"},
        {"non_finite_value", "j", "joint 'j' <limit effort> is not a finite number (inf)"},
        {"non_finite_value", "j", "joint 'j' <limit velocity> is not a finite number (nan)"},
        {"non_finite_value", "j", "joint 'j' <dynamics damping> is not a finite number (nan)"}}},
      {"text that is no number stays with the other checks",
       L("a") + L("b") + J("j", "revolute", "a", "b", "<origin xyz='x y z'/><limit effort='abc' velocity='1'/>"), {}},
  };
  const corpus::MeshResolver nowhere("/nonexistent");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const xml::Element root = xml::parse("<robot name='r'>" + c.body + "</robot>");
    std::vector<Finding> errors;
    for (const Finding& f : audit_urdf(root, nowhere)) {
      // Other findings are expected in these bodies, such as the incomplete tensor or a zero
      // effort, and are passed over so that each case lists only what it is about.
      if (f.code == "bad_mass" || f.code == "non_finite_value") {
        // Checked here because the rows compared below do not carry the severity.
        EXPECT_EQ(f.severity, "error");
        errors.push_back(f);
      }
    }
    EXPECT_EQ(rows(errors), c.expected);
    DoctorReport report{.source = "r.urdf", .findings = audit_urdf(root, nowhere)};
    // For the case that expects no rows, nothing is claimed about the report, because only two
    // codes were collected and other findings may be present.
    if (!c.expected.empty()) {
      EXPECT_FALSE(report.ok());
      // The summary must not count zero errors; finding no such text gives npos. The summary
      // itself is printed if the check fails.
      EXPECT_EQ(report.summary().find(" (0 error"), std::string::npos) << report.summary();
    }
  }
}

}  // namespace
}  // namespace vantorel::ros2::doctor

namespace vantorel::ros2::doctor {
namespace {

// A number no robot has, finite or not, is an error naming the element and
// the ceiling it passes, and the report built on it is not ok: the fixed
// file would carry it, and no repair knows the value meant.
TEST(DoctorAudit, AbsurdNumbersAreErrorsNamingTheCeiling) {
  // The expected rows are the findings that is_absurd or is_non_finite picks out. Anything else
  // the audit reports, warnings included, is left aside.
  struct Case {
    std::string what, body;
    std::vector<Row> expected;  // the findings that make the report not ok
  };
  const std::string col = "<collision>" + kBox + "</collision>";
  // All six components are given, unlike the tensor of the previous test, so an
  // invalid_inertia_tensor finding in these cases comes from the size of the values and not from a
  // missing product.
  const std::string tensor = "<inertia ixx='1' iyy='1' izz='1.5' ixy='0' ixz='0' iyz='0'/>";
  // No limit is built in, so each case passes its own: kLimit where limits do not matter, and a
  // wide one where the bounds themselves are tested.
  const auto joint = [](const std::string& extra) { return L("a") + L("b") + J("j", "revolute", "a", "b", extra); };
  const auto gear = [](const std::string& ratio) {
    // The ratio is inserted as text, so "inf" reaches the audit as written. The joint named here
    // is not declared in the body, and the cases still expect only the finding about the ratio.
    return L("a") + "<transmission name='t'><joint name='j'/><actuator name='m'><mechanicalReduction>" + ratio +
           "</mechanicalReduction></actuator></transmission>";
  };
  // Most cases put one value past its ceiling and leave the rest ordinary. An offset of 1e5 passes
  // the 1e4 allowed for a mimic, and a 1e30 m origin passes 1000 m. The axis has no such ceiling
  // in its message: 1e308 is itself a finite double, but its square is not, so the length
  // overflows. Oversized values come under different codes: a mass of 1e308 kg is bad_mass on a
  // link with geometry and absurd_value on one without, and a tensor that large is
  // invalid_inertia_tensor.
  const std::vector<Case> cases = {
      {"a sane joint", joint(kLimit + "<origin xyz='0.1 0 2' rpy='0 0 3.14'/><axis xyz='0 0 1'/>"
                             "<dynamics damping='0.1' friction='0'/>"),
       {}},
      {"a 1e30 m origin", joint(kLimit + "<origin xyz='0 1e30 0'/>"),
       {{"absurd_value", "j", "joint 'j' <origin xyz> is 1e+30, past the ceiling of 1000 m"}}},
      {"an origin angle of 1e300 rad", joint(kLimit + "<origin rpy='1e300 0 0'/>"),
       {{"absurd_value", "j", "joint 'j' <origin rpy> is 1e+300, past the ceiling of 1e+04 rad"}}},
      {"an axis of 1e308", joint(kLimit + "<axis xyz='1e308 0 0'/>"),
       {{"absurd_value", "j",
         "joint 'j' <axis xyz> has a length that overflows a double: no direction can be read from it"}}},
      {"nan(1) origin and axis", joint(kLimit + "<origin xyz='nan(1) 0 0'/><axis xyz='0 nan(1) 1'/>"),
       {{"non_finite_value", "j", "joint 'j' <origin xyz> is not a finite number ('nan(1)', which C's strtod reads as nan)"},
        {"non_finite_value", "j", "joint 'j' <axis xyz> is not a finite number ('nan(1)', which C's strtod reads as nan)"}}},
      {"negative damping and friction", joint(kLimit + "<dynamics damping='-0.5' friction='-1'/>"),
       {{"absurd_value", "j", "joint 'j' <dynamics damping> is negative (-0.5): it would feed the joint energy"},
        {"absurd_value", "j", "joint 'j' <dynamics friction> is negative (-1.0): it would feed the joint energy"}}},
      {"NaN friction", joint(kLimit + "<dynamics damping='0.1' friction='NaN'/>"),
       {{"non_finite_value", "j", "joint 'j' <dynamics friction> is not a finite number (nan)"}}},
      // The usual way to write a joint without end: a warning, not a fault.
      {"a limit of 1e16 rad", joint("<limit lower='-1e16' upper='1e16' effort='1' velocity='1'/>"), {}},
      {"a mimic offset of 1e5 rad", joint(kLimit + "<mimic joint='j' offset='1e5'/>"),
       {{"absurd_value", "j", "joint 'j' <mimic offset> is 1e+05, past the ceiling of 1e+04 rad or m"}}},
      {"an infinite gear ratio", gear("inf"),
       {{"non_finite_value", "t", "transmission 't' <mechanicalReduction> is not a finite number (inf)"}}},
      {"a zero gear ratio", gear("0"),
       {{"absurd_value", "t", "transmission 't' <mechanicalReduction> is 0: no actuator turns its joint through a zero "
                              "gear ratio"}}},
      {"a 1e308 kg mass on a link with geometry", L("a", col + "<inertial><mass value='1e308'/>" + tensor + "</inertial>"),
       {{"bad_mass", "a", "link 'a' has a mass of 1e+308 kg, past the ceiling of 1e+06 kg"}}},
      {"a 1e308 kg mass on a link without", L("a", "<inertial><mass value='1e308'/>" + tensor + "</inertial>"),
       {{"absurd_value", "a", "link 'a' <inertial/mass value> is 1e+308, past the ceiling of 1e+06 kg"}}},
      {"a 1e308 tensor", L("a", col + "<inertial><mass value='1'/><inertia ixx='1e308' iyy='1e308' izz='1e308' "
                                      "ixy='0' ixz='0' iyz='0'/></inertial>"),
       {{"invalid_inertia_tensor", "a",
         "link 'a' inertia tensor is unphysical: ixx is 1e+308 kg m^2, past the ceiling of 1e+12 kg m^2"}}},
      {"a 1e30 m box", L("a", "<visual><geometry><box size='1 1e30 1'/></geometry></visual>"),
       {{"absurd_value", "a", "link 'a' <visual/geometry/box size> is 1e+30, past the ceiling of 1000 m"}}},
  };
  const corpus::MeshResolver nowhere("/nonexistent");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const xml::Element root = xml::parse("<robot name='r'>" + c.body + "</robot>");
    // The findings are kept in a variable because they are used twice: filtered for the
    // comparison, then whole in the report.
    const std::vector<Finding> all = audit_urdf(root, nowhere);
    std::vector<Finding> unusable;
    for (const Finding& f : all) {
      // The predicates are used instead of a list of codes because these cases expect such
      // findings under absurd_value, non_finite_value, bad_mass and invalid_inertia_tensor alike.
      if (is_absurd(f) || is_non_finite(f)) {
        // Every finding picked out must be an error; the wide-limit case therefore also shows that
        // its warnings are not counted among them.
        EXPECT_EQ(f.severity, "error");
        unusable.push_back(f);
      }
    }
    EXPECT_EQ(rows(unusable), c.expected);
    // A repair of the same link does not make such a report ok.
    DoctorReport report{.source = "r.urdf", .findings = all};
    // Each finding gets a repair entry under its own target, with an absent target written as an
    // empty string. So the link or joint at fault always has an entry to its name, and ok() must
    // still refuse the report.
    for (const Finding& f : all) report.repairs.push_back({f.target.value_or(""), "recompute_inertia", true, ""});
    // Checks both directions: a case with expected rows must not be ok, and the sane joint and the
    // wide limit must be, even with repair entries added.
    EXPECT_EQ(report.ok(), c.expected.empty());
  }
}

// Limits of +-1e16 are how a description writes a joint that turns without
// end: the doctor says it reads them as no bound and the report stays ok.
TEST(DoctorAudit, BoundsPastAnyTravelAreSaidAsNoBound) {
  // Both bounds have a magnitude of 1e16, well past the 1e4 quoted in the message, while effort
  // and velocity are ordinary. The wide-limit case of the previous test is the one that asserts
  // the report stays ok.
  const xml::Element root = xml::parse("<robot name='r'>" + L("a") + L("b") +
                                       J("j", "revolute", "a", "b",
                                         "<limit lower='-1e16' upper='1e16' effort='1' velocity='1'/>") +
                                       "</robot>");
  std::vector<Finding> unbounded;
  for (const Finding& f : audit_urdf(root, corpus::MeshResolver("/nonexistent"))) {
    // Only this code is collected, so other warnings about the two bare links or the joint do not
    // affect the count.
    if (f.code == UNBOUNDED_CODE) unbounded.push_back(f);
  }
  // One finding for each bound, lower and upper. The check is fatal because the lines below index
  // into the list.
  ASSERT_EQ(unbounded.size(), 2u);
  EXPECT_EQ(unbounded[0].severity, "warning");
  // The message repeats the bound with its sign and names the attribute, which also fixes the
  // order: the lower bound is reported first.
  EXPECT_EQ(unbounded[0].message,
            "joint 'j' <limit lower> is -1e+16, beyond any travel (1e+04 rad or m): engines read it as no bound");
}

}  // namespace
}  // namespace vantorel::ros2::doctor
