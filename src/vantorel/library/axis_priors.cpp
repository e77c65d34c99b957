/*
 * Turns joint axes onto a principal axis of the catalogued actuator at one of the joint's ends and
 * records each change as a JSON hit. apply_axis_priors loads the catalogue, indexes the parts by
 * name and has identify_named recognise the parts it needs in parallel; the joints are then walked
 * in order on the calling thread. Parts, flags and results share one index, taken from a part's
 * address within the Parts vector, so that vector must not change during the call.
 */
#include "vantorel/library/axis_priors.h"

#include <cmath>
#include <exception>
#include <map>

#include "vantorel/parts/principal_axes.h"
#include "vantorel/util/parallel.h"

namespace vantorel::library {

namespace detail {

std::optional<models::Vec3> snap_axis_to_part(const models::Vec3& axis, const models::AssemblyPart& part,
                                              double snap_deg) {
  return parts::nearest_principal_axis(axis, part.mesh, snap_deg);
}

}  // namespace detail

namespace {

// Already on the actuator's axis, as numpy's allclose(atol=1e-9) says.
bool all_close(const models::Vec3& old_axis, const models::Vec3& new_axis) {
  for (int i = 0; i < 3; ++i) {
    // The tolerance follows the new axis: about 1e-5 where its component is 1 but 1e-9 where it is
    // 0, so an axis 1e-6 off +Z in x still counts as different. The negated <= makes a NaN
    // component different too.
    if (!(std::abs(old_axis[i] - new_axis[i]) <= 1e-9 + 1e-5 * std::abs(new_axis[i]))) return false;
  }
  return true;
}

// A part's catalogue entry, or what asking for it threw.
struct Identified {
  CatalogEntryPtr entry;
  std::exception_ptr error;
};

// The entries of the parts some articulated joint with an axis names,
// identified on the shared pool (the others stay empty); an error is kept
// for the loop below, which raises it only where it asks for that part.
std::vector<Identified> identify_named(const Parts& parts, const Joints& joints,
                                       const std::map<std::string, const models::AssemblyPart*>& by_name,
                                       const Catalog& catalog) {
  std::vector<char> wanted(parts.size(), 0);
  for (const models::JointPrediction& j : joints) {
    if (!is_articulated(j.kind) || !j.axis) continue;
    for (const std::string* name : {&j.parent, &j.child}) {
      const auto found = by_name.find(*name);
      if (found != by_name.end()) wanted[static_cast<std::size_t>(found->second - parts.data())] = 1;
    }
  }
  return util::parallel_map<Identified>(parts.size(), [&](std::size_t i) {
    Identified out;
    if (!wanted[i]) return out;
    try {
      out.entry = identify(parts[i], catalog);
    } catch (...) {
      out.error = std::current_exception();
    }
    return out;
  });
}

}  // namespace

JointsAndHits apply_axis_priors(const Parts& parts, Joints joints, const std::optional<std::string>& catalog_path_,
                                double snap_deg) {
  const Catalog catalog = load_catalog(catalog_path_);
  std::vector<Json> hits;
  if (catalog.empty()) return {std::move(joints), std::move(hits)};
  std::map<std::string, const models::AssemblyPart*> by_name;
  // Parts that share a name overwrite one another here, so the last of them stands for it.
  for (const models::AssemblyPart& p : parts) by_name[p.mesh.name] = &p;
  const std::vector<Identified> identified = identify_named(parts, joints, by_name, catalog);
  for (models::JointPrediction& j : joints) {
    if (!is_articulated(j.kind) || !j.axis) continue;
    for (const auto& [role, name] : {std::pair<const char*, const std::string*>{"parent", &j.parent},
                                     std::pair<const char*, const std::string*>{"child", &j.child}}) {
      const auto found = by_name.find(*name);
      if (found == by_name.end()) continue;
      const models::AssemblyPart& part = *found->second;
      const Identified& known = identified[static_cast<std::size_t>(&part - parts.data())];
      // A child's error goes unreported when the parent has already changed the joint, since the
      // loop then ends before reaching it.
      if (known.error) std::rethrow_exception(known.error);
      const CatalogEntryPtr& entry = known.entry;
      if (!entry || !is_actuator_class(entry->cls)) continue;
      const auto snapped = detail::snap_axis_to_part(*j.axis, part, snap_deg);
      if (!snapped) continue;
      const models::Vec3 old_axis = *j.axis;
      // This end has nothing to change, so the child gets its turn and no hit is recorded for the
      // parent.
      if (all_close(old_axis, *snapped)) continue;
      j.axis = *snapped;
      hits.push_back(Json{{"child", j.child},
                          {"actuator", part.mesh.name},
                          {"role", role},
                          {"entry", util::optional_to_json(entry->name)},
                          {"class", util::optional_to_json(entry->cls)},
                          {"old_axis", util::vec3_to_json(old_axis)},
                          {"new_axis", util::vec3_to_json(*snapped)}});
      // Without this the child would be tried with the axis just set: one snapped to +Z by the
      // parent could then be pulled onto a child's axis 10 degrees away, giving two hits for one
      // joint.
      break;
    }
  }
  return {std::move(joints), std::move(hits)};
}

}  // namespace vantorel::library
