#pragma once
// Ground truth from a robot description for tests: the library's rest-pose
// scene (benchmark/robot_scene.h), every description of a folder saved as
// GLB scenes, and a count of how many true joints derived joints reproduce.

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/benchmark/robot_scene.h"
#include "vantorel/models.h"

namespace vantorel::test_support {

using benchmark::build_robot_scene;
using benchmark::find_robot_urdfs;
using benchmark::RobotScene;
using benchmark::save_scene_glb;
using benchmark::TrueJoint;

// A description at rest pose, saved as a GLB scene.
struct RobotGlb {
  std::filesystem::path urdf;
  RobotScene scene;
  std::filesystem::path glb;  // <dir>/<urdf stem>.glb
};
// Every description under `robots_root` with at least two links, in order.
std::vector<RobotGlb> robot_glbs(const std::filesystem::path& robots_root, const std::filesystem::path& dir);

// How many true joints derived joints reproduce: the same parent and child,
// the pair in either direction, and the same kind family (revolute and
// continuous count as one) on a same-direction pair.
struct JointScore {
  int truth = 0;
  int pairs = 0;
  int undirected = 0;
  int kinds = 0;
  JointScore& operator+=(const JointScore& o);
};
JointScore score_joints(const std::vector<TrueJoint>& truth, const std::vector<models::JointPrediction>& derived);

}  // namespace vantorel::test_support
