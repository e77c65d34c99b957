#include "vantorel/schema/structural_roles.h"

#include <cmath>
#include <utility>

#include "vantorel/schema/mirror_symmetry.h"

namespace vantorel::schema {
namespace {

// The state of one assignment run once the frame is known.
struct Run {
  const Parts& parts;
  const RoleGroups& groups;
  std::vector<std::string> names = {};
  NameIndex idx = {};
  PartBoxes geo = {};
  double diag = 0.0;
  int v_axis = 2;
  std::vector<bool> central = {};
  std::vector<bool> paired = {};
  KinematicTree tree = {};
  std::size_t torso = 0;
  double torso_v = 0.0;
  bool down_is_low = true;
  RoleAssignment assigned = {};

  // Strictly farther upward than `ref` along the body.
  bool above(double v, double ref) const { return down_is_low ? v > ref : v < ref; }
  double height(std::size_t i) const { return geo.cents(static_cast<Eigen::Index>(i), v_axis); }
  const std::vector<std::string>* group(const std::string& name) const {
    const auto it = groups.find(name);
    return it == groups.end() || it->second.empty() ? nullptr : &it->second;
  }

  void central_roles();
  void limb_roles();
};

void Run::central_roles() {
  const auto* roles = group("central");
  if (!roles) return;
  assigned.emplace(names[torso], roles->front());
  for (std::size_t r = 1; r < roles->size(); ++r) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!central[i] || assigned.contains(names[i])) continue;
      if (!best || above(height(i), height(*best))) best = i;
    }
    if (!best) return;
    assigned.emplace(names[*best], (*roles)[r]);
  }
}

void Run::limb_roles() {
  const auto is_central = [&](const std::string& name) {
    const auto it = idx.find(name);
    return it != idx.end() && central[it->second];
  };
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (central[i] || !paired[i]) continue;
    const auto up = tree.parent.find(names[i]);
    if (up == tree.parent.end() || is_central(up->second)) roots.push_back(i);
  }
  for (std::size_t r : roots) {
    const std::string& root = names[r];
    std::vector<std::string> chain;
    for (std::string& name : descendants(root, tree.children)) {
      if (idx.contains(name)) chain.push_back(std::move(name));
    }
    if (chain.size() < 2 || span(chain, parts, idx) < MIN_LIMB_SPAN_FRAC * diag) continue;
    const auto* roles = group(above(height(r), torso_v) ? "upper_limb" : "lower_limb");
    if (!roles) roles = group("lower_limb");
    if (!roles) continue;
    assign_limb(chain, *roles, idx, geo.vols, tree.parent, root, assigned);
  }
}

}  // namespace

std::optional<models::Vec3> StructuralLayout::axis_for(const std::optional<std::string>& hint) const {
  if (!hint) return std::nullopt;
  if (*hint == "lateral") return lateral;
  if (*hint == "vertical") return vertical;
  if (*hint == "forward") return forward;
  return std::nullopt;
}

StructuralLayout assign_roles_structural(const Parts& parts, const Joints& joints, const Archetype& archetype) {
  const RoleGroups groups = roles_by_group(archetype);
  if (groups.empty() || joints.empty() || parts.size() < 3) return {};
  Run run{.parts = parts, .groups = groups};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    run.names.push_back(parts[i].mesh.name);
    run.idx[parts[i].mesh.name] = i;
  }
  auto geo = part_boxes(parts);
  if (!geo) return {};
  run.geo = std::move(*geo);
  const Centroids& cents = run.geo.cents;
  const models::Vec3 lo = cents.colwise().minCoeff().transpose();
  const models::Vec3 hi = cents.colwise().maxCoeff().transpose();
  run.diag = (hi - lo).norm();
  const auto plane = mirror_axis(cents, run.diag);
  if (!plane) return {};
  run.v_axis = vertical_axis(hi - lo, plane->axis);

  run.central = central_band(cents, plane->axis, plane->coord);
  std::optional<std::size_t> torso;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (run.central[i] && (!torso || run.geo.vols[i] > run.geo.vols[*torso])) torso = i;
  }
  run.paired = mirror_pairs(cents, plane->axis, plane->coord, PAIR_TOL_FRAC * run.diag);
  run.tree = kinematic_tree(joints);
  if (!torso) return {};
  run.torso = *torso;
  run.torso_v = run.height(*torso);
  run.down_is_low = std::abs(run.torso_v - lo[run.v_axis]) >= std::abs(hi[run.v_axis] - run.torso_v);

  run.central_roles();
  run.limb_roles();
  return StructuralLayout{.roles = std::move(run.assigned),
                          .lateral = unit_axis(plane->axis),
                          .vertical = unit_axis(run.v_axis),
                          .forward = unit_axis(3 - plane->axis - run.v_axis)};
}

}  // namespace vantorel::schema
