/*
 * Checks the MJCF export at two levels. The detail passes (fidelity, setup, motors, loop
 * equalities, digit restoring) run on small hand-written XML trees and body tables, and their
 * output is compared as text, so these tests need no MuJoCo. The export tests write a URDF into a
 * temporary folder, run export_mjcf through the physics worker, and have MuJoCo read the result
 * back and compare it with the URDF. Expected texts rely on the exact form mjcf_text gives:
 * two-space indents, attributes in tree order and no line feed at the end.
 */
#include "vantorel/export/sim/mjcf.h"
#include "vantorel/export/sim/mjcf_precision.h"

#include <algorithm>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/mujoco_check.h"
#include "test_support/test_support.h"
#include "vantorel/corpus/values.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/files.h"
#include "vantorel/validate/physics_worker.h"
#include "vantorel/xml/writer.h"

namespace vantorel::exporters {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using validate::BodyRow;

// Bodies by id: the world, then (name, parent, geoms, home position).
std::vector<BodyRow> bodies(std::vector<BodyRow> rest, int world_geoms = 0) {
  // The world goes in front so that a row's index is its body id, which is what the parent fields
  // refer to. In the callers' lists the first row is therefore body 1: an arm with parent 1 hangs
  // on the base, not on the world.
  rest.insert(rest.begin(), BodyRow{.name = "world", .parent = 0, .geom_count = world_geoms});
  return rest;
}

// Runs only the fidelity pass between parsing and writing, so a difference in the text comes from
// that pass or from re-indenting. The version is MuJoCo's number without dots: 222 stands for
// 2.2.2 and selects the implicit integrator, 233 is the first to get implicitfast.
std::string improved(const std::string& saved, const std::vector<BodyRow>& rows, int version = 222) {
  xml::Element root = xml::parse(saved);
  detail::improve_fidelity(root, rows, version);
  return detail::mjcf_text(root);
}

// Only the last suffix goes, so base.fixed.urdf keeps its ".fixed"; a path with no suffix has the
// new one appended instead of losing part of its name.
TEST(Mjcf, OutputPathReplacesTheLastSuffix) {
  const std::vector<std::pair<fs::path, fs::path>> cases = {
      {"robot.urdf", "robot.mjcf.xml"},
      {"out/base.fixed.urdf", "out/base.fixed.mjcf.xml"},
      {"/a/b/robot", "/a/b/robot.mjcf.xml"},
  };
  for (const auto& [urdf, mjcf] : cases) EXPECT_EQ(default_mjcf_path(urdf), mjcf) << urdf;
}

TEST(Mjcf, FidelityPassOnASavedModel) {
  const std::string saved = "<mujoco model=\"r\"><compiler angle=\"radian\"/><worldbody/></mujoco>";
  // Ids here are base 1, arm 2, the unnamed body 3 and hand 4. Hand has parent 2, so its exclusion
  // names arm although the unnamed row stands between them. The unnamed body has arm as parent
  // too, but gets no exclusion because an exclude element refers to bodies by name.
  const std::vector<BodyRow> chain = bodies({{.name = "base", .parent = 0}, {.name = "arm", .parent = 1},
                                             {.name = "", .parent = 2}, {.name = "hand", .parent = 2}});
  // Option first (integrator, then time step), then the default, then
  // MuJoCo's elements; exclusions parent first in body order, never with a
  // geom-less world or an unnamed body.
  EXPECT_EQ(improved(saved, chain),
            "<mujoco model=\"r\">\n"
            "  <option integrator=\"implicit\" timestep=\"0.002\" />\n"
            "  <default>\n"
            "    <joint armature=\"0.01\" damping=\"0.1\" />\n"
            "  </default>\n"
            "  <compiler angle=\"radian\" />\n"
            "  <worldbody />\n"
            "  <contact>\n"
            "    <exclude body1=\"base\" body2=\"arm\" />\n"
            "    <exclude body1=\"arm\" body2=\"hand\" />\n"
            "  </contact>\n"
            "</mujoco>");
  // MuJoCo from 2.3.3 on has the implicit-fast integrator.
  EXPECT_NE(improved(saved, chain, 233).find("integrator=\"implicitfast\""), std::string::npos);
}

TEST(Mjcf, FidelityRulesTable) {
  // One saved document with its body table, and the children the root should have after the pass.
  // The expected text joins the lines with "|" so that a case stays readable without indents and
  // line feeds.
  struct Case {
    const char* name;
    std::string saved;
    std::vector<BodyRow> rows;
    std::string expected_inner;  // the root's children, one per line, unindented
  };
  const std::vector<BodyRow> two = bodies({{.name = "base", .parent = 0}, {.name = "arm", .parent = 1}});
  // The cases pin what the pass must leave alone. An attribute already on the option keeps its
  // value and place, and only the missing one is appended: timestep 0.01 stays first and the
  // integrator follows. A joint inside a nested default class does not count as the root default's
  // own, so the last case still gets one, placed after the existing children.
  const std::vector<Case> cases = {
      {"a world with geoms excludes its children",
       "<mujoco><option timestep=\"0.01\"/><default><joint damping=\"3\"/></default></mujoco>",
       bodies({{.name = "base", .parent = 0}, {.name = "arm", .parent = 1}}, 1),
       "<option timestep=\"0.01\" integrator=\"implicit\" />|<default>|<joint damping=\"3\" />|</default>|"
       "<contact>|<exclude body1=\"world\" body2=\"base\" />|<exclude body1=\"base\" body2=\"arm\" />|</contact>"},
      {"an exclusion in either order is not repeated",
       "<mujoco><option integrator=\"RK4\"/><default/><contact><exclude body2=\"base\" body1=\"arm\"/></contact></mujoco>",
       bodies({{.name = "base", .parent = 0}, {.name = "arm", .parent = 1}, {.name = "tip", .parent = 2}}),
       "<option integrator=\"RK4\" timestep=\"0.002\" />|<default>|<joint armature=\"0.01\" damping=\"0.1\" />|"
       "</default>|<contact>|<exclude body2=\"base\" body1=\"arm\" />|<exclude body1=\"arm\" body2=\"tip\" />|"
       "</contact>"},
      {"one body: no contact element", "<mujoco><option/><default><joint/></default></mujoco>",
       bodies({{.name = "base", .parent = 0}}),
       "<option integrator=\"implicit\" timestep=\"0.002\" />|<default>|<joint />|</default>"},
      {"a default without a joint gets one at its end",
       "<mujoco><option/><default><geom rgba=\"1 0 0 1\"/><default class=\"x\"><joint/></default></default></mujoco>",
       bodies({{.name = "base", .parent = 0}}),
       "<option integrator=\"implicit\" timestep=\"0.002\" />|<default>|<geom rgba=\"1 0 0 1\" />|"
       "<default class=\"x\">|<joint />|</default>|<joint armature=\"0.01\" damping=\"0.1\" />|</default>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = improved(c.saved, c.rows);
    std::string inner;
    // Starting at the first line feed skips the root's start tag. A line is added only when
    // another line feed follows it, which drops the root's end tag, as the text does not end in
    // one. What remains is exactly the root's children, each stripped of its indent before
    // joining.
    for (std::size_t at = text.find('\n'); at != std::string::npos;) {
      const std::size_t next = text.find('\n', at + 1);
      std::string line = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
      line.erase(0, line.find_first_not_of(' '));
      if (next != std::string::npos) inner += (inner.empty() ? "" : "|") + line;
      at = next;
    }
    EXPECT_EQ(inner, c.expected_inner);
  }
  (void)two;
}

TEST(Mjcf, LoopJointsBecomeConnectsAnchoredOnTheParentBody) {
  // The base stands away from the origin so that the subtraction shows: a joint origin of (1.5, 2,
  // 3) less the base's (1, 2, 3) gives the anchor (0.5, 0, 0). With the base at zero, an anchor
  // wrongly left in world coordinates would pass unnoticed.
  const std::vector<BodyRow> rows = bodies({{.name = "base", .parent = 0, .home_pos = {1, 2, 3}},
                                            {.name = "crank", .parent = 1, .home_pos = {0, 0, 0}},
                                            {.name = "rocker", .parent = 1, .home_pos = {0, 0, 0}}});
  auto loop = [](std::string parent, std::string child, models::Vec3 origin, models::JointKind kind) {
    // Only the parent, child, kind and origin vary between the loops; the remaining fields keep
    // their defaults. The origin is given in the home configuration's world frame, the same frame
    // as home_pos.
    return models::JointPrediction{.parent = std::move(parent), .child = std::move(child), .kind = kind,
                                   .origin_xyz = origin, .is_loop = true};
  };
  xml::Element root = xml::parse("<mujoco><equality><weld body1=\"a\" body2=\"b\"/></equality></mujoco>");
  // The first loop names a parent that is no body, so it is skipped and the count is 2 of 3, while
  // the later ones are still handled. The last origin checks the number text: 0.1 + 0.2 is
  // 0.30000000000000004 as a double but is written 0.3, and the sign of a negative zero survives.
  // The existing weld stays ahead of the new elements.
  const int added = detail::add_loop_equalities(
      root, rows,
      {loop("missing", "rocker", {0, 0, 0}, models::JointKind::REVOLUTE),
       loop("base", "crank", {1.5, 2, 3}, models::JointKind::REVOLUTE),
       loop("crank", "rocker", {0.1 + 0.2, 0.00001, -0.0}, models::JointKind::SPHERICAL)});
  EXPECT_EQ(added, 2);
  EXPECT_EQ(detail::mjcf_text(root),
            "<mujoco>\n"
            "  <equality>\n"
            "    <weld body1=\"a\" body2=\"b\" />\n"
            "    <connect body1=\"base\" body2=\"crank\" anchor=\"0.5 0 0\" />\n"
            "    <connect body1=\"crank\" body2=\"rocker\" anchor=\"0.3 1e-05 -0\" />\n"
            "  </equality>\n"
            "</mujoco>");
  // Every loop joint skipped: no equality element appears.
  xml::Element bare = xml::parse("<mujoco><worldbody/></mujoco>");
  // The returned count alone would not show an empty equality element left in the tree, so the
  // text is compared as well.
  EXPECT_EQ(detail::add_loop_equalities(bare, rows, {loop("x", "y", {0, 0, 0}, models::JointKind::REVOLUTE)}), 0);
  EXPECT_EQ(detail::mjcf_text(bare), "<mujoco>\n  <worldbody />\n</mujoco>");
}

TEST(Mjcf, TheUrdfsDigitsComeBackWhereMuJoCoRoundedThem) {
  // Each number has more than six significant digits, or needs a step before it can be compared:
  // the box's full size is halved (0.2222222 to 0.1111111), the axis (0, 3, 4) is normalized to
  // (0, 0.6, 0.8), and the yaw of pi becomes a quaternion. The URDF states no mass, so the saved
  // mass has nothing to be restored from.
  const xml::Element urdf = xml::parse(
      "<robot name=\"r\"><link name=\"base\"/><link name=\"arm\"><inertial><origin xyz=\"0.123456789 0 0\"/>"
      "</inertial><collision><origin xyz=\"1.23456789 0 0\" rpy=\"0 0 3.14159265358979\"/><geometry><box "
      "size=\"0.2222222 1 1\"/></geometry></collision><collision><origin xyz=\"0.5 0 0\"/><geometry><mesh "
      "filename=\"m.stl\"/></geometry></collision></link><joint name=\"j\" type=\"revolute\"><parent "
      "link=\"base\"/><child link=\"arm\"/><origin xyz=\"2.718281828 0 0.3333333333\"/><axis xyz=\"0 3 4\"/>"
      "<limit lower=\"-3.14159265358979\" upper=\"0.392699081698724\"/></joint></robot>");
  // The saved side, as six-digit numbers. The arm's x of 2.71828 is 1.8e-6 from the URDF's, inside
  // the tolerance of about 2.7e-5 (1e-5 of the largest component), so it is replaced. The mesh
  // geom's 0.6 against 0.5 is far outside and must stay.
  xml::Element mjcf = xml::parse(
      "<mujoco><worldbody><body name=\"base\"><body name=\"arm\" pos=\"2.71828 0 0.333333\">"
      "<inertial pos=\"0.123457 0 0\" mass=\"1\"/><joint name=\"j\" axis=\"0 0.6 0.8\" range=\"-3.14159 0.392699\"/>"
      "<geom size=\"0.111111 0.5 0.5\" pos=\"1.23457 0 0\" quat=\"-1.79489e-09 0 0 -1\" type=\"box\"/>"
      "<geom pos=\"0.6 0 0\" type=\"mesh\" mesh=\"m\"/></body></body></worldbody></mujoco>");
  // The yaw of pi gives the quaternion (1.6e-15, 0, 0, 1), while the saved one has z = -1. Their
  // dot product is about -1, so the URDF's is negated before comparing; without that, z would
  // differ by 2 and the digits would not be restored. The negated zeros are written as plain 0.
  detail::restore_urdf_precision(mjcf, urdf);
  EXPECT_EQ(detail::mjcf_text(mjcf),
            "<mujoco>\n"
            "  <worldbody>\n"
            "    <body name=\"base\">\n"
            "      <body name=\"arm\" pos=\"2.718281828 0 0.3333333333\">\n"
            "        <inertial pos=\"0.123456789 0 0\" mass=\"1\" />\n"
            "        <joint name=\"j\" axis=\"0 0.6 0.8\" range=\"-3.14159265358979 0.392699081698724\" />\n"
            // The quaternion keeps MuJoCo's sign, its w MuJoCo's own noise;
            // a position MuJoCo moved stays.
            "        <geom size=\"0.1111111 0.5 0.5\" pos=\"1.23456789 0 0\" quat=\"-1.6155445744325867e-15 0 0 -1\" "
            "type=\"box\" />\n"
            "        <geom pos=\"0.6 0 0\" type=\"mesh\" mesh=\"m\" />\n"
            "      </body>\n"
            "    </body>\n"
            "  </worldbody>\n"
            "</mujoco>");
}

// A two-link arm laid out as a conversion writes it: meshes in "meshes/",
// frames pure translations.
fs::path write_arm(const TempDir& dir) {
  // The meshes lie together in one folder below the URDF's, as export_mjcf requires of collision
  // meshes.
  fs::create_directories(dir.path() / "meshes");
  mesh::export_stl(test_support::box_mesh({0.2, 0.2, 0.1}, {0, 0, 0.05}), dir.path() / "meshes/base_collision.stl");
  mesh::export_stl(test_support::box_mesh({0.05, 0.05, 0.4}, {0.0, 0.0, 0.35}),
                   dir.path() / "meshes/arm_collision.stl");
  // All three links share this inertia; their masses and inertial origins differ. The tool is the
  // one link with a primitive shape and a rotated collision, so the arm covers mesh and box geoms,
  // a tilted pose, a hinge and a fixed joint in one model.
  const std::string inertia = "<inertia ixx=\"0.01\" iyy=\"0.01\" izz=\"0.01\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/>";
  return dir.write(
      "arm.urdf",
      "<robot name=\"arm\">"
      "<link name=\"base\"><inertial><origin xyz=\"0 0 0.05\"/><mass value=\"2\"/>" + inertia +
          "</inertial><collision><geometry><mesh filename=\"meshes/base_collision.stl\"/></geometry></collision></link>"
          "<link name=\"arm\"><inertial><origin xyz=\"0 0 0.2\"/><mass value=\"0.5\"/>" + inertia +
          "</inertial><collision><origin xyz=\"0 0 -0.1\"/><geometry><mesh filename=\"meshes/arm_collision.stl\"/>"
          "</geometry></collision></link>"
          "<link name=\"tool\"><inertial><mass value=\"0.1\"/>" + inertia +
          "</inertial><collision><origin xyz=\"0 0 0.05\" rpy=\"0 0.3 0\"/><geometry><box size=\"0.02 0.04 0.06\"/>"
          "</geometry></collision></link>"
          "<joint name=\"j_arm\" type=\"revolute\"><parent link=\"base\"/><child link=\"arm\"/>"
          "<origin xyz=\"0 0 0.1\"/><axis xyz=\"0 0.6 0.8\"/><limit lower=\"-1.2\" upper=\"0.7\" effort=\"5\" "
          "velocity=\"1\"/></joint>"
          "<joint name=\"j_tool\" type=\"fixed\"><parent link=\"arm\"/><child link=\"tool\"/>"
          "<origin xyz=\"0 0 0.6\"/></joint>"
          "</robot>");
}

TEST(Mjcf, ExportedModelLoadsStepsAndKeepsTheUrdfsFrames) {
  // Without the worker no export can succeed, so the test fails here and names the path it looked
  // at, instead of failing later with a less direct message.
  ASSERT_TRUE(mjcf_available()) << validate::physics_worker_path();
  TempDir dir;
  const fs::path urdf = write_arm(dir);
  std::vector<std::string> warnings;
  // The loop's origin is where the tool stands at home: 0.1 for the arm's joint plus 0.6 for the
  // tool's. The base stands at the world's origin, so the anchor relative to it is the same 0.7.
  const models::JointPrediction loop{.parent = "base", .child = "tool", .origin_xyz = {0, 0, 0.7}, .is_loop = true};
  const fs::path out = export_mjcf(urdf, std::nullopt, {loop}, &warnings);
  EXPECT_EQ(out, dir.path() / "arm.mjcf.xml");
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty vector.
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  const std::string text = util::read_text_file(out);
  // The integrator named here is the one for MuJoCo before 2.3.3; with a newer library the same
  // export writes implicitfast and this expectation has to change with it.
  EXPECT_TRUE(text.starts_with("<mujoco model=\"arm\">\n  <option integrator=\"implicit\" timestep=\"0.002\" />"))
      << text;
  EXPECT_NE(text.find("<exclude body1=\"base\" body2=\"arm\" />"), std::string::npos);
  EXPECT_NE(text.find("<connect body1=\"base\" body2=\"tool\" anchor=\"0 0 0.7\" />"), std::string::npos) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  // Both directions are checked: the written MJCF against the URDF, then the URDF itself as MuJoCo
  // reads it. Each returned line becomes a failure of its own, so one run shows all the
  // differences.
  for (const auto& problem : test_support::mjcf_mismatches(out, urdf)) ADD_FAILURE() << problem;
  for (const auto& problem : test_support::urdf_in_mujoco_mismatches(urdf)) ADD_FAILURE() << problem;
  // The check sees a body moved by a millimetre, with its joint and mesh.
  std::string moved = text;
  // The 13 characters are the whole attribute, pos="0 0 0.1". The closing quote in the pattern
  // keeps it from matching a longer number such as the base's 0.05 or a 0.15. Should the text be
  // absent, replace throws, so the check cannot quietly run on an unmoved model.
  moved.replace(moved.find("pos=\"0 0 0.1\""), 13, "pos=\"0 0 0.101\"");
  // The changed copy is written into the same folder because the MJCF names its mesh folder
  // relative to itself; elsewhere the meshes would not be found.
  const std::vector<std::string> problems =
      test_support::mjcf_mismatches(dir.write("moved.mjcf.xml", moved), urdf);
  // Moving the arm carries its subtree along, which is why the tool and its geom count too, while
  // the base and its geom do not.
  EXPECT_EQ(problems.size(), 5u) << (problems.empty() ? "" : problems.front());  // arm, tool, 2 geoms, joint
}

// A kilogram's link, small enough for every number to stay one MuJoCo
// saves as it is.
const std::string kUnitInertial =
    "<inertial><mass value=\"1\"/><inertia ixx=\"0.01\" iyy=\"0.01\" izz=\"0.01\" ixy=\"0\" ixz=\"0\" "
    "iyz=\"0\"/></inertial>";

// MuJoCo 2.2.2 saves a range of +-1e16 (the usual way to write no bound) as
// "-2147483648 -2147483648", a file MuJoCo then refuses to open: the
// written file keeps the URDF's bounds and opens.
TEST(Mjcf, AJointBoundPastAnIntStillOpens) {
  ASSERT_TRUE(mjcf_available()) << validate::physics_worker_path();
  TempDir dir;
  const fs::path urdf = dir.write(
      "rotor.urdf", "<robot name=\"rotor\"><link name=\"base\">" + kUnitInertial + "</link><link name=\"prop\">" +
                        kUnitInertial + "<collision><geometry><cylinder radius=\"0.1\" length=\"0.01\"/></geometry>"
                        "</collision></link><joint name=\"spin\" type=\"revolute\"><parent link=\"base\"/>"
                        "<child link=\"prop\"/><axis xyz=\"0 0 1\"/><limit lower=\"-1e+16\" upper=\"1e16\" "
                        "effort=\"1\" velocity=\"1\"/></joint></robot>");
  // Both bounds are whole numbers beyond 2147483648 in magnitude, so the restoring step treats the
  // two saved values as overflows of exactly these numbers. It leaves them out of the tolerance
  // scale, which would otherwise be of the order of 1e16, and writes the URDF's values as shortest
  // texts.
  const fs::path out = export_mjcf(urdf);
  const std::string text = util::read_text_file(out);
  EXPECT_NE(text.find("range=\"-1e+16 1e+16\""), std::string::npos) << text;
  for (const auto& problem : test_support::mjcf_mismatches(out, urdf)) ADD_FAILURE() << problem;
}

// The saver overflows every other whole number past an int as well: a
// damping, a friction, a mass or principal moments so large come out
// -2147483648, a negative mass MuJoCo refuses to open. Each gets the
// URDF's value back, the moments in the axes MuJoCo turned them to.
TEST(Mjcf, EveryUrdfNumberPastAnIntComesBack) {
  ASSERT_TRUE(mjcf_available()) << validate::physics_worker_path();
  TempDir dir;
  // Mass, moments, damping and friction are all whole numbers above 2147483647. The three moments
  // differ from one another so that a value restored to the wrong axis can be told from the right
  // one.
  const fs::path urdf = dir.write(
      "heavy.urdf",
      "<robot name=\"heavy\"><link name=\"base\">" + kUnitInertial +
          "</link><link name=\"drum\"><inertial><mass value=\"3e9\"/><inertia ixx=\"3e9\" iyy=\"4e9\" "
          "izz=\"5e9\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial><collision><geometry><cylinder radius=\"0.1\" "
          "length=\"0.1\"/></geometry></collision></link><joint name=\"turn\" type=\"revolute\"><parent "
          "link=\"base\"/><child link=\"drum\"/><axis xyz=\"0 0 1\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" "
          "velocity=\"1\"/><dynamics damping=\"1e10\" friction=\"3e9\"/></joint></robot>");
  const fs::path out = export_mjcf(urdf);
  const std::string text = util::read_text_file(out);
  // Searched without the sign, so that neither form of the overflowed number may remain anywhere
  // in the file.
  EXPECT_EQ(text.find("2147483648"), std::string::npos) << text;
  EXPECT_NE(text.find("mass=\"3e+09\""), std::string::npos) << text;
  EXPECT_NE(text.find("damping=\"1e+10\" frictionloss=\"3e+09\""), std::string::npos) << text;
  // The moments follow the axes of MuJoCo's quaternion: its x axis along
  // the URDF's z, whose moment is 5e9, and so on.
  const xml::Element root = xml::parse(text);
  // Points into root, which has to stay alive and unchanged while it is used. The drum's element
  // is recognised by its mass, as kUnitInertial gives the base a mass of 1.
  const xml::Element* inertial = nullptr;
  xml::walk(root, [&](const xml::Element& e) {
    const std::string* mass = e.get("mass");
    if (e.tag == "inertial" && mass != nullptr && *mass != "1") inertial = &e;
    return true;
  });
  // An assertion rather than an expectation, because the pointer is dereferenced from here on.
  ASSERT_NE(inertial, nullptr) << text;
  const std::vector<double> moments = corpus::floats(inertial->get("diaginertia"), 3);
  // Sorted first because the saved order depends on the axes MuJoCo chose; this step checks only
  // that the three values came back exactly. Whether each belongs to its axis is checked by
  // rebuilding the tensor.
  std::vector<double> sorted = moments;
  std::ranges::sort(sorted);
  EXPECT_EQ(sorted, (std::vector<double>{3e9, 4e9, 5e9})) << text;
  const std::vector<double> quat = corpus::floats(inertial->get("quat"), 4, 0.0);
  // A missing quat attribute means the identity, so w has to be 1 in that case; four zeros would
  // be no rotation at all. Normalizing removes the small error in length left by the saved digits.
  const Eigen::Matrix3d axes = Eigen::Quaterniond(inertial->get("quat") ? quat[0] : 1.0, quat[1], quat[2], quat[3])
                                   .normalized()
                                   .toRotationMatrix();
  // Turning the diagonal moments back by the saved axes must give the URDF's tensor, diag(3e9,
  // 4e9, 5e9). Had two moments been swapped, the sorted comparison would still hold but this one
  // would fail. The tolerance is relative and allows for a quaternion saved with six digits, while
  // the moments themselves are exact.
  const Eigen::Matrix3d tensor = axes * Eigen::Vector3d(moments[0], moments[1], moments[2]).asDiagonal() *
                                 axes.transpose();
  EXPECT_TRUE(tensor.isApprox(Eigen::Vector3d(3e9, 4e9, 5e9).asDiagonal().toDenseMatrix(), 1e-5)) << text;
  for (const auto& problem : test_support::mjcf_mismatches(out, urdf)) ADD_FAILURE() << problem;
}

// How the robot stands, and what drives it: a free root gets a free joint
// and its place in the world, excluded pairs are spared, and every hinge and
// slide a motor ranged by its effort; a welded root stays as it is.
TEST(Mjcf, TheRobotsSetupAndItsMotors) {
  // The arm's joint states no type, which in MJCF means a hinge, and the other is a slide, so both
  // kinds that get a motor are present.
  const std::string saved =
      "<mujoco model=\"m\"><worldbody><body name=\"base\" pos=\"0 0 0\"><geom type=\"box\" size=\"1 1 1\"/>"
      "<body name=\"arm\"><joint name=\"j_arm\" axis=\"0 1 0\"/><body name=\"slider\"><joint name=\"j_slider\" "
      "type=\"slide\"/></body></body></body></worldbody></mujoco>";
  const std::vector<BodyRow> rows = bodies({BodyRow{.name = "base", .parent = 0}, BodyRow{.name = "arm", .parent = 1},
                                            BodyRow{.name = "slider", .parent = 2}});
  // A setup with the substrings its document must and must not contain. Checking fragments instead
  // of the whole text keeps the cases independent of where the passes place their elements.
  struct Case {
    const char* name;
    RobotSetup setup;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The free case names one pair with a body that does not exist: it must vanish without an
  // exclude element while the valid pair stays. The welded case carries the same root_origin,
  // which must then have no effect on the body's pos, and with no pairs to exclude no contact
  // element may appear.
  const std::vector<Case> cases = {
      {"free",
       RobotSetup{.fixed_base = false, .root_origin = {0.5, 0, 0.25}, .excluded_contacts = {{"base", "slider"}, {"base", "ghost"}}},
       {"<body name=\"base\" pos=\"0.5 0 0.25\">", "<freejoint name=\"j_base\" />",
        "<exclude body1=\"base\" body2=\"slider\" />"},
       {"ghost"}},
      {"welded", RobotSetup{.fixed_base = true, .root_origin = {0.5, 0, 0.25}, .excluded_contacts = {}},
       {"<body name=\"base\" pos=\"0 0 0\">"}, {"freejoint", "<contact"}},
      {"as the URDF has it", RobotSetup{}, {}, {"freejoint"}},
  };
  for (const Case& c : cases) {
    // Parsed anew for each case because both passes change the tree.
    xml::Element root = xml::parse(saved);
    detail::apply_setup(root, rows, c.setup);
    // Motors are added after the setup, so in the free case the tree already holds the free joint;
    // the count of 2 shows that it gets none. Only the arm's effort is passed: its range is -40 to
    // 40, and the slide falls back to kDefaultEffort, hence -10 to 10.
    EXPECT_EQ(detail::add_motors(root, {{"j_arm", 40.0}}), 2) << c.name;
    const std::string text = detail::mjcf_text(root);
    for (const std::string& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << c.name << ": " << p << "\n" << text;
    for (const std::string& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << c.name << ": " << a << "\n" << text;
    EXPECT_NE(text.find("<motor name=\"j_arm_motor\" joint=\"j_arm\" gear=\"1\" ctrllimited=\"true\" ctrlrange=\"-40 40\" "
                        "forcelimited=\"true\" forcerange=\"-40 40\" />"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ctrlrange=\"-10 10\""), std::string::npos) << "the slide's default effort";
  }
}

// The scene beside the MJCF: MuJoCo opens it from disk, the robot and a
// floor in one model.
TEST(Mjcf, TheSceneStandsTheRobotOnAFloor) {
  ASSERT_TRUE(mjcf_available()) << validate::physics_worker_path();
  TempDir dir;
  const fs::path urdf = write_arm(dir);
  // The base is set free so that the robot contributes a joint, j_base, that can be looked for in
  // the loaded scene.
  const fs::path mjcf = export_mjcf(urdf, std::nullopt, {}, nullptr, RobotSetup{.fixed_base = false});
  const fs::path scene = write_mjcf_scene(mjcf);
  EXPECT_EQ(scene, dir.path() / "arm.scene.xml");
  EXPECT_EQ(scene_path(dir.path() / "robot.mjcf.xml"), dir.path() / "robot.scene.xml");
  // The floor comes from the scene file itself and j_base only through the included MJCF, so
  // finding both shows that the include was resolved. The scene names the MJCF by file name alone,
  // so the two must stay in one folder.
  const std::vector<std::string> loaded = test_support::mujoco_scene_summary(scene);
  EXPECT_NE(std::find(loaded.begin(), loaded.end(), "geom floor plane"), loaded.end()) << loaded.size();
  EXPECT_NE(std::find(loaded.begin(), loaded.end(), "joint j_base free"), loaded.end());
}

TEST(Mjcf, ACollisionMeshMuJoCoRefusesIsLeftOutAndSaid) {
  TempDir dir;
  const fs::path urdf = write_arm(dir);
  mesh::export_stl(test_support::unit_square(), dir.path() / "meshes/plate.stl");
  std::string text = util::read_text_file(urdf);
  // The text searched for starts at the arm's closing tag, so the plate becomes the arm's second
  // collision, after the mesh MuJoCo accepts.
  text.insert(text.find("</link><link name=\"tool\">"),
              "<collision><geometry><mesh filename=\"meshes/plate.stl\"/></geometry></collision>");
  const fs::path with_plate = dir.write("plated.urdf", text);
  std::vector<std::string> warnings;
  const fs::path out = export_mjcf(with_plate, std::nullopt, {}, &warnings);
  // Comparing the whole list also shows that nothing else was reported. The message names the link
  // and the mesh file so that a user can find the part left out.
  EXPECT_EQ(warnings, (std::vector<std::string>{"[WARNING] MJCF leaves out 1 collision mesh(es) MuJoCo refuses: "
                                                "arm: plate.stl"}));
  for (const auto& problem : test_support::mjcf_mismatches(out, with_plate)) ADD_FAILURE() << problem;
  for (const auto& problem : test_support::urdf_in_mujoco_mismatches(with_plate)) ADD_FAILURE() << problem;
}

// MuJoCo reads no MJCF nested 100 elements deep: a chain of 97 bodies is
// written and said to be unreadable, one of 96 reads back.
TEST(Mjcf, AChainTooDeepForMuJoCoToReadBackIsSaid) {
  // Besides the bodies, the nesting counts the mujoco and worldbody elements and the elements
  // inside the innermost body: 96 + 3 = 99 can still be read, 97 + 3 = 100 cannot. The two lengths
  // stand on either side of that limit.
  for (const int links : {96, 97}) {
    SCOPED_TRACE(links);
    TempDir dir;
    std::string body = "<robot name=\"chain\">";
    for (int i = 0; i < links; ++i) {
      body += "<link name=\"l" + std::to_string(i) +
              "\"><inertial><mass value=\"1\"/><inertia ixx=\"0.001\" iyy=\"0.001\" izz=\"0.001\" ixy=\"0\" "
              "ixz=\"0\" iyz=\"0\"/></inertial><collision><geometry><box size=\"0.05 0.05 0.05\"/></geometry>"
              "</collision></link>";
      // The first link is the root and has no parent, so n links are held by n - 1 joints, each
      // tying link i to link i - 1 and making the chain one body deeper.
      if (i > 0) {
        body += "<joint name=\"j" + std::to_string(i) + "\" type=\"fixed\"><parent link=\"l" + std::to_string(i - 1) +
                "\"/><child link=\"l" + std::to_string(i) + "\"/><origin xyz=\"0 0 0.1\"/></joint>";
      }
    }
    const fs::path urdf = dir.write("chain.urdf", body + "</robot>");
    std::vector<std::string> warnings;
    const fs::path out = export_mjcf(urdf, std::nullopt, {}, &warnings);
    const bool deep = links > 96;
    EXPECT_EQ(warnings.size(), deep ? 1u : 0u);
    if (deep) {
      EXPECT_EQ(warnings[0], "[WARNING] MJCF nests its bodies 100 elements deep, past the 99 MuJoCo reads (a chain "
                             "of more than 96 bodies): MuJoCo will not load the file as written");
    }
    // The shapes are boxes, so the written text needs no mesh files and can be compiled from
    // memory alone.
    const validate::ModelFiles written{.main_name = "model.xml", .main_text = util::read_text_file(out), .files = {}};
    if (deep) {
      EXPECT_THROW(validate::compile_model(written), validate::PhysicsError);
    } else {
      // Links on fixed joints stay bodies of their own; the one extra is the world, so 96 links
      // give 97 bodies.
      EXPECT_EQ(validate::compile_model(written).bodies.size(), static_cast<std::size_t>(links) + 1);
    }
  }
}

TEST(Mjcf, FailuresWriteNoFileAndSaySo) {
  TempDir dir;
  const fs::path urdf = write_arm(dir);
  const fs::path out = dir.path() / "kept.mjcf.xml";
  // The output path already holds a file, so a failed export can be shown to leave earlier content
  // as it was, not merely to create nothing.
  util::write_text_file(out, "earlier");
  {
    // Lives only within this block: the exports further down need the real worker again.
    const test_support::ScopedEnv missing("VANTOREL_PHYSICS_WORKER", "/nonexistent/worker");
    EXPECT_FALSE(mjcf_available());
    // Caught by hand instead of with EXPECT_THROW, since the full message is what has to be
    // checked; the failure after the call covers an export that does not throw.
    try {
      export_mjcf(urdf, out);
      ADD_FAILURE() << "expected an error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()),
                "MJCF export needs the optional 'mujoco' package (install the Debian package libmujoco-dev and build "
                "vantorel-physics-worker, which must sit beside libvantorel). URDF export is unaffected.");
    }
  }
  // A model MuJoCo refuses: its message reaches the caller.
  const std::string text = util::read_text_file(urdf);
  // Swaps the arm's nine-character axis for a zero vector in a copy of the text. The file is
  // written beside the original, so its meshes are still found and the zero axis is the only
  // difference.
  const fs::path broken = dir.write("broken.urdf", std::string(text).replace(text.find("0 0.6 0.8"), 9, "0 0 0"));
  EXPECT_THROW(export_mjcf(broken, out), validate::PhysicsError);
  EXPECT_EQ(util::read_text_file(out), "earlier");
  // Loop joints that name no body are reported, the model still written.
  std::vector<std::string> warnings;
  const models::JointPrediction loop{.parent = "base", .child = "ghost", .is_loop = true};
  // This export succeeds and replaces the earlier content: a loop joint that cannot be closed
  // costs a warning, not the file.
  export_mjcf(urdf, out, {loop}, &warnings);
  EXPECT_EQ(warnings, (std::vector<std::string>{"[WARNING] MJCF loop closure: 0 of 1 loop joints closed (a loop "
                                                "joint's parent or child is not a body of the model)"}));
  EXPECT_EQ(util::read_text_file(out).find("<equality"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::exporters
