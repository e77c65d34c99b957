#pragma once
// Example tables for the tier-1 trainer's tests: rows of examples.jsonl built
// in code, and a toy table whose labels follow one feature each.

#include <optional>
#include <string>
#include <vector>

namespace vantorel::test_support {

// One example row: the ten joint features (FEATURE_NAMES order, "NaN",
// "Infinity" or any JSON number text allowed), type, optional axis label and
// robot.
std::string example_line(const std::string& robot, const std::string& type, const std::optional<std::string>& axis,
                          const std::vector<std::string>& features);

// `robots` robots of twelve joints each. The type is fixed, revolute,
// continuous, prismatic in turn and "num_cylinders" holds its index; the
// articulated joints carry every axis label from "+X" to "-Z", held in
// "coaxial_with_parent" (-1 for fixed joints, which have no axis). The other
// features vary by robot but carry no label. A separable table: both models
// can learn it exactly.
std::string toy_example_table(int robots);

}  // namespace vantorel::test_support
