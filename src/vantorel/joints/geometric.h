#pragma once
// The mesh-only joint classifier: revolute or fixed, from triangle-mesh
// geometry alone, for inputs with or without B-Rep faces. A child joined by
// a revolute joint has a mating region (boss, flange, bearing seat) that is
// rotationally symmetric about the joint axis. Two tests look for it: the
// whole child as a solid of revolution (axis from the inertia tensor), and
// the child's surface near the contact point (axis from the neighbourhood's
// principal directions). What neither confirms is fixed.
//
// World frame, metres. Every surface sampling is seeded afresh from the
// sample seed, so the same mesh always gives the same joint.

#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <Eigen/Core>

#include "vantorel/mesh/kdtree.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::joints {

// Trial rotation angles (degrees) of the symmetry residual; none is a
// multiple of 90, so quarter-turn symmetry alone does not pass.
inline constexpr std::array<double, 4> kSymmetryAnglesDeg = {25.0, 50.0, 115.0, 160.0};
// Largest whole-part symmetry residual that confirms a revolute joint (inclusive).
inline constexpr double kWholeResidualTol = 0.02;
// Largest radial coefficient of variation of a circular neighbourhood
// (inclusive); also the scale of the local confidence.
inline constexpr double kLocalCvTol = 0.12;
// Largest symmetry residual that confirms a local candidate (inclusive).
inline constexpr double kLocalSymTol = 0.03;
// Relative gap under which two principal moments count as equal (inclusive).
inline constexpr double kMomentEqualTol = 0.15;
// Share of the surface sample nearest the contact that forms its neighbourhood.
inline constexpr double kNeighborhoodFraction = 0.22;
// Surface points per probe sample.
inline constexpr mesh::Index kNSamples = 400;
// A shaft's axial length over diameter must exceed this...
inline constexpr double kShaftAspectTol = 2.2;
// ...and its diameter stay below this fraction of the assembly diagonal.
inline constexpr double kShaftMaxDiameterFraction = 0.04;

// The mesh classifier's answer when neither symmetry test holds: no
// evidence of being fixed, only none of turning.
inline constexpr std::string_view FIXED_DEFAULT_SOURCE = "geometric:fixed-default";

// The joint from `parent_name` to `child_name` judged from the child's mesh
// (world frame, m) and the contact point `interface_xyz`. Always a
// prediction: REVOLUTE with source "geometric:whole-symmetry" or
// "geometric:local-circularity" (limits +-3.14159, confidence in [0.5,
// 0.95]), or FIXED 0.5 with "geometric:fixed-linear-body" (the child's name
// says linear motion) or "geometric:fixed-default". `assembly_diag` is the
// diagonal (m) of the whole assembly's bounding box; without it small
// shaft-like parts (screws, pins) are not kept from the whole-part test.
models::JointPrediction classify_joint(std::string_view parent_name, std::string_view child_name,
                                       mesh::MeshRef child_mesh, const models::Vec3& interface_xyz,
                                       std::optional<double> assembly_diag = std::nullopt);

// ---------------------------------------------------------------------------
// Building blocks, exposed for tests.
namespace detail {

// `n` seeded surface points; every vertex when the mesh cannot be sampled
// (no faces, zero area).
mesh::Points surface_sample(mesh::MeshRef mesh, mesh::Index n);

// A k-d tree over a dense surface sample, owning its points. Neither copied
// nor moved: the tree refers to the points it holds.
class SurfaceTree {
 public:
  explicit SurfaceTree(mesh::Points points);
  SurfaceTree(const SurfaceTree&) = delete;
  SurfaceTree& operator=(const SurfaceTree&) = delete;
  const mesh::Points& points() const { return points_; }
  // Distance from each row of `queries` to its nearest tree point (+inf for
  // an empty tree).
  Eigen::VectorXd nearest_distances(const mesh::Points& queries) const;

