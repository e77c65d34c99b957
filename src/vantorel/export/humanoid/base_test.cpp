/*
 * Checks the pinning text and the rest-pose lift separately, then together. The text tests mostly
 * compare whole strings, so spacing, attribute order and digit counts are all fixed by them. The
 * GroundLift tests write STL boxes into a temporary export folder, wrap URDF text around them and
 * expect the margin minus the lowest vertex height. The last test feeds a computed lift into
 * pin_base_to_world and measures the mesh vertices through link poses read back from the pinned
 * text, so a sign or frame error in either half shows up there.
 */
#include "vantorel/export/humanoid/base.h"

#include <gtest/gtest.h>

#include <numbers>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "test_support/urdf_fk.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::exporters {
namespace {

namespace fs = std::filesystem;

TEST(HumanoidBase, PinningBlocksAreExactText) {
  const std::string urdf = "<robot name=\"r\">\n  <link name=\"pelvis\"/>\n</robot>\n";
  // Yaw and walk are left at their defaults here, which yields the plain fixed joint; the zero yaw
  // is still written out with its six decimals.
  EXPECT_EQ(pin_base_to_world(urdf, "pelvis", 0.05),
            "<robot name=\"r\">\n  <link name=\"pelvis\"/>\n"
            "<link name=\"world\"/>\n"
            "<joint name=\"world_fixed_joint\" type=\"fixed\">\n"
            "  <parent link=\"world\"/>\n"
            "  <child link=\"pelvis\"/>\n"
            "  <origin xyz=\"0 0 0.0500\" rpy=\"0 0 0.000000\"/>\n"
            "</joint>\n"
            "</robot>\n");
  // Height and yaw sit on the fixed anchor, not on the rail, so the rail's x axis turns with the
  // yaw and the robot travels the way it faces. The inputs show the rounding: -0.123456 becomes
  // -0.1235 and pi becomes 3.141593. The rail's name and its limits of 1000 must stay in step with
  // what plan_package hands to the motion player.
  EXPECT_EQ(pin_base_to_world(urdf, "pelvis", -0.123456, std::numbers::pi, true),
            "<robot name=\"r\">\n  <link name=\"pelvis\"/>\n"
            "<link name=\"world\"/>\n"
            "<link name=\"base_carriage\">\n"
            "  <inertial><mass value=\"0.01\"/><inertia ixx=\"1e-4\" ixy=\"0\" ixz=\"0\" iyy=\"1e-4\" iyz=\"0\" "
            "izz=\"1e-4\"/></inertial>\n"
            "</link>\n"
            "<joint name=\"world_anchor_joint\" type=\"fixed\">\n"
            "  <parent link=\"world\"/>\n"
            "  <child link=\"base_carriage\"/>\n"
            "  <origin xyz=\"0 0 -0.1235\" rpy=\"0 0 3.141593\"/>\n"
            "</joint>\n"
            "<gazebo reference=\"world_anchor_joint\">\n"
            "  <disableFixedJointLumping>true</disableFixedJointLumping>\n"
            "  <preserveFixedJoint>true</preserveFixedJoint>\n"
            "</gazebo>\n"
            "<joint name=\"j_base_forward\" type=\"prismatic\">\n"
            "  <parent link=\"base_carriage\"/>\n"
            "  <child link=\"pelvis\"/>\n"
            "  <axis xyz=\"1 0 0\"/>\n"
            "  <limit lower=\"-1000\" upper=\"1000\" effort=\"100000\" velocity=\"10\"/>\n"
            "</joint>\n"
            "</robot>\n");
  // A root link name cannot leave its attribute.
  EXPECT_NE(pin_base_to_world(urdf, "a\"b<c", 0.0).find("<child link=\"a&quot;b&lt;c\"/>"), std::string::npos);
}

TEST(HumanoidBase, TextWithWorldLinkOrWithoutRobotEndIsReturnedAsIs) {
  // The world link appears with one space, several spaces and a line break before its name, since
  // each counts as white space to has_world_link.
  const std::string texts[] = {
      "<robot name=\"r\"><link name=\"world\"/><link name=\"pelvis\"/></robot>",
      "<robot name=\"r\"><link   name=\"world\"/></robot>\r\n",
      "<robot name=\"r\"><link\n  name=\"world\">\n</link></robot>",
      "<robot name=\"r\"><link name=\"pelvis\"/>",  // no closing tag
  };
  for (const std::string& text : texts) {
    // The walk variant must decline as well: plan_package adds no rail joint for a text that
    // already has a world link, so the two have to agree.
    for (const bool walk : {false, true}) {
      SCOPED_TRACE(text + (walk ? " walk" : ""));
      // The comparison is byte for byte, so the CRLF ending of the second text must survive too.
      EXPECT_EQ(pin_base_to_world(text, "pelvis", 0.3, 1.0, walk), text);
    }
  }
  EXPECT_FALSE(has_world_link("<link name='world'/>"));  // the rule asks for double quotes
}

// An export folder with a robot whose "foot" hangs below the pelvis.
class GroundLift : public ::testing::Test {
 protected:
  // The box is centred on the link's z axis, so its lowest vertex lies at centre_z - size / 2:
  // with the default size, a centre of -0.1 gives -0.2. Tests call this again with the same name
  // to replace a mesh between cases.
  void write_box(const std::string& name, double centre_z, double size = 0.2) const {
    fs::create_directories(tmp.path() / "meshes");
    mesh::export_stl(test_support::box_mesh(mesh::Vec3::Constant(size), mesh::Vec3(0.0, 0.0, centre_z)),
                     tmp.path() / "meshes" / name);
  }
  // The foot's joint origin and geometry are inserted as raw XML, so a case can pass malformed or
  // absent elements. The pelvis always refers to meshes/pelvis.stl, and a test has to write that
  // file if the pelvis is to count.
  static std::string robot(const std::string& foot_joint_origin, const std::string& foot_geometry) {
    return "<robot name=\"r\">\n"
           "<link name=\"pelvis\"><collision><geometry><mesh filename=\"meshes/pelvis.stl\"/></geometry></collision></link>\n"
           "<link name=\"foot\">" + foot_geometry + "</link>\n"
           "<joint name=\"j_foot\" type=\"revolute\"><parent link=\"pelvis\"/><child link=\"foot\"/>" +
           foot_joint_origin + "<axis xyz=\"0 1 0\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>\n"
           "</robot>\n";
  }
  // `extra` goes before the geometry, as a place for the collision's own origin.
  static std::string collision(const std::string& filename, const std::string& extra = "") {
    return "<collision>" + extra + "<geometry><mesh filename=\"" + filename + "\"/></geometry></collision>";
  }
  // STL stores float32 vertices: lifts agree to 1e-6.
  double lift(const std::string& urdf) const { return rest_pose_ground_lift(xml::parse(urdf), tmp.path()); }
  test_support::TempDir tmp;
};

TEST_F(GroundLift, LowestRestPoseVertexEndsAtTheMargin) {
  write_box("pelvis.stl", 0.0);  // lowest z -0.1 in the pelvis frame
  const struct {
    const char* what;
    double foot_centre_z;
    const char* origin;
    double expected;
  } cases[] = {
      {"0.9 m below the root", -0.1, "<origin xyz=\"0 0 -0.7\" rpy=\"0 0 0\"/>", 0.91},
      {"at the root's height: the pelvis is lower", 0.1, "<origin xyz=\"0 0 -0.0\"/>", 0.11},
      // The foot box (0.2 high) is turned on its side: its lowest corner
      // still sits 0.1 below its centre.
      {"turned by rpy", -0.0, "<origin xyz=\"0 0 -0.5\" rpy=\"1.5707963267948966 0 0\"/>", 0.61},
  };
  // Each expected lift is 0.01 minus the lower of the two boxes' bottoms. In the first case the
  // foot's bottom is -0.2 in its own frame and -0.9 after the joint's -0.7, giving 0.91; in the
  // second it is at 0, so the pelvis at -0.1 decides and gives 0.11.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_box("foot.stl", c.foot_centre_z);
    EXPECT_NEAR(lift(robot(c.origin, collision("meshes/foot.stl"))), c.expected, 1e-6);
  }
  // Only the foot: lowest vertex at the root's height gives the margin, one
  // 0.2 m above it a negative lift.
  write_box("foot.stl", 0.1);
  // The pelvis has no mesh here, otherwise its bottom at -0.1 would hide the foot's. The joint
  // origin has no xyz and only a yaw, neither of which moves the foot in height.
  const std::string no_pelvis_mesh = "<robot name=\"r\"><link name=\"pelvis\"/><link name=\"foot\">" +
                                     collision("foot.stl") +
                                     "</link><joint name=\"j\" type=\"fixed\"><parent link=\"pelvis\"/>"
                                     "<child link=\"foot\"/><origin rpy=\"0 0 1\"/></joint></robot>";
  EXPECT_NEAR(lift(no_pelvis_mesh), 0.01, 1e-6);
  write_box("foot.stl", 0.3);
  EXPECT_NEAR(lift(no_pelvis_mesh), -0.19, 1e-6);
}

