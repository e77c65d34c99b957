#pragma once
// RobotBuilder assembles a robot link by link. Each link is configured on the
// LinkBuilder that link() returns (visuals, collisions, inertial, the joint to
// its parent, an optional mimic) and then finished exactly once: root() for
// the single root link, commit() for every other. A link may name as parent
// only a link already finished, so the model is a tree by construction;
// duplicate link or joint names, an unknown parent and calls out of order
// throw RobotModelError at once, naming the link.
//
// Arguments that Python would pass by keyword are aggregates here, filled
// with designated initialisers in declaration order:
//   lb.revolute({.axis = {0, 0, 1}, .limits = {-1.0, 1.0}, .xyz = o, .name = "j_arm"});

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "robotmodel/geometry.h"
#include "robotmodel/model.h"
#include "robotmodel/values.h"

namespace robotmodel {

// Effort (N m or N) and velocity (rad/s or m/s) bounds of a movable joint
// whose caller gives none.
inline constexpr double kDefaultEffort = 10.0;
inline constexpr double kDefaultVelocity = 1.0;

// A visual's origin in the link frame (metres), its name and material; an
// empty name counts as none.
struct VisualArgs {
  Vec3 xyz = Vec3::Zero();
  std::optional<std::string> name = std::nullopt;
  std::optional<Material> material = std::nullopt;
};

// A collision element's origin in the link frame: position and roll-pitch-yaw.
struct CollisionArgs {
  Vec3 xyz = Vec3::Zero();
  std::optional<Vec3> rpy = std::nullopt;
};

// The centre of mass in the link frame and the tensor about it, axes parallel
// to the link frame.
struct MassArgs {
  Vec3 origin_xyz = Vec3::Zero();
  InertiaTensor inertia = {};
};

// A revolute or prismatic joint: axis in the joint frame, (lower, upper) in
// radians or metres, origin of the link in its parent's frame, joint name.
struct RangeJointArgs {
  Vec3 axis = Vec3::Zero();
  std::pair<double, double> limits = {0.0, 0.0};
  Vec3 xyz = Vec3::Zero();
  std::optional<Vec3> rpy = std::nullopt;
  std::string name = {};
};

// A continuous joint: no position range; effort and velocity default to
// kDefaultEffort and kDefaultVelocity.
struct ContinuousJointArgs {
  Vec3 axis = Vec3::Zero();
  Vec3 xyz = Vec3::Zero();
  std::optional<Vec3> rpy = std::nullopt;
  std::string name = {};
  std::optional<double> effort = std::nullopt;
  std::optional<double> velocity = std::nullopt;
};

struct FixedJointArgs {
  Vec3 xyz = Vec3::Zero();
  std::optional<Vec3> rpy = std::nullopt;
  std::string name = {};
};

namespace detail {
struct BuilderState;
}

// One link under construction. It refers to the state of the RobotBuilder
// that made it (which may be moved meanwhile) and must not outlive it. A
// link builder dropped unfinished adds nothing.
class LinkBuilder {
 public:
  LinkBuilder(LinkBuilder&&) noexcept;
  LinkBuilder& operator=(LinkBuilder&&) noexcept;
  LinkBuilder(const LinkBuilder&) = delete;
  LinkBuilder& operator=(const LinkBuilder&) = delete;
  ~LinkBuilder();

  // Adds one visual; a link may have several.
  LinkBuilder& visual(const Geometry& geometry, const VisualArgs& args = {});
  // Adds one collision element; a link may have several.
  LinkBuilder& collision(const Geometry& geometry, const CollisionArgs& args = {});
  // Asks for the default collision: none. The link keeps only the collision
  // elements given explicitly, and validation notes a visual-only link.
  LinkBuilder& collision();
  // Sets the inertial (once). Throws RobotPhysicsError for a negative or
  // non-finite mass.
  LinkBuilder& mass(double kg, const MassArgs& args = {});

  // The joint from the parent to this link: exactly one of these, on a link
  // that has a parent. Axes and limits are kept as given (validation reports
  // zero axes and reversed ranges); non-finite numbers throw.
  LinkBuilder& revolute(const RangeJointArgs& args);
  LinkBuilder& prismatic(const RangeJointArgs& args);
  LinkBuilder& continuous(const ContinuousJointArgs& args);
  LinkBuilder& fixed(const FixedJointArgs& args);
  // Makes the joint just configured follow `joint_name` with `multiplier`
  // and no offset. The leader is looked up at validation, so it may be
  // committed later.
  LinkBuilder& mimic(const std::string& joint_name, double multiplier = 1.0);

  // Adds the link and its joint to the robot; later links may name it as
  // their parent.
  void commit();
  // Adds the link as the robot's root link, in place of commit().
  void root();

  const std::string& name() const;

 private:
  friend class RobotBuilder;
  LinkBuilder(detail::BuilderState* state, std::string name, std::optional<std::string> parent);
  void set_joint(Joint joint);
  Joint& joint_or_throw(const char* operation);
  void check_open(const char* operation) const;

  detail::BuilderState* state_;
  Link link_;
  std::optional<std::string> parent_ = std::nullopt;
  std::optional<Joint> joint_ = std::nullopt;
  bool finished_ = false;
};

class RobotBuilder {
 public:
  // Names of the records behind the builder, for callers that spell types.
  using LinkBuilder = robotmodel::LinkBuilder;
  using Robot = robotmodel::Robot;
  using Link = robotmodel::Link;
  using Joint = robotmodel::Joint;
  using Pose = robotmodel::Pose;
  using Inertial = robotmodel::Inertial;
  using Mimic = robotmodel::Mimic;
  using Geometry = robotmodel::Geometry;

  // An empty builder for one robot. Throws RobotModelError for a name XML
  // cannot carry.
  explicit RobotBuilder(std::string name);
  RobotBuilder(RobotBuilder&&) noexcept;
  RobotBuilder& operator=(RobotBuilder&&) noexcept;
  RobotBuilder(const RobotBuilder&) = delete;
  RobotBuilder& operator=(const RobotBuilder&) = delete;
  ~RobotBuilder();

  // A builder for a new link: without parent it is to become the root;
  // `parent` must name a link already finished.
  LinkBuilder link(std::string name, std::optional<std::string> parent = std::nullopt);

  // The model so far: the finished links and their joints, in finishing
  // order. `robot().joints` may be replaced by changed copies (same order
  // and length); build() and export_urdf() show the new sequence.
  Robot& robot();
  const Robot& robot() const;

  // A copy of the finished model. With `validate`, a model whose structure is
  // not a single tree of uniquely named links and joints (possible only
  // after robot().joints was replaced) throws RobotModelError listing the
  // faults; every other finding is left to validate_robot.
  Robot build(bool validate = true) const;

  // The URDF document of the model so far; also before build().
  std::string export_urdf() const;

 private:
  std::unique_ptr<detail::BuilderState> state_;
};

}  // namespace robotmodel
