#pragma once
// Joint records for the ROS 2 text tests.

#include <string>

#include "vantorel/models.h"

namespace vantorel::exporters::testing {

// A joint from "base" to `child` of the given kind.
inline models::JointPrediction joint_to(const std::string& child, models::JointKind kind) {
  return models::JointPrediction{.parent = "base", .child = child, .kind = kind};
}

}  // namespace vantorel::exporters::testing
