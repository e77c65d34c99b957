/*
 * Checks generate_dataset against real folders under a temporary directory. The expected text
 * comes from a second generator with the same seed, driven through generate_robot and
 * robot_to_urdf just as the writer does it. The other cases cover files already present, counts
 * that write nothing, and how names and folder paths are spelled.
 */
#include "vantorel/synthetic/dataset.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "test_support/test_support.h"
#include "vantorel/synthetic/robot.h"
#include "vantorel/synthetic/urdf_text.h"

namespace vantorel::synthetic {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::string read(const fs::path& path) {
  // Binary mode keeps line endings as they are on disk, so comparisons are byte for byte.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(GenerateDataset, WritesOneFolderPerRobotFromOneGeneratorAndSumsTheJoints) {
  TempDir tmp;
  const Json summary = generate_dataset(tmp.path() / "a", 10, 5);
  PyRandom rng(5);
  std::int64_t joints = 0;
  for (int i = 0; i < 10; ++i) {
    // This must draw in the same index order as the writer, because every robot moves the shared
    // generator on for the next.
    const SynthRobot robot = generate_robot(rng, robot_name(i));
    joints += static_cast<std::int64_t>(robot.joints.size());
    EXPECT_EQ(read(tmp.path() / "a" / robot.name / (robot.name + ".urdf")), robot_to_urdf(robot)) << i;
  }
  EXPECT_EQ(summary.dump(), Json({{"n_robots", 10}, {"n_joints", joints}, {"out", (tmp.path() / "a").string()}}).dump());
  // Ten entries for ten robots: nothing but the robot folders may appear at the top level.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "a"), fs::directory_iterator()), 10);

  // A longer run with the same seed starts with the same robots.
  generate_dataset(tmp.path() / "b", 12, 5);
  for (int i = 0; i < 10; ++i) {
    const std::string name = robot_name(i);
    EXPECT_EQ(read(tmp.path() / "a" / name / (name + ".urdf")), read(tmp.path() / "b" / name / (name + ".urdf")));
  }
}

TEST(GenerateDataset, ReplacesItsOwnFilesLeavesOthersAndWritesNothingForNoRobots) {
  TempDir tmp;
  const fs::path out = tmp.path() / "d";
  tmp.write("d/synth_0000/synth_0000.urdf", "stale");
  tmp.write("d/keep.txt", "mine");
  generate_dataset(out, 1, 0);
  EXPECT_NE(read(out / "synth_0000/synth_0000.urdf"), "stale");
  EXPECT_EQ(read(out / "keep.txt"), "mine");

  // Both counts must still create the nested folder and come back unclamped, so -3 is reported as
  // -3.
  for (std::int64_t n : {0, -3}) {
    const Json summary = generate_dataset(tmp.path() / "empty" / "deep/", n, 0);
    EXPECT_EQ(summary["n_robots"], n);
    EXPECT_EQ(summary["n_joints"], 0);
    EXPECT_TRUE(fs::is_directory(tmp.path() / "empty" / "deep"));
  }
}

TEST(GenerateDataset, NamesAndPathText) {
  EXPECT_EQ(robot_name(0), "synth_0000");
  EXPECT_EQ(robot_name(12), "synth_0012");
  EXPECT_EQ(robot_name(12345), "synth_12345");
  TempDir tmp;
  // Relative paths below resolve inside the temporary folder. Declared after `tmp`, this object is
  // destroyed before it.
  test_support::ScopedCwd cwd(tmp.path());
  // With 0 robots the call still creates the folder and returns its cleaned-up text, which is all
  // this loop needs.
  for (const auto& [given, shown] : {std::pair{"./a//b/./c/", "a/b/c"}, std::pair{"./", "."}}) {
    EXPECT_EQ(generate_dataset(given, 0)["out"], shown) << given;
  }
  // No folder text at all is the current folder.
  EXPECT_EQ(generate_dataset("", 1, 0)["out"], ".");
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "synth_0000" / "synth_0000.urdf"));
}

}  // namespace
}  // namespace vantorel::synthetic
