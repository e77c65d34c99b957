// Orientation, grounding and the root on the public robot descriptions at
// rest pose (authored Z-up, base down), saved as GLB scenes and loaded like
// any upload, their contact trees inferred: handed in as given, turned by a
// seeded random rotation, and exported Y-up as CAD exporters write glTF.
// Each robot must come back Z-up with its base down, a robot that stood
// already must not be turned at all, and the tree must hang from the base.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "vantorel/assemble/build_robot.h"
#include "vantorel/benchmark/convert_eval.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/joints/inference.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/orient/orient.h"
#include "vantorel/orient/ground.h"
#include "vantorel/orient/joint_axis.h"

namespace vantorel::orient {
namespace {

using benchmark::InputPose;
using models::Vec3;

struct Outcome {
  double tilt_deg = 0.0;  // between the robot's true up and +Z afterwards
  bool turned = false;
  bool grounded = false;
  std::string root;
  std::string evidence;
};

// The scene turned by `turn`, written as GLB, loaded, its contact tree
// inferred, then oriented (the format declares +Y) and grounded.
Outcome convert_frame(const test_support::RobotScene& scene, const Eigen::Matrix3d& turn,
                      const std::filesystem::path& glb) {
  save_scene_glb(benchmark::rotated_scene(scene, turn), glb);
  auto parts = ingest::load_assembly(glb);
  auto joints = joints::infer_joints(parts);
  const OrientDecision decision = decide_orientation(parts, joints, {.declared_up = Vec3::UnitY()});
  ground_assembly(parts, joints);
  const Eigen::Matrix3d total = decision.rotation ? Eigen::Matrix3d(*decision.rotation * turn) : turn;
  Outcome out;
  out.tilt_deg = std::acos(std::clamp((total * Vec3::UnitZ()).z(), -1.0, 1.0)) * 180.0 / std::numbers::pi;
  out.turned = decision.rotation.has_value();
  Eigen::RowVector3d mn = Eigen::RowVector3d::Constant(1e300), mx = -mn;
  for (const auto& p : parts) {
    if (p.mesh.vertices.rows() == 0) continue;
    mn = mn.cwiseMin(p.mesh.vertices.colwise().minCoeff());
    mx = mx.cwiseMax(p.mesh.vertices.colwise().maxCoeff());
  }
  const double scale = (mx - mn).norm();
  // On the floor, the part the tree hangs from centred over the origin.
  Eigen::RowVector3d lo = mn, hi = mx;
  const std::string root = assemble::root_link(parts, joints);
  for (const auto& p : parts) {
    if (p.mesh.name != root || p.mesh.vertices.rows() == 0) continue;
    lo = p.mesh.vertices.colwise().minCoeff();
    hi = p.mesh.vertices.colwise().maxCoeff();
  }
  out.grounded = std::abs(mn.z()) <= 1e-9 * scale && std::abs(lo.x() + hi.x()) <= 1e-9 * scale &&
                 std::abs(lo.y() + hi.y()) <= 1e-9 * scale;
  out.root = root_link_name(joints).value_or("");
  out.evidence = decision.evidence;
  return out;
}

// The root of the scene turned by `turn` when the caller keeps the input
// frame (convert --no-orient): the tree still hangs from the base.
std::string root_with_frame_kept(const test_support::RobotScene& scene, const Eigen::Matrix3d& turn,
                                 const std::filesystem::path& glb) {
  save_scene_glb(benchmark::rotated_scene(scene, turn), glb);
  auto parts = ingest::load_assembly(glb);
  auto joints = joints::infer_joints(parts);
  const auto before = parts.front().mesh.vertices;
  hang_from_base(parts, joints, {.declared_up = Vec3::UnitY()});
  EXPECT_TRUE(parts.front().mesh.vertices == before);
  return root_link_name(joints).value_or("");
}

// Where a robot cannot come back Z-up, and why.
const std::map<std::pair<std::string, InputPose>, const char*> kKnownMisses = {
    // Its base is a plate at the top and the finger hangs below: with no
    // declared axis to say so, a turned one is read as standing on the plate.
    {{"finger_edu", InputPose::kRandom}, "mounted overhead"},
    // Its rest pose folds the arm below the base, which reads as hanging from
    // a ceiling; turned at random nothing says which.
    {{"kinova", InputPose::kRandom}, "rest pose folded below its base"},
    // Its landing gear is not level with its frame: the measured floor under
    // the four feet lies 3.7 degrees off the drawn one (as given, and Y-up
    // with the axis the file declares, that is close enough to keep).
    {{"iris", InputPose::kRandom}, "landing gear 3.7 degrees off level"},
    {{"iris_simple", InputPose::kRandom}, "landing gear 3.7 degrees off level"},
};

TEST(OrientRealInput, PublicRobotsComeBackZUpOnTheirBase) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const auto robots = shared / "robots";
  test_support::TempDir tmp;
  int scenes = 0;
  int upright = 0;
  for (const auto& urdf : test_support::find_robot_urdfs(robots)) {
    const auto scene = test_support::build_robot_scene(urdf, robots);
    if (scene.links.size() < 2) continue;
    const std::string stem = urdf.stem().string();
    std::printf("   %-28s", stem.c_str());
    for (const InputPose pose : {InputPose::kUpright, InputPose::kRandom, InputPose::kYUp}) {
      SCOPED_TRACE(stem + " " + std::string(benchmark::input_pose_name(pose)));
      const Outcome o = convert_frame(scene, benchmark::input_rotation(pose, 0, stem), tmp.path() / (stem + ".glb"));
      ++scenes;
      EXPECT_TRUE(o.grounded);
      std::printf("  %s %6.2f", std::string(benchmark::input_pose_name(pose)).c_str(), o.tilt_deg);
      if (kKnownMisses.contains({stem, pose})) continue;
      EXPECT_LT(o.tilt_deg, 2.0) << o.evidence;
      // A robot that stood already is left exactly as it was.
      if (pose == InputPose::kUpright) {
        EXPECT_FALSE(o.turned) << o.evidence;
        upright += o.turned ? 0 : 1;
      }
    }
    std::printf("\n");
  }
  std::printf("== %d scenes; %d upright robots kept as given\n", scenes, upright);
}

// The tree hangs from the base: the hub of a legged robot's limbs, the
// grounded end of a fixed one, the body of a multirotor.
TEST(OrientRealInput, RootIsTheBase) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const auto robots = shared / "robots";
  test_support::TempDir tmp;
  const std::map<std::string, std::string> expected = {
      {"anymal", "base"},          {"hyq_no_sensors", "base_link"}, {"solo", "base_link"},
      {"solo12", "base_link"},     {"panda", "panda_link0"},       {"ur5_robot", "base_link"},
      {"kinova", "j2s6s200_link_base"}, {"iris", "iris__base_link"}, {"bolt", "base_link"},
      {"finger_edu", "finger_base_link"}};
  for (const auto& urdf : test_support::find_robot_urdfs(robots)) {
    const std::string stem = urdf.stem().string();
    const auto want = expected.find(stem);
    if (want == expected.end()) continue;
    SCOPED_TRACE(stem);
    const auto scene = test_support::build_robot_scene(urdf, robots);
    EXPECT_EQ(scene.root(), want->second);
    const Outcome o = convert_frame(scene, Eigen::Matrix3d::Identity(), tmp.path() / (stem + ".glb"));
    EXPECT_EQ(o.root, want->second) << o.evidence;
    // With the frame kept, upright or turned, the base is the same part.
    for (const InputPose pose : {InputPose::kUpright, InputPose::kRandom}) {
      SCOPED_TRACE(std::string(benchmark::input_pose_name(pose)) + " frame kept");
      EXPECT_EQ(root_with_frame_kept(scene, benchmark::input_rotation(pose, 0, stem), tmp.path() / (stem + ".glb")),
                want->second);
    }
  }
}

}  // namespace
}  // namespace vantorel::orient
