#include "vantorel/export/ros2/rviz_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support/yaml_check.h"
#include "vantorel/export/ros2/robot_box.h"
#include "vantorel/util/pytext.h"

namespace vantorel::exporters {
namespace {

// The line of a block that starts (after its indent) with `key`.
std::string line_with(const std::string& block, const std::string& key) {
  for (const auto line : util::py_splitlines(block)) {
    const std::string text(util::py_lstrip(line));
    if (text.starts_with(key)) return text.substr(key.size());
  }
  return "(no " + key + ")";
}

TEST(RvizConfig, OrbitViewNumbersFollowTheDiagonal) {
  struct Case {
    std::string label;
    std::optional<double> diagonal;
    std::string distance, near_clip;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"below both lower bounds", 0.05, "0.3000", "0.000100"},
      {"inside both bounds", 1.2345, "3.0862", "0.002469"},
      {"above both upper bounds", 30.0, "50.0000", "0.010000"},
      {"absent", std::nullopt, "2.5000", "0.002000"},
      {"zero", 0.0, "2.5000", "0.002000"},
      {"negative", -3.0, "2.5000", "0.002000"},
      {"not a number", nan, "2.5000", "0.002000"},
      {"the box (0,0,0)-(1,2,2)", 3.0, "7.5000", "0.006000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string block = orbit_view_yaml("base", c.diagonal, std::nullopt);
    EXPECT_EQ(line_with(block, "Distance: "), c.distance);
    EXPECT_EQ(line_with(block, "Near Clip Distance: "), c.near_clip);
    EXPECT_EQ(line_with(block, "X: ") + line_with(block, "Y: ") + line_with(block, "Z: "), "0.00000.00000.0000");
  }
}

TEST(RvizConfig, BoxFromCornersFramesTheCamera) {
  const RobotBox box = robot_box_from_corners({0, 0, 0}, {1, 2, 2});
  EXPECT_DOUBLE_EQ(box.diagonal, 3.0);
  EXPECT_EQ(box.centre, Eigen::Vector3d(0.5, 1.0, 1.0));
  const std::string block = orbit_view_yaml("base", box.diagonal, box.centre);
  EXPECT_EQ(line_with(block, "X: "), "0.5000");
  EXPECT_EQ(line_with(block, "Y: "), "1.0000");
  EXPECT_EQ(line_with(block, "Z: "), "1.0000");
  EXPECT_EQ(line_with(block, "Distance: "), "7.5000");
  EXPECT_EQ(line_with(block, "Near Clip Distance: "), "0.006000");
  // A small negative coordinate keeps its sign, as printf writes it.
  EXPECT_EQ(line_with(orbit_view_yaml("b", 1.0, Eigen::Vector3d(-0.00001, 0, 0)), "X: "), "-0.0000");
}

TEST(RvizConfig, BlocksShiftWithTheIndentAndEndWithoutALineFeed) {
  const std::string tools2 = rviz_tools_yaml(), tools4 = rviz_tools_yaml("    ");
  const std::string view2 = orbit_view_yaml("f", 1.0, std::nullopt), view4 = orbit_view_yaml("f", 1.0, std::nullopt, "    ");
  EXPECT_EQ(util::py_splitlines(tools2).size(), 18u);
  EXPECT_EQ(util::py_splitlines(view2).size(), 23u);
  for (const auto& [two, four] : {std::pair{tools2, tools4}, std::pair{view2, view4}}) {
    EXPECT_NE(two.back(), '\n');
    EXPECT_NE(four.back(), '\n');
    const auto a = util::py_splitlines(two), b = util::py_splitlines(four);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ("  " + std::string(a[i]), std::string(b[i]));
  }
  EXPECT_TRUE(tools2.starts_with("  Tools:\n    - Class: rviz_default_plugins/Interact\n"));
  EXPECT_TRUE(view2.starts_with("  Views:\n    Current:\n      Class: rviz_default_plugins/Orbit\n"));
  EXPECT_TRUE(view2.ends_with("\n      Target Frame: <Fixed Frame>\n      Value: Orbit (rviz)\n      Yaw: 0.8\n    Saved: ~"));
}

TEST(RvizConfig, DocumentReadsBackInYamlCpp) {
  const std::string doc = rviz_config("arm", "base_plate", 3.0, Eigen::Vector3d(0.5, 1, 1));
  const auto lines = util::py_splitlines(doc);
  ASSERT_EQ(lines.size(), 60u);
  EXPECT_EQ(lines[19], "  Tools:");
  EXPECT_EQ(lines[37], "  Views:");
  EXPECT_TRUE(doc.ends_with("\n      Yaw: 0.8\n    Saved: ~\n"));
  const YAML::Node root = test_support::load_yaml(doc);
  const YAML::Node manager = root["Visualization Manager"];
  EXPECT_EQ(manager["Fixed Frame"].as<std::string>(), "base_plate");
  EXPECT_EQ(manager["Global Options"]["Fixed Frame"].as<std::string>(), "base_plate");
  EXPECT_EQ(manager["Displays"][0]["Reference Frame"].as<std::string>(), "base_plate");
  EXPECT_EQ(manager["Displays"][1]["Name"].as<std::string>(), "arm");
  EXPECT_EQ(manager["Displays"][1]["Description Topic"]["Value"].as<std::string>(), "/robot_description");
  EXPECT_EQ(manager["Tools"].size(), 8u);
  EXPECT_EQ(manager["Tools"][1]["Class"].as<std::string>(), "rviz_default_plugins/MoveCamera");
  EXPECT_EQ(manager["Views"]["Current"]["Distance"].as<double>(), 7.5);
  EXPECT_EQ(manager["Views"]["Current"]["Focal Point"]["Y"].as<double>(), 1.0);
  EXPECT_EQ(test_support::yaml_type(manager["Views"]["Saved"]), "null");
  // Absent box: the fallback framing.
  EXPECT_EQ(rviz_config("arm"), rviz_config("arm", "base_link", std::nullopt, std::nullopt));
  EXPECT_NE(rviz_config("arm").find("\n      Distance: 2.5000\n"), std::string::npos);
}

// Names that YAML would read as something else, or that would add keys,
// come back as the same strings.
TEST(RvizConfig, NamesStayOneScalar) {
  for (const std::string name : {"yes", "a: b", "x\n  Fixed Frame: evil", "#frame", "12", "o'brien \"q\" \\"}) {
    SCOPED_TRACE(name);
    const YAML::Node root = test_support::load_yaml(rviz_config(name, name));
    const YAML::Node manager = root["Visualization Manager"];
    EXPECT_EQ(manager["Fixed Frame"].as<std::string>(), name);
    EXPECT_EQ(test_support::yaml_type(manager["Fixed Frame"]), "str");
    EXPECT_EQ(manager["Displays"][1]["Name"].as<std::string>(), name);
    EXPECT_EQ(manager.size(), 5u);  // Displays, Fixed Frame, Global Options, Tools, Views
  }
  EXPECT_NE(rviz_config("arm-2", "base_link").find("\n      Name: arm-2\n"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::exporters
