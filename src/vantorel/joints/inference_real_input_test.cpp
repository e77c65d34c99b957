// Joint inference on real input, end to end: STEP assemblies written with the
// CAD kernel, a pin-jointed arm saved as GLB, and the public robot
// descriptions placed at their rest pose. Each run prints one line per joint;
// the robot run also prints how many parent-child pairs and kinds agree with
// the description.

#include <cstdio>
#include <map>
#include <numbers>

#include <gtest/gtest.h>

#include "test_support/robot_scene.h"
#include "test_support/shape_fixtures.h"
#include "test_support/step_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/ingest/step/mates.h"
#include "vantorel/joints/inference.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/pytext.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;

std::string vec_text(const Vec3& v) {
  return "(" + util::float_repr(util::py_round(v.x(), 4)) + ", " + util::float_repr(util::py_round(v.y(), 4)) + ", " +
         util::float_repr(util::py_round(v.z(), 4)) + ")";
}

std::string joint_line(const JointPrediction& j) {
  return j.parent + " -> " + j.child + "  " + std::string(models::to_string(j.kind)) +
         "  axis=" + (j.axis ? vec_text(*j.axis) : std::string("none")) + "  origin=" + vec_text(j.origin_xyz) +
         "  " + j.source + "  " + util::float_repr(util::py_round(j.confidence, 3));
}

// Loads a file, infers its joints with the mates the file declares, and
// prints them.
std::vector<JointPrediction> infer_file(const std::filesystem::path& path) {
  auto parts = ingest::load_assembly(path);
  const auto mates = ingest::step::scan_step_mates(path);
  auto joints = infer_joints(parts, &mates);
  std::printf("== %s: %zu parts\n", path.filename().c_str(), parts.size());
  for (const auto& j : joints) std::printf("   %s\n", joint_line(j).c_str());
  return joints;
}

bool parallel(const std::optional<Vec3>& axis, const Vec3& expected) {
  return axis && std::abs(axis->normalized().dot(expected.normalized())) > std::cos(3.0 * std::numbers::pi / 180.0);
}

TEST(InferRealInput, StepAssemblies) {
  test_support::TempDir tmp;
  const auto shaft = tmp.path() / "shaft_in_bore.step";
  test_support::write_step(test_support::shaft_in_bore(0.5), shaft);
  const auto joints = infer_file(shaft);
  ASSERT_EQ(joints.size(), 1u);
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
  EXPECT_TRUE(parallel(joints[0].axis, Vec3::UnitZ()));

  const auto pin = tmp.path() / "pressed_pin.step";
  test_support::write_step(test_support::pressed_pin(), pin);
  const auto pin_joints = infer_file(pin);
  ASSERT_EQ(pin_joints.size(), 1u);
  EXPECT_EQ(pin_joints[0].kind, JointKind::FIXED);

  const auto slider = tmp.path() / "slider_in_channel.step";
  test_support::write_step(test_support::slider_in_channel(), slider);
  const auto slider_joints = infer_file(slider);
  ASSERT_EQ(slider_joints.size(), 1u);
  EXPECT_EQ(slider_joints[0].kind, JointKind::PRISMATIC);
}

// Three bars linked end to end by vertical pins, saved as one GLB scene.
TEST(InferRealInput, PinJointedArmFromGlb) {
  std::vector<std::pair<std::string, mesh::TriMesh>> meshes;
  const double bar = 0.2;
  meshes.emplace_back("base", test_support::subdivided_box_mesh(Vec3(0.3, 0.3, 0.04), 2));
  for (int i = 0; i < 3; ++i) {
    Eigen::Isometry3d at = Eigen::Isometry3d::Identity();
    at.translate(Vec3(bar * i + bar / 2, 0, 0.04 + 0.03 * i + 0.015));
    meshes.emplace_back("link" + std::to_string(i + 1),
                        test_support::transformed(test_support::subdivided_box_mesh(Vec3(bar + 0.04, 0.04, 0.03), 2), at));
  }
  for (int i = 0; i < 3; ++i) {
    Eigen::Isometry3d at = Eigen::Isometry3d::Identity();
    at.translate(Vec3(bar * i, 0, 0.04 + 0.03 * i));
    meshes.emplace_back("pin" + std::to_string(i + 1),
                        test_support::transformed(test_support::cylinder_mesh(0.008, 0.06, 32), at));
  }
  std::vector<mesh::NamedMesh> named;
  for (const auto& [name, m] : meshes) named.push_back({name, &m, std::nullopt});
  test_support::TempDir tmp;
  const auto glb = tmp.path() / "arm.glb";
  mesh::export_glb(named, glb);
  const auto joints = infer_file(glb);
  // The tree follows the chain base, pin1, link1, pin2, ... (the pins are
  // small shaft-like parts, which the mesh-only classifier keeps fixed).
  std::map<std::string, std::string> parent_of;
  for (const auto& j : joints) parent_of[j.child] = j.parent;
  const std::map<std::string, std::string> expected = {{"pin1", "base"},   {"link1", "pin1"}, {"pin2", "link1"},
                                                       {"link2", "pin2"}, {"pin3", "link2"}, {"link3", "pin3"}};
  EXPECT_EQ(parent_of, expected);
}

TEST(InferRealInput, PublicRobotsAtRestPose) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const auto robots = shared / "robots";
  test_support::TempDir tmp;
  const auto samples = test_support::robot_glbs(robots, tmp.path());
  ASSERT_FALSE(samples.empty());
  test_support::JointScore total;
  for (const auto& [urdf, scene, glb] : samples) {
    SCOPED_TRACE(urdf.string());
    const auto joints = infer_file(glb);
    EXPECT_EQ(joints.size(), scene.links.size() - 1);
    const auto score = test_support::score_joints(scene.joints, joints);
    std::printf("   %s: %zu true joints, %d pairs match (%d either way), %d kinds match\n",
                urdf.filename().c_str(), scene.joints.size(), score.pairs, score.undirected, score.kinds);
    total += score;
  }
  std::printf("== all robots: %d true joints, %d parent-child pairs match (%d either way), %d kinds match\n",
              total.truth, total.pairs, total.undirected, total.kinds);
}

}  // namespace
}  // namespace vantorel::joints
