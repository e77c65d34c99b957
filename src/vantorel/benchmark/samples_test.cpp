/*
 * Loads small robot descriptions and checks the parts, ground-truth joints and error texts that
 * come out. The tests write URDF text, and OBJ meshes where needed, into a temporary directory and
 * read it back through load_sample_from_file, so reader, mesh resolver and sampler run together.
 * Most go through sample_of, whose directory layout decides which mesh files the default resolver
 * accepts. Expected positions and axes are in the world frame, which is the root link's frame.
 */
#include "vantorel/benchmark/samples.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::benchmark {
namespace {

using test_support::TempDir;
namespace fs = std::filesystem;

// A unit cube centred on the origin, as OBJ text.
const char* kCubeObj =
    "v -0.5 -0.5 -0.5\nv 0.5 -0.5 -0.5\nv -0.5 0.5 -0.5\nv 0.5 0.5 -0.5\n"
    "v -0.5 -0.5 0.5\nv 0.5 -0.5 0.5\nv -0.5 0.5 0.5\nv 0.5 0.5 0.5\n"
    "f 1 3 2\nf 2 3 4\nf 5 6 7\nf 6 8 7\nf 1 2 5\nf 2 6 5\nf 3 7 4\nf 4 7 8\nf 1 5 3\nf 3 5 7\nf 2 4 6\nf 4 8 6\n";

// The text in `extra` lands after the visual, still inside the link. Names go into single-quoted
// attributes unescaped, so they must not contain a quote.
std::string box_link(const std::string& name, const std::string& extra = "") {
  return "<link name='" + name + "'><visual><geometry><box size='0.1 0.1 0.1'/></geometry></visual>" + extra + "</link>";
}

// A fixed joint from "base" to `child`.
std::string fixed_to(const std::string& child) {
  // The body must also declare a link called "base". Putting the child's name in the joint's name
  // keeps several such joints distinct within one robot.
  return "<joint name='to_" + child + "' type='fixed'><parent link='base'/><child link='" + child + "'/></joint>";
}

// No resolver is passed, so meshes must lie inside the parent of the URDF's directory. With the
// file at bot/urdf/r.urdf that is bot: bot/meshes can be read, a sibling such as outside/ cannot.
RobotSample sample_of(const TempDir& dir, const std::string& body, const std::string& name = "r") {
  const fs::path urdf = dir.write("bot/urdf/r.urdf", "<robot name='r'>" + body + "</robot>");
  return load_sample_from_file(urdf.string(), name, "MIT");
}

// The chain is base, a, b, c, d, with the root declared after its descendants. Placing a link
// therefore cannot rely on its parent having been read earlier in the file.
TEST(BenchmarkSamples, RootDeclaredLastQuarterTurnAndJointFields) {
  TempDir dir;
  const RobotSample sample = sample_of(dir, box_link("a") + box_link("b") + box_link("c") + box_link("d") +
                                                "<joint name='ja' type='revolute'><parent link='base'/><child link='a'/>"
                                                "<origin xyz='1 0 0' rpy='0 0 1.5707963267948966'/><axis xyz='2 0 0'/>"
                                                "<limit lower='-1' upper='1' effort='5'/></joint>"
                                                "<joint name='jb' type='continuous'><parent link='a'/><child link='b'/>"
                                                "<origin xyz='1 0 0'/><axis xyz='0 0 1'/><limit effort='0'/></joint>"
                                                "<joint name='jc' type='prismatic'><parent link='b'/><child link='c'/>"
                                                "<axis xyz='0 0 0'/></joint>"
                                                "<joint name='jd' type='fixed'><parent link='c'/><child link='d'/>"
                                                "<origin xyz='0 0 1'/><limit lower='0' upper='1'/></joint>" +
                                                box_link("base"));
  EXPECT_EQ(sample.name, "r");
  EXPECT_EQ(sample.license_spdx, "MIT");
  ASSERT_EQ(sample.parts.size(), 5u);
  EXPECT_EQ(sample.parts[0].mesh.name, "a");  // description order, not tree order
  EXPECT_EQ(sample.parts[4].mesh.name, "base");
  // Loading leaves the part without a parent although joint ja gives it one; the true tree is held
  // in gt_joints.
  EXPECT_EQ(sample.parts[0].parent_index, -1);
  EXPECT_EQ(sample.parts[0].mesh.is_watertight, true);
  ASSERT_EQ(sample.gt_joints.size(), 4u);

  // The axis is written as (2, 0, 0) but expected with length 1, so this covers scaling to a unit
  // vector as well as turning into the world frame. The comparison has a tolerance because the
  // cosine of the written angle is not exactly zero.
  const GroundTruthJoint& ja = sample.gt_joints[0];
  EXPECT_EQ(ja.parent, "base");
  EXPECT_TRUE(ja.world_origin->isApprox(models::Vec3(1, 0, 0)));
  // The child frame is turned a quarter turn about z, so its x axis is world y.
  EXPECT_TRUE(ja.world_axis->isApprox(models::Vec3(0, 1, 0), 1e-12)) << ja.world_axis->transpose();
  EXPECT_EQ(ja.limits, (std::pair<double, double>{-1.0, 1.0}));
  EXPECT_EQ(ja.actuated, true);
  // The part of `a` sits at its world origin.
  EXPECT_TRUE(models::Vec3(sample.parts[0].mesh.vertices.colwise().mean()).isApprox(models::Vec3(1, 0, 0)));

  // The offset (1, 0, 0) is given in a's turned frame, where it points along world y. Added to a's
  // origin (1, 0, 0) it puts b at (1, 1, 0).
  const GroundTruthJoint& jb = sample.gt_joints[1];
  EXPECT_TRUE(jb.world_origin->isApprox(models::Vec3(1, 1, 0)));
  EXPECT_EQ(jb.limits, std::nullopt);  // an effort without bounds gives no limits
  EXPECT_EQ(jb.actuated, false);       // effort 0

  // A zero vector has no direction to scale to unit length, so the axis is absent while the origin
  // is still known. The joint has no <origin>, which leaves c where b is.
  const GroundTruthJoint& jc = sample.gt_joints[2];
  EXPECT_EQ(jc.world_axis, std::nullopt);  // zero axis
  EXPECT_TRUE(jc.world_origin.has_value());
  EXPECT_EQ(jc.actuated, false);  // no limit element

  // A fixed joint has no actuated value at all, which differs from the false of an articulated
  // joint without effort. Its limits are kept as written, and its origin is one above c's (1, 1,
  // 0).
  const GroundTruthJoint& jd = sample.gt_joints[3];
  EXPECT_EQ(jd.joint_type, "fixed");
  EXPECT_EQ(jd.world_axis, std::nullopt);
  EXPECT_EQ(jd.actuated, std::nullopt);
  EXPECT_EQ(jd.limits, (std::pair<double, double>{0.0, 1.0}));
  EXPECT_TRUE(jd.world_origin->isApprox(models::Vec3(1, 1, 1)));
}

// A joint without <axis> turns about URDF's default x axis.
TEST(BenchmarkSamples, MissingAxisIsUrdfDefault) {
  TempDir dir;
  // The quarter turn tells the child's x axis from the world's: the default axis must come out as
  // (0, 1, 0), where an unturned one would give (1, 0, 0).
  const RobotSample sample = sample_of(dir, box_link("a") + box_link("b") +
                                                "<joint name='j' type='revolute'><parent link='a'/><child link='b'/>"
                                                "<origin rpy='0 0 1.5707963267948966'/></joint>");
  ASSERT_EQ(sample.gt_joints.size(), 1u);
  EXPECT_TRUE(sample.gt_joints[0].world_axis->isApprox(models::Vec3(0, 1, 0), 1e-12));
}

// Collision geometry does not make a part. The middle link still carries b's placement, so a and b
// both remain, but each joint has an end without a part and is dropped; no joint from a to b is
// made up in their place.
TEST(BenchmarkSamples, FrameLinkWithoutVisualsCutsItsJoints) {
  TempDir dir;
  const RobotSample sample =
      sample_of(dir, box_link("a") + "<link name='frame'><collision><geometry><box size='1 1 1'/></geometry></collision></link>" +
                         box_link("b") +
                         "<joint name='j1' type='revolute'><parent link='a'/><child link='frame'/></joint>"
                         "<joint name='j2' type='revolute'><parent link='frame'/><child link='b'/><axis xyz='0 1 0'/></joint>");
  EXPECT_EQ(sample.parts.size(), 2u);
  EXPECT_TRUE(sample.gt_joints.empty());
}

TEST(BenchmarkSamples, ErrorTexts) {
  TempDir dir;
  // Link b has no visual, which leaves one part, below the minimum of two.
  const fs::path one = dir.write("one.urdf", "<robot name='o'>" + box_link("a") + "<link name='b'/></robot>");
  try {
    load_sample_from_file(one.string(), "solo");
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "'solo' yielded < 2 parts with geometry");
  }
  // Meshes that are not there are named, as the reason the parts are
  // missing; one that is there is not.
  dir.write("meshes/here.obj", kCubeObj);
  const auto mesh_visual = [](const char* file) {
    return std::string("<visual><geometry><mesh filename='meshes/") + file + "'/></geometry></visual>";
  };
  std::string gone;
  // Four missing files are one more than the message lists by name, so the text must end in "and 1
  // more".
  for (const char* file : {"gone1.stl", "gone2.stl", "gone3.stl", "gone4.stl"}) gone += mesh_visual(file);
  const fs::path lacking = dir.write("lacking.urdf", "<robot name='l'><link name='a'>" + mesh_visual("here.obj") +
                                                         "</link><link name='b'>" + gone + "</link></robot>");
  try {
    load_sample_from_file(lacking.string(), "lacking");
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "'lacking' yielded < 2 parts with geometry; 4 mesh file(s) not found: meshes/gone1.stl, "
                           "meshes/gone2.stl, meshes/gone3.stl and 1 more");
  }
  // With no name passed, the sample takes the path as its name. Only the start of the message is
  // compared, since rfind with position 0 matches at the beginning alone; the text after "read
  // failed: " is left open.
  const std::string missing = (dir.path() / "nope.urdf").string();
  try {
    load_sample_from_file(missing);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("failed to load '" + missing + "': read failed: ", 0), 0u) << e.what();
  }
}

