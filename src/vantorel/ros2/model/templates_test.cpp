/*
 * Checks the template catalogue twice: without ROS 2, where only the name check can succeed, and
 * against a small package that is really built and installed with ament. ScopedEnv sets
 * AMENT_PREFIX_PATH for each stage, and the error texts are compared to show which step refused.
 */
#include "vantorel/ros2/model/templates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/ament_check.h"
#include "test_support/test_support.h"

namespace vantorel::ros2::model {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

// The names appear in the map's key order, so a new template has to be added here at its sorted
// place.
constexpr const char* kKnown =
    " -- known templates: ['turtlebot3_burger', 'turtlebot3_waffle', 'turtlebot3_waffle_pi']";

TEST(TemplateRobots, CatalogueAndNameCheckNeedNoRos) {
  const ScopedEnv no_ros("AMENT_PREFIX_PATH", std::nullopt);
  ASSERT_EQ(template_robots().size(), 3u);
  EXPECT_EQ(template_robots().at("turtlebot3_waffle"),
            (TemplateRobot{"turtlebot3_description", "urdf/turtlebot3_waffle.urdf", "diff_drive"}));
  // Differs from a known name only in case. The unknown-name error appears although
  // AMENT_PREFIX_PATH is unset, so the name is checked before the environment.
  EXPECT_EQ(test_support::error_of([] { resolve_template_urdf("TurtleBot3_Burger"); }),
            std::string("unknown template robot 'TurtleBot3_Burger'") + kKnown);
  EXPECT_EQ(test_support::error_of([] { resolve_template_urdf("turtlebot3_waffle"); }),
            "template robot needs the 'turtlebot3_description' ROS package, but this environment has no ROS 2 "
            "install (ament_index_python unavailable): AMENT_PREFIX_PATH is not set");
  // Set but empty must count as no install, just like unset. This object is destroyed before
  // no_ros, so the two settings unwind in the right order.
  const ScopedEnv empty("AMENT_PREFIX_PATH", "");
  EXPECT_NE(test_support::error_of([] { resolve_template_urdf("turtlebot3_waffle"); }).find("no ROS 2 install"),
            std::string::npos);
}

TEST(TemplateRobots, ResolvesThroughAnInstalledPackage) {
  TempDir dir;
  const fs::path pkg = dir.path() / "src/turtlebot3_description";
  dir.write("src/turtlebot3_description/package.xml", R"(<?xml version="1.0"?>
<package format="3">
  <name>turtlebot3_description</name>
  <version>0.0.1</version>
  <description>Template robot descriptions for a test.</description>
  <maintainer email="dev@example.com">dev</maintainer>
  <license>Apache-2.0</license>
  <buildtool_depend>ament_cmake</buildtool_depend>
  <export><build_type>ament_cmake</build_type></export>
</package>
)");
  dir.write("src/turtlebot3_description/CMakeLists.txt", R"(cmake_minimum_required(VERSION 3.16)
project(turtlebot3_description NONE)
find_package(ament_cmake REQUIRED)
install(DIRECTORY urdf DESTINATION share/${PROJECT_NAME})
ament_package()
)");
  dir.write("src/turtlebot3_description/urdf/turtlebot3_burger.urdf", "<robot name=\"burger\"/>");
  fs::create_directories(pkg / "urdf/turtlebot3_waffle_pi.urdf");  // a folder, not a file
  const auto built = test_support::ament_build(pkg, dir.path() / "ament");
  // A machine that cannot run the build skips the test, whereas a build that starts and fails is
  // an error.
  if (!built.skipped.empty()) GTEST_SKIP() << built.skipped;
  ASSERT_TRUE(built.ok) << built.failed_step << "\n" << built.output;

  // An existing prefix without the package comes first in the path, so the lookup has to go on to
  // the second one.
  const fs::path other = dir.path() / "other";
  fs::create_directories(other);
  const ScopedEnv ros("AMENT_PREFIX_PATH", other.string() + ":" + built.prefix.string());
  const fs::path share = built.prefix / "share/turtlebot3_description";
  EXPECT_EQ(resolve_template_urdf("turtlebot3_burger"), share / "urdf/turtlebot3_burger.urdf");
  // The install rule copies the whole urdf folder, so this name exists in the share folder but as
  // a directory, and it gets the same message as a file that is not there.
  EXPECT_EQ(test_support::error_of([] { resolve_template_urdf("turtlebot3_waffle_pi"); }),
            "template robot URDF not found at " + (share / "urdf/turtlebot3_waffle_pi.urdf").string() +
                " (package layout changed?)");
  EXPECT_EQ(test_support::error_of([] { resolve_template_urdf("turtlebot3_waffle"); }),
            "template robot URDF not found at " + (share / "urdf/turtlebot3_waffle.urdf").string() +
                " (package layout changed?)");

  // Only the bare prefix is left, so the same name now fails one step earlier, at the package, and
  // the message lists the single prefix searched.
  const ScopedEnv without("AMENT_PREFIX_PATH", other.string());
  EXPECT_EQ(test_support::error_of([] { resolve_template_urdf("turtlebot3_burger"); }),
            "template robot's source package 'turtlebot3_description' is not installed in this ROS 2 environment: "
            "package 'turtlebot3_description' not found, searching: ['" + other.string() + "']");
}

}  // namespace
}  // namespace vantorel::ros2::model
