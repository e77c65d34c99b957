#pragma once
// The two errors of the robot-model library. Builder misuse and broken model
// structure raise RobotModelError; values that cannot exist physically (an
// impossible inertia tensor, a negative mass, a non-positive primitive size)
// raise RobotPhysicsError, the one error callers catch by type.

#include <stdexcept>
#include <string>

namespace robotmodel {

class RobotModelError : public std::runtime_error {
 public:
  explicit RobotModelError(const std::string& message) : std::runtime_error(message) {}
};

class RobotPhysicsError : public RobotModelError {
 public:
  explicit RobotPhysicsError(const std::string& message) : RobotModelError(message) {}
};

}  // namespace robotmodel
