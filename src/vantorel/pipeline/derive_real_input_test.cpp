// The joint derivation stage on the public robot descriptions placed at
// their rest pose: each robot's links saved as one GLB scene, loaded, and
// derived. Prints, per robot, how many parent-child pairs and kinds agree
// with the description before the stage (joint inference alone) and after.

#include <cstdio>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "test_support/robot_scene.h"
#include "test_support/step_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/joints/inference.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/derive.h"

namespace vantorel::pipeline {
namespace {

// Each child once, every end a returned link, and every link reachable from
// a root.
void expect_rooted_forest(const Parts& parts, const Joints& joints) {
  std::set<std::string> names;
  for (const auto& p : parts) names.insert(p.mesh.name);
  std::map<std::string, std::string> parent_of;
  for (const auto& j : joints) {
    EXPECT_TRUE(names.count(j.parent) && names.count(j.child)) << j.parent << " -> " << j.child;
    EXPECT_TRUE(parent_of.emplace(j.child, j.parent).second) << j.child << " has two parents";
  }
  for (const auto& name : names) {
    std::string at = name;
    for (std::size_t steps = 0; parent_of.count(at); ++steps) {
      ASSERT_LE(steps, names.size()) << name << " lies on a cycle";
      at = parent_of[at];
    }
  }
}

TEST(DeriveRealInput, PublicRobotsAtRestPose) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const auto robots = shared / "robots";
  test_support::TempDir tmp;
  const auto samples = test_support::robot_glbs(robots, tmp.path());
  ASSERT_FALSE(samples.empty());
  // Part names stay as the description has them, so they can be compared.
  PipelineOptions options;
  options.summarize_names = false;
  test_support::JointScore before_total, after_total;
  for (const auto& [urdf, scene, glb] : samples) {
    SCOPED_TRACE(urdf.string());
    auto parts = ingest::load_assembly(glb);
    auto inferred_parts = parts;
    const auto before = test_support::score_joints(scene.joints, joints::infer_joints(inferred_parts));
    Joints loops;
    std::vector<joints::DrivePair> drive_pairs;
    std::vector<std::string> warnings;
    const auto [links, derived] = prepare_parts_and_joints(
        glb, std::move(parts), options,
        {.loops = &loops, .drive_pairs = &drive_pairs, .warnings = &warnings, .output_dir = tmp.path()});
    expect_rooted_forest(links, derived);
    // A link that touches nothing of the rest (a body inside another's box)
    // is hung on a guess, and said to be; nothing else is to be said.
    std::erase_if(warnings, [](const std::string& w) { return w.starts_with(GROUP_JOIN_NOTE_HEAD); });
    EXPECT_EQ(warnings, std::vector<std::string>{});
    const auto after = test_support::score_joints(scene.joints, derived);
    std::printf("   %s: %zu links, %zu joints, %zu loops; %d true joints; pairs %d -> %d (either way %d -> %d), "
                "kinds %d -> %d\n",
                urdf.filename().c_str(), links.size(), derived.size(), loops.size(), after.truth, before.pairs,
                after.pairs, before.undirected, after.undirected, before.kinds, after.kinds);
    before_total += before;
    after_total += after;
  }
  std::printf("== all robots: %d true joints; parent-child pairs %d -> %d (either way %d -> %d), kinds %d -> %d\n",
              after_total.truth, before_total.pairs, after_total.pairs, before_total.undirected,
              after_total.undirected, before_total.kinds, after_total.kinds);
}

// A shaft turning in a bore, written as STEP by the CAD kernel, through the
// whole stage with its real operations and default options.
TEST(DeriveRealInput, StepShaftInBore) {
  test_support::TempDir tmp;
  const auto path = tmp.path() / "Shaft In Bore.STEP";
  test_support::write_step(test_support::shaft_in_bore(0.5), path);
  auto parts = ingest::load_assembly(path);
  Joints loops;
  const auto [links, derived] =
      prepare_parts_and_joints(path, std::move(parts), PipelineOptions{}, {.loops = &loops, .output_dir = tmp.path()});
  ASSERT_EQ(links.size(), 2u);
  ASSERT_EQ(derived.size(), 1u);
  EXPECT_EQ(derived[0].kind, models::JointKind::REVOLUTE);
  EXPECT_EQ(derived[0].actuated, true);
  EXPECT_TRUE(loops.empty());
  expect_rooted_forest(links, derived);
}

}  // namespace
}  // namespace vantorel::pipeline
