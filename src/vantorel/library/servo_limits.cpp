#include "vantorel/library/servo_limits.h"

#include <cmath>

#include "vantorel/library/axis_priors.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::library {

namespace detail {

models::Vec3 part_center(const models::AssemblyPart& part) { return mesh::vertex_centroid(part.mesh.vertices); }

}  // namespace detail

namespace {

struct Driver {
  const models::AssemblyPart* part;
  CatalogEntryPtr entry;
  models::Vec3 center;
};

using Limits = std::pair<double, double>;

// The joint's limits reach beyond the datasheet travel: absent, or an end
// past the datasheet's end by more than 1e-6. A tighter measured or human
// limit stays.
bool reaches_beyond(const std::optional<Limits>& current, const Limits& datasheet) {
  if (!current) return true;
  return current->first < datasheet.first - 1e-6 || current->second > datasheet.second + 1e-6;
}

}  // namespace

JointsAndHits apply_servo_limits(const Parts& parts, Joints joints, const std::optional<std::string>& catalog_path_,
                                 double max_dist_m, double max_angle_deg) {
  const Catalog catalog = load_catalog(catalog_path_);
  std::vector<Json> hits;
  if (catalog.empty()) return {std::move(joints), std::move(hits)};
  std::vector<Driver> drivers;
  const std::vector<CatalogEntryPtr> entries = identify_all(parts, catalog);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const models::AssemblyPart& part = parts[i];
    CatalogEntryPtr entry = entries[i];
    if (!entry || !is_actuator_class(entry->cls) || !entry->joint.contains("limits_deg")) continue;
    drivers.push_back({&part, std::move(entry), detail::part_center(part)});
  }
  if (drivers.empty()) return {std::move(joints), std::move(hits)};

  for (models::JointPrediction& j : joints) {
    if (j.kind != models::JointKind::REVOLUTE && j.kind != models::JointKind::PRISMATIC) continue;
    const Driver* best = nullptr;
    double best_dist = max_dist_m;
    for (const Driver& d : drivers) {
      // The cheap distance test first: principal axes cost a mass-property
      // integral, and a bound narrowed by closer drivers skips them.
      const double dist = (d.center - j.origin_xyz).norm();
      if (dist > best_dist) continue;
      if (j.axis && !detail::snap_axis_to_part(*j.axis, *d.part, max_angle_deg)) continue;
      best = &d;
      best_dist = dist;
    }
    if (best == nullptr) continue;
    const auto datasheet = detail::limits_for(*best->entry, j.kind);
    if (!datasheet || !reaches_beyond(j.limits, *datasheet)) continue;
    const Json old_limits =
        j.limits ? Json::array({j.limits->first, j.limits->second}) : Json(nullptr);
    j.limits = datasheet;
    // Datasheet travel: later priors that fill only unsourced limits leave it.
    j.limits_source = "library:" + class_text(*best->entry);
    if (const auto a = best->entry->joint.find("actuated"); a != best->entry->joint.end()) {
      j.actuated = detail::json_truth(*a);
    }
    hits.push_back(Json{{"child", j.child},
                        {"actuator", best->part->mesh.name},
                        {"entry", util::optional_to_json(best->entry->name)},
                        {"old_limits", old_limits},
                        {"new_limits", Json::array({datasheet->first, datasheet->second})}});
  }
  return {std::move(joints), std::move(hits)};
}

}  // namespace vantorel::library
