/*
 * Counts degrees of freedom from the number of links and joints and the kinds of the joints,
 * without looking at geometry beyond axis directions. compute_mobility first decides between the
 * planar and the spatial formula, since that choice sets both the freedom of a link and what
 * spherical and planar joints free. The remaining functions carry the report to and from JSON.
 */
#include "vantorel/joints/mobility.h"

#include <cmath>

namespace vantorel::joints {
namespace {

constexpr double kParallelCos = 0.995;

int freed_dof(models::JointKind kind, bool planar) {
  switch (kind) {
    case models::JointKind::FIXED:
      return 0;
    case models::JointKind::REVOLUTE:
    case models::JointKind::CONTINUOUS:
    case models::JointKind::PRISMATIC:
    case models::JointKind::SCREW:
      return 1;
    case models::JointKind::SPHERICAL:
    case models::JointKind::PLANAR:
      return planar ? 2 : 3;
  }
  return 0;
}

bool is_movable(const models::JointPrediction& j) { return j.kind != models::JointKind::FIXED && !j.mimic; }

models::Vec3 unit_or_zero(const models::Vec3& v) {
  const double n = v.norm();
  // A zero axis stays zero instead of becoming NaN. Its dot product with another axis is then 0,
  // which fails the parallel test.
  return v / (n == 0.0 ? 1.0 : n);
}

bool all_axes_parallel(const Joints& tree, const Joints& loops) {
  std::optional<models::Vec3> first;
  int axes = 0;
  bool parallel = true;
  const auto visit = [&](const Joints& js) {
    for (const auto& j : js) {
      // A joint without an axis neither breaks the test nor counts toward the two axes needed.
      if (!j.axis) continue;
      ++axes;
      const models::Vec3 u = unit_or_zero(*j.axis);
      if (!first) {
        first = u;
      } else if (std::abs(first->dot(u)) < kParallelCos) {
        parallel = false;
      }
    }
  };
  visit(tree);
  visit(loops);
  return axes >= 2 && parallel;
}

}  // namespace

Json MobilityReport::to_dict() const {
  Json j = Json::object();
  j["formula"] = formula;
  j["mobility"] = mobility;
  j["n_links"] = n_links;
  j["n_joints"] = n_joints;
  j["n_loops"] = n_loops;
  j["movable_joint_count"] = movable_joint_count;
  j["plausible"] = plausible;
  return j;
}

void to_json(Json& j, const MobilityReport& r) { j = r.to_dict(); }

void from_json(const Json& j, MobilityReport& r) {
  // at() throws on an absent key, so a partial object is rejected.
  r = MobilityReport{j.at("formula").get<std::string>(),   j.at("mobility").get<long long>(),
                     j.at("n_links").get<long long>(),      j.at("n_joints").get<long long>(),
                     j.at("n_loops").get<long long>(),      j.at("movable_joint_count").get<long long>(),
                     j.at("plausible").get<bool>()};
}

MobilityReport compute_mobility(const Parts& parts, const Joints& joints, const Joints* loop_joints) {
  static const Joints kNone;
  const Joints& loops = loop_joints ? *loop_joints : kNone;
  const auto n_links = static_cast<long long>(parts.size());
  const auto n_joints = static_cast<long long>(joints.size() + loops.size());
  const auto n_loops = static_cast<long long>(loops.size());
  long long movable = 0;
  for (const auto& j : joints) movable += is_movable(j) ? 1 : 0;
  // Without loops the spatial formula applies even when all axes are parallel.
  const bool planar = n_loops > 0 && all_axes_parallel(joints, loops);
  const long long dof_per_link = planar ? 3 : 6;
  long long freed = 0;
  // Mimic joints add their freedom here, although the movable count leaves them out.
  for (const auto& j : joints) freed += freed_dof(j.kind, planar);
  for (const auto& j : loops) freed += freed_dof(j.kind, planar);
  // One link is the ground. A planar four-bar gives 3 * (4 - 1 - 4) + 4 = 1, while the spatial
  // formula would give 6 * (4 - 1 - 4) + 4 = -2.
  const long long mobility = dof_per_link * (n_links - 1 - n_joints) + freed;
  return {planar ? "planar" : "spatial", mobility, n_links, n_joints, n_loops, movable, n_loops == 0 || mobility >= 1};
}

}  // namespace vantorel::joints
