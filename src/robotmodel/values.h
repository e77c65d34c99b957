#pragma once
// Value types of the robot model: colours and materials, the inertia tensor
// with its physical-existence check, joint limits and dynamics, and the two
// enumerations. Units: metres, kilograms, radians, kg m^2.

#include <optional>
#include <string>
#include <string_view>

#include <Eigen/Core>

namespace robotmodel {

using Vec3 = Eigen::Vector3d;

// An RGBA colour, each component from 0 to 1. Throws RobotModelError for a
// component outside that range (NaN included).
class Color {
 public:
  Color(double r, double g, double b, double a);
  double r() const { return r_; }
  double g() const { return g_; }
  double b() const { return b_; }
  double a() const { return a_; }
  bool operator==(const Color&) const = default;

 private:
  double r_, g_, b_, a_;
};

// A named visual material. Visuals that share a name share one definition in
// the written URDF (the first one met).
struct Material {
  std::string name = {};
  Color color;
  bool operator==(const Material&) const = default;
};

// The six independent entries of a symmetric inertia tensor in kg m^2. The
// off-diagonal values are the tensor's own entries (ixy = -sum m x y), as URDF
// writes them; omitted entries are 0.
struct InertiaComponents {
  double ixx = 0.0;
  double iyy = 0.0;
  double izz = 0.0;
  double ixy = 0.0;
  double ixz = 0.0;
  double iyz = 0.0;
};

// An inertia tensor that can physically exist. Construction throws
// RobotPhysicsError, saying why, when an entry is not finite, when the tensor
// is not positive semi-definite, or when its principal moments break the
// triangle inequality (each at most the sum of the other two). Both tests
// allow a rounding slack of 1e-9 times the largest principal moment, so exact
// laminae and rods pass. The default tensor is zero (a point mass).
class InertiaTensor {
 public:
  InertiaTensor() = default;
  explicit InertiaTensor(const InertiaComponents& components);

  double ixx() const { return c_.ixx; }
  double iyy() const { return c_.iyy; }
  double izz() const { return c_.izz; }
  double ixy() const { return c_.ixy; }
  double ixz() const { return c_.ixz; }
  double iyz() const { return c_.iyz; }
  bool operator==(const InertiaTensor& o) const;

 private:
  InertiaComponents c_;
};

// Limits of a joint. `lower` and `upper` (radians for rotary joints, metres
// for prismatic ones) are absent for no position range; `effort` (N m or N)
// and `velocity` (rad/s or m/s) are the actuator's bounds.
struct JointLimits {
  std::optional<double> lower = std::nullopt;
  std::optional<double> upper = std::nullopt;
  double effort = 0.0;
  double velocity = 0.0;
  bool operator==(const JointLimits&) const = default;
};

// Viscous damping and Coulomb friction of a joint.
struct JointDynamics {
  double damping = 0.0;
  double friction = 0.0;
  bool operator==(const JointDynamics&) const = default;
};

// The joint types the builder makes.
enum class JointType { FIXED, REVOLUTE, CONTINUOUS, PRISMATIC };

// "fixed", "revolute", "continuous", "prismatic": the URDF type text.
std::string_view to_string(JointType type);

// Severity of a validation issue. INFO issues are advice that a caller may
// skip; ERROR and WARNING are the ones to report.
enum class Severity { ERROR, WARNING, INFO };

// The member's name: "ERROR", "WARNING", "INFO".
std::string_view to_string(Severity severity);

}  // namespace robotmodel
