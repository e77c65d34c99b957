#pragma once
// The drive wheels of a differential-drive or skid-steer robot as found in a
// URDF: the child links of the left (origin y > 0) and right (y < 0) wheel
// joints, the track width and the wheel radius. The description package
// writer detects it in its URDF copy and hands it to the controller
// configuration.

#include <string>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::exporters {

struct DiffDriveWheels {
  std::vector<std::string> left_children = {};   // left wheel joints' child links, ascending by name
  std::vector<std::string> right_children = {};  // the same on the right
  double separation = 0.0;                  // |mean left y - mean right y| of the joint origins, m
  double radius = 0.0;                      // the first wheel link's collision cylinder radius, m
  bool operator==(const DiffDriveWheels&) const = default;
};
void to_json(Json& j, const DiffDriveWheels& v);
void from_json(const Json& j, DiffDriveWheels& v);

}  // namespace vantorel::exporters
