// The part a robot is mounted by or stands on, through every stage that
// decides it: robots of boxes saved as GLB scenes and loaded like any upload,
// their contact trees and joints inferred, turned upright (the tree re-hung
// from what it stands on) and their base decided, welded to the world or
// free.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/assemble/build_robot.h"
#include "vantorel/benchmark/robot_scene.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/joints/inference.h"
#include "vantorel/orient/orient.h"

namespace vantorel::finish {
namespace {

using models::Vec3;

struct Box {
  std::string name;
  Vec3 size;
  Vec3 centre;
};

struct Outcome {
  std::string root;
  bool anchored = false;
  std::string evidence;
};

Outcome base_of(const std::vector<Box>& boxes, const std::filesystem::path& glb) {
  benchmark::RobotScene scene;
  for (const Box& b : boxes) scene.links.emplace_back(b.name, test_support::box_mesh(b.size, b.centre));
  benchmark::save_scene_glb(scene, glb);
  std::vector<models::AssemblyPart> parts = ingest::load_assembly(glb);
  std::vector<models::JointPrediction> joints = joints::infer_joints(parts);
  const orient::OrientDecision turned = orient::decide_orientation(parts, joints, {.declared_up = Vec3::UnitY()});
  const BaseDecision base = decide_base(parts, joints, PipelineOptions{}, default_finish_services());
  return {assemble::root_link(parts, joints), base.anchored, turned.evidence + "; " + base.evidence};
}

TEST(BaseOfRobots, TheRootIsWhatTheRobotIsMountedByOrStandsOn) {
  struct Case {
    const char* what;
    std::vector<Box> boxes;
    std::string root;
    bool anchored;
  };
  const std::vector<Case> cases = {
      {"an arm on a base plate, two fingers on its palm",
       {{"plate", {0.3, 0.3, 0.02}, {0, 0, 0.01}},
        {"link1", {0.12, 0.12, 0.15}, {0, 0, 0.095}},
        {"link2", {0.1, 0.1, 0.4}, {0, 0, 0.37}},
        {"link3", {0.08, 0.08, 0.35}, {0, 0, 0.745}},
        {"link4", {0.07, 0.07, 0.07}, {0, 0, 0.955}},
        {"grip", {0.1, 0.08, 0.06}, {0, 0, 1.02}},
        {"left", {0.02, 0.03, 0.08}, {0.03, 0, 1.09}},
        {"right", {0.02, 0.03, 0.08}, {-0.03, 0, 1.09}}},
       "plate",
       true},
      {"an arm whose middle link is the heaviest, a cover on its side",
       {{"plate", {0.25, 0.25, 0.02}, {0, 0, 0.01}},
        {"link1", {0.15, 0.15, 0.15}, {0, 0, 0.095}},
        {"link2", {0.2, 0.2, 0.5}, {0, 0, 0.42}},
        {"cover", {0.12, 0.05, 0.2}, {0.16, 0, 0.42}},
        {"link3", {0.1, 0.1, 0.4}, {0, 0, 0.87}},
        {"link4", {0.08, 0.08, 0.08}, {0, 0, 1.11}},
        {"tool", {0.06, 0.06, 0.05}, {0, 0, 1.175}}},
       "plate",
       true},
      {"a small arm whose gripper is bulkier than its plate",
       {{"plate", {0.12, 0.12, 0.01}, {0, 0, 0.005}},
        {"shoulder", {0.05, 0.05, 0.06}, {0, 0, 0.04}},
        {"upper", {0.04, 0.04, 0.15}, {0, 0, 0.145}},
        {"fore", {0.035, 0.035, 0.12}, {0, 0, 0.28}},
        {"grip", {0.08, 0.1, 0.06}, {0, 0, 0.37}},
        {"jaw_a", {0.03, 0.02, 0.06}, {0.02, 0, 0.43}},
        {"jaw_b", {0.03, 0.02, 0.06}, {-0.02, 0, 0.43}}},
       "plate",
       true},
      // Its feet touch each other at rest, so the tree reads them as one
      // limb and no legs: still it stands on them, free, hung from its torso.
      {"a humanoid whose feet touch",
       {{"torso", {0.3, 0.2, 0.4}, {0, 0, 0.95}},
        {"left_thigh", {0.1, 0.1, 0.35}, {0.06, 0, 0.575}},
        {"left_shin", {0.08, 0.08, 0.35}, {0.06, 0, 0.225}},
        {"left_foot", {0.12, 0.25, 0.05}, {0.06, 0.05, 0.025}},
        {"right_thigh", {0.1, 0.1, 0.35}, {-0.06, 0, 0.575}},
        {"right_shin", {0.08, 0.08, 0.35}, {-0.06, 0, 0.225}},
        {"right_foot", {0.12, 0.25, 0.05}, {-0.06, 0.05, 0.025}},
        {"left_upper_arm", {0.07, 0.07, 0.25}, {0.185, 0, 0.975}},
        {"left_forearm", {0.06, 0.06, 0.25}, {0.185, 0, 0.725}},
        {"right_upper_arm", {0.07, 0.07, 0.25}, {-0.185, 0, 0.975}},
        {"right_forearm", {0.06, 0.06, 0.25}, {-0.185, 0, 0.725}},
        {"neck", {0.06, 0.06, 0.08}, {0, 0, 1.19}},
        {"skull", {0.18, 0.2, 0.22}, {0, 0, 1.34}}},
       "torso",
       false},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = base_of(c.boxes, dir.path() / "robot.glb");
    EXPECT_EQ(out.root, c.root) << out.evidence;
    EXPECT_EQ(out.anchored, c.anchored) << out.evidence;
  }
}

}  // namespace
}  // namespace vantorel::finish
