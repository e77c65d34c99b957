/*
 * Retypes fixed joints of a lift into vertical slides. One pass over the joints collects the forks
 * and the parents that carry them, a second lifts the carriers whose names fit, and a third lifts
 * the forks whose parent stayed put. The order matters, because a fork is judged by what happened
 * to its carrier.
 */
#include "vantorel/joints/fork.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "vantorel/joints/mechanism_common.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"

namespace vantorel::joints {
namespace {

struct Patterns {
  // The fork words match anywhere in a name, but the lift phrases need word boundaries. An
  // underscore counts as a word character, so "scissor_lift_table" does not match while "Lift
  // Table" does.
  util::Regex fork{R"(fork|tine|tyne|carriage|pallet|\blift[_ ]?(plate|table|platform)\b)", util::Regex::kIgnoreCase};
  util::Regex not_fork{"rail|mast|guide|chain|hydraul|pipe|cylinder", util::Regex::kIgnoreCase};
  util::Regex carriage{"rail|railer|carriage|mast|lift|elevator|slide", util::Regex::kIgnoreCase};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

bool has_vertices(const models::AssemblyPart* part) { return part != nullptr && part->mesh.vertices.rows() > 0; }

// Largest minus smallest projection of the vertices onto `up`.
double extent_along(const models::Vertices& vertices, const models::Vec3& up) {
  // Needs at least one row, since an empty product has no largest coefficient; callers check
  // has_vertices first.
  const auto projections = vertices * up;
  return projections.maxCoeff() - projections.minCoeff();
}

bool is_fixed_and_undeclared(const models::JointPrediction& j) {
  return j.kind == models::JointKind::FIXED && !mechanism::is_declared_source(j.source);
}

}  // namespace

bool is_fork_name(const std::optional<std::string>& name) {
  if (!name || name->empty()) return false;
  return patterns().fork.contains(*name) && !patterns().not_fork.contains(*name);
}

NameSet fork_lift_candidate_names(const Parts& parts) {
  NameSet names;
  for (const auto& p : parts) {
    const auto& name = p.mesh.name;
    if (!name.empty() && (is_fork_name(name) || patterns().carriage.contains(name))) names.insert(name);
  }
  return names;
}

JointsAndNames detect_fork_lift(const Parts& parts, Joints joints, const std::optional<models::Vec3>& up_axis) {
  models::Vec3 up = up_axis.value_or(models::Vec3::UnitZ());
  const double length = up.norm();
  up = length < 1e-9 ? models::Vec3::UnitZ() : models::Vec3(up / length);
  const mechanism::PartLookup lookup(parts);
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (const auto& p : parts) {
    if (p.mesh.vertices.rows() == 0) continue;
    const auto projections = p.mesh.vertices * up;
    lo = std::min(lo, projections.minCoeff());
    hi = std::max(hi, projections.maxCoeff());
  }
  // Without any vertices lo stays above hi, and the height is 0 instead of minus infinity.
  const double asm_h = hi >= lo ? hi - lo : 0.0;

  const auto stroke_for = [&](const std::string& parent_name) {
    double stroke = 0.4 * asm_h;
    const auto* parent = lookup.find(parent_name);
    if (has_vertices(parent)) {
      const double own = std::min(0.5 * asm_h, extent_along(parent->mesh.vertices, up));
      // A parent that is flat along up keeps the default: in a 2 m assembly the stroke is 0.4 * 2
      // = 0.8, while a 0.6 m parent gives min(1.0, 0.6) = 0.6.
      if (own != 0.0) stroke = own;
    }
    return std::max(stroke, 0.001);
  };
  const auto to_prismatic = [&](models::JointPrediction& j) {
    j.kind = models::JointKind::PRISMATIC;
    j.axis = up;
    j.limits = std::make_pair(0.0, util::py_round(stroke_for(j.parent), 6));
    j.source = "geom:fork-lift";
    j.confidence = std::max(j.confidence, 0.7);
  };

  // Indices are kept rather than names, so the last loop returns to these very joints even after
  // their kind has changed.
  std::vector<std::size_t> fork_joints;
  NameSet fork_carriers;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const auto& j = joints[i];
    if (is_fixed_and_undeclared(j) && is_fork_name(j.child) && has_vertices(lookup.find(j.child))) {
      fork_carriers.insert(j.parent);
      fork_joints.push_back(i);
    }
  }
  NameSet lifting_carriers;
  // This must follow the complete first pass, as a carrier's own joint may stand in the list
  // before the joint of its fork.
  for (auto& j : joints) {
    if (is_fixed_and_undeclared(j) && fork_carriers.count(j.child) && patterns().carriage.contains(j.child)) {
      to_prismatic(j);
      lifting_carriers.insert(j.child);
    }
  }
  std::vector<std::string> retyped(lifting_carriers.begin(), lifting_carriers.end());
  for (const auto i : fork_joints) {
    auto& j = joints[i];
    // The fork already rides on its lifted carrier; a second slide here would add the same travel
    // twice.
    if (lifting_carriers.count(j.parent)) continue;
    // A lifted carrier that is itself a fork comes through here again when its own parent was not
    // lifted. The joint gets the same values, and its name is listed twice.
    to_prismatic(j);
    retyped.push_back(j.child);
  }
  return {std::move(joints), std::move(retyped)};
}

}  // namespace vantorel::joints
