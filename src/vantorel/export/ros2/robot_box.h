#pragma once
// The whole-robot box that frames the viewer's camera: the axis-aligned box
// around every link's collision geometry with the robot at rest (every
// joint at zero) and its base fixed at the origin. MuJoCo measures it in the
// physics worker; without the worker, or when the robot cannot be loaded
// there, there is no box and the camera takes its fallback framing.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "vantorel/validate/physics_model.h"

namespace vantorel::exporters {

struct RobotBox {
  double diagonal = 0.0;                             // |max corner - min corner|, m
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();  // per-axis midpoint of the corners, m
  double bottom = 0.0;                               // the lower corner's z, m
  bool operator==(const RobotBox&) const = default;
};

// The box with corners `lo` and `hi` (m).
RobotBox robot_box_from_corners(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi);

// The box around the links' boxes; nullopt for none.
std::optional<RobotBox> robot_box_from_links(const std::vector<validate::LinkBox>& links);

// How a robot's box is had from the URDF file at a path (its mesh
// references as written, resolved against the file's folder), or nullopt
// when it cannot be had. Never throws.
using RobotBoxFn = std::function<std::optional<RobotBox>(const std::filesystem::path& urdf)>;

// The box measured by MuJoCo in the physics worker on the URDF with its
// collision meshes (validate::screen_input: meshes only inside the URDF's
// folder); links without collision geometry are left out. nullopt when the
// worker is absent, the URDF or a mesh cannot be read, MuJoCo refuses the
// model, or no link has collision geometry.
std::optional<RobotBox> physics_robot_box(const std::filesystem::path& urdf);

// No box, whatever the robot.
std::optional<RobotBox> no_robot_box(const std::filesystem::path& urdf);

// One robot's box measured once for the exporters of one conversion, which
// frame their cameras on the same URDF (measuring a robot of thousands of
// links reads and places every collision mesh). The last URDF measured is
// remembered by its path and bytes: an ask for that file unchanged is
// answered from memory, any other (another robot, the file rewritten) is
// measured afresh and remembered in its place (the bytes are told apart by
// their SHA-256, so that a robot of thousands of links is not kept twice in
// memory). An answer of no
// box is not remembered (the worker may have failed once), nor a URDF that
// cannot be read. The meshes the URDF names are taken to stay as they are
// while the memo lives: keep it to one export step. Safe to ask from several
// threads.
class RobotBoxMemo {
 public:
  explicit RobotBoxMemo(RobotBoxFn measure) : measure_(std::move(measure)) {}
  std::optional<RobotBox> operator()(const std::filesystem::path& urdf);
  // A RobotBoxFn answering through this memo, which must outlive it.
  RobotBoxFn fn() {
    return [this](const std::filesystem::path& urdf) { return (*this)(urdf); };
  }

 private:
  struct Key {
    std::filesystem::path path;
    std::string digest;  // of the file's bytes
    bool operator==(const Key&) const = default;
  };
  // What identifies the file at `urdf` as it stands; nullopt when it cannot
  // be read.
  static std::optional<Key> key_of(const std::filesystem::path& urdf);
  RobotBoxFn measure_;
  std::mutex mutex_;
  std::optional<Key> key_;
  std::optional<RobotBox> box_;
};

}  // namespace vantorel::exporters
