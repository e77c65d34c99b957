/*
 * Runs `select_robots` over a small tree of descriptions in a temporary folder and compares the
 * resulting keys, order included. No scene is built and nothing is converted.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/benchmark/validate_eval/validate_eval.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;

// Robots come from the roots first, then the single descriptions; each is
// keyed by its folder under its mesh root, and the filter takes a stem or a
// folder.
TEST(ValidateEvalRobots, SelectionKeysAndFilters) {
  const test_support::TempDir tmp;
  const std::string urdf = "<robot name=\"r\"><link name=\"base\"/></robot>\n";
  // This description sits in a "urdf" subfolder and the next one directly in its robot folder;
  // both must be keyed by the folder under the root, not by the one that holds the file.
  tmp.write("robots/arm_description/urdf/arm.urdf", urdf);
  tmp.write("robots/leg/leg.urdf", urdf);
  // Lies outside "robots", so a scan of that root does not find it and it has to be named by
  // itself.
  tmp.write("loose/gripper_pkg/urdf/gripper.urdf", urdf);
  const fs::path robots = tmp.path() / "robots";
  const fs::path gripper = tmp.path() / "loose" / "gripper_pkg" / "urdf" / "gripper.urdf";

  struct Case {
    const char* name;
    RobotSelection selection;
    std::vector<std::string> keys;
  };
  // The gripper's key follows its mesh root. By default that is "gripper_pkg", two levels above
  // the file, which leaves "urdf" as the folder; with "loose" as the root it becomes
  // "gripper_pkg".
  const std::vector<Case> cases = {
      {"a root", {.roots = std::vector<fs::path>{robots}}, {"arm_description/arm", "leg/leg"}},
      {"a root and a description, its meshes above its folder",
       {.roots = std::vector<fs::path>{robots}, .urdfs = std::vector<fs::path>{gripper}},
       {"arm_description/arm", "leg/leg", "urdf/gripper"}},
      {"a description under a given mesh root",
       {.urdfs = std::vector<fs::path>{gripper}, .mesh_root = tmp.path() / "loose"},
       {"gripper_pkg/gripper"}},
      {"a description outside its mesh root: keyed by its own folder",
       {.urdfs = std::vector<fs::path>{gripper}, .mesh_root = robots},
       {"urdf/gripper"}},
      {"kept by stem", {.roots = std::vector<fs::path>{robots}, .keep = {"leg"}}, {"leg/leg"}},
      {"kept by folder", {.roots = std::vector<fs::path>{robots}, .keep = {"arm_description"}},
       {"arm_description/arm"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> keys;
    for (const ValidateEvalRobot& robot : select_robots(c.selection)) keys.push_back(robot.key);
    // The case name is printed on a mismatch, as all cases share this one check.
    EXPECT_EQ(keys, c.keys) << c.name;
  }
}

}  // namespace
}  // namespace vantorel::benchmark
