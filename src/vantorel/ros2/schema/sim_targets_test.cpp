/*
 * Checks the registry from outside: which pairs resolve and to what, how refusals are worded, and
 * how plugin names come out of their templates. Expected values are written out in full and not
 * derived from the tables, so a change to a table entry covered here has to be repeated in this
 * test.
 */
#include "vantorel/ros2/schema/sim_targets.h"

#include <gtest/gtest.h>

#include "vantorel/ros2/schema/rules.h"

namespace vantorel::ros2::schema {
namespace {

// Sorted by distro, then sim, and shared by all refusal cases because the list does not depend on
// the pair asked for.
const std::string kKnown = "[('humble', 'classic'), ('humble', 'gz'), ('jazzy', 'gz')]";

TEST(SimTargets, SupportedTargetsResolve) {
  const SimTargetPackages humble_gz{"humble", "gz", "ros_gz_sim", "ros_gz_bridge", "create", "ros_gz_sim"};
  EXPECT_EQ(resolve_sim_packages("humble", "gz"), humble_gz);
  EXPECT_EQ(resolve_sim_packages("humble", "classic"),
            (SimTargetPackages{"humble", "classic", "gazebo_ros", std::nullopt, "spawn_entity.py", "gazebo_ros"}));
  SimTargetPackages jazzy_gz = humble_gz;
  // The result echoes the distro asked for and equality includes it, so it has to change even
  // though the packages are the same.
  jazzy_gz.distro = "jazzy";
  EXPECT_EQ(resolve_sim_packages("jazzy", "gz"), jazzy_gz);
  EXPECT_EQ(supported_targets(), (std::vector<std::pair<std::string, std::string>>{
                                     {"humble", "classic"}, {"humble", "gz"}, {"jazzy", "gz"}}));
}

TEST(SimTargets, UnsupportedAndUnlistedPairsAreRefusedAlike) {
  struct Case {
    std::string distro, sim, quoted;
  };
  // The first pair has a row marked unsupported, the second has none, and the next two differ from
  // a supported pair only in letter case. The last contains an apostrophe, which switches the
  // quoting to double quotes, as Python's repr does.
  const std::vector<Case> cases = {
      {"jazzy", "classic", "distro='jazzy', sim='classic'"},
      {"rolling", "gz", "distro='rolling', sim='gz'"},
      {"Humble", "gz", "distro='Humble', sim='gz'"},
      {"humble", "Gz", "distro='humble', sim='Gz'"},
      {"it's", "", "distro=\"it's\", sim=''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distro + "/" + c.sim);
    try {
      resolve_sim_packages(c.distro, c.sim);
      // Without this, a call that returned normally would pass unnoticed. It records a failure but
      // does not stop the loop.
      ADD_FAILURE() << "resolved";
    } catch (const SchemaValidationError& e) {
      // The dash is an em dash, U+2014.
      EXPECT_EQ(e.message(), "unsupported (" + c.quoted + ") combination \xE2\x80\x94 known targets: " + kKnown);
      EXPECT_EQ(e.http_status(), 422);
    }
  }
}

TEST(SimTargets, PluginNamesFilledIn) {
  // The gz plugin name has no placeholder and comes through unchanged; only the file name is
  // filled in.
  EXPECT_EQ(control_plugin_names("gz"),
            (ControlPluginNames{"gz_ros2_control", "gz_ros2_control/GazeboSimSystem", "libgz_ros2_control-system.so",
                                "gz_ros2_control::GazeboSimROS2ControlPlugin"}));
  EXPECT_EQ(control_plugin_names("classic"),
            (ControlPluginNames{"gazebo_ros2_control", "gazebo_ros2_control/GazeboSystem", "libgazebo_ros2_control.so",
                                "gazebo_ros2_control"}));
  // A simulator in neither table gives nullopt and does not throw.
  EXPECT_EQ(control_plugin_names("isaac"), std::nullopt);
  EXPECT_EQ(CONTROL_PACKAGES.front(), "ros2_control");
  EXPECT_EQ(CONTROL_PACKAGES.back(), "robot_state_publisher");
}

}  // namespace
}  // namespace vantorel::ros2::schema
