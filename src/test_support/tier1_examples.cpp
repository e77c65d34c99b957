/*
 * Writes JSON Lines rows for the trainer's tests as plain text. `toy_example_table` computes the
 * feature values and labels, and `example_line` turns each set into one object without a line end.
 */
#include "test_support/tier1_examples.h"

#include <array>

namespace vantorel::test_support {

namespace {

constexpr std::array<const char*, 10> kFeatureNames = {
    "log_volume",    "compactness", "extent_ratio_mid",  "extent_ratio_min",    "inertia_gap_min",
    "num_cylinders", "num_planes",  "max_cyl_area_frac", "coaxial_with_parent", "interface_offset"};

}  // namespace

std::string example_line(const std::string& robot, const std::string& type, const std::optional<std::string>& axis,
                         const std::vector<std::string>& features) {
  std::string line = R"({"robot": ")" + robot + R"(", "source": "toy", "features": {)";
  // Values pair with names by position and stay unquoted, which lets NaN through. A short list
  // leaves out the last keys; extra values are dropped.
  for (std::size_t i = 0; i < features.size() && i < kFeatureNames.size(); ++i) {
    if (i > 0) line += ", ";
    line += std::string("\"") + kFeatureNames[i] + "\": " + features[i];
  }
  line += R"(}, "type": ")" + type + "\"";
  line += axis ? R"(, "axis_canonical": ")" + *axis + "\"" : std::string(R"(, "axis_canonical": null)");
  return line + "}";
}

std::string toy_example_table(int robots) {
  static constexpr std::array<const char*, 4> kTypes = {"fixed", "revolute", "continuous", "prismatic"};
  static constexpr std::array<const char*, 6> kAxes = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};
  std::string table;
  for (int r = 0; r < robots; ++r) {
    // Twelve is the common period of 4 types and 6 axes. Joint 6 is continuous (6 % 4 = 2) with
    // "+X" (6 % 6 = 0); joint 8 is fixed, so its axis is -1 and its label null.
    for (int j = 0; j < 12; ++j) {
      const int type = j % 4;
      const int axis = type == 0 ? -1 : j % 6;
      const std::string robot_value = std::to_string(0.1 * r);
      table += example_line("robot_" + std::to_string(r), kTypes[type],
                            axis < 0 ? std::nullopt : std::optional<std::string>(kAxes[axis]),
                            {robot_value, "1.5", robot_value, "0.5", "0.25", std::to_string(type), "2", "0.0",
                             std::to_string(axis), std::to_string(0.01 * j)}) +
               "\n";
    }
  }
  return table;
}

}  // namespace vantorel::test_support
