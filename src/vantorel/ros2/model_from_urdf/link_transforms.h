#pragma once
// Every link's pose in the robot's world frame at the URDF's zero
// configuration: each joint's static <origin> chained from the root links
// outwards (motion, axes and limits play no part). World frame: the frame of
// the root links, which all sit at the identity.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vantorel/ros2/model_from_urdf/joint_reader.h"

namespace vantorel::ros2::model_from_urdf {

// A 4x4 homogeneous transform acting on column vectors.
using Transform = Eigen::Matrix4d;

// T(xyz) * R(rpy) of a joint's origin, child frame to parent frame, with R
// in the static x-y-z convention (Rz(yaw) * Ry(pitch) * Rx(roll)).
Transform joint_transform(const models::JointPrediction& joint);

// The same for an <origin>'s numbers: xyz in metres, rpy in radians.
Transform origin_transform(const models::Vec3& xyz, const models::Vec3& rpy);

// Link name -> world transform at rest, one entry per link the walk reaches,
// in the order the entries were made (roots in document order, then each
// link when first reached).
class LinkTransforms {
 public:
  // The link's transform, or nullptr when the walk did not reach it.
  const Transform* find(const std::string& link) const;
  const std::vector<std::pair<std::string, Transform>>& entries() const { return entries_; }
  // Adds `link` unless it has an entry; true when it was added.
  bool add(const std::string& link, const Transform& world_from_link);

 private:
  std::vector<std::pair<std::string, Transform>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The roots are the direct <link> children of `root` (with a name) that are
// no joint's child; from them a last-in-first-out walk places each joint's
// child through its parent the first time it is reached, so a link named as
// child by several joints keeps the pose of the parent expanded first and a
// cycle cannot loop. A child no <link> declares is placed and followed too;
// a joint whose parent is never reached is never looked at. Linear in links
// plus joints; raises nothing.
LinkTransforms link_world_transforms(const xml::Element& root, const Joints& joints);

}  // namespace vantorel::ros2::model_from_urdf
