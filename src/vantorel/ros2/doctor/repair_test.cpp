/*
 * Runs the URDF repairs on small robots written inline as XML and compares the resulting trees and
 * log entries, mostly by exact text. The first tests call one repair at a time on a parsed
 * element: limits, dynamics, the ros2_control block and names. Most of the later ones go through a
 * bench that writes STL files into a temporary folder, audits the tree and hands the findings to
 * the whole repair run. Audit and repair share one mesh resolver there, so both search the same
 * folder. Some tests repair twice, because a repaired tree must give the repairs nothing more to
 * do.
 */
#include "vantorel/ros2/doctor/repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/ros2/doctor/audit.h"
#include "vantorel/ros2/doctor/doctor.h"
#include "vantorel/xml/writer.h"

namespace vantorel::ros2::doctor {
namespace {

namespace fs = std::filesystem;

// Keeps the order in which the element stores its attributes, so a comparison also pins where a
// repair puts a new one: a seeded value lands behind those the joint already had.
std::string attrs(const xml::Element& e) {
  std::string out;
  for (const auto& [k, v] : e.attributes) out += (out.empty() ? "" : " ") + k + "=" + v;
  return out;
}

// Both repairs change the joint in place and report what they did, so each row checks the report
// and the tree, then repeats the call.
TEST(DoctorRepairs, LimitFixesAndDynamicsDefaults) {
  struct Case {
    std::string joint;
    std::string limit_after;  // the <limit>'s attributes afterwards, "" when it has none
    // In the order the repair works: the swap first, then effort, then velocity. Empty means the
    // joint must stay as it was.
    std::vector<std::string> details;
  };
  // A missing bound counts as 0: with only upper=-0.5 the pair reads (0.0, -0.5), is swapped, and
  // the new lower is appended last. Equal bounds and a bound that is no number are left alone.
  // Effort and velocity are seeded when absent, unparsable or negative, but 'inf' and 'nan' stay
  // as written. A continuous or fixed joint keeps even a zero effort, and a joint without a
  // <limit> is not given one.
  const std::vector<Case> cases = {
      {"<joint name='j' type='revolute'><limit lower='1.5' upper='-1.5' effort='5' velocity='2'/></joint>",
       "lower=-1.5 upper=1.5 effort=5 velocity=2", {"swapped lower/upper (1.5, -1.5)"}},
      {"<joint name='j' type='revolute'><limit lower='2' upper='1' effort='1' velocity='1'/></joint>",
       "lower=1.0 upper=2.0 effort=1 velocity=1", {"swapped lower/upper (2.0, 1.0)"}},
      {"<joint name='j' type='prismatic'><limit upper='-0.5' effort='1' velocity='1'/></joint>",
       "upper=0.0 effort=1 velocity=1 lower=-0.5", {"swapped lower/upper (0.0, -0.5)"}},
      {"<joint name='j' type='revolute'><limit lower='1' upper='1' effort='1' velocity='1'/></joint>",
       "lower=1 upper=1 effort=1 velocity=1", {}},
      {"<joint name='j' type='revolute'><limit lower='x' upper='-9' effort='1' velocity='1'/></joint>",
       "lower=x upper=-9 effort=1 velocity=1", {}},
      {"<joint name='j' type='revolute'><limit lower='1' upper='0' effort='abc' velocity='-3'/></joint>",
       "lower=0.0 upper=1.0 effort=10.0 velocity=1.0",
       {"swapped lower/upper (1.0, 0.0)", "seeded effort=10.0 (not measured)", "seeded velocity=1.0 (not measured)"}},
      {"<joint name='j' type='revolute'><limit lower='0' upper='1'/></joint>", "lower=0 upper=1 effort=10.0 velocity=1.0",
       {"seeded effort=10.0 (not measured)", "seeded velocity=1.0 (not measured)"}},
      {"<joint name='j' type='revolute'><limit effort='inf' velocity='nan'/></joint>", "effort=inf velocity=nan", {}},
      {"<joint name='j' type='continuous'><limit effort='0' velocity='0'/></joint>", "effort=0 velocity=0", {}},
      {"<joint name='j' type='revolute'/>", "", {}},
      {"<joint name='j' type='fixed'><limit effort='0'/></joint>", "effort=0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joint);
    xml::Element joint = xml::parse(c.joint);
    std::vector<std::string> details;
    // Every returned entry must be an applied one: this repair reports only changes it made, so a
    // joint it leaves alone gives an empty list.
    for (const RepairAction& r : repair_limit(joint)) {
      EXPECT_TRUE(r.applied);
      EXPECT_EQ(r.target, "j");
      details.push_back(r.detail);
    }
    EXPECT_EQ(details, c.details);
    const xml::Element* limit = joint.find("limit");
    // A joint without a <limit> compares as "", which also proves that the repair did not create
    // the element.
    EXPECT_EQ(limit ? attrs(*limit) : "", c.limit_after);
    // A second run reads what the first wrote and changes nothing.
    const std::string once = xml::to_string(joint);
    EXPECT_TRUE(repair_limit(joint).empty());
    EXPECT_EQ(xml::to_string(joint), once);
  }

  // `after` is the text of the whole joint, so a change outside <dynamics> would fail the row too.
  struct Dyn {
    std::string joint;
    std::optional<std::string> target;  // nullopt: no entry
    std::string after;
  };
  // Any <dynamics> already there blocks the seeding, even an empty one or one with friction alone;
  // the missing damping is then not filled in. Fixed and planar joints get none. A joint without a
  // name is still repaired and is logged as "<unnamed>".
  const std::vector<Dyn> dynamics = {
      {"<joint name='c' type='continuous'><limit effort='0'/></joint>", "c",
       "<joint name=\"c\" type=\"continuous\"><limit effort=\"0\" /><dynamics damping=\"0.1\" friction=\"0.0\" /></joint>"},
      {"<joint type='revolute'/>", "<unnamed>",
       "<joint type=\"revolute\"><dynamics damping=\"0.1\" friction=\"0.0\" /></joint>"},
      {"<joint name='e' type='prismatic'><dynamics/></joint>", std::nullopt,
       "<joint name=\"e\" type=\"prismatic\"><dynamics /></joint>"},
      {"<joint name='f' type='revolute'><dynamics friction='1'/></joint>", std::nullopt,
       "<joint name=\"f\" type=\"revolute\"><dynamics friction=\"1\" /></joint>"},
      {"<joint name='x' type='fixed'/>", std::nullopt, "<joint name=\"x\" type=\"fixed\" />"},
      {"<joint name='p' type='planar'/>", std::nullopt, "<joint name=\"p\" type=\"planar\" />"},
  };
  for (const Dyn& d : dynamics) {
    SCOPED_TRACE(d.joint);
    xml::Element joint = xml::parse(d.joint);
    const std::optional<RepairAction> entry = repair_dynamics(joint);
    // Comparing optionals catches three failures in one check: an entry that should not exist, one
    // that is missing, and one with the wrong target.
    EXPECT_EQ(entry ? std::optional<std::string>(entry->target) : std::nullopt, d.target);
    if (entry) {
      EXPECT_EQ(entry->detail, "seeded damping=0.1 friction=0.0 (not measured)");
    }
    EXPECT_EQ(xml::to_string(joint), d.after);
    // The element written by the first call is what stops the second, whatever its values.
    EXPECT_FALSE(repair_dynamics(joint));
  }
}

// An empty simulator name must give the same block as "classic". The text is compared whole, so
// the order of elements and attributes counts.
TEST(DoctorRepairs, Ros2ControlBlockPerSimulator) {
  // The '%' marks the place of the joint's name. Each joint is commanded by position and velocity
  // and reports effort besides those two.
  const std::string joints =
      "<joint name=\"%\"><command_interface name=\"position\" /><command_interface name=\"velocity\" />"
      "<state_interface name=\"position\" /><state_interface name=\"velocity\" /><state_interface name=\"effort\" />"
      "</joint>";
  const auto joint = [&](const std::string& name) {
    std::string s = joints;
    s.replace(s.find('%'), 1, name);
    return s;
  };
  struct Case {
    std::string sim, suffix, expected, detail;
  };
  const std::string classic_tail =
      "<gazebo><plugin filename=\"libgazebo_ros2_control.so\" name=\"gazebo_ros2_control\"><parameters>"
      "$(find arm_description)/config/controllers.yaml</parameters></plugin></gazebo></robot>";
  const std::string classic = "<robot name=\"arm\"><ros2_control name=\"DoctorRepairedSystem\" type=\"system\"><hardware>"
                              "<plugin>gazebo_ros2_control/GazeboSystem</plugin></hardware>" +
                              joint("j1") + joint("j2") + "</ros2_control>" + classic_tail;
  const std::vector<Case> cases = {
      {"gz", "description",
       "<robot name=\"arm\"><ros2_control name=\"DoctorRepairedSystem\" type=\"system\"><hardware>"
       "<plugin>gz_ros2_control/GazeboSimSystem</plugin></hardware>" +
           joint("j1") + joint("j2") +
           "</ros2_control><gazebo><plugin filename=\"libgz_ros2_control-system.so\" "
           "name=\"gz_ros2_control::GazeboSimROS2ControlPlugin\"><parameters>$(find arm_control)/config/"
           "controllers.yaml</parameters></plugin></gazebo></robot>",
       "injected <ros2_control> for 2 joint(s) (gz_ros2_control)"},
      {"classic", "description", classic, "injected <ros2_control> for 2 joint(s) (gazebo_ros2_control)"},
      {"", "description", classic, "injected <ros2_control> for 2 joint(s) (gazebo_ros2_control)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("sim '" + c.sim + "'");
    xml::Element root = xml::parse("<robot name='arm'/>");
    // The controllers path is built from the robot name and the suffix: "arm" with "control" gives
    // $(find arm_control), as the gz row expects, and "arm" with "description" gives $(find
    // arm_description) in the other two.
    const RepairAction entry =
        inject_ros2_control(root, {"j1", "j2"}, c.sim, "arm", c.sim == "gz" ? "control" : c.suffix);
    EXPECT_EQ(xml::to_string(root), c.expected);
    // RepairAction compares member by member, so target, action, applied flag and detail are all
    // checked here.
    EXPECT_EQ(entry, (RepairAction{"<robot>", "add_ros2_control", true, c.detail}));
  }
  // With no named joint the block is still injected. The last argument, the number of movable
  // joints that have no name, shows up in the detail as the reason they are left out.
  xml::Element root = xml::parse("<robot name='arm'/>");
  EXPECT_EQ(inject_ros2_control(root, {}, "gz", "arm", "description", 2).detail,
            "injected <ros2_control> for 0 joint(s) (gz_ros2_control); 2 movable joint(s) without a name left out "
            "(a <joint> entry needs one)");
  // The one child is <hardware>; no <joint> was made for the two nameless joints.
  EXPECT_EQ(root.find("ros2_control")->children.size(), 1u);
}

// Letters are lowered and every run of other characters becomes one underscore, with none left at
// either end: "__a__b__" gives "a_b", and the accented letter at the end of the last name
// vanishes. A leading digit gets the prefix "robot_", and a name with nothing left becomes
// "robot".
TEST(DoctorRepairs, PackageNamesOfRobots) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Robot-2", "my_robot_2"}, {"3DOF arm", "robot_3dof_arm"}, {"UR5e", "ur5e"},  {"!!!", "robot"},
      {"Arm Mk-II", "arm_mk_ii"},   {"__a__b__", "a_b"},            {"", "robot"},     {"caf\u00e9", "caf"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(sanitize_pkg_name(name), expected) << name;
  // The second argument stands in for a missing or empty name attribute and is cleaned by the same
  // rules, so a fallback of "___" still ends as "robot". A usable name attribute wins over it.
  EXPECT_EQ(robot_name(xml::parse("<robot/>"), "2wheel"), "robot_2wheel");
  EXPECT_EQ(robot_name(xml::parse("<robot name=''/>"), "___"), "robot");
  EXPECT_EQ(robot_name(xml::parse("<robot name='Arm Mk-II'/>"), "arm"), "arm_mk_ii");
}

// A description folder with mesh files and an output folder for the repairs.
struct Bench {
  // The other members derive their paths from this folder, so mesh files and repair output of one
  // Bench stay apart from those of another.
  test_support::TempDir tmp;
  fs::path in() const { return tmp.path() / "in"; }
  fs::path meshes() const { return tmp.path() / "out" / "r_doctor_meshes"; }
  // Makes the parent folder first, so a name with a folder in it, such as "left/box.stl", works as
  // well.
  fs::path stl(const std::string& name, const mesh::TriMesh& m) const {
    fs::create_directories((in() / name).parent_path());
    mesh::export_stl(m, in() / name);
    return in() / name;
  }
  // Changes `root` in place and returns the log. "r" is the name given to a robot that has none.
  std::vector<RepairAction> repair(xml::Element& root) const {
    const corpus::MeshResolver resolver(in());
    // The audit is an argument and so finishes before the repair starts: the findings describe the
    // tree as it was before any change.
    return repair_urdf(root, audit_urdf(root, resolver), resolver, {.mesh_dir = meshes(), .robot_name = "r"});
  }
};

// Looks at direct children of the root only and returns the first match. It throws when there is
// none, so callers can use the reference unchecked. The reference points into `root` and holds
// only while the root's children are not moved.
const xml::Element& link_named(const xml::Element& root, const std::string& name) {
  for (const xml::Element& c : root.children) {
    if (c.tag == "link" && c.get("name") && *c.get("name") == name) return c;
  }
  throw std::runtime_error("no link " + name);
}

// The link must have an <inertial>; the pointer from find is dereferenced without a test.
std::string inertial_text(const xml::Element& link) { return xml::to_string(*link.find("inertial")); }

// Mass and inertia must come out in the link's frame and in metres, so the mesh scale and the
// <origin> of the visual both have to enter the computation.
TEST(DoctorRepairs, MeshesAsTheDescriptionPlacesThem) {
  Bench b;
  // The same box three times: in millimetres, in metres, and in metres with its centre moved to
  // x=1.
  b.stl("mm.stl", test_support::box_mesh({125, 250, 500}));
  b.stl("m.stl", test_support::box_mesh({0.125, 0.25, 0.5}));
  b.stl("shifted.stl", test_support::box_mesh({0.125, 0.25, 0.5}, {1, 0, 0}));
  const auto link = [](const std::string& name, const std::string& mesh, const std::string& origin,
                       const std::string& inertial) {
    return "<link name='" + name + "'><visual>" + origin + "<geometry>" + mesh + "</geometry></visual>" + inertial +
           "</link>";
  };
  xml::Element root = xml::parse(
      "<robot name='r'>" + link("a", "<mesh filename='mm.stl' scale='0.001 0.001 0.001'/>", "", "") +
      link("b", "<mesh filename='m.stl'/>", "", "") +
      link("c", "<mesh filename='shifted.stl'/>", "<origin xyz='-1 0 0.5' rpy='0 0 0'/>", "") +
      link("d", "<mesh filename='m.stl'/>", "<origin rpy='0 0 1.5707963267948966'/>", "") +
      // A sound inertial is the author's and stays, however far from the mesh.
      link("e", "<mesh filename='m.stl'/>", "",
           "<inertial><origin xyz='0 0 0' rpy='0 0 0'/><mass value='7'/><inertia ixx='1' iyy='2' izz='2' ixy='0' ixz='0' iyz='0'/></inertial>") +
      "</robot>");
  // Taken before the run, since the repair works on this same tree.
  const std::string sound_before = inertial_text(link_named(root, "e"));
  const std::vector<RepairAction> log = b.repair(root);
  // A millimetre mesh at scale 0.001 is the metre mesh; an origin moves it.
  EXPECT_EQ(inertial_text(link_named(root, "a")), inertial_text(link_named(root, "b")));
  // The volume 0.125 x 0.25 x 0.5 = 0.015625 m3 at 2700 kg/m3 gives 42.1875 kg. For a solid box
  // ixx = m/12 * (0.25^2 + 0.5^2) = 3.515625 * 0.3125 = 1.09863.
  EXPECT_EQ(inertial_text(link_named(root, "b")),
            "<inertial><origin xyz=\"0 0 0\" rpy=\"0 0 0\" /><mass value=\"42.1875\" /><inertia ixx=\"1.09863\" "
            "ixy=\"0\" ixz=\"0\" iyy=\"0.933838\" iyz=\"0\" izz=\"0.274658\" /></inertial>");
  // The mesh centre (1, 0, 0) moved by (-1, 0, 0.5) lands at (0, 0, 0.5).
  EXPECT_NE(inertial_text(link_named(root, "c")).find("<origin xyz=\"0 0 0.5\""), std::string::npos)
      << inertial_text(link_named(root, "c"));
  // Turned a quarter about z: ixx and iyy trade places.
  EXPECT_NE(inertial_text(link_named(root, "d")).find("ixx=\"0.933838\" ixy=\"0\" ixz=\"0\" iyy=\"1.09863\""),
            std::string::npos)
      << inertial_text(link_named(root, "d"));
  EXPECT_EQ(inertial_text(link_named(root, "e")), sound_before);
  // Link "e" may not even have a refused recompute in the log: a sound inertial is not considered
  // at all.
  for (const RepairAction& r : log) EXPECT_NE(r.target == "e" && r.action == "recompute_inertia", true);
  // The hulls are in the link frame too: the scaled one spans 0.125 x 0.25 x 0.5 m.
  const mesh::TriMesh hull = mesh::load_mesh(b.meshes() / "a_hull.stl");
  // The file is 500 units high; only with the scale of 0.001 applied to the hull does its z extent
  // come to 0.5.
  EXPECT_NEAR(hull.vertices.col(2).maxCoeff() - hull.vertices.col(2).minCoeff(), 0.5, 1e-9);
}

// Only the first <inertial> is rewritten, and it keeps its place before <visual>. Its old children
// go, <extra/> included, and the rotation of the origin is reset to zero because the new tensor is
// given in the link's axes. The second <inertial> stays untouched.
TEST(DoctorRepairs, TheInertialIsRewrittenInPlace) {
  xml::Element link = xml::parse(
      "<link name='a'><inertial><origin xyz='1 2 3' rpy='0 1 0'/><mass value='0'/><extra/></inertial>"
      "<visual/><inertial><mass value='5'/></inertial></link>");
  write_inertial(link, 2.5, {0.5, -0.25, 1e-7}, engine::InertiaTensor({.ixx = 1, .iyy = 2, .izz = 2.5}));
  EXPECT_EQ(xml::to_string(link),
            "<link name=\"a\"><inertial><origin xyz=\"0.5 -0.25 1e-07\" rpy=\"0 0 0\" /><mass value=\"2.5\" />"
            "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"2\" iyz=\"0\" izz=\"2.5\" /></inertial><visual />"
            "<inertial><mass value=\"5\" /></inertial></link>");
  // A lamina whose six-digit rounding would break the triangle inequality is
  // written with every digit, so the next audit does not refuse it.
  xml::Element plate = xml::parse("<link name='p'/>");
  // At six digits ixx and iyy would become 0.123456 and izz 0.246913, but 0.123456 + 0.123456 =
  // 0.246912 is less than izz. The exact values meet the limit with equality.
  write_inertial(plate, 1, {0, 0, 0}, engine::InertiaTensor({.ixx = 0.1234564, .iyy = 0.1234564, .izz = 0.2469128}));
  EXPECT_NE(xml::to_string(plate).find("ixx=\"0.1234564\""), std::string::npos) << xml::to_string(plate);
  // No mesh file is named in this robot, so the resolver's folder need not exist.
  const corpus::MeshResolver nowhere("/nonexistent");
  xml::Element robot = xml::parse("<robot name='r'><link name='p'><collision/></link></robot>");
  // Moves the written element, the only child of `plate`, into the robot; `plate` is not read
  // after this.
  robot.children[0].children.push_back(std::move(*plate.children.begin()));
  EXPECT_TRUE(audit_physical(robot, nowhere).empty());
}

// Every refusal must leave an entry with applied=false and a reason, and must leave the link as it
// was.
TEST(DoctorRepairs, WhatCannotBeRepairedSaysWhy) {
  Bench b;
  // A flat sheet encloses no volume, and the 100 m and 1 m boxes are there to be set against
  // masses that do not fit them.
  b.stl("flat.stl", test_support::unit_square());
  b.stl("huge.stl", test_support::box_mesh({100, 100, 100}));
  b.stl("box.stl", test_support::box_mesh());
  fs::create_directories(b.in());
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // run reads it.
  std::ofstream(b.in() / "broken.stl") << "solid x\nfacet normal oops\n";
  const std::string box = "<geometry><box size='1 1 1'/></geometry>";
  // Only "flat", "gone" and "broken" lack a <collision>, so only they get a hull entry; the others
  // have just their inertial to repair. "vast" has no mass of its own and is judged by the
  // estimated one, "huge" and "light" by the mass they state.
  xml::Element root = xml::parse(
      "<robot name='r'>"
      "<link name='prim'><collision>" + box + "</collision><inertial><mass value='0'/></inertial></link>"
      "<link name='flat'><visual><geometry><mesh filename='flat.stl'/></geometry></visual></link>"
      "<link name='huge'><collision><geometry><mesh filename='huge.stl'/></geometry></collision>"
      "<inertial><mass value='2'/></inertial></link>"
      "<link name='vast'><collision><geometry><mesh filename='huge.stl'/></geometry></collision></link>"
      "<link name='gone'><visual><geometry><mesh filename='package://x/missing.stl'/></geometry></visual></link>"
      "<link name='broken'><visual><geometry><mesh filename='broken.stl'/></geometry></visual></link>"
      "<link name='light'><collision><geometry><mesh filename='box.stl'/></geometry></collision>"
      "<inertial><mass value='0.0001'/><inertia ixx='1' iyy='1' izz='1'/></inertial></link>"
      "</robot>");
  // After the mesh references, links are handled in document order, and on each link the hull
  // comes before the inertial.
  const std::vector<RepairAction> log = b.repair(root);
  std::vector<std::tuple<std::string, std::string, bool, std::string>> got;
  for (const RepairAction& r : log) {
    // Proposals come from the audit's findings, not from an attempted repair, and are covered by
    // the driver test.
    if (r.action.starts_with("proposed:")) continue;
    // Cuts behind the first colon, so the expected rows do not depend on the path or loader
    // message that follows. A detail without a colon is compared whole.
    const std::size_t colon = r.detail.find(':');
    got.emplace_back(r.target, r.action, r.applied, colon == std::string::npos ? r.detail : r.detail.substr(0, colon + 1));
  }
  using T = std::tuple<std::string, std::string, bool, std::string>;
  // A reference that names no file is said first, where the references are
  // rewritten; a box needs no file, its closed form is exact.
  EXPECT_EQ(got, (std::vector<T>{
                     {"gone", "copy_mesh", false, "mesh not found:"},
                     {"prim", "recompute_inertia", true, "method=closed_form_box watertight=True mass=2700kg"},
                     {"flat", "add_collision_hull", false, "mesh failed to load:"},
                     {"flat", "recompute_inertia", false, "mesh failed to load:"},
                     {"huge", "recompute_inertia", false, "mesh scale looks wrong:"},
                     {"vast", "recompute_inertia", false, "mesh scale looks wrong:"},
                     {"gone", "add_collision_hull", false, "mesh not resolvable -- skipped"},
                     {"gone", "recompute_inertia", false, "mesh not resolvable -- physical repair skipped, structural-only"},
                     {"broken", "add_collision_hull", false, "mesh failed to load:"},
                     {"broken", "recompute_inertia", false, "mesh failed to load:"},
                     {"light", "recompute_inertia", false, "mesh scale looks wrong:"},
                 }));
  // The full texts that the cut above hides. A 100 m cube holds 1e6 m3, which at 2700 kg/m3 is the
  // 2.7e+09 kg of "vast".
  const std::map<std::string, std::string> details = {{"huge", "mesh scale looks wrong: 100 m for 2 kg"},
                                                        {"vast", "mesh scale looks wrong: 100 m for 2.7e+09 kg"},
                                                        {"light", "mesh scale looks wrong: 1 m for 0.0001 kg"}};
  for (const RepairAction& r : log) {
    if (details.contains(r.target) && r.action == "recompute_inertia") {
      EXPECT_EQ(r.detail, details.at(r.target));
    }
  }
  // Nothing was changed on those links and no hull was written.
  EXPECT_EQ(link_named(root, "flat").find("collision"), nullptr);
  EXPECT_EQ(link_named(root, "flat").find("inertial"), nullptr);
  // A hull file left behind would be one that no link refers to.
  EXPECT_FALSE(fs::exists(b.meshes() / "flat_hull.stl"));
}

// Two kinds of name clash meet here: the links "a/b" and "a_b" both reduce to the file stem "a_b",
// and two different meshes are both called box.stl.
TEST(DoctorRepairs, OneHullPerLinkAndOneCopyPerFile) {
  Bench b;
  b.stl("left/box.stl", test_support::box_mesh());
  b.stl("right/box.stl", test_support::box_mesh({2, 2, 2}));
  // Without a <collision> each link needs a hull of its own, even "c", which shares its mesh with
  // "a/b".
  const auto visual = [](const std::string& name, const std::string& file) {
    return "<link name='" + name + "'><visual><geometry><mesh filename='" + file + "'/></geometry></visual>" +
           "<inertial><mass value='1'/><inertia ixx='1' iyy='2' izz='2'/></inertial></link>";
  };
  xml::Element root = xml::parse("<robot name='r'>" + visual("a/b", "left/box.stl") + visual("a_b", "right/box.stl") +
                                 visual("c", "left/box.stl") + "</robot>");
  b.repair(root);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(b.meshes())) files.push_back(e.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before the comparison.
  std::sort(files.begin(), files.end());
  // The second "a_b" gets a number and the second box.stl takes its folder into the name. The mesh
  // used by two links is copied once: three links give three hulls but two copies.
  EXPECT_EQ(files, (std::vector<std::string>{"a_b_2_hull.stl", "a_b_hull.stl", "box.stl", "c_hull.stl", "right_box.stl"}));
  std::vector<std::string> references;
  xml::walk(root, [&](const xml::Element& e) {
    if (e.tag == "mesh") references.push_back(*e.get("filename"));
    return true;
  });
  // Each link yields two references: its visual's copy, then the hull in the collision added
  // behind it. Both start at the mesh folder's name and are not absolute paths.
  EXPECT_EQ(references, (std::vector<std::string>{"r_doctor_meshes/box.stl", "r_doctor_meshes/a_b_hull.stl",
                                                  "r_doctor_meshes/right_box.stl", "r_doctor_meshes/a_b_2_hull.stl",
                                                  "r_doctor_meshes/box.stl", "r_doctor_meshes/c_hull.stl"}));
  // The copy of the bigger box is its own file.
  EXPECT_NEAR(mesh::load_mesh(b.meshes() / "right_box.stl").vertices.col(0).maxCoeff(), 1.0, 1e-9);
}

TEST(DoctorRepairs, DriverOrderAndProposals) {
  Bench b;
  b.stl("box.stl", test_support::box_mesh());
  // One robot that needs every stage: an empty name, a visual without collision or inertial,
  // inverted bounds with zero effort and velocity, a child link that does not exist, and a
  // nameless joint with a zero axis that also makes "arm" a child twice.
  xml::Element root = xml::parse(
      "<robot name=''>"
      "<link name='base'><visual><geometry><mesh filename='box.stl'/></geometry></visual></link>"
      "<link name='arm'/>"
      "<joint name='j1' type='revolute'><parent link='base'/><child link='arm'/>"
      "<limit lower='1' upper='-1' effort='0' velocity='0'/></joint>"
      "<joint name='j2' type='continuous'><parent link='base'/><child link='nowhere'/></joint>"
      "<joint type='continuous'><parent link='base'/><child link='arm'/><axis xyz='0 0 0'/></joint>"
      "</robot>");
  const std::vector<RepairAction> log = b.repair(root);
  std::vector<std::tuple<std::string, std::string, bool>> got;
  for (const RepairAction& r : log) got.emplace_back(r.action, r.target, r.applied);
  using T = std::tuple<std::string, std::string, bool>;
  // The name comes first, then links, then joints in document order with dynamics before limits,
  // then the control block, and last the proposals. "arm" has no geometry and so no link entry;
  // "j1" is filled twice, once for effort and once for velocity.
  EXPECT_EQ(got, (std::vector<T>{{"set_robot_name", "<robot>", true},
                                 {"add_collision_hull", "base", true},
                                 {"recompute_inertia", "base", true},
                                 {"add_dynamics_defaults", "j1", true},
                                 {"fix_inverted_limit", "j1", true},
                                 {"fill_limit_defaults", "j1", true},
                                 {"fill_limit_defaults", "j1", true},
                                 {"add_dynamics_defaults", "j2", true},
                                 {"add_dynamics_defaults", "<unnamed>", true},
                                 {"add_ros2_control", "<robot>", true},
                                 {"proposed:dangling_child", "j2", false},
                                 {"proposed:multiple_parents", "arm", false},
                                 {"proposed:zero_axis", "<unnamed>", false}}));
  EXPECT_EQ(log[0].detail, "name was empty/missing -> 'r'");
  // The unit box has a volume of 1 m3, hence 2700 kg. "mirtich" marks the integration over a mesh,
  // as opposed to the closed form used for a <box>.
  EXPECT_EQ(log[2].detail, "method=mirtich watertight=True mass=2700kg");
  // "j1" and "j2" are counted although the child of "j2" does not exist; only the missing name
  // keeps the third joint out.
  EXPECT_EQ(log[9].detail,
            "injected <ros2_control> for 2 joint(s) (gz_ros2_control); 1 movable joint(s) without a name left out (a "
            "<joint> entry needs one)");
  EXPECT_EQ(log[10].detail, "joint 'j2' references nonexistent child link 'nowhere'");
  // A second pass over the repaired tree applies nothing.
  const corpus::MeshResolver resolver(b.in());
  // The kinematic faults are still in the tree and are proposed again, so the check is on
  // `applied` and not on an empty log.
  for (const RepairAction& r : repair_urdf(root, audit_urdf(root, resolver), resolver,
                                           {.mesh_dir = b.meshes(), .robot_name = "r"})) {
    EXPECT_FALSE(r.applied) << r.action << " " << r.target;
  }
}

}  // namespace
}  // namespace vantorel::ros2::doctor
