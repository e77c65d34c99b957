// Orientation and grounding on the public robot descriptions at rest pose
// (authored Z-up), handed in turned by a seeded random rotation and,
// separately, turned Y-up as many exporters write them. Each run prints the
// angle left between the robot's true up and +Z, and how many robots come
// back Z-up within the 2-degree snap.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/joints/inference.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/orient.h"
#include "vantorel/pipeline/orient_ground.h"
#include "vantorel/util/random.h"

namespace vantorel::pipeline {
namespace {

using models::Vec3;

Rotation random_rotation(util::Rng& rng) {
  Eigen::Quaterniond q(rng.normal(), rng.normal(), rng.normal(), rng.normal());
  return q.normalized().toRotationMatrix();
}

struct Outcome {
  double tilt_deg;  // angle between the robot's true up and +Z afterwards
  bool grounded;
};

// Orients and grounds, then measures how far the robot's true up (the
// authored +Z, turned by `turn` on the way in) lies from +Z.
Outcome orient_and_measure(std::vector<models::AssemblyPart>& parts, std::vector<models::JointPrediction>& joints,
                           const Rotation& turn) {
  const auto R = orient_assembly(parts, joints);
  ground_assembly(parts, joints);
  const Rotation total = R ? Rotation(*R * turn) : turn;
  const double c = std::clamp((total * Vec3::UnitZ()).z(), -1.0, 1.0);
  Eigen::RowVector3d mn = Eigen::RowVector3d::Constant(1e300), mx = -mn;
  for (const auto& p : parts) {
    if (p.mesh.vertices.rows() == 0) continue;
    mn = mn.cwiseMin(p.mesh.vertices.colwise().minCoeff());
    mx = mx.cwiseMax(p.mesh.vertices.colwise().maxCoeff());
  }
  const double scale = (mx - mn).norm();
  const bool grounded = std::abs(mn.z()) <= 1e-9 * scale && std::abs(mn.x() + mx.x()) <= 1e-9 * scale &&
                        std::abs(mn.y() + mx.y()) <= 1e-9 * scale;
  return {std::acos(c) * 180.0 / std::numbers::pi, grounded};
}

// As a conversion sees it: the turned scene written as GLB, loaded, joints
// inferred.
Outcome with_inferred_joints(const test_support::RobotScene& scene, const Rotation& turn,
                             const std::filesystem::path& glb) {
  std::vector<mesh::TriMesh> turned;
  for (const auto& [name, m] : scene.links) {
    mesh::TriMesh t = m;
    t.vertices = m.vertices * turn.transpose();
    turned.push_back(std::move(t));
  }
  std::vector<mesh::NamedMesh> named;
  for (std::size_t i = 0; i < turned.size(); ++i) named.push_back({scene.links[i].first, &turned[i], std::nullopt});
  mesh::export_glb(named, glb);
  auto parts = ingest::load_assembly(glb);
  auto joints = joints::infer_joints(parts);
  return orient_and_measure(parts, joints, turn);
}

// The orientation alone: the description's own joints, turned with the parts.
Outcome with_true_joints(const test_support::RobotScene& scene, const Rotation& turn) {
  std::vector<models::AssemblyPart> parts;
  for (const auto& [name, m] : scene.links) {
    models::AssemblyPart p;
    p.mesh.name = name;
    p.mesh.vertices = m.vertices * turn.transpose();
    p.mesh.faces = m.faces;
    parts.push_back(std::move(p));
  }
  std::vector<models::JointPrediction> joints;
  for (const auto& t : scene.joints) {
    models::JointPrediction j;
    j.parent = t.parent;
    j.child = t.child;
    // A description's "continuous" marks an unlimited arm joint; a
    // conversion types only wheels continuous, so these count as revolute.
    j.kind = t.type == "fixed" || t.type == "floating" ? models::JointKind::FIXED : models::JointKind::REVOLUTE;
    if (t.type == "prismatic") j.kind = models::JointKind::PRISMATIC;
    j.axis = Vec3(turn * t.axis_world);
    j.origin_xyz = turn * t.origin_world;
    joints.push_back(j);
  }
  return orient_and_measure(parts, joints, turn);
}

const std::set<std::string> kStandUpFromTrueJoints = {
    "bolt.urdf",     "panda.urdf", "panda_collision.urdf", "ur5_gripper.urdf", "ur5_joint_limited_robot.urdf",
    "ur5_robot.urdf"};

TEST(OrientRealInput, PublicRobotsComeBackZUpOnTheGround) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const auto robots = shared / "robots";
  const auto urdfs = test_support::find_robot_urdfs(robots);
  ASSERT_FALSE(urdfs.empty());
  test_support::TempDir tmp;
  util::Rng rng(20261217);
  // Y-up: the authored +Z becomes +Y.
  const Rotation y_up = Eigen::AngleAxisd(-std::numbers::pi / 2, Vec3::UnitX()).toRotationMatrix();
  int robots_run = 0;
  // Z-up counts: {inferred, true joints} x {random turn, Y-up}.
  int up[2][2] = {{0, 0}, {0, 0}};
  for (const auto& urdf : urdfs) {
    SCOPED_TRACE(urdf.string());
    const auto scene = test_support::build_robot_scene(urdf, robots);
    if (scene.links.size() < 2) continue;
    ++robots_run;
    const Rotation turns[2] = {random_rotation(rng), y_up};
    std::printf("   %-32s", urdf.filename().c_str());
    for (int t = 0; t < 2; ++t) {
      const auto glb = tmp.path() / (urdf.stem().string() + std::to_string(t) + ".glb");
      const Outcome outcomes[2] = {with_inferred_joints(scene, turns[t], glb), with_true_joints(scene, turns[t])};
      // Serial arms standing above their waist, and a biped, stand up from
      // their own joints whichever way they came in.
      if (kStandUpFromTrueJoints.count(urdf.filename().string())) {
        EXPECT_LT(outcomes[1].tilt_deg, 2.0) << t;
      }
      for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(outcomes[k].grounded) << t << k;
        up[k][t] += outcomes[k].tilt_deg < 2.0 ? 1 : 0;
      }
      std::printf("  %s: %6.2f / %6.2f deg", t == 0 ? "random" : "Y-up", outcomes[0].tilt_deg, outcomes[1].tilt_deg);
    }
    std::printf("  off up (inferred / true joints)\n");
  }
  std::printf(
      "== %d robots, all grounded; Z-up with inferred joints: %d after a random turn, %d from Y-up; "
      "with the description's joints: %d and %d\n",
      robots_run, up[0][0], up[0][1], up[1][0], up[1][1]);
}

}  // namespace
}  // namespace vantorel::pipeline
