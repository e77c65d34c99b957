#pragma once
// Servo contraction: a servo shipped as several solids becomes the one
// revolute it really is, between the link its case is mounted in and the
// link its horn drives. Which solids belong to a servo is read from names;
// which is case and which horn, and what they touch, from geometry.

#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "vantorel/joints/results.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::joints {

// Mount and driven-link contact tolerance, as a fraction of the largest box
// diagonal among the servo's own solids.
inline constexpr double kMountTolFrac = 0.06;
// Least confidence of a contracted revolute.
inline constexpr double kServoDofConfidence = 0.92;
// Contact tolerance between two solids of one servo, as a fraction of the
// larger of their box diagonals.
inline constexpr double kInstanceTolFrac = 0.01;
// Surface samples per part.
inline constexpr mesh::Index kServoSamples = 1500;

// Rewrites the joints of every multi-solid servo whose mount, driven link and
// output axis resolve and whose revolute closes no loop: its solids hang
// fixed off those links ("servo:case-on-mount", "servo:horn-rides-output")
// and one actuated revolute ("servo:contracted") joins mount to driven.
// Returns the joints and the horn names of the contracted servos (empty
// when none). The given joints are returned as they are when fewer than two
// parts are named like servo solids. Parts named in `not_servos` are real
// parts whatever their names: a multirotor's motor stators and bells spin
// as its rotors and must not be contracted into a servo between propeller
// and airframe.
JointsAndNames contract_servos(const Parts& parts, Joints joints, const NameSet& not_servos = {});

namespace detail {

// Diagonal of the rows' axis-aligned box; 0.0 without rows.
double bbox_diag(const models::Vertices& v);

// Per part its seeded surface samples over all its vertices; its vertices
// alone when it has no faces.
std::vector<mesh::Points> servo_clouds(const Parts& parts);

// The least distance between points of `a` and `b`, or the gap between
// their boxes when that alone exceeds `cutoff`; +inf for an empty cloud.
double surface_distance(const mesh::Points& a, const mesh::Points& b, double cutoff);

// The servo solids (part indices) grouped by surface contact within 0.01 of
// the larger box diagonal of each pair (`diags`, per part, index-aligned
// with `clouds`), each group in `servo_ix` order, groups in order of their
// first member.
std::vector<std::vector<int>> servo_instances(const std::vector<int>& servo_ix, const std::vector<double>& diags,
                                              const std::vector<mesh::Points>& clouds);

// The part outside `servo_all` and `exclude` whose cloud is strictly within
// `tol` of `solid`'s and nearest (lowest index on ties), with its distance;
// (nullopt, tol) when none is.
std::pair<std::optional<int>, double> nearest_real_part(const std::vector<mesh::Points>& clouds, int solid,
                                                        const std::set<int>& servo_all, double tol,
                                                        const std::set<int>& exclude = {});

// The servo's output axis and a point on it (world frame), with the placed
// case/horn revolute they came from: that revolute, else the B-Rep
// classifier on case and horn, else the horn's largest cylinder face.
struct OutputAxis {
  models::Vec3 axis;
  models::Vec3 origin;
  std::optional<models::JointPrediction> prior;
};
std::optional<OutputAxis> output_axis(const Parts& parts, int case_ix, int horn_ix, const Joints& joints,
                                      std::optional<double> assembly_max_volume);

}  // namespace detail

}  // namespace vantorel::joints
