#include "vantorel/benchmark/robot_scene.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/corpus/discovery.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/ingest/multipose_motion.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;

// A base, an arm on a hinge, a sled on a slider and a finger that mimics the
// hinge; the wrist between sled and finger carries no geometry.
const char* kRobot =
    "<robot name='posed'>"
    "<link name='base'><visual><geometry><box size='0.2 0.2 0.05'/></geometry></visual></link>"
    "<link name='arm'><visual><origin xyz='0 0 0.15'/><geometry><box size='0.04 0.04 0.3'/></geometry></visual>"
    "<visual><origin xyz='0 0 0.3'/><geometry><sphere radius='0.03'/></geometry></visual></link>"
    "<link name='sled'><visual><geometry><box size='0.05 0.03 0.03'/></geometry></visual></link>"
    "<link name='wrist'/>"
    "<link name='finger'><visual><geometry><cylinder radius='0.01' length='0.05'/></geometry></visual></link>"
    "<joint name='hinge' type='revolute'><parent link='base'/><child link='arm'/><origin xyz='0 0 0.025'/>"
    "<axis xyz='1 0 0'/><limit lower='-1' upper='1' effort='1' velocity='1'/></joint>"
    "<joint name='slide' type='prismatic'><parent link='arm'/><child link='sled'/><origin xyz='0 0 0.3'/>"
    "<axis xyz='0 1 0'/><limit lower='0' upper='0.1' effort='1' velocity='1'/></joint>"
    "<joint name='twist' type='continuous'><parent link='sled'/><child link='wrist'/><axis xyz='0 0 1'/></joint>"
    "<joint name='curl' type='revolute'><parent link='wrist'/><child link='finger'/><origin xyz='0.03 0 0'/>"
    "<axis xyz='0 1 0'/><limit lower='-1' upper='1' effort='1' velocity='1'/>"
    "<mimic joint='hinge' multiplier='0.5'/></joint>"
    "</robot>";

TEST(PosableRobot, PlacesTheSameVerticesAtEveryConfiguration) {
  test_support::TempDir dir;
  const fs::path urdf = dir.write("posed/urdf/posed.urdf", kRobot);
  const PosableRobot robot(urdf, dir.path());
  const RobotScene rest = robot.at_rest();
  const RobotScene built = build_robot_scene(urdf, dir.path());
  ASSERT_EQ(rest.links.size(), 4u);
  for (std::size_t i = 0; i < rest.links.size(); ++i) {
    EXPECT_EQ(rest.links[i].first, built.links[i].first);
    EXPECT_EQ(rest.links[i].second.vertices, built.links[i].second.vertices);
  }
  EXPECT_EQ(rest.robot_name, "posed");

  const corpus::JointPositions q = {{"hinge", 0.4}, {"slide", 0.05}, {"twist", 0.3}};
  const RobotScene moved = robot.at(q);
  const auto frames_rest = robot.description().link_transforms(corpus::JointPositions{});
  const auto frames_moved = robot.description().link_transforms(q);
  ASSERT_EQ(moved.links.size(), rest.links.size());
  for (std::size_t i = 0; i < moved.links.size(); ++i) {
    const auto& [name, m] = moved.links[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(name, rest.links[i].first);
    ASSERT_EQ(m.vertices.rows(), rest.links[i].second.vertices.rows());
    // Vertex k at q is vertex k at rest moved by the link's own motion.
    const Eigen::Matrix4d motion = frames_moved.at(name) * frames_rest.at(name).inverse();
    mesh::TriMesh expected = rest.links[i].second;
    mesh::apply_transform(expected, motion);
    EXPECT_TRUE(m.vertices.isApprox(expected.vertices, 1e-12));
  }
  // The finger sits two joints below the sled: the twist and its own curl,
  // which follows the hinge.
  const auto finger = std::find_if(moved.joints.begin(), moved.joints.end(), [](const auto& j) { return j.child == "finger"; });
  ASSERT_NE(finger, moved.joints.end());
  EXPECT_EQ(finger->parent, "sled");
  EXPECT_EQ(finger->joint, "curl");
  EXPECT_EQ(finger->movable_joints, 2);
  const Eigen::Vector3d finger_axis = frames_moved.at("finger").topLeftCorner<3, 3>() * Eigen::Vector3d::UnitY();
  EXPECT_TRUE(finger->axis_world.isApprox(finger_axis, 1e-12));
}

TEST(PosableRobot, PosedGlbFilesCorrespondVertexByVertex) {
  test_support::TempDir dir;
  const fs::path urdf = dir.write("posed/urdf/posed.urdf", kRobot);
  const PosableRobot robot(urdf, dir.path());
  const corpus::JointPositions q = {{"hinge", 0.35}, {"slide", 0.03}};
  save_posed_glb(robot, {}, dir.path() / "a.glb");
  save_posed_glb(robot, q, dir.path() / "b.glb");
  const auto a = ingest::load_assembly(dir.path() / "a.glb");
  const auto b = ingest::load_assembly(dir.path() / "b.glb");
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4u);
  const auto frames_rest = robot.description().link_transforms(corpus::JointPositions{});
  const auto frames_moved = robot.description().link_transforms(q);
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i].mesh.name);
    ASSERT_EQ(a[i].mesh.name, b[i].mesh.name);
    ASSERT_EQ(a[i].mesh.vertices.rows(), b[i].mesh.vertices.rows());
    // Positions travel as 32-bit floats: the fit holds to their precision.
    const ingest::RigidFit fit = ingest::fit_rigid(a[i].mesh.vertices, b[i].mesh.vertices);
    EXPECT_LT(fit.rms, 1e-6);
    const Eigen::Matrix4d motion = frames_moved.at(a[i].mesh.name) * frames_rest.at(a[i].mesh.name).inverse();
    EXPECT_TRUE(fit.motion.matrix().isApprox(motion, 1e-5));
  }
}

