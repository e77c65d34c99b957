#pragma once
// The serial chain of a URDF document from its root link to one tip link, as
// plain records: what inverse kinematics needs and nothing more.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

namespace vantorel::kinematics {

enum class ChainJointType { FIXED, REVOLUTE, CONTINUOUS, PRISMATIC };

// One joint of the chain: the child link's frame in the parent link's frame
// at zero position is (origin_xyz, origin_rpy); the axis is in that frame.
struct ChainJoint {
  std::string name;
  ChainJointType type = ChainJointType::FIXED;
  std::string child;
  Eigen::Vector3d origin_xyz = Eigen::Vector3d::Zero();
  Eigen::Vector3d origin_rpy = Eigen::Vector3d::Zero();
  Eigen::Vector3d axis = Eigen::Vector3d::UnitX();  // URDF's default
  // Position range of revolute and prismatic joints, when the document gives one.
  std::optional<double> lower;
  std::optional<double> upper;
};

struct UrdfChain {
  std::string root;
  std::string tip;
  std::vector<ChainJoint> joints;  // root to tip
};

// The chain from the document's single root link to `tip_link`, or, when
// none is named, to the deepest leaf link (the first in document order among
// equally deep ones). "floating" and "planar" joints count as fixed. Throws
// std::invalid_argument for an unknown tip link, and std::runtime_error for
// a document that is not URDF or whose links do not form one tree.
UrdfChain read_urdf_chain(const std::string& urdf_xml, const std::optional<std::string>& tip_link = std::nullopt);

// The same for a file; a file that cannot be read throws std::runtime_error
// naming the file (not its directory).
UrdfChain read_urdf_chain_file(const std::filesystem::path& path,
                               const std::optional<std::string>& tip_link = std::nullopt);

}  // namespace vantorel::kinematics
