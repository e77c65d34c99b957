/*
 * Pins the full report for the four humble/jazzy and gz/classic plans, the single entry for a
 * distro outside the registry, and the JSON text of an entry. Expected entries are compared as
 * whole vectors, so content, count and order are all checked. The shared constants below hold the
 * refusal text and the two diffs between simulators, one being the other with its sides swapped.
 */
#include "vantorel/ros2/schema/portability.h"

#include <gtest/gtest.h>

#include "vantorel/ros2/schema/sim_targets.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::schema {
namespace {

// The escaped bytes are the em dash in UTF-8. The bracketed list is in sorted order, as
// supported_targets returns it.
const std::string kRefusal =
    "unsupported (distro='jazzy', sim='classic') combination \xE2\x80\x94 known targets: "
    "[('humble', 'classic'), ('humble', 'gz'), ('jazzy', 'gz')]";

// Listed in the order package_diff compares fields, because vector equality depends on order.
const std::vector<PackageChange> kGzToClassic = {{"sim_pkg", "ros_gz_sim", "gazebo_ros"},
                                                 {"bridge_pkg", "ros_gz_bridge", std::nullopt},
                                                 {"spawn_executable", "create", "spawn_entity.py"},
                                                 {"launch_pkg", "ros_gz_sim", "gazebo_ros"}};
const std::vector<PackageChange> kClassicToGz = {{"sim_pkg", "gazebo_ros", "ros_gz_sim"},
                                                 {"bridge_pkg", std::nullopt, "ros_gz_bridge"},
                                                 {"spawn_executable", "spawn_entity.py", "create"},
                                                 {"launch_pkg", "gazebo_ros", "ros_gz_sim"}};

TEST(Portability, EveryOtherTargetInOrder) {
  struct Case {
    std::string distro, sim;
    std::vector<PortabilityEntry> entries;
  };
  // gz uses the same packages on both distros, so humble/gz to jazzy/gz is supported with an empty
  // diff. For the jazzy/classic plan the baseline itself is refused, which leaves one entry where
  // the other plans get three.
  const std::vector<Case> cases = {
      {"humble",
       "gz",
       {{"humble", "classic", true, kGzToClassic, ""},
        {"jazzy", "gz", true, {}, "no changes needed"},
        {"jazzy", "classic", false, {}, kRefusal}}},
      {"humble",
       "classic",
       {{"humble", "gz", true, kClassicToGz, ""},
        {"jazzy", "gz", true, kClassicToGz, ""},
        {"jazzy", "classic", false, {}, kRefusal}}},
      {"jazzy",
       "gz",
       {{"humble", "gz", true, {}, "no changes needed"},
        {"humble", "classic", true, kGzToClassic, ""},
        {"jazzy", "classic", false, {}, kRefusal}}},
      {"jazzy", "classic", {{"jazzy", "classic", false, {}, kRefusal}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distro + "/" + c.sim);
    EXPECT_EQ(portability_report(StackPlan{.robot_name = "r", .distro = c.distro, .sim = c.sim}), c.entries);
  }
}

TEST(Portability, AnUnlistedPlanTargetIsItsOnlyEntry) {
  // No sim is given, so the expected reason below also shows that a plan defaults to gz.
  const auto entries = portability_report(StackPlan{.robot_name = "r", .distro = "rolling"});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].supported);
  EXPECT_EQ(entries[0].distro, "rolling");
  // Looks only for the quoted pair, so this check does not depend on the list of known targets.
  EXPECT_NE(entries[0].reason.find("(distro='rolling', sim='gz')"), std::string::npos) << entries[0].reason;
}

TEST(Portability, EntriesAsJson) {
  // Relies on the plan defaults being humble/gz: the loop skips that pair, which makes entry 0
  // humble/classic and entry 2 jazzy/classic.
  const auto entries = portability_report(StackPlan{.robot_name = "r"});
  // Compares text, so key order and spacing count, and the missing bridge package has to appear as
  // null.
  EXPECT_EQ(util::json_dumps(Json(entries[0])),
            R"({"distro": "humble", "sim": "classic", "supported": true, "package_diff": {"sim_pkg": )"
            R"(["ros_gz_sim", "gazebo_ros"], "bridge_pkg": ["ros_gz_bridge", null], "spawn_executable": ["create", )"
            R"("spawn_entity.py"], "launch_pkg": ["ros_gz_sim", "gazebo_ros"]}, "reason": ""})");
  const Json unsupported = entries[2];
  EXPECT_EQ(unsupported.at("supported"), false);
  EXPECT_EQ(unsupported.at("package_diff"), Json::object());
}

}  // namespace
}  // namespace vantorel::ros2::schema