// A servo link whose one visual file holds two named bodies (a housing and
// its cover), used twice, beside a primitive base: per body, every mesh of
// the file is a part of its own, named as the file names it and mapped to
// its link, and the joints stay between the links.
TEST(RobotScenePerBody, EachMeshOfAVisualFileIsAPartOfItsLink) {
  test_support::TempDir dir;
  dir.write("servo/meshes/servo.obj",
            "o housing\nv 0 0 0\nv 0.04 0 0\nv 0 0.04 0\nv 0 0 0.04\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n"
            "o cover\nv 0 0 0.05\nv 0.04 0 0.05\nv 0 0.04 0.05\nv 0 0 0.06\nf 5 7 6\nf 5 6 8\nf 5 8 7\nf 6 7 8\n");
  const fs::path urdf = dir.write(
      "servo/urdf/servo.urdf",
      "<robot name='servo'>"
      "<link name='base'><visual><geometry><box size='0.2 0.2 0.05'/></geometry></visual></link>"
      "<link name='arm'><visual><origin xyz='0 0 0.1'/><geometry><mesh filename='package://servo/meshes/servo.obj'/>"
      "</geometry></visual></link>"
      "<link name='tip'><visual><geometry><mesh filename='package://servo/meshes/servo.obj'/></geometry></visual>"
      "<visual name='pad'><geometry><sphere radius='0.01'/></geometry></visual></link>"
      "<joint name='shoulder' type='revolute'><parent link='base'/><child link='arm'/><origin xyz='0 0 0.025'/>"
      "<axis xyz='0 0 1'/><limit lower='-1' upper='1' effort='1' velocity='1'/></joint>"
      "<joint name='wrist' type='fixed'><parent link='arm'/><child link='tip'/><origin xyz='0 0 0.2'/></joint>"
      "</robot>");
  const RobotScene per_link = build_robot_scene(urdf, dir.path());
  const RobotScene per_body = build_robot_scene(urdf, dir.path(), SceneMode::kBodies);
  std::vector<std::string> names;
  for (const auto& [name, m] : per_body.links) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"box", "housing", "cover", "housing_2", "cover_2", "pad"}));
  EXPECT_EQ(per_body.link_of, (std::vector<std::string>{"base", "arm", "arm", "tip", "tip", "tip"}));
  EXPECT_EQ(per_body.link_names(), (std::vector<std::string>{"base", "arm", "tip"}));
  EXPECT_EQ(per_body.root(), "base");
  ASSERT_EQ(per_body.joints.size(), per_link.joints.size());
  for (std::size_t i = 0; i < per_body.joints.size(); ++i) {
    EXPECT_EQ(per_body.joints[i].parent, per_link.joints[i].parent);
    EXPECT_EQ(per_body.joints[i].child, per_link.joints[i].child);
    EXPECT_EQ(per_body.joints[i].type, per_link.joints[i].type);
  }
  // The arm's two bodies together are the arm's one part, placed alike.
  const mesh::TriMesh arm = mesh::concatenate({per_body.links[1].second, per_body.links[2].second});
  EXPECT_EQ(arm.num_faces(), per_link.links[1].second.num_faces());
  EXPECT_TRUE(arm.vertices.colwise().minCoeff().isApprox(per_link.links[1].second.vertices.colwise().minCoeff()));
  EXPECT_TRUE(arm.vertices.colwise().maxCoeff().isApprox(per_link.links[1].second.vertices.colwise().maxCoeff()));
  // The arm's frame sits 0.025 up, its visual 0.1 above that; the cover 0.05 above the housing.
  EXPECT_NEAR(per_body.links[1].second.vertices.col(2).minCoeff(), 0.125, 1e-6);
  EXPECT_NEAR(per_body.links[2].second.vertices.col(2).minCoeff(), 0.175, 1e-6);

  // Saved, the scene holds one named node per body, as a CAD export would.
  save_scene_glb(per_body, dir.path() / "bodies.glb");
  const auto parts = ingest::load_assembly(dir.path() / "bodies.glb");
  ASSERT_EQ(parts.size(), names.size());
  for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i].mesh.name, names[i]);
  EXPECT_EQ(scene_mode_name(*parse_scene_mode("bodies")), "bodies");
  EXPECT_EQ(scene_mode_name(*parse_scene_mode("links")), "links");
  EXPECT_FALSE(parse_scene_mode("parts"));
}

