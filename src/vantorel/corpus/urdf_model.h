#pragma once
// A URDF description as the kinematic readers need it: every link with all
// its visuals (origin, shape, mesh scale), every joint, and the links' poses
// with every joint at zero. Read through the one URDF reader (urdf_parse.h);
// no mesh file is opened here. The SolidWorks package loader, the benchmark's
// ground truth and the tests' robot scenes all stand on this one model.

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "vantorel/corpus/records.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::corpus {

// URDF's fixed-axis roll, pitch, yaw with a translation as one pose:
// R = Rz(yaw) * Ry(pitch) * Rx(roll), t = xyz.
Eigen::Matrix4d origin_matrix(const Triple& xyz, const Triple& rpy);

// One <visual> of a link: its origin in the link frame and its shape.
struct Visual {
  std::string name;  // the element's name attribute (may be empty)
  Eigen::Matrix4d origin = Eigen::Matrix4d::Identity();
  std::optional<Geometry> geometry;
  // The mesh's scale factors: one (uniform) or three; absent for none.
  std::optional<std::vector<double>> mesh_scale;
};

// A <visual> (or a <collision>, which has the same shape) element.
Visual read_visual(const xml::Element& node);

struct UrdfLink {
  std::string name;
  std::vector<Visual> visuals;  // in document order
};

// The joint graph cannot be placed: a link is reached again while climbing
// from it to the root through the joints' parents.
class JointCycleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Joint positions by joint name: radians for revolute and continuous
// joints, metres for prismatic ones.
using JointPositions = std::map<std::string, double>;

struct UrdfModel {
  std::string name;              // the robot element's name attribute (may be empty)
  std::vector<UrdfLink> links;   // declaration order
  std::vector<Joint> joints;     // declaration order

  // The root: the first declared link that is no joint's child; nullptr when
  // every link is one.
  const UrdfLink* root() const;

  // Each link's frame in the root link's frame with every joint at zero.
  // Links not connected to the root (a second root, a joint whose parent is
  // no link) are missing. A link that is the child of several joints hangs
  // from the first. Throws JointCycleError "joint cycle through link
  // '<name>'" when the joints' parents lead in a circle, whether or not the
  // circle is connected to the root.
  std::map<std::string, Eigen::Matrix4d> link_transforms() const;

  // The same with the joints at `positions`: a joint not named stands at 0,
  // a mimic follower at multiplier x its leader's position + offset (URDF's
  // defaults 1 and 0) whatever `positions` says of it. Revolute and
  // continuous joints turn about their unit axis, prismatic ones slide along
  // it (x when the joint gives none); other types stand still. Limits are not
  // applied. Same links and errors as above.
  std::map<std::string, Eigen::Matrix4d> link_transforms(const JointPositions& positions) const;

  // Every joint's position in `positions` with the mimic rule applied: the
  // value a follower actually takes. A leader that names no joint leaves the
  // follower at its own position.
  JointPositions resolved_positions(const JointPositions& positions) const;
};

// Reads `urdf_path`; throws std::runtime_error with the URDF reader's error
// text ("xml parse error: ...", "read failed: ...", "unexpanded-xacro", "no
// <robot> root (got <tag>)") when the reader flags the file.
UrdfModel read_urdf_model(const std::filesystem::path& urdf_path);

}  // namespace vantorel::corpus
