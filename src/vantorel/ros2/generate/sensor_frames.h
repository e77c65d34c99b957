#pragma once
// The frame the costmaps read the scan in: the link of the robot's own
// sensor that publishes the scan topic (the plan's first lidar, on its
// canonical topic), so sensor_frame names a link the robot has. A
// description whose sensors publish nothing there gives the lidar's mount
// when that is a link of it, else the robot's base frame, with a warning:
// the scan the stacks wait for has no publisher on the robot.

#include <optional>
#include <string>
#include <string_view>

#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::generate {

struct ScanFrame {
  std::string frame;
  std::optional<std::string> warning = std::nullopt;
};

// For a plan without a lidar: the base frame, no warning.
ScanFrame scan_frame_of(const xml::Element& robot, const schema::StackPlan& plan, std::string_view base_frame);

}  // namespace vantorel::ros2::generate