// The shared corpus as it is laid out: every top folder that holds a URDF
// gives all of its URDFs to the robot walk.
TEST(FindRobotUrdfs, EveryCorpusFolderWithAUrdfIsFound) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const fs::path corpus = data / "corpus";
  std::vector<fs::path> want;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    std::string suffix = entry.path().extension().string();
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), ::tolower);
    if (entry.is_regular_file() && suffix == ".urdf") want.push_back(entry.path());
  }
  std::sort(want.begin(), want.end());
  std::set<std::string> folders;
  for (const fs::path& urdf : want) folders.insert(robot_folder(urdf, corpus));
  EXPECT_EQ(find_robot_urdfs(corpus), want);
  EXPECT_EQ(folders.size(), 41u);  // every folder but the hand meshes another robot's URDF names
}

// One row per layout a robot folder may have: whether the corpus walk
// (corpus::find_urdf_files) and the robot walk (find_robot_urdfs) list it.
TEST(FindRobotUrdfs, EveryLayoutOfARobotFolder) {
  test_support::TempDir dir;
  const test_support::TempDir outside;
  outside.write("elsewhere/urdf/elsewhere.urdf", "<robot name='elsewhere'/>");
  const std::string robot = "<robot name='r'><link name='a'/></robot>";
  std::string deepest, too_deep;
  for (int i = 0; i < corpus::MAX_URDF_DEPTH; ++i) deepest += "d" + std::to_string(i) + "/";
  too_deep = deepest + "more/";
  struct Row {
    std::string path;
    std::string text;
    bool corpus_walk;
    bool robot_walk;
  };
  const std::vector<Row> rows = {
      {"arm/urdf/arm.urdf", robot, true, true},                        // <robot>/urdf/
      {"legged/robots/legged.urdf", robot, true, true},                // <robot>/robots/
      {"flat/flat.urdf", robot, true, true},                           // beside the licence file
      {"drake/examples/atlas/urdf/atlas.urdf", robot, true, true},     // nested package
      {"cobot/urdf/variant/cobot.urdf", robot, true, true},            // one folder per variant
      {"upper/urdf/UPPER.URDF", robot, true, true},                    // suffix case
      {"broken/urdf/broken.urdf", "<robot name='x'>", true, true},     // malformed: its reader says so
      {deepest + "deep.urdf", robot, true, true},                      // at the depth bound
      {too_deep + "deeper.urdf", robot, false, false},                 // below it
      {"loose.urdf", robot, true, false},                              // in no robot folder
      {"xacro_only/urdf/robot.urdf.xacro", robot, false, false},       // needs a xacro engine
      {"xacro_text/urdf/robot.urdf", "<robot name='${n}'/>", true, true},  // its reader says why not
      {"launch/urdf/launch.urdf", "<launch/>", true, false},           // no robot description
      {"sim_only/model.sdf", "<sdf/>", false, false},
      {"mjcf_only/robot.xml", "<mujoco/>", false, false},
      {"meshes_only/meshes/part.obj", "v 0 0 0", false, false},
      {"arm/test/fixture.urdf", robot, false, false},                  // test fixtures
      {"arm/urdf/Tests/fixture.urdf", robot, false, false},
      {"arm/urdf/backup/old.urdf", robot, false, false},               // kept-aside copies
      {"arm/urdf/arm.urdf~", robot, false, false},
      {"arm/urdf/arm.urdf.bak", robot, false, false},
      {"arm/.git/arm.urdf", robot, false, false},                      // hidden
      {"arm/urdf/._arm.urdf", robot, false, false},
  };
  for (const Row& row : rows) dir.write(row.path, row.text);
  fs::create_symlink(outside.path() / "elsewhere", dir.path() / "linked");               // never entered
  fs::create_symlink(dir.path() / "flat/flat.urdf", dir.path() / "arm/urdf/alias.urdf");  // a file: counts
  // The fold roots of the cross-fitted and staged trainings link file by file into the corpus.
  fs::create_symlink(outside.path() / "elsewhere/urdf/elsewhere.urdf", dir.path() / "arm/urdf/mirrored.urdf");
  fs::create_symlink(dir.path() / "gone.urdf", dir.path() / "arm/urdf/dangling.urdf");

  std::vector<fs::path> corpus_want, robot_want;
  for (const Row& row : rows) {
    if (row.corpus_walk) corpus_want.push_back(dir.path() / row.path);
    if (row.robot_walk) robot_want.push_back(dir.path() / row.path);
  }
  for (auto* want : {&corpus_want, &robot_want}) {
    want->push_back(dir.path() / "arm/urdf/alias.urdf");
    want->push_back(dir.path() / "arm/urdf/mirrored.urdf");
    std::sort(want->begin(), want->end());
  }
  EXPECT_EQ(corpus::find_urdf_files(dir.path()), corpus_want);
  EXPECT_EQ(find_robot_urdfs(dir.path()), robot_want);
  EXPECT_EQ(find_robot_urdfs(dir.path().string() + "/").size(), robot_want.size());
  EXPECT_THROW(find_robot_urdfs(dir.path() / "missing"), fs::filesystem_error);

  const std::pair<std::string, std::string> folders[] = {
      {"drake/examples/atlas/urdf/atlas.urdf", "drake"}, {"flat/flat.urdf", "flat"}, {"arm/urdf/arm.urdf", "arm"}};
  for (const auto& [path, folder] : folders) {
    SCOPED_TRACE(path);
    EXPECT_EQ(robot_folder(dir.path() / path, dir.path()), folder);
  }
  EXPECT_EQ(robot_folder("/elsewhere/pkg/urdf/r.urdf", dir.path()), "urdf");
}

}  // namespace
}  // namespace vantorel::benchmark
