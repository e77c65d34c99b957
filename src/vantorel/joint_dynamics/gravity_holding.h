#pragma once
// Joint dynamics sized by the weight a joint bears. Each revolute and
// prismatic joint gets the Coulomb friction and damping a real geared joint
// has, a small share of the gravity load it bears (the weight of everything
// below it, resolved about or along its axis at zero joint position), and an
// effort limit that can move that load. Friction never holds a limb against
// gravity: holding a pose is the controller's job (the effort limit lets one
// do it), and a passive joint swings as the real one would. Continuous
// joints (wheels, rollers) are exempt: they must roll even when unbalanced.

#include <numbers>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "vantorel/engine/engine.h"

namespace vantorel::joint_dynamics {

inline constexpr double STANDARD_GRAVITY = 9.80665;  // m/s^2
inline constexpr double FRICTION_SHARE = 0.1;        // friction = FRICTION_SHARE * load, well below it
inline constexpr double DAMPING_RATIO = 0.1;         // damping = DAMPING_RATIO * load
inline constexpr double EFFORT_MARGIN = 3.0;         // effort at least EFFORT_MARGIN * load
// An axis shorter than this counts as missing.
inline constexpr double kMinAxisLength = 1e-09;

// Limits the pass creates for a joint that had none carry a velocity of 1 and
// both bounds: a URDF reader takes a missing bound as 0, which freezes the
// joint. Revolute joints get a full turn, prismatic ones a metre each way.
inline constexpr double kCreatedVelocity = 1.0;
inline constexpr double kCreatedRevoluteBound = std::numbers::pi;
inline constexpr double kCreatedPrismaticBound = 1.0;
// The effort (N m or N) written where the load asks for none and the joint
// has no positive effort: an effort of 0 lets no controller move the joint.
// The robot builder's own default for joints given none.
inline constexpr double kFallbackEffort = 10.0;

// Gives every revolute and prismatic joint of `builder.robot()` with a usable
// axis new dynamics (friction FRICTION_SHARE and damping DAMPING_RATIO times its
// load, also when the load is 0) and raises its effort limit to
// EFFORT_MARGIN times the load where it is lower (never lowering it, never
// leaving it at 0 or below). The load of a revolute joint is the peak gravity
// torque of its carried subtree about the axis over a turn, in N m; of a
// prismatic joint the subtree's weight along the axis, in N. Masses and
// centres of mass come from the links' inertial blocks; geometry is taken at
// zero joint position in the root link's frame, with gravity along -`up`
// (the assembly's up axis, +Z when the conversion turned it Z-up). The joint
// joints are changed in place, same length and order; other joints are
// kept as they are. Returns the number of joints given a load above 0.
// Joints that do not form a tree are handled without looping: a cycle is cut
// at the link where the walk up from a link closes it.
// Throws std::invalid_argument when `up` is not a finite non-zero vector.
int apply_gravity_holding_dynamics(engine::RobotBuilder& builder,
                                   const Eigen::Vector3d& up = Eigen::Vector3d::UnitZ());

// The gravity load of each joint of `robot` as apply_gravity_holding_dynamics
// takes it (N m about a revolute axis, N along a prismatic one), by index;
// absent for a joint that is neither or has no usable axis. Same rules and
// error.
std::vector<std::optional<double>> gravity_loads(const engine::RobotBuilder::Robot& robot,
                                                 const Eigen::Vector3d& up = Eigen::Vector3d::UnitZ());

// Rz(yaw) * Ry(pitch) * Rx(roll): rotations about the fixed X, Y, Z axes,
// roll first; `rpy` in radians, absent for no rotation.
Eigen::Matrix3d rpy_to_matrix(const Eigen::Vector3d& rpy);

}  // namespace vantorel::joint_dynamics

// The module at large (its place in the map, its rules and what it leans on):
//
// Friction and damping a small share of the gravity load (never enough to hold a limb) and effort
// limits that can hold it on a built robot model's revolute and prismatic joints
// (`gravity_holding`); may use `util` and `engine` (`vantorel::joint_dynamics`)