TEST_F(GroundLift, WhatIsMeasuredAndWhatFallsBack) {
  write_box("pelvis.stl", 0.5);  // lowest 0.4
  write_box("foot.stl", -0.5);   // lowest -0.6
  // write_box creates only meshes/ itself, so the sub-folder is made first.
  fs::create_directories(tmp.path() / "meshes/sub");
  write_box("sub/deep.stl", -5.0);
  const std::string origin = "<origin xyz=\"0 0 0\"/>";
  // The heights are chosen so that the result tells which mesh was measured: -0.39 means the
  // pelvis alone (0.01 - 0.4), 0.61 the foot box (0.01 + 0.6) and 5.11 the deep box (0.01 + 5.1).
  const struct {
    const char* what;
    std::string foot;
    double expected;
  } cases[] = {
      {"a package URI found by base name", collision("package://r_pkg/meshes/other/foot.stl"), 0.61},
      {"scale ignored", "<collision><geometry><mesh filename=\"foot.stl\" scale=\"0.001 0.001 0.001\"/></geometry></collision>",
       0.61},
      {"a visual mesh when there is no collision",
       "<visual><geometry><mesh filename=\"meshes/foot.stl\"/></geometry></visual>", 0.61},
      {"a box first collision is not measured",
       "<collision><geometry><box size=\"9 9 9\"/></geometry></collision>" + collision("foot.stl"), -0.39},
      {"a missing file is skipped", collision("meshes/gone.stl"), -0.39},
      {"a path below meshes/ as this system's exports write it", collision("meshes/sub/deep.stl"), 5.11},
      {"the same as a package URI", collision("package://p/meshes/sub/deep.stl"), 5.11},
      {"a file of a sub-folder by its base name alone", collision("deep.stl"), -0.39},
      {"a climbing reference is looked up by its last component", collision("../../x/foot.stl"), 0.61},
      {"an origin with rpy only has no offset", collision("foot.stl", "<origin rpy=\"0 0 0.5\"/>"), 0.61},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(lift(robot(origin, c.foot)), c.expected, 1e-6);
  }
}

