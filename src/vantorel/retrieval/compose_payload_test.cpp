/*
 * Builds small robot repositories in a temporary folder, mounts one robot on another with
 * materialize_composition, and checks the merged URDF text, the copied meshes and the files left
 * behind. Each mesh file ends with the name of its repository, which shows whose copy landed under
 * which name. TMPDIR points into the same temporary folder, so the tests can also check that no
 * scratch folder outlives a call, whether it returns or throws. The last test calls
 * namespace_robot directly on a parsed tree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/retrieval/materialize.h"
#include "vantorel/util/files.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;

// Laid out as a binary STL with an 80-byte header and a triangle count of zero, so it is a mesh
// without any extent.
const std::string kStl = std::string(80, 'S') + std::string(4, '\0');

// Member order matters: `tmp` must exist before the paths built from it, and `tmpdir`, declared
// last, restores the environment before the folder goes.
struct Scene {
  test_support::TempDir tmp;
  fs::path out = tmp.path() / "out";
  fs::path scratch_parent = tmp.path() / "scratch";
  test_support::ScopedEnv tmpdir{"TMPDIR", (tmp.path() / "scratch").string()};

  // The folder named by TMPDIR has to exist before a temporary folder can be made in it.
  Scene() { fs::create_directories(scratch_parent); }
  // A repository datasets/src/<repo>/urdf/<repo>.urdf with the given meshes.
  Json repo(const std::string& name, const std::string& body, const std::vector<std::string>& meshes,
            bool named = false) {
    const fs::path dir = tmp.path() / "datasets" / "src" / name;
    fs::create_directories(dir / "urdf");
    fs::create_directories(dir / "meshes");
    // The repository name at the end makes files of the same name from two repositories differ.
    for (const std::string& m : meshes) util::write_text_file(dir / "meshes" / m, kStl + name);
    const fs::path urdf = dir / "urdf" / (name + ".urdf");
    util::write_text_file(urdf, "<robot name=\"" + name + "\">" + body + "</robot>");
    Json row = {{"path", fs::relative(urdf, tmp.path()).string()}, {"resolved_path", urdf.string()}};
    // Without `named` the row has no "name", which drives the composition to its fallback file
    // names.
    if (named) row["name"] = name;
    return row;
  }
};

// The box is 0.1 high, so the top of the base lies 0.05 above the z of `box_origin`.
std::string base_body(const std::string& box_origin, const std::string& mesh = "../meshes/hull.stl") {
  return "<link name=\"chassis\"><visual><geometry><mesh filename=\"" + mesh +
         "\"/></geometry></visual><collision><origin xyz=\"" + box_origin +
         "\"/><geometry><box size=\"0.4 0.2 0.1\"/></geometry></collision></link>";
}

// Holds one of each thing the prefix has to reach: a material defined and used, a mimic joint, a
// gazebo reference and a transmission. Two links share one mesh file, and one gazebo block has no
// reference and must come through unchanged.
const std::string kPayload =
    "<material name=\"grey\"><color rgba=\"0.5 0.5 0.5 1\"/></material>"
    "<link name=\"base_link\"><visual><geometry><mesh filename=\"../meshes/link1.stl\"/></geometry>"
    "<material name=\"grey\"/></visual></link>"
    "<link name=\"link1\"><visual><geometry><mesh filename=\"../meshes/link1.stl\"/></geometry></visual></link>"
    "<link name=\"link2\"/>"
    "<joint name=\"joint1\" type=\"revolute\"><parent link=\"base_link\"/><child link=\"link1\"/>"
    "<limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>"
    "<joint name=\"joint2\" type=\"revolute\"><parent link=\"link1\"/><child link=\"link2\"/>"
    "<mimic joint=\"joint1\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>"
    "<gazebo reference=\"link1\"/><gazebo><plugin name=\"p\" filename=\"libp.so\"/></gazebo>"
    "<transmission name=\"t\"><joint name=\"joint1\"/></transmission>";

TEST(MaterializeComposition, PrefixedPayloadOnTheBaseTop) {
  Scene s;
  const Json base = s.repo("rover", base_body("0.1 0 0.15"), {"hull.stl"});
  const Json payload = s.repo("arm", kPayload, {"link1.stl"});
  const Materialized m = materialize_composition(base, payload, s.out);
  // Neither row carries a name, so both halves are fallbacks; "arm" here does not come from the
  // repository.
  EXPECT_EQ(m.urdf, s.out / "base_with_arm.urdf");
  // One hull and one arm mesh: the arm's file counts once although two links use it.
  EXPECT_EQ(m.meshes, 2u);
  EXPECT_FALSE(fs::exists(s.out / "rover.urdf"));
  EXPECT_TRUE(fs::is_empty(s.scratch_parent));
  EXPECT_EQ(util::read_text_file(s.out / "meshes" / "arm_link1.stl"), kStl + "arm");

  const std::string text = util::read_text_file(m.urdf);
  EXPECT_EQ(test_support::urdfdom_error(text), "");
  for (const std::string want :
       {"<robot name=\"rover\">", "<link name=\"arm_base_link\">", "<link name=\"arm_link1\">",
        "<parent link=\"arm_base_link\" />", "<child link=\"arm_link1\" />", "<joint name=\"arm_joint1\"",
        "<mimic joint=\"arm_joint1\" />", "<material name=\"arm_grey\">", "<material name=\"arm_grey\" />",
        "<gazebo reference=\"arm_link1\" />", "<plugin name=\"p\" filename=\"libp.so\" />",
        "\"meshes/arm_link1.stl\"", "\"meshes/hull.stl\""}) {
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
  // The payload's transmission is left out of the merged robot.
  EXPECT_EQ(text.find("transmission"), std::string::npos);
  // The box centre at z 0.15 plus half its height gives 0.2. That equals the fallback height, so
  // it is the x of 0.1 that shows the box was measured.
  const std::string tail =
      "  <joint name=\"arm_mount\" type=\"fixed\">\n"
      "    <parent link=\"chassis\" />\n"
      "    <child link=\"arm_base_link\" />\n"
      "    <origin xyz=\"0.1000 0.0000 0.2000\" rpy=\"0 0 0\" />\n"
      "  </joint>\n"
      "</robot>";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(MaterializeComposition, MountPointEdges) {
  struct Case {
    std::string body, xyz;
  };
  const std::vector<Case> cases = {
      // a tiny negative centre keeps its sign
      {base_body("-0.00001 0 0"), "-0.0000 0.0000 0.0500"},
      // no measurable geometry: the fallback
      {"<link name=\"chassis\"><visual><geometry><mesh filename=\"../meshes/hull.stl\"/></geometry></visual></link>",
       "0.0000 0.0000 0.2000"},
  };
  // A new scene per case keeps the output of one case from affecting the next.
  for (const Case& c : cases) {
    Scene s;
    const Materialized m =
        materialize_composition(s.repo("rover", c.body, {"hull.stl"}, true), s.repo("arm", kPayload, {"link1.stl"}, true),
                                s.out, "ur_");
    // The file name comes from the two row names; the prefix "ur_" shows up only inside the
    // package.
    EXPECT_EQ(m.urdf, s.out / "rover_with_arm.urdf");
    const std::string text = util::read_text_file(m.urdf);
    EXPECT_NE(text.find("<origin xyz=\"" + c.xyz + "\" rpy=\"0 0 0\" />"), std::string::npos) << text;
    EXPECT_NE(text.find("<joint name=\"ur_mount\""), std::string::npos);
  }
}

TEST(MaterializeComposition, RefusesBadPrefixClashesAndMissingRoots) {
  Scene s;
  const Json payload = s.repo("arm", kPayload, {"link1.stl"});
  const Json base = s.repo("rover", base_body("0 0 0"), {"hull.stl"});
  // Empty, a path separator, a quote and a blank: each falls outside the permitted characters.
  for (const std::string bad : {"", "a/b", "x\"", "a b"}) {
    EXPECT_THROW(materialize_composition(base, payload, s.out, bad), MaterializeError) << bad;
  }
  // The base already has a link called "arm_link1", which is what the payload's "link1" becomes
  // under the default prefix.
  const Json clashing =
      s.repo("clash", base_body("0 0 0") + "<link name=\"arm_link1\"/><joint name=\"j\" type=\"fixed\">"
                                            "<parent link=\"chassis\"/><child link=\"arm_link1\"/></joint>",
             {"hull.stl"});
  try {
    materialize_composition(clashing, payload, s.out);
    FAIL();
  } catch (const MaterializeError& e) {
    EXPECT_EQ(std::string(e.what()), "name clash after prefixing: link 'arm_link1' is in both the base and the payload");
  }
  // The only link has no name, so no usable root link can be found for the payload.
  const Json nameless = s.repo("nameless", "<link><visual><geometry><mesh filename=\"../meshes/n.stl\"/>"
                                           "</geometry></visual></link>", {"n.stl"});
  try {
    materialize_composition(base, nameless, s.out);
    FAIL();
  } catch (const MaterializeError& e) {
    EXPECT_EQ(std::string(e.what()), "could not find a root link on base or payload");
  }
  // The last call failed after the base was written and before its URDF would have been removed,
  // so that file remains. The scratch folders are gone although the calls threw.
  EXPECT_TRUE(fs::exists(s.out / "rover.urdf"));
  EXPECT_TRUE(fs::is_empty(s.scratch_parent));
}

// A base mesh whose own name starts with the prefix keeps its file; the
// payload's copy takes a numbered name.
TEST(MaterializeComposition, BaseMeshNamedLikeAPrefixedPayloadMeshSurvives) {
  Scene s;
  const Json base = s.repo("rover", base_body("0 0 0", "../meshes/arm_link1.stl"), {"arm_link1.stl"});
  const Json payload = s.repo("arm", kPayload, {"link1.stl"});
  const Materialized m = materialize_composition(base, payload, s.out);
  // Both files hold their own repository's bytes, so neither copy replaced the other.
  EXPECT_EQ(util::read_text_file(s.out / "meshes" / "arm_link1.stl"), kStl + "rover");
  EXPECT_EQ(util::read_text_file(s.out / "meshes" / "arm_link1_1.stl"), kStl + "arm");
  // Each link must also refer to its own file: the chassis to the unnumbered one, the payload's
  // link to the numbered one.
  const std::string text = util::read_text_file(m.urdf);
  EXPECT_NE(text.find("<link name=\"chassis\">\n    <visual>\n      <geometry>\n        <mesh filename=\"meshes/arm_link1.stl\""),
            std::string::npos);
  EXPECT_NE(text.find("<link name=\"arm_link1\">\n    <visual>\n      <geometry>\n        <mesh filename=\"meshes/arm_link1_1.stl\""),
            std::string::npos);
}

TEST(MaterializeComposition, NamespaceLeavesEmptyAndMissingValues) {
  xml::Element robot = xml::parse(
      "<robot name=\"r\"><link name=\"\"/><link/><joint name=\"j\"><parent/><child link=\"c\"/></joint>"
      "<gazebo/><ros2_control name=\"sys\"><joint name=\"j\"/></ros2_control></robot>");
  // The empty link name and the elements without attributes must stay as they are, while the joint
  // inside ros2_control follows the renamed joint. The block's own name "sys" is not prefixed.
  namespace_robot(robot, "p_");
  EXPECT_EQ(urdf_file_text(robot),
            "<?xml version=\"1.0\"?>\n<robot name=\"r\">\n  <link name=\"\" />\n  <link />\n"
            "  <joint name=\"p_j\">\n    <parent />\n    <child link=\"p_c\" />\n  </joint>\n  <gazebo />\n"
            "  <ros2_control name=\"sys\">\n    <joint name=\"p_j\" />\n  </ros2_control>\n</robot>");
}

}  // namespace
}  // namespace vantorel::retrieval
