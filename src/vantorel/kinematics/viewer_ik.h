#pragma once
// Inverse kinematics for the web viewer: the joint values that put the tip of
// a robot's chain at a point the user drags. Solved with KDL when the build
// has it; otherwise ik_available() is false and solving throws, and nothing
// else is affected (forward kinematics lives in the viewer).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "vantorel/kinematics/urdf_chain.h"

namespace vantorel::kinematics {

inline constexpr std::string_view kIkUnavailableMessage =
    "Inverse kinematics is not available in this build: it needs the KDL kinematics library. "
    "Forward kinematics (the viewer sliders) is unaffected.";

// Position tolerance (m) at which the solver stops.
inline constexpr double kIkTolerance = 1e-6;
inline constexpr int kIkMaxIterations = 500;

// Whether this build can solve inverse kinematics.
bool ik_available();

// A chain ready to solve: the URDF chain as KDL segments plus its limits.
class IkChain {
 public:
  // Throws std::runtime_error with kIkUnavailableMessage without KDL.
  explicit IkChain(const UrdfChain& chain);
  ~IkChain();
  IkChain(IkChain&&) noexcept;
  IkChain& operator=(IkChain&&) noexcept;

  // Names of the non-fixed joints, root to tip: the order of every joint
  // vector here.
  const std::vector<std::string>& joint_names() const;

  // The tip link's origin in the root link's frame (m) at joint values `q`.
  // Throws std::invalid_argument for a vector of the wrong length.
  Eigen::Vector3d tip_position(const std::vector<double>& q) const;

  // Joint values that put the tip link's origin at `target_xyz` (root frame,
  // m), starting from zero (clamped into the limits) and keeping revolute
  // and prismatic joints within their limits. Damped least squares on the
  // position; it stops within kIkTolerance or after kIkMaxIterations. A
  // target out of reach gives the values that bring the tip closest (the
  // arm stretched towards it), not an error. Throws std::invalid_argument
  // for a non-finite target.
  std::vector<double> solve(const Eigen::Vector3d& target_xyz) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One value per non-fixed joint of the chain from the URDF's root link to
// `tip_link` (default: the deepest leaf, first in document order), in chain
// order, that puts the tip at `target_xyz` (root frame, m): radians for
// rotary joints, metres for prismatic ones. Throws std::runtime_error with
// kIkUnavailableMessage when ik_available() is false, and the errors of
// read_urdf_chain_file and IkChain::solve.
std::vector<double> solve_ik(const std::filesystem::path& urdf_path, const Eigen::Vector3d& target_xyz,
                             const std::optional<std::string>& tip_link = std::nullopt);

}  // namespace vantorel::kinematics

// The module at large (its place in the map, its rules and what it leans on):
//
// The viewer's inverse kinematics: a URDF's root-to-tip chain as plain records (`urdf_chain`,
// pugixml), solved by damped least squares over KDL within joint limits (`viewer_ik`:
// `ik_available`, `solve_ik`, `IkChain`; KDL headers in `viewer_ik.cpp` only, and without KDL the
// build reports IK unavailable); may use `util` (`vantorel::kinematics`)