TEST_F(GroundLift, AnyErrorGivesTheFallback) {
  write_box("pelvis.stl", 0.0);
  // With this foot a successful measurement would give 1.11, and the pelvis alone 0.11. Neither
  // equals a fallback used below, so skipping just the broken part cannot pass for falling back.
  write_box("foot.stl", -1.0);
  tmp.write("meshes/bad.stl", "this is no mesh");
  const std::string origin = "<origin xyz=\"0 0 0\"/>";
  const struct {
    const char* what;
    std::string urdf;
  } cases[] = {
      {"one unreadable mesh among good ones", robot(origin, collision("bad.stl"))},
      {"an xyz of two numbers", robot("<origin xyz=\"0 0\"/>", collision("foot.stl"))},
      {"an rpy that is no number", robot("<origin xyz=\"0 0 0\" rpy=\"a b c\"/>", collision("foot.stl"))},
      {"a mesh without filename", robot(origin, "<collision><geometry><mesh/></geometry></collision>")},
      {"a joint without parent", "<robot><link name=\"a\"/><joint name=\"j\"><child link=\"a\"/></joint></robot>"},
      {"only primitives", "<robot><link name=\"a\"><collision><geometry><box size=\"1 1 1\"/></geometry></collision>"
                          "</link></robot>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Exact equality is right here: the fallback is returned as given, with no arithmetic on it.
    EXPECT_EQ(lift(c.urdf), 0.05);
    // A second fallback value shows that the argument is returned and not a built-in 0.05.
    EXPECT_EQ(rest_pose_ground_lift(xml::parse(c.urdf), tmp.path(), 0.01, 0.2), 0.2);
  }
}

TEST_F(GroundLift, TwoParentsAndLoopsEndAndUnreachedLinksAreIgnored) {
  write_box("pelvis.stl", 0.0);
  write_box("foot.stl", -1.0);       // lowest -1.1 in its own frame
  // If this box counted, the lift would be at least 20.11.
  write_box("island.stl", -20.0);    // on a link nothing reaches
  // The foot has two parents, and j2 and j3 form a loop between it and link a. The expected lift
  // comes from j4 alone: -7 - 1.1 = -8.1. Reaching the foot through j1 and j2 first would give
  // 1.11, and posing it again around the loop would put it at -12.
  const std::string urdf =
      "<robot name=\"r\">"
      "<link name=\"pelvis\">" + collision("pelvis.stl") + "</link>"
      "<link name=\"a\"/><link name=\"foot\">" + collision("foot.stl") + "</link>"
      "<link name=\"island\">" + collision("island.stl") + "</link>"
      "<joint name=\"j1\" type=\"fixed\"><parent link=\"pelvis\"/><child link=\"a\"/></joint>"
      "<joint name=\"j2\" type=\"fixed\"><parent link=\"a\"/><child link=\"foot\"/></joint>"
      "<joint name=\"j3\" type=\"fixed\"><parent link=\"foot\"/><child link=\"a\"/><origin xyz=\"0 0 -5\"/></joint>"
      "<joint name=\"j4\" type=\"fixed\"><parent link=\"pelvis\"/><child link=\"foot\"/><origin xyz=\"0 0 -7\"/></joint>"
      "</robot>";
  // Depth first from the pelvis: j4 places the foot 7 m down before j1/j2
  // reach it again; a posed link is not posed twice, and the loop ends.
  EXPECT_NEAR(lift(urdf), 0.01 + 8.1, 1e-6);
}

// KDL, as the simulator's URDF reader, places the pinned robot: the lowest
// vertex stands exactly the margin above the ground, for either variant.
TEST_F(GroundLift, PinnedRobotStandsOnTheGroundForKdl) {
  write_box("pelvis.stl", 0.0);
  write_box("foot.stl", -0.3);
  // The pitch of 0.3 tilts the foot box, so one bottom edge ends lower than the other and the lift
  // depends on the rotation as well as the offsets.
  const std::string urdf = robot("<origin xyz=\"0.1 0 -0.4\" rpy=\"0 0.3 0\"/>", collision("foot.stl"));
  const double h = lift(urdf);
  for (const bool walk : {false, true}) {
    SCOPED_TRACE(walk);
    // The yaw of 1.0 turns the robot about the vertical and must leave every height as it was.
    const std::string pinned = pin_base_to_world(urdf, "pelvis", h, 1.0, walk);
    EXPECT_EQ(test_support::urdfdom_error(pinned), "");
    const auto poses = test_support::urdf_link_world_poses(pinned);
    const mesh::TriMesh foot = mesh::load_mesh(tmp.path() / "meshes/foot.stl");
    const mesh::TriMesh pelvis = mesh::load_mesh(tmp.path() / "meshes/pelvis.stl");
    // Starts far above any vertex, so the first one measured replaces it.
    double lowest = 1e9;
    // Both meshes are measured because the margin belongs to the lowest vertex of the whole robot.
    for (const auto& [link, m] : {std::pair{"foot", &foot}, std::pair{"pelvis", &pelvis}}) {
      const Eigen::Isometry3d& pose = poses.at(link);
      for (Eigen::Index i = 0; i < m->vertices.rows(); ++i) {
        // Vertices are stored as rows, while the pose acts on a column vector.
        lowest = std::min(lowest, (pose * Eigen::Vector3d(m->vertices.row(i).transpose())).z());
      }
    }
    // Rounding to four decimals shifts the robot by at most 0.00005, within this tolerance but
    // beyond the 1e-6 used for the unrounded lift.
    EXPECT_NEAR(lowest, 0.01, 1e-4);  // the lift is written with four decimals
  }
}

}  // namespace
}  // namespace vantorel::exporters
