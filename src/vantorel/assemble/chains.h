#pragma once
// Ball, planar and screw joints as chains of simple joints, since URDF has
// none of the three: intermediate links of negligible mass, every joint of a
// chain at the child's frame origin, and the joint entering the child link
// named "j_" + child like any other joint. Only the child link carries the
// part's geometry and inertial.

#include <array>
#include <functional>
#include <optional>

#include "vantorel/assemble/frames.h"
#include "vantorel/models.h"

namespace vantorel::assemble {

// Mass (kg) and diagonal inertia (kg m^2) of every link that stands for no
// part: the world link, port links and the intermediate links of chains.
// A link of exactly zero mass fails the backend's physics validation.
inline constexpr double kTinyMass = 1e-6;
const engine::InertiaTensor& tiny_inertia();
// Gives `lb` the tiny mass at its link origin.
void add_tiny_inertial(LinkBuilder& lb);

// Attaches the child part's geometry and inertial to the child link builder.
using AddGeometry = std::function<void(LinkBuilder&)>;

// Limits of the chains' joints when the record carries none.
inline constexpr std::pair<double, double> kPlanarLimits = {-0.1, 0.1};
inline constexpr std::pair<double, double> kScrewRotLimits = {-10000.0, 10000.0};
inline constexpr std::pair<double, double> kScrewLimits = {-1.0, 1.0};
// Travel per turn of a screw whose record names none (m).
inline constexpr double kDefaultScrewLead = 0.008;

// (u, v, n): n the axis normalised ((0, 0, 1) when absent; a zero axis stays
// zero), u and v in-plane with (u, v, n) right-handed. u = seed x n with seed
// X unless |n.x| >= 0.9, then Y; v = n x u.
std::array<Vec3, 3> orthonormal_basis(const std::optional<Vec3>& axis);

// Each adds its chain from `joint.parent` to `joint.child`: the first joint
// at `local_origin` (the child's frame relative to the parent's), the others
// at zero; calls `add_geometry` on the child link; commits every link.
//   ball:   C__ball_rx, C__ball_ry, C via revolutes j_C_rx, j_C_ry, j_C about X, Y, Z
//   planar: C__planar_x, C__planar_y, C via prismatics j_C_px, j_C_py along u, v and revolute j_C about n
//   screw:  C__screw_rot, C via revolute j_C_rot and prismatic j_C mimicking it by lead / 2 pi
void build_spherical_chain(engine::RobotBuilder& builder, const models::JointPrediction& joint,
                           const Vec3& local_origin, const AddGeometry& add_geometry);
void build_planar_chain(engine::RobotBuilder& builder, const models::JointPrediction& joint, const Vec3& local_origin,
                        const AddGeometry& add_geometry);
void build_screw_chain(engine::RobotBuilder& builder, const models::JointPrediction& joint, const Vec3& local_origin,
                       const AddGeometry& add_geometry);

}  // namespace vantorel::assemble
