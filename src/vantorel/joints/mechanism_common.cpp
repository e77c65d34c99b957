/*
 * Backs the mechanism detectors with a hash index over part names, a prefix test on source strings
 * and a linear scan for the largest face. The index hands out pointers into the caller's parts,
 * while the dominant faces come back as copies.
 */
#include "vantorel/joints/mechanism_common.h"

#include <vector>

namespace vantorel::joints::mechanism {

PartLookup::PartLookup(const Parts& parts) {
  by_name_.reserve(parts.size());
  // Stores addresses, not copies, so the Parts vector must outlive the lookup and must not be
  // resized while it is in use.
  for (const auto& p : parts) by_name_[p.mesh.name] = &p;
}

const models::AssemblyPart* PartLookup::find(const std::string& name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

bool is_declared_source(std::string_view source) {
  return source.starts_with("step:ap242") || source.starts_with("onshape:") || source.starts_with("human");
}

namespace {

template <typename Feature>
std::optional<Feature> largest(const std::vector<Feature>& features) {
  const Feature* best = nullptr;
  for (const auto& f : features) {
    if (best == nullptr || f.area > best->area) best = &f;
  }
  return best ? std::optional<Feature>(*best) : std::nullopt;
}

}  // namespace

std::optional<models::SphereFeature> dominant_sphere(const models::AssemblyPart& part) {
  if (!part.mesh.brep) return std::nullopt;
  return largest(part.mesh.brep->spheres);
}

std::optional<models::PlaneFeature> dominant_plane(const models::AssemblyPart& part) {
  if (!part.mesh.brep) return std::nullopt;
  return largest(part.mesh.brep->planes);
}

}  // namespace vantorel::joints::mechanism
