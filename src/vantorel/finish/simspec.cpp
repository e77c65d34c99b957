/*
 * Builds the spec in two stages: parts become links first, which fixes the set of known names, and
 * roots and joints are then worked out against that set. For each part the box comes before the
 * mass, because the fallback mass is computed from the box's floored half extents. Rounding
 * happens only as values are written, so that mass uses unrounded extents.
 */
#include "vantorel/finish/simspec.h"

#include <set>

#include "vantorel/util/pytext.h"

namespace vantorel::finish {
namespace {

using models::JointKind;

double round6(double x) { return util::py_round(x, 6); }

Json rounded(const models::Vec3& v) { return Json::array({round6(v.x()), round6(v.y()), round6(v.z())}); }

Json joint_object(const models::JointPrediction& joint) {
  Json j = Json::object();
  j["parent"] = joint.parent;
  j["child"] = joint.child;
  j["type"] = simspec_type(joint.kind);
  // Only an absent axis gets the z default. A present one is written at its own length, so (0, 2,
  // 0) is not normalised and a zero axis stays zero.
  j["axis"] = rounded(joint.axis.value_or(models::Vec3(0.0, 0.0, 1.0)));
  j["anchor"] = rounded(joint.origin_xyz);
  j["lower"] = joint.limits ? Json(round6(joint.limits->first)) : Json(nullptr);
  j["upper"] = joint.limits ? Json(round6(joint.limits->second)) : Json(nullptr);
  j["actuated"] = util::optional_to_json(joint.actuated);
  return j;
}

}  // namespace

const char* simspec_type(JointKind kind) {
  switch (kind) {
    case JointKind::REVOLUTE: return "revolute";
    case JointKind::CONTINUOUS: return "continuous";
    case JointKind::PRISMATIC: return "prismatic";
    case JointKind::SPHERICAL: return "spherical";
    default: return "fixed";
  }
}

std::optional<std::pair<models::Vec3, models::Vec3>> simspec_box(const models::AssemblyPart& part) {
  const models::Vertices& v = part.mesh.vertices;
  // The min and max reductions below need at least one row.
  if (v.size() == 0) return std::nullopt;
  const models::Vec3 lo = v.colwise().minCoeff().transpose();
  const models::Vec3 hi = v.colwise().maxCoeff().transpose();
  const models::Vec3 center = (lo + hi) / 2.0;
  models::Vec3 half = (hi - lo) / 2.0;
  // The floor changes only the half extent, not the centre: z from 0 to 0 gives centre 0 and half
  // 0.0001.
  for (int k = 0; k < 3; ++k) half[k] = std::max(half[k], SIMSPEC_MIN_HALF);
  return std::pair{center, half};
}

double simspec_mass(const models::AssemblyPart& part, const models::Vec3& half) {
  const auto& mesh = part.mesh;
  if (mesh.mass && *mesh.mass != 0.0) return *mesh.mass;
  // Half extents 0.1, 0.1 and 0.05 give 0.004 m^3, which is 2.8 kg at density 700.
  const double volume = 8.0 * half.x() * half.y() * half.z();
  const double density = mesh.density && *mesh.density != 0.0 ? *mesh.density : SIMSPEC_DEFAULT_DENSITY;
  return std::max(volume * density, SIMSPEC_MIN_MASS);
}

Json build_simspec(const std::vector<models::AssemblyPart>& parts,
                   const std::vector<models::JointPrediction>& joints) {
  Json links = Json::array();
  std::set<std::string> link_names;
  std::vector<std::string> link_order;
  for (const auto& part : parts) {
    const auto box = simspec_box(part);
    if (!box) continue;
    Json link = Json::object();
    link["name"] = part.mesh.name;
    link["mass"] = round6(simspec_mass(part, box->second));
    link["box"] = Json{{"center", rounded(box->first)}, {"half", rounded(box->second)}};
    links.push_back(std::move(link));
    // Parts sharing a name each get a link, but the insert succeeds only for the first, so a root
    // name can't repeat.
    if (link_names.insert(part.mesh.name).second) link_order.push_back(part.mesh.name);
  }
  std::set<std::string> children;
  // Taken from every input joint, including those the link filter below drops, so such a joint
  // still keeps its child out of the roots.
  for (const auto& joint : joints) children.insert(joint.child);
  Json roots = Json::array();
  for (const auto& name : link_order) {
    if (!children.contains(name)) roots.push_back(name);
  }
  Json joint_rows = Json::array();
  for (const auto& joint : joints) {
    if (link_names.contains(joint.parent) && link_names.contains(joint.child)) {
      joint_rows.push_back(joint_object(joint));
    }
  }
  Json spec = Json::object();
  spec["schema"] = SIMSPEC_SCHEMA;
  spec["up_axis"] = "z";
  spec["roots"] = std::move(roots);
  spec["links"] = std::move(links);
  spec["joints"] = std::move(joint_rows);
  return spec;
}

}  // namespace vantorel::finish
