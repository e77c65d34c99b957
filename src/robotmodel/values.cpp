/*
 * Enforces the rules of the value types when they are constructed and turns the enumerations into
 * text. A Color or InertiaTensor that breaks a rule is refused by an exception, so no such object
 * comes into being and later code need not repeat the test. The inertia check works on principal
 * moments, which do not depend on the axes the tensor is written in.
 */
#include "robotmodel/values.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <Eigen/Eigenvalues>

#include "robotmodel/errors.h"
#include "robotmodel/text.h"

namespace robotmodel {

namespace {

// Rounding slack of the inertia checks, relative to the largest principal
// moment: far above the error of an eigen-decomposition, far below any
// tensor a simulator could tell from a valid one.
constexpr double kInertiaSlack = 1e-9;

}  // namespace

Color::Color(double r, double g, double b, double a) : r_(r), g_(g), b_(b), a_(a) {
  for (const double v : {r, g, b, a}) {
    // Written as a negated range test because every comparison with NaN is false: `v < 0.0 || v >
    // 1.0` would let NaN through. The ends 0 and 1 are allowed.
    if (!(v >= 0.0 && v <= 1.0)) {
      throw RobotModelError("colour components must lie in [0, 1]; got (" + format_number(r) + ", " +
                            format_number(g) + ", " + format_number(b) + ", " + format_number(a) + ")");
    }
  }
}

InertiaTensor::InertiaTensor(const InertiaComponents& components) : c_(components) {
  const std::array<std::pair<const char*, double>, 6> entries = {{{"ixx", c_.ixx},
                                                                  {"iyy", c_.iyy},
                                                                  {"izz", c_.izz},
                                                                  {"ixy", c_.ixy},
                                                                  {"ixz", c_.ixz},
                                                                  {"iyz", c_.iyz}}};
  for (const auto& [name, value] : entries) {
    // Must come before the eigenvalue step, whose result means nothing for NaN or infinite input;
    // the later comparisons would be false for NaN moments and accept them.
    if (!std::isfinite(value)) {
      throw RobotPhysicsError(std::string("inertia entry ") + name + " is not finite (" + format_number(value) +
                              ")");
    }
  }
  Eigen::Matrix3d m;
  m << c_.ixx, c_.ixy, c_.ixz, c_.ixy, c_.iyy, c_.iyz, c_.ixz, c_.iyz, c_.izz;
  // Only the moments are needed, so the eigenvectors are not computed.
  const Eigen::Vector3d moments = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(m, Eigen::EigenvaluesOnly).eigenvalues();
  // Absolute values keep the slack non-negative even when the moments are negative. For the zero
  // tensor the slack is 0, and it still passes because both tests below are strict.
  const double largest = moments.cwiseAbs().maxCoeff();
  const double slack = kInertiaSlack * largest;
  const std::string moments_text =
      "(" + format_number(moments[0]) + ", " + format_number(moments[1]) + ", " + format_number(moments[2]) + ")";
  // Eigen sorts the moments in increasing order.
  if (moments[0] < -slack) {
    throw RobotPhysicsError("inertia tensor is not positive semi-definite: principal moments " + moments_text);
  }
  // Testing the largest moment is enough, as the order makes the other two inequalities hold up to
  // rounding. Moments 1, 1, 3 fail (3 > 2); 1, 2, 3 + 1e-12 pass, because the slack is about 3e-9.
  if (moments[2] > moments[0] + moments[1] + slack) {
    throw RobotPhysicsError("principal moments " + moments_text +
                            " break the triangle inequality: the largest exceeds the sum of the other two");
  }
}

// Exact comparison, entry by entry, without the slack used at construction.
bool InertiaTensor::operator==(const InertiaTensor& o) const {
  return c_.ixx == o.c_.ixx && c_.iyy == o.c_.iyy && c_.izz == o.c_.izz && c_.ixy == o.c_.ixy &&
         c_.ixz == o.c_.ixz && c_.iyz == o.c_.iyz;
}

std::string_view to_string(JointType type) {
  switch (type) {
    case JointType::FIXED:
      return "fixed";
    case JointType::REVOLUTE:
      return "revolute";
    case JointType::CONTINUOUS:
      return "continuous";
    case JointType::PRISMATIC:
      return "prismatic";
  }
  // Reached only for a value outside the enumerators; the switch has no default and returns for
  // each named one.
  return "fixed";
}

std::string_view to_string(Severity severity) {
  switch (severity) {
    case Severity::ERROR:
      return "ERROR";
    case Severity::WARNING:
      return "WARNING";
    case Severity::INFO:
      return "INFO";
  }
  return "INFO";
}

}  // namespace robotmodel