 private:
  mesh::Points points_;
  mesh::KdTree tree_;
};
// Points of the dense sample behind a surface tree.
inline constexpr mesh::Index kSurfaceTreeSamples = 2500;
SurfaceTree surface_tree(mesh::MeshRef mesh, mesh::Index n = kSurfaceTreeSamples);

// Half the bounding-box diagonal; 1.0 when that is 0 or there are no vertices.
double bounding_radius(mesh::MeshRef mesh);

// `v` / |v|, or nullopt when |v| < 1e-09.
std::optional<models::Vec3> normalize(const models::Vec3& v);

// The worst, over kSymmetryAnglesDeg, of the mean distance from `points`
// turned about the line (center, axis) to the tree's points, divided by
// `radius`. +inf when `radius` <= 0 or there are no points. A caller that
// only asks whether the residual stays within `stop_above` gets the first
// angle's value above it instead, without turning the rest.
double symmetry_residual(const SurfaceTree& tree, const models::Vec3& axis, const models::Vec3& center,
                         const mesh::Points& points, double radius,
                         double stop_above = std::numeric_limits<double>::infinity());

struct WholePartCandidate {
  models::Vec3 axis;
  double moment_score;  // 1 for two equal moments, 0 at a relative gap of kMomentEqualTol
};
// The axis of the odd principal moment when the other two are equal within
// kMomentEqualTol; nullopt otherwise or when the tensor is not finite.
std::optional<WholePartCandidate> whole_part_axis(mesh::MeshRef mesh);
std::optional<WholePartCandidate> whole_part_axis_from_inertia(const Eigen::Matrix3d& inertia);

struct LocalCandidate {
  models::Vec3 axis;
  models::Vec3 center;  // centroid of the contact neighbourhood, on the axis line
  double cv;            // coefficient of variation of the radial distances
};
// The principal direction of the contact neighbourhood about which it is
// most circular. A candidate with cv above kLocalCvTol comes back untested;
// one within it only when its symmetry residual is within kLocalSymTol.
std::optional<LocalCandidate> local_axis(mesh::MeshRef mesh, const models::Vec3& interface,
                                         const SurfaceTree& tree);
// The principal direction of the contact neighbourhood (the kNeighborhoodFraction of
// `sample` nearest `interface`) about which it is most circular, untested; nullopt for
// fewer than 16 points or a degenerate neighbourhood.
std::optional<LocalCandidate> most_circular_direction(const mesh::Points& sample, const models::Vec3& interface);
// The same on a sample the caller already drew with surface_sample(mesh, kNSamples).
std::optional<LocalCandidate> local_axis_from_sample(const mesh::Points& sample, const models::Vec3& interface,
                                                     const SurfaceTree& tree);

// A revolute prediction hinged at the foot of the perpendicular from
// `interface` to the line (center, axis); `axis` is taken as unit and kept
// as given. The confidence is clamped to [0.5, 0.95].
models::JointPrediction revolute_prediction(std::string_view parent_name, std::string_view child_name,
                                            const models::Vec3& axis, const models::Vec3& center,
                                            const models::Vec3& interface, double confidence,
                                            std::string_view source);

// A small elongated solid about `axis` (screw, pin, standoff): axial length
// over diameter above kShaftAspectTol and diameter below
// kShaftMaxDiameterFraction x `assembly_diag`. False without a positive
// `assembly_diag`, for fewer than 4 vertices or a degenerate axis.
bool is_shaft_like(mesh::MeshRef mesh, const models::Vec3& axis, std::optional<double> assembly_diag);

}  // namespace detail

// What classify_joint measures of the child's mesh, which no contact point
// changes: made once, it serves every contact the part is the child of (its
// tree edge and its loops). classify gives what classify_joint gives for the
// same names, mesh, diagonal and contact point. Neither copied nor moved.
class ChildShape {
 public:
  ChildShape(std::string_view child_name, mesh::MeshRef child_mesh, std::optional<double> assembly_diag);
  ChildShape(const ChildShape&) = delete;
  ChildShape& operator=(const ChildShape&) = delete;
  models::JointPrediction classify(std::string_view parent_name, std::string_view child_name,
                                   const models::Vec3& interface_xyz) const;
  // (axis, centre of mass) of the whole part as a solid of revolution, the
  // line its surface maps onto itself about; nullopt when it is none.
  std::optional<std::pair<models::Vec3, models::Vec3>> symmetry_line() const {
    if (!whole_) return std::nullopt;
    return std::pair{whole_->axis, whole_->com};
  }

 private:
  struct Whole {
    models::Vec3 axis;
    models::Vec3 com;
    double confidence;
  };
  bool linear_name_;
  std::optional<Whole> whole_;  // the whole part turns about this axis
  mesh::Points full_sample_;
  std::optional<detail::SurfaceTree> tree_;
};

}  // namespace vantorel::joints
