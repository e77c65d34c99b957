#pragma once
// The wheel layouts a robot description yields: the drive wheels of a
// differential-drive or skid-steer base, and the four corner wheels of a
// four-wheeled base with its axle geometry. Wheels are named by their child
// links (a wheel's joint is "j_" and that name in a normalised description);
// lengths are in the description's unit, metres in a URDF.

#include <string>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::ros2::schema {

struct DiffDriveWheels {
  std::vector<std::string> left_children = {};   // left wheel joints' child links (y > 0), ascending by name
  std::vector<std::string> right_children = {};  // the same on the right (y < 0)
  double separation = 0.0;                       // |mean left y - mean right y| of the joint origins, m
  double radius = 0.0;                           // the first wheel link's collision cylinder radius, m
  bool operator==(const DiffDriveWheels&) const = default;
};
void to_json(Json& j, const DiffDriveWheels& v);
void from_json(const Json& j, DiffDriveWheels& v);

struct AckermannAxles {
  std::string front_left;   // child link of the front-left wheel joint (front: the larger rest-pose x)
  std::string front_right;
  std::string rear_left;
  std::string rear_right;
  double wheelbase = 0.0;     // mean front x - mean rear x at rest, m, always > 0
  double track = 0.0;         // mean over both axles of the left/right y distance, m
  double wheel_radius = 0.0;  // the first corner wheel link's (in joint order) collision cylinder radius, m
  double front_track = 0.0;   // the front axle's own left/right y distance, m (0: not measured)
  double rear_track = 0.0;    // the rear axle's, m (0: not measured)
  std::string left_steer = {};   // child link of the joint that steers the front-left wheel; empty: none does
  std::string right_steer = {};  // the same for the front-right wheel
  bool operator==(const AckermannAxles&) const = default;
};
void to_json(Json& j, const AckermannAxles& v);
void from_json(const Json& j, AckermannAxles& v);

}  // namespace vantorel::ros2::schema
