#pragma once
// Parts described without meshes, for tests of name and tree logic: a name,
// a box volume, a centroid and whether the wheel test holds.

#include <optional>
#include <string>
#include <vector>

#include "vantorel/features/root_choice.h"
#include "vantorel/models.h"

namespace vantorel::test_support {

struct PartTable {
  std::vector<models::AssemblyPart> parts;
  std::vector<features::PartShape> shapes;
  std::vector<char> wheels;

  // Appends a part and returns its index.
  int add(const std::string& name, double bbox_volume, const models::Vec3& centroid = models::Vec3::Zero(),
          bool wheel = false);
  // The wheel flags as a root-choice wheel test (a copy: later flag changes
  // need a new test).
  features::WheelTest wheel_test() const;
};

// A part holding only the given vertices (no faces), named `name`.
models::AssemblyPart part_from_points(const std::vector<models::Vec3>& points, const std::string& name = "");

// A joint record from `parent` to `child` with the given fields, the others
// at their defaults.
models::JointPrediction joint_between(const std::string& parent, const std::string& child,
                                      models::JointKind kind = models::JointKind::REVOLUTE,
                                      std::optional<models::Vec3> axis = std::nullopt,
                                      const models::Vec3& origin = models::Vec3::Zero(),
                                      const std::string& source = "default");

}  // namespace vantorel::test_support
