#include "vantorel/assemble/services.h"

#include <algorithm>
#include <cmath>

#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::assemble {

namespace {

constexpr double kMinVolume = 1e-9;

engine::InertiaTensor tensor_from(const Eigen::Matrix3d& m) {
  return engine::InertiaTensor(
      {.ixx = m(0, 0), .iyy = m(1, 1), .izz = m(2, 2), .ixy = m(0, 1), .ixz = m(0, 2), .iyz = m(1, 2)});
}

// A solid box over the part's vertex bounds: the last resort for a part
// whose mesh encloses nothing (flat, a line, no triangles).
LinkMass box_mass(const models::PartMesh& part, double density) {
  LinkMass out;
  out.method = "hull_fallback";
  models::Vec3 extent = models::Vec3::Zero();
  if (const auto box = mesh::vertex_bounds(part.vertices)) {
    extent = box->max - box->min;
    out.com = 0.5 * (box->max + box->min);
  }
  out.volume = std::max(extent.prod(), kMinVolume);
  out.mass = part.mass.value_or(density * out.volume);
  const models::Vec3 sq = extent.cwiseProduct(extent);
  out.inertia = engine::InertiaTensor({.ixx = out.mass * (sq.y() + sq.z()) / 12.0,
                                       .iyy = out.mass * (sq.x() + sq.z()) / 12.0,
                                       .izz = out.mass * (sq.x() + sq.y()) / 12.0});
  return out;
}

// Scales integrals taken at unit density to the part's mass.
LinkMass from_unit_density(const models::PartMesh& part, const mesh::MassProperties& unit, double density,
                           std::string method, bool watertight) {
  LinkMass out;
  out.method = std::move(method);
  out.watertight = watertight;
  out.volume = std::max(unit.volume, kMinVolume);
  out.mass = part.mass.value_or(density * out.volume);
  out.com = unit.center_mass;
  out.inertia = tensor_from(unit.inertia * (out.mass / unit.volume));
  return out;
}

}  // namespace

LinkMass lenient_mass_properties(const models::PartMesh& part) {
  const double density = part.density.value_or(kDefaultDensity);
  mesh::TriMesh tm{part.vertices, part.faces.value_or(models::Faces(0, 3))};
  try {
    const bool watertight = !tm.empty() && mesh::is_watertight(tm);
    if (watertight) {
      const mesh::MassProperties unit = mesh::mass_properties_lenient(tm);
      if (unit.volume > 1e-15) return from_unit_density(part, unit, density, "mirtich", true);
    }
    if (tm.num_vertices() >= 4) {
      const mesh::MassProperties unit = mesh::mass_properties_lenient(mesh::convex_hull(tm.vertices));
      if (unit.volume > 1e-15) return from_unit_density(part, unit, density, "hull_fallback", watertight);
    }
  } catch (const std::exception&) {
    // A hull of flat points, or a tensor the integrals left non-physical:
    // the bounding box below still gives a valid inertial.
  }
  return box_mass(part, density);
}

const Services& default_services() {
  static const Services services{
      .mass_properties = lenient_mass_properties,
      .decimate_display = [](const models::Vertices&, const models::Faces&, int) -> std::optional<DisplayMesh> {
        return std::nullopt;
      },
      .robot_class =
          [](const std::vector<models::AssemblyPart>&, const std::vector<models::JointPrediction>&,
             const std::optional<std::string>&) {
            return RobotClass{"other", 0.0};
          },
      .gravity_holding_dynamics = [](engine::RobotBuilder&) { return 0; },
  };
  return services;
}

}  // namespace vantorel::assemble
