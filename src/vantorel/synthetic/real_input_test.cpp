// The synthetic outputs through the project's own readers: robots through the
// URDF reader and the benchmark's sample loader, assemblies through the
// ingestion front door. Prints the figures it checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>

#include "test_support/test_support.h"
#include "vantorel/benchmark/samples.h"
#include "vantorel/corpus/discovery.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/ingest/ingest.h"
#include "vantorel/synthetic/assemblies.h"
#include "vantorel/synthetic/assembly_export.h"
#include "vantorel/synthetic/dataset.h"
#include "vantorel/synthetic/robot.h"

namespace vantorel::synthetic {
namespace {

using Clock = std::chrono::steady_clock;

// steady_clock never runs backwards, so the elapsed time cannot turn negative when the system
// clock is adjusted.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(SyntheticRealInput, FiftyRobotsParseAndLoadAsBenchmarkSamples) {
  test_support::TempDir tmp;
  const auto start = Clock::now();
  const Json summary = generate_dataset(tmp.path(), 50, 0);
  const double write_s = seconds_since(start);
  const auto files = corpus::find_urdf_files(tmp.path());
  ASSERT_EQ(files.size(), 50U);

  // A second generator with seed 0 redraws the robots in memory as the reference. This works only
  // while generate_dataset draws the same robots in the same order and files[i] belongs to robot
  // i.
  PyRandom rng(0);
  std::map<std::string, int> types;
  std::size_t parts = 0, joints = 0, branches = 0;
  const auto load_start = Clock::now();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SynthRobot robot = generate_robot(rng, robot_name(static_cast<std::int64_t>(i)));
    SCOPED_TRACE(robot.name);
    const corpus::ParsedRobot parsed = corpus::parse_urdf_file(files[i]);
    ASSERT_TRUE(parsed.ok()) << *parsed.error;
    EXPECT_EQ(parsed.name, robot.name);
    ASSERT_EQ(parsed.links.size(), robot.links.size());
    ASSERT_EQ(parsed.joints.size(), robot.joints.size());
    for (std::size_t k = 0; k < robot.joints.size(); ++k) {
      EXPECT_EQ(parsed.joints[k].type, robot.joints[k].jtype);
      EXPECT_EQ(parsed.joints[k].parent, robot.joints[k].parent);
      ++types[robot.joints[k].jtype];
      // A parent other than the previous joint's child counts as a branch. In synth_0000, j_2
      // hangs on base instead of link_1, which adds one.
      const std::string chain_parent = k == 0 ? "base" : robot.joints[k - 1].child;
      branches += robot.joints[k].parent != chain_parent ? 1 : 0;
    }
    const benchmark::RobotSample sample =
        benchmark::load_sample_from_file(files[i].string(), parsed.name, "Apache-2.0");
    EXPECT_EQ(sample.parts.size(), robot.links.size());  // every link carries a primitive
    ASSERT_EQ(sample.gt_joints.size(), robot.joints.size());
    // No joint rotates its child's frame, so world origins add up along the
    // tree and world axes are the written unit axes (values written to 4 decimals).
    std::map<std::string, models::Vec3> world = {{"base", models::Vec3::Zero()}};
    for (std::size_t k = 0; k < robot.joints.size(); ++k) {
      const SynthJoint& j = robot.joints[k];
      const benchmark::GroundTruthJoint& gt = sample.gt_joints[k];
      // Parents precede their children in the joint list, so at() finds the parent's origin
      // already summed; another order would throw.
      world[j.child] = world.at(j.parent) + models::Vec3(j.origin[0], j.origin[1], j.origin[2]);
      ASSERT_TRUE(gt.world_origin.has_value());
      // Rounding to four decimals costs at most 0.00005 per coordinate and joint. Over the longest
      // chain of 7 joints that is 0.00035 per axis, or about 0.0006 as a distance, which stays
      // below the limit.
      EXPECT_LT((*gt.world_origin - world[j.child]).norm(), 1e-3) << j.name;
      EXPECT_EQ(gt.world_axis.has_value(), is_movable(j.jtype)) << j.name;
      if (gt.world_axis) {
        EXPECT_EQ(*gt.world_axis, models::Vec3(j.axis[0], j.axis[1], j.axis[2])) << j.name;
      }
      // An absent flag counts as not actuated. Positive efforts start at 1.0, so output with two
      // decimals cannot round one to zero.
      EXPECT_EQ(gt.actuated.value_or(false), j.effort > 0.0) << j.name;
    }
    parts += sample.parts.size();
    joints += sample.gt_joints.size();
  }
  EXPECT_EQ(summary["n_joints"].get<std::size_t>(), joints);
  std::cout << "[synthetic robots] 50 written in " << write_s << " s; parsed and loaded in "
            << seconds_since(load_start) << " s: " << parts << " parts, " << joints << " joints (";
  for (const auto& [type, n] : types) std::cout << type << " " << n << ", ";
  std::cout << branches << " branches)\n";
}

TEST(SyntheticRealInput, TwentyAssembliesLoadAsOnePartPerBody) {
  test_support::TempDir tmp;
  LabeledAssemblies items(20);
  std::size_t fragments = 0, bodies_total = 0, grippers = 0;
  double generate_s = 0, load_s = 0;
  // The counter must advance with the iterator, because the bodies are generated again from seed
  // and compared with the item's labels. An empty item ends the loop.
  for (std::uint64_t seed = 0; auto item = items.next(); ++seed) {
    SCOPED_TRACE(item->name);
    auto start = Clock::now();
    const std::vector<mesh::TriMesh> bodies = generate_assembly(seed);
    generate_s += seconds_since(start);
    const AssemblyFiles files = write_assembly_files(tmp.path(), item->name, bodies);
    // The clock restarts after the files are written, so their cost enters neither figure.
    start = Clock::now();
    const auto parts = ingest::load_assembly(files.scene);
    load_s += seconds_since(start);
    ASSERT_EQ(parts.size(), bodies.size());
    // Labels count bodies from 0 and the last fragment belongs to the last body, so the final
    // label plus one is the body count.
    EXPECT_EQ(static_cast<std::size_t>(item->assembly.labels.back() + 1), bodies.size());
    fragments += item->assembly.fragments.size();
    bodies_total += bodies.size();
    // Two two-primitive bodies at the end are the fingers (modules never pair so).
    const auto& labels = item->assembly.labels;
    const int last = labels.back();
    // Labels ending in 4, 4, 5, 5 give two counts of 2 and add one gripper. With a single body,
    // last - 1 is -1, which matches no label and adds none.
    grippers += std::count(labels.begin(), labels.end(), last) == 2 &&
                        std::count(labels.begin(), labels.end(), last - 1) == 2
                    ? 1
                    : 0;
  }
  std::cout << "[synthetic assemblies] 20: " << fragments << " fragments, " << bodies_total << " bodies ("
            << grippers << " with a gripper); generated in " << generate_s << " s, scenes loaded in " << load_s
            << " s\n";
}

}  // namespace
}  // namespace vantorel::synthetic