TEST(BenchmarkSamples, MeshVisualsScaledPlacedAndContained) {
  TempDir dir;
  dir.write("bot/meshes/cube.obj", kCubeObj);
  dir.write("outside/cube.obj", kCubeObj);
  // The link's own path is inside the bundle but its target is not, so only a check of the real
  // path can refuse it.
  fs::create_symlink(dir.path() / "outside/cube.obj", dir.path() / "bot/meshes/escape.obj");
  const std::string visual_mesh =
      "<link name='m'><visual><origin xyz='0 0 1'/><geometry><mesh filename='package://bot/meshes/cube.obj' "
      "scale='0.001'/></geometry></visual><visual><origin xyz='5 0 0'/><geometry><box size='1 1 1'/></geometry>"
      "</visual></link>";
  const RobotSample sample = sample_of(dir, box_link("base") + visual_mesh +
                                                "<joint name='j' type='fixed'><parent link='base'/><child link='m'/></joint>");
  ASSERT_EQ(sample.parts.size(), 2u);
  const models::PartMesh& m = sample.parts[1].mesh;
  EXPECT_EQ(m.num_triangles(), 24);  // the welded cube and the box
  // Visuals are joined in order, so the cube's eight welded vertices come first and the box at x =
  // 5 stays out of the maximum. The single scale value applies to all three axes: 0.5 * 0.001 =
  // 0.0005. The origin is not scaled, which gives z = 1 + 0.0005.
  const mesh::Vec3 high = m.vertices.topRows(8).colwise().maxCoeff();
  EXPECT_TRUE(high.isApprox(mesh::Vec3(0.0005, 0.0005, 1.0005))) << high.transpose();

  // References that leave the bundle read as unreadable visuals.
  for (const std::string& reference : std::vector<std::string>{"package://bot/meshes/escape.obj", "../../outside/cube.obj", (dir.path() / "bot/meshes/cube.obj").string(),
        "/dev/null", "package://bot/../outside/cube.obj"}) {
    SCOPED_TRACE(reference);
    const std::string link = "<link name='x'><visual><geometry><mesh filename='" + reference +
                             "'/></geometry></visual></link>";
    // Base and y already make two parts, so loading succeeds whether or not x can be read. A count
    // of 2 shows that x was dropped; an accepted mesh would give 3.
    EXPECT_EQ(sample_of(dir, box_link("base") + box_link("y") + fixed_to("y") + link + fixed_to("x")).parts.size(), 2u);
  }
  // The counterpart to the refused references: the same cube, named relative to the bundle
  // directory rather than to the URDF's own, is read and makes x the second part.
  const std::string plain = "<link name='x'><visual><geometry><mesh filename='meshes/cube.obj'/></geometry></visual></link>";
  EXPECT_EQ(sample_of(dir, box_link("base") + plain + fixed_to("x")).parts.size(), 2u);
  // A link that no joint connects to the root has no place, so no part.
  EXPECT_THROW(sample_of(dir, box_link("base") + plain), std::runtime_error);
}

}  // namespace
}  // namespace vantorel::benchmark
