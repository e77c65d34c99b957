/*
 * Exercises the skeleton route of the generator and the refusals that must come before anything is
 * written. Plans are made from a name and an optional package list, and results are compared as
 * exact texts or as sorted path listings. Tests that write use a temporary folder of their own.
 * The last one builds the skeletons with colcon and looks for every package in the install tree.
 */
#include "vantorel/ros2/generate/generate.h"

#include <gtest/gtest.h>

#include "test_support/colcon_check.h"
#include "test_support/test_support.h"
#include "vantorel/errors.h"
#include "vantorel/ros2/schema/rules.h"
#include "vantorel/util/files.h"

namespace vantorel::ros2::generate {
namespace {

namespace fs = std::filesystem;

// Without a package list the plan names none, which sends the generator to its fallback, the
// description package.
schema::StackPlan plan_named(std::string name, std::vector<std::string> packages = {}) {
  schema::StackPlan plan;
  plan.robot_name = std::move(name);
  plan.packages = std::move(packages);
  return plan;
}

// Lists folders as well as files, so a stray empty folder also breaks a comparison. Sorted because
// the iterator's order is unspecified.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WorkspaceStub, SkeletonTexts) {
  // The package and robot names differ on purpose in this call: both parameters are string views,
  // so swapping them would still compile but would change this text.
  EXPECT_EQ(skeleton_package_xml("rover_nav", "rover"),
            "<?xml version=\"1.0\"?>\n<package format=\"3\">\n  <name>rover_nav</name>\n  <version>0.0.1</version>\n"
            "  <description>Auto-generated ROS 2 workspace package for rover (vantorel ros2 workflow).</description>\n"
            "  <maintainer email=\"maintainer@example.invalid\">vantorel</maintainer>\n  <license>TODO</license>\n"
            "  <buildtool_depend>ament_cmake</buildtool_depend>\n  <export>\n"
            "    <build_type>ament_cmake</build_type>\n  </export>\n</package>\n");
  EXPECT_EQ(skeleton_cmakelists("rover_nav"),
            "cmake_minimum_required(VERSION 3.8)\nproject(rover_nav)\n\nfind_package(ament_cmake REQUIRED)\n\n"
            "ament_package()\n");
}

TEST(WorkspaceStub, PackagesOfThePlanOrTheDescription) {
  struct Case {
    schema::StackPlan plan;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {plan_named("rover"),
       {"src", "src/rover_description", "src/rover_description/CMakeLists.txt", "src/rover_description/package.xml"}},
      // The description package carries the lower-cased package stem.
      {plan_named("Rover"),
       {"src", "src/rover_description", "src/rover_description/CMakeLists.txt", "src/rover_description/package.xml"}},
      {plan_named("rover", {"rover_control", "rover_bringup"}),
       {"src", "src/rover_bringup", "src/rover_bringup/CMakeLists.txt", "src/rover_bringup/package.xml",
        "src/rover_control", "src/rover_control/CMakeLists.txt", "src/rover_control/package.xml"}},
  };
  for (const Case& c : cases) {
    test_support::TempDir tmp;
    // A provenance without a URDF writes no NOTICE; joints without a URDF,
    // or a URDF without joints, take this path too.
    WorkspaceInputs inputs;
    inputs.retrieval_provenance = Json::object();
    // An empty list still counts as given joints, so it is the absent URDF path alone that selects
    // the skeleton route here.
    inputs.joints = std::vector<models::JointPrediction>{};
    // Neither "out" nor "deep" exists yet, so this also covers the creation of missing parent
    // folders.
    const Workspace ws = generate_workspace(c.plan, tmp.path() / "out" / "deep", inputs);
    EXPECT_EQ(ws.root, tmp.path() / "out" / "deep" / (c.plan.robot_name + "_ws"));
    EXPECT_EQ(listing(ws.root), c.files) << c.plan.robot_name;
    WorkspaceInputs urdf_only;
    // The file does not exist, and the call must still succeed: without joints the URDF path is
    // never opened.
    urdf_only.urdf_path = tmp.path() / "missing.urdf";
    EXPECT_EQ(listing(generate_workspace(c.plan, tmp.path() / "again", urdf_only).root), c.files);
  }
}

TEST(WorkspaceStub, RerunIsByteIdenticalAndKeepsOtherFiles) {
  test_support::TempDir tmp;
  const schema::StackPlan plan = plan_named("rover", {"rover_a", "rover_b"});
  const fs::path root = generate_workspace(plan, tmp.path()).root;
  const std::string before = util::read_text_file(root / "src" / "rover_a" / "package.xml");
  // Changed to a different text so that the second run has to restore it; an untouched file would
  // pass even if nothing were rewritten.
  util::write_text_file(root / "src" / "rover_a" / "package.xml", "changed");
  // Belongs to no package of the plan, so the rerun has to leave it alone.
  util::write_text_file(root / "src" / "keep.txt", "mine");
  generate_workspace(plan, tmp.path());
  EXPECT_EQ(util::read_text_file(root / "src" / "rover_a" / "package.xml"), before);
  EXPECT_EQ(util::read_text_file(root / "src" / "keep.txt"), "mine");
}

TEST(WorkspaceStub, InvalidPlanOrFullPathWritesNothing) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "out";
  // A blank name, a hyphen in the name and a package name that climbs out of src. No inputs are
  // passed, so the simulator check is not reached and the plan's own checks must refuse all three.
  EXPECT_THROW(generate_workspace(plan_named("  "), out), schema::SchemaValidationError);
  EXPECT_THROW(generate_workspace(plan_named("my-rover"), out), schema::SchemaValidationError);
  EXPECT_THROW(generate_workspace(plan_named("rover", {"../escape"}), out), schema::SchemaValidationError);
  // An unsupported target is refused before the workspace exists.
  WorkspaceInputs full;
  // Never created on disk: the target has to be refused before the URDF is read.
  full.urdf_path = tmp.path() / "r.urdf";
  full.joints = std::vector<models::JointPrediction>{};
  schema::StackPlan classic = plan_named("rover");
  classic.distro = "jazzy";
  classic.sim = "classic";
  EXPECT_THROW(generate_workspace(classic, out, full), schema::SchemaValidationError);
  // All four calls share this folder, so a single check at the end shows that none of them created
  // it.
  EXPECT_FALSE(fs::exists(out));
}

TEST(WorkspaceStub, ColconBuildsTheSkeletons) {
  test_support::TempDir tmp;
  const fs::path root =
      generate_workspace(plan_named("rover", {"rover_description", "rover_control", "rover_bringup"}), tmp.path())
          .root;
  const test_support::ColconBuild build = test_support::colcon_build(root);
  if (!build.skipped.empty()) GTEST_SKIP() << build.skipped;
  ASSERT_TRUE(build.ok) << build.output;
  for (const char* pkg : {"rover_description", "rover_control", "rover_bringup"}) {
    // Calling ament_package() registers the package through a marker file of its name in this
    // index, which is where ament tools look packages up.
    EXPECT_TRUE(fs::exists(build.install / pkg / "share" / "ament_index" / "resource_index" / "packages" / pkg)) << pkg;
  }
}

}  // namespace
}  // namespace vantorel::ros2::generate
