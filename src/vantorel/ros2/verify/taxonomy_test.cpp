#include "vantorel/ros2/verify/taxonomy.h"

#include <gtest/gtest.h>

#include <cctype>

namespace vantorel::ros2::verify {
namespace {

TEST(FailureTaxonomy, FourteenRowsInDecidingOrderTwoWithHandlers) {
  const std::vector<std::string> expected = {
      "python without ament_package", "xacro/parse",       "missing dep/plugin",  "controller not loaded", "launch order",
      "qos mismatch",      "use_sim_time",        "tf broken",             "bad inertia/collision",
      "tip-over/instability", "self-collision",   "empty/wrong costmap",   "slam no map",
      "goal unreached"};
  const auto& table = failure_taxonomy();
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].cls, expected[i]);
    // Every row is reachable by its own first signature.
    for (const std::string& signature : table[i].signatures) {
      EXPECT_EQ(signature, [&] {
        std::string lower = signature;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower;
      }());
    }
  }
  EXPECT_EQ(table[2].signatures.front(), "package '");
  EXPECT_EQ(table[2].repair_handler, "repair_missing_dependency");
  EXPECT_EQ(table[8].repair_handler, "repair_bad_inertia");
}

// CMake's python3 without ament_package is its own cause: no manifest edit
// mends it, so the row has no handler, and its fix names the interpreter.
TEST(FailureTaxonomy, AnInterpreterWithoutAmentPackageIsItsOwnCause) {
  const std::string log =
      "Traceback (most recent call last):\n  File \"/usr/share/ament_cmake_core/cmake/core/package_xml_2_cmake.py\", "
      "line 22, in <module>\n    from ament_package.templates import get_environment_hook_template_path\n"
      "ModuleNotFoundError: No module named 'ament_package'\nCMake Error at "
      "/usr/share/ament_cmake_core/cmake/core/ament_package_xml.cmake:95 (message):\n  execute_process(/opt/py/bin/python3 "
      "...) returned error code 1";
  EXPECT_EQ(classify(log), "python without ament_package");
  EXPECT_EQ(repair_handler_name("python without ament_package"), std::nullopt);
  EXPECT_EQ(known_fix("python without ament_package"), "put the python3 that has ament_package first on PATH");
  EXPECT_EQ(known_fix("missing dep/plugin"), std::nullopt);
  EXPECT_EQ(known_fix(std::nullopt), std::nullopt);
  // Another missing module is still a missing dependency.
  EXPECT_EQ(classify("ModuleNotFoundError: No module named 'catkin_pkg'"), "missing dep/plugin");
}

TEST(FailureTaxonomy, ClassifyTakesTheFirstMatchingRow) {
  struct Case {
    std::string text;
    std::optional<std::string> cls;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"Summary: 3 packages finished", std::nullopt},
      {"Package 'foo' not found", "missing dep/plugin"},
      {"PACKAGE 'FOO' NOT FOUND", "missing dep/plugin"},
      {"Package 'foo' not found while reading robot.urdf.xacro", "xacro/parse"},
      {"ModuleNotFoundError: No module named 'ament_package'", "python without ament_package"},
      {"ModuleNotFoundError: No module named 'catkin_pkg'", "missing dep/plugin"},
      {"[controller_manager]: waiting for service", "controller not loaded"},
      {"Waiting for service /spawn", "launch order"},
      {"lookup would require extrapolation into the past", "use_sim_time"},
      {"Lookup would require extrapolation", "tf broken"},
      {"Inertia tensor is not positive definite", "bad inertia/collision"},
      {"elapsed 12 nanoseconds", "tip-over/instability"},
      {"self collision between links", "self-collision"},
      {"self-collision detected", "self-collision"},
      {"costmap is empty", "empty/wrong costmap"},
      {"Map is empty", "slam no map"},
      {"Goal timed out", "goal unreached"},
      {"Incompatible QoS", "qos mismatch"},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.text), c.cls) << c.text;
}

TEST(FailureTaxonomy, HandlerNamesAreLookedUpByExactClassName) {
  EXPECT_EQ(repair_handler_name(std::string("missing dep/plugin")), "repair_missing_dependency");
  EXPECT_EQ(repair_handler_name(std::string("bad inertia/collision")), "repair_bad_inertia");
  for (const TaxonomyEntry& row : failure_taxonomy()) {
    if (row.cls != "missing dep/plugin" && row.cls != "bad inertia/collision") {
      EXPECT_EQ(repair_handler_name(row.cls), std::nullopt) << row.cls;
    }
  }
  for (const char* other : {"Missing dep/plugin", "unknown", ""}) {
    EXPECT_EQ(repair_handler_name(std::string(other)), std::nullopt) << other;
  }
  EXPECT_EQ(repair_handler_name(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace vantorel::ros2::verify
