/*
 * Turns the records of a URDF chain into a KDL chain and finds the joint values that bring its tip
 * to a point, alternating a damped Jacobian step with a forward-kinematics check. The constructor
 * fixes one order, root to tip without the fixed joints, and the names, limits, input vectors and
 * results share that index. tip_position and solve build their KDL solvers per call and leave the
 * stored chain unchanged. Without VANTOREL_HAVE_KDL the same members are still defined but throw,
 * so callers link either way.
 */
#include "vantorel/kinematics/viewer_ik.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#ifdef VANTOREL_HAVE_KDL
#include <Eigen/Dense>
#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/frames.hpp>
#include <kdl/jacobian.hpp>
#include <kdl/jntarray.hpp>
#endif

namespace vantorel::kinematics {

#ifdef VANTOREL_HAVE_KDL

namespace {

KDL::Vector to_kdl(const Eigen::Vector3d& v) { return KDL::Vector(v.x(), v.y(), v.z()); }

KDL::Segment segment_of(const ChainJoint& j) {
  // KDL's RPY turns about the fixed x, y and z axes in that order, as URDF does, so the angles
  // pass through unchanged. With rpy (0, 0, pi/2), a joint axis of (1, 0, 0) becomes (0, 1, 0) in
  // the parent frame.
  const KDL::Frame origin(KDL::Rotation::RPY(j.origin_rpy.x(), j.origin_rpy.y(), j.origin_rpy.z()),
                          to_kdl(j.origin_xyz));
  // KDL wants the axis in the parent frame, through the joint's origin.
  const KDL::Vector axis = origin.M * to_kdl(j.axis.normalized());
  switch (j.type) {
    case ChainJointType::REVOLUTE:
    case ChainJointType::CONTINUOUS:
      return KDL::Segment(j.child, KDL::Joint(j.name, origin.p, axis, KDL::Joint::RotAxis), origin);
    case ChainJointType::PRISMATIC:
      return KDL::Segment(j.child, KDL::Joint(j.name, origin.p, axis, KDL::Joint::TransAxis), origin);
    case ChainJointType::FIXED:
      break;
  }
  // A joint of type None adds no variable to the chain, which keeps KDL's joint indices equal to
  // those of Impl::names.
  return KDL::Segment(j.child, KDL::Joint(j.name, KDL::Joint::None), origin);
}

}  // namespace

struct IkChain::Impl {
  KDL::Chain chain;
  std::vector<std::string> names;
  Eigen::VectorXd lower, upper;  // -inf / +inf where unbounded
};

bool ik_available() { return true; }

IkChain::IkChain(const UrdfChain& chain) : impl_(std::make_unique<Impl>()) {
  for (const ChainJoint& j : chain.joints) {
    // Written as a negation so that a NaN norm is refused too. A fixed joint may have a zero axis,
    // since its segment does not use it.
    if (j.type != ChainJointType::FIXED && !(j.axis.norm() > 0.0)) {
      throw std::runtime_error("URDF joint '" + j.name + "' has a zero axis");
    }
    // Fixed joints are added as well: their origins shift everything further down the chain.
    impl_->chain.addSegment(segment_of(j));
    if (j.type == ChainJointType::FIXED) continue;
    impl_->names.push_back(j.name);
  }
  const auto n = static_cast<Eigen::Index>(impl_->names.size());
  impl_->lower = Eigen::VectorXd::Constant(n, -std::numeric_limits<double>::infinity());
  impl_->upper = Eigen::VectorXd::Constant(n, std::numeric_limits<double>::infinity());
  // Counts moving joints only: for fixed, revolute, prismatic the limits land at 0 and 1.
  Eigen::Index i = 0;
  for (const ChainJoint& j : chain.joints) {
    if (j.type == ChainJointType::FIXED) continue;
    // A reversed range is no range: the joint is left free rather than stuck.
    if (j.lower && j.upper && *j.lower <= *j.upper) {
      impl_->lower[i] = *j.lower;
      impl_->upper[i] = *j.upper;
    }
    ++i;
  }
}

Eigen::Vector3d IkChain::tip_position(const std::vector<double>& q) const {
  if (q.size() != impl_->names.size()) {
    throw std::invalid_argument("expected " + std::to_string(impl_->names.size()) + " joint values, got " +
                                std::to_string(q.size()));
  }
  KDL::JntArray joints(static_cast<unsigned>(q.size()));
  for (std::size_t i = 0; i < q.size(); ++i) joints(static_cast<unsigned>(i)) = q[i];
  KDL::Frame tip;
  KDL::ChainFkSolverPos_recursive(impl_->chain).JntToCart(joints, tip);
  return {tip.p.x(), tip.p.y(), tip.p.z()};
}

std::vector<double> IkChain::solve(const Eigen::Vector3d& target_xyz) const {
  // A NaN target would make the loop condition below false at once and return the start pose as if
  // it were a solution.
  if (!target_xyz.allFinite()) throw std::invalid_argument("the IK target must be three finite numbers");
  const auto n = static_cast<unsigned>(impl_->names.size());
  if (n == 0) return {};
  KDL::ChainFkSolverPos_recursive fk(impl_->chain);
  KDL::ChainJntToJacSolver jac_solver(impl_->chain);
  KDL::JntArray q(n);
  // Zero may lie outside a range: limits of 0.5 to 2 start that joint at 0.5.
  q.data = Eigen::VectorXd::Zero(n).cwiseMax(impl_->lower).cwiseMin(impl_->upper);
  const auto error_at = [&](const KDL::JntArray& joints) {
    KDL::Frame tip;
    fk.JntToCart(joints, tip);
    return Eigen::Vector3d(target_xyz.x() - tip.p.x(), target_xyz.y() - tip.p.y(), target_xyz.z() - tip.p.z());
  };

  // Damped least squares with an adaptive damping (Levenberg-Marquardt): a
  // step that brings the tip closer is kept and the damping eased; one that
  // does not is dropped and the damping raised. Steps are clamped into the
  // joint limits, so the closest reachable point is approached from inside.
  Eigen::Vector3d error = error_at(q);
  double lambda = 1e-2;
  KDL::Jacobian jacobian(n);
  KDL::JntArray trial(n);
  for (int iteration = 0; iteration < kIkMaxIterations && error.norm() > kIkTolerance; ++iteration) {
    jac_solver.JntToJac(q, jacobian);
    // The top three rows are the linear part of KDL's Jacobian; leaving out the angular rows
    // leaves the tip's orientation free.
    const Eigen::MatrixXd J = jacobian.data.topRows(3);
    // A 3x3 system however many joints there are. The damping term keeps it solvable when J loses
    // rank, as with an arm stretched straight.
    const Eigen::Matrix3d damped = J * J.transpose() + lambda * lambda * Eigen::Matrix3d::Identity();
    trial.data = (q.data + J.transpose() * damped.ldlt().solve(error)).cwiseMax(impl_->lower).cwiseMin(impl_->upper);
    const Eigen::Vector3d trial_error = error_at(trial);
    // Strictly closer, so q is at each point the best pose found so far; a NaN error also counts
    // as a rejected step.
    if (trial_error.norm() < error.norm()) {
      q.data = trial.data;
      error = trial_error;
      lambda = std::max(lambda * 0.5, 1e-6);
    } else {
      lambda *= 4.0;
      // From the initial 1e-2, fourteen rejected steps in a row get here: 0.01 * 4^14 is about
      // 2.7e6.
      if (lambda > 1e6) break;  // no step gets closer: the closest point reached
    }
  }
  return {q.data.data(), q.data.data() + n};
}

#else  // no KDL in this build

struct IkChain::Impl {
  std::vector<std::string> names;
};

bool ik_available() { return false; }

// Since construction throws, the two methods below have no object to run on; they exist to satisfy
// the linker.
IkChain::IkChain(const UrdfChain&) { throw std::runtime_error(std::string(kIkUnavailableMessage)); }
Eigen::Vector3d IkChain::tip_position(const std::vector<double>&) const {
  throw std::runtime_error(std::string(kIkUnavailableMessage));
}
std::vector<double> IkChain::solve(const Eigen::Vector3d&) const {
  throw std::runtime_error(std::string(kIkUnavailableMessage));
}

#endif

// Defaulted here rather than in the header because unique_ptr needs the complete Impl to delete
// it.
IkChain::~IkChain() = default;
IkChain::IkChain(IkChain&&) noexcept = default;
IkChain& IkChain::operator=(IkChain&&) noexcept = default;

const std::vector<std::string>& IkChain::joint_names() const { return impl_->names; }

std::vector<double> solve_ik(const std::filesystem::path& urdf_path, const Eigen::Vector3d& target_xyz,
                             const std::optional<std::string>& tip_link) {
  // Checked before the file is read, so a build without KDL reports that and not a problem with
  // the path.
  if (!ik_available()) throw std::runtime_error(std::string(kIkUnavailableMessage));
  return IkChain(read_urdf_chain_file(urdf_path, tip_link)).solve(target_xyz);
}

}  // namespace vantorel::kinematics
