#include "vantorel/inertia/mass_properties.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "vantorel/inertia/voxel_properties.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/pytext.h"

namespace vantorel::inertia {

namespace {

mesh::TriMesh part_mesh(const models::PartMesh& part) {
  return mesh::TriMesh{part.vertices, part.faces ? *part.faces : models::Faces(0, 3)};
}

double positive_finite(const models::PartMesh& part, const char* what, const char* unit, double value) {
  if (!std::isfinite(value) || value <= 0.0) {
    throw std::invalid_argument("part '" + part.name + "' has " + what + " of " + util::float_repr(value) + " " +
                                unit + "; it must be a positive finite number");
  }
  return value;
}

// The repaired copy of an open mesh, when filling its small holes closes it
// and the result is a plausible solid. The closedness is judged after the
// winding is made consistent, as the watertightness test also asks for that.
std::optional<mesh::TriMesh> repaired_solid(const mesh::TriMesh& m) {
  mesh::TriMesh copy = m;
  mesh::fill_holes(copy);
  mesh::fix_normals(copy);
  if (!mesh::is_watertight(copy) || !is_plausible_solid(copy)) return std::nullopt;
  return copy;
}

struct Integrated {
  double volume = 0.0;
  double mass = 0.0;
  engine::InertiaTensor inertia = {};
  models::Vec3 com = models::Vec3::Zero();
};

// The exact integral on `m` at the part's mass; throws what the integral
// throws.
Integrated integrate(const models::PartMesh& part, const mesh::TriMesh& m) {
  const mesh::MassProperties measured = mesh::mass_properties_lenient(m);
  Integrated out;
  out.volume = std::abs(measured.volume);
  out.mass = resolve_mass(part, out.volume);
  out.inertia = mirtich(m, out.mass);
  out.com = measured.center_mass;
  return out;
}

MassProperties record(const Integrated& r, bool watertight, std::string_view method) {
  return MassProperties{.mass = r.mass,
                        .com = r.com,
                        .inertia = r.inertia,
                        .volume = r.volume,
                        .watertight = watertight,
                        .method = std::string(method)};
}

std::uint64_t bits(const std::optional<double>& value) { return value ? std::bit_cast<std::uint64_t>(*value) : 0; }

}  // namespace

double resolve_mass(const models::PartMesh& part, double volume_m3) {
  if (part.mass) return positive_finite(part, "an explicit mass", "kg", *part.mass);
  const double density = part.density ? positive_finite(part, "a density", "kg/m^3", *part.density) : DEFAULT_DENSITY;
  return density * (kMinMassVolume > volume_m3 ? kMinMassVolume : volume_m3);
}

bool is_plausible_solid(const mesh::TriMesh& m) {
  double volume = 0.0;
  double box_volume = 0.0;
  try {
    volume = std::abs(mesh::signed_volume(m));
    const auto box = mesh::bounds(m);
    if (!box) return false;
    const models::Vec3 extents = box->extents();
    box_volume = extents.x() * extents.y() * extents.z();
  } catch (const std::exception&) {
    return false;
  }
  return volume > 0.0 && box_volume > 0.0 && volume >= MIN_VOLUME_FRACTION_OF_BBOX * box_volume;
}

engine::InertiaTensor mirtich(const mesh::TriMesh& m, double mass_kg) {
  return engine::calculate_mesh_inertia_from_triangles(m.vertices, m.faces, mass_kg);
}

engine::InertiaTensor matrix_to_tensor(const Eigen::Matrix3d& m) {
  return engine::InertiaTensor({.ixx = m(0, 0), .iyy = m(1, 1), .izz = m(2, 2), .ixy = m(0, 1), .ixz = m(0, 2), .iyz = m(1, 2)});
}

namespace {

MassProperties measured_afresh(const models::PartMesh& part) {
  const mesh::TriMesh own = part_mesh(part);
  const bool watertight = mesh::is_watertight(own);

  // Down the ladder to the mesh to integrate: the own mesh when it is a
  // closed surface (watertight, or shells that touch along an edge: its
  // volume is its volume either way), else a repaired copy, else the voxel
  // record, else the hull.
  std::optional<mesh::TriMesh> substitute;
  std::string_view method = kMethodMirtich;
  if (!watertight && !mesh::is_closed_surface(own)) {
    substitute = repaired_solid(own);
    if (substitute) {
      method = kMethodRepaired;
    } else {
      if (auto voxels = voxel_properties(part, own)) return *voxels;
      substitute = *mesh::shared_convex_hull(own);
      method = kMethodHull;
    }
  }

  try {
    return record(integrate(part, substitute ? *substitute : own), watertight, method);
  } catch (const std::exception&) {
    // falls through to the rungs below
  }

  // The integral failed on the mesh it was given: the voxel rung on the own
  // mesh, then the hull, whose failure now reaches the caller.
  if (auto voxels = voxel_properties(part, own)) return *voxels;
  return record(integrate(part, *mesh::shared_convex_hull(own)), watertight, kMethodHull);
}

}  // namespace

MassProperties compute_mass_properties(const models::PartMesh& part) {
  // Bad mass input is the caller's to fix, not a reason to fall back.
  resolve_mass(part, 0.0);
  // The robot is assembled again on every pass of the finish, its links
  // measured each time though most are unchanged: within a conversion's
  // measure scope a part's answer is kept. It reads the arrays, the mass and
  // the density alone (the errors naming the part are thrown above, on
  // every ask).
  const mesh::MeshRef arrays = mesh::part_mesh_ref(part);
  const std::array<std::uint64_t, 4> weights = {part.mass.has_value(), bits(part.mass), part.density.has_value(),
                                                bits(part.density)};
  const std::uint64_t key =
      mesh::words_fingerprint(weights.data(), weights.size(), mesh::mesh_fingerprint(arrays.vertices, arrays.faces));
  return *mesh::shared_measure<MassProperties>("inertia.mass_properties", key, [&] { return measured_afresh(part); });
}

void to_json(Json& j, const MassProperties& v) {
  j = Json{{"mass", v.mass},
           {"com", util::vec3_to_json(v.com)},
           {"inertia",
            Json{{"ixx", v.inertia.ixx()},
                 {"iyy", v.inertia.iyy()},
                 {"izz", v.inertia.izz()},
                 {"ixy", v.inertia.ixy()},
                 {"ixz", v.inertia.ixz()},
                 {"iyz", v.inertia.iyz()}}},
           {"volume", v.volume},
           {"watertight", v.watertight},
           {"method", v.method}};
}

void from_json(const Json& j, MassProperties& v) {
  const Json& t = j.at("inertia");
  v.mass = j.at("mass").get<double>();
  v.com = util::vec3_from_json(j.at("com"));
  v.inertia = engine::InertiaTensor({.ixx = t.at("ixx").get<double>(),
                                     .iyy = t.at("iyy").get<double>(),
                                     .izz = t.at("izz").get<double>(),
                                     .ixy = t.at("ixy").get<double>(),
                                     .ixz = t.at("ixz").get<double>(),
                                     .iyz = t.at("iyz").get<double>()});
  v.volume = j.at("volume").get<double>();
  v.watertight = j.at("watertight").get<bool>();
  v.method = j.at("method").get<std::string>();
}

}  // namespace vantorel::inertia
