#include "vantorel/ml/features.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Eigenvalues>

#include "vantorel/features/brep.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/parts/fasteners.h"

namespace vantorel::ml {

mesh::TriMesh part_mesh(const models::AssemblyPart& part) {
  mesh::TriMesh m;
  m.vertices = part.mesh.vertices;
  if (part.mesh.faces) m.faces = *part.mesh.faces;
  return m;
}

namespace {

constexpr double kFloor = 1e-9;

double floor_zero(double x) { return x == 0.0 ? kFloor : x; }

// What the shape descriptors and the contact values share of one mesh.
struct ChildGeometry {
  FeatureMap features;
  double area = kFloor;
  double radius = kFloor;
  models::Vec3 center_mass = models::Vec3::Zero();
};

double inertia_gap(const Eigen::Matrix3d& tensor) {
  if (!tensor.allFinite()) return 1.0;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(tensor, Eigen::EigenvaluesOnly);
  if (solver.info() != Eigen::Success) return 1.0;
  Eigen::Vector3d e = solver.eigenvalues();
  std::sort(e.data(), e.data() + 3);
  double s = e.cwiseAbs().maxCoeff();
  if (s == 0.0) s = 1.0;
  e /= s;
  return std::min({std::abs(e(0) - e(1)), std::abs(e(1) - e(2)), std::abs(e(0) - e(2))});
}

ChildGeometry child_geometry(const models::AssemblyPart& part) {
  const mesh::TriMesh m = part_mesh(part);
  const std::optional<mesh::Bounds> box = mesh::bounds(m);
  if (!box) throw mesh::MeshError("part '" + part.mesh.name + "' has no triangles");
  const double area = floor_zero(mesh::area(m));
  const mesh::MassProperties mp = mesh::shared_mass_properties_lenient(m);
  const double volume = floor_zero(std::abs(mp.volume));
  Eigen::Vector3d ext = box->extents();
  std::sort(ext.data(), ext.data() + 3, [](double a, double b) { return a > b; });
  const double lmax = floor_zero(ext(0));
  double cylinders = 0.0;
  double planes = 0.0;
  if (part.mesh.brep) {
    cylinders = static_cast<double>(part.mesh.brep->cylinders.size());
    planes = static_cast<double>(part.mesh.brep->planes.size());
  }
  ChildGeometry g;
  g.features = {{PART_FEATURE_NAMES[0], safe(std::log(volume))},
                {PART_FEATURE_NAMES[1], safe(std::pow(area, 1.5) / volume)},
                {PART_FEATURE_NAMES[2], safe(ext(1) / lmax)},
                {PART_FEATURE_NAMES[3], safe(ext(2) / lmax)},
                {PART_FEATURE_NAMES[4], inertia_gap(mp.inertia)},
                {PART_FEATURE_NAMES[5], cylinders},
                {PART_FEATURE_NAMES[6], planes}};
  g.area = area;
  g.radius = floor_zero(box->extents().norm() / 2.0);
  g.center_mass = mp.center_mass;
  return g;
}

}  // namespace

double safe(double x, double fallback) { return std::isfinite(x) ? x : fallback; }

FeatureMap part_features(const models::AssemblyPart& part) { return child_geometry(part).features; }

std::optional<double> feature_value(const FeatureMap& features, std::string_view name) {
  for (const auto& [key, value] : features) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::vector<double> feature_values(const FeatureMap& features) {
  std::vector<double> out;
  out.reserve(features.size());
  for (const auto& [name, value] : features) out.push_back(value);
  return out;
}

FeatureMap joint_features(const models::AssemblyPart& parent_part, const models::AssemblyPart& child_part,
                          const models::Vec3& interface_xyz) {
  ChildGeometry g = child_geometry(child_part);
  const auto& child_brep = child_part.mesh.brep;
  const auto& parent_brep = parent_part.mesh.brep;
  double cyl_frac = 0.0;
  if (child_brep && !child_brep->cylinders.empty()) {
    double largest = -std::numeric_limits<double>::infinity();
    for (const auto& c : child_brep->cylinders) largest = std::max(largest, c.area);
    cyl_frac = safe(largest / g.area);
  }
  double coaxial = 0.0;
  if (child_brep && parent_brep && !child_brep->cylinders.empty() && !parent_brep->cylinders.empty()) {
    for (const auto& c : child_brep->cylinders) {
      const bool hit = std::any_of(parent_brep->cylinders.begin(), parent_brep->cylinders.end(),
                                   [&](const models::CylinderFeature& pc) { return features::axes_are_coaxial(c, pc); });
      if (hit) {
        coaxial = 1.0;
        break;
      }
    }
  }
  FeatureMap out = std::move(g.features);
  out.emplace_back(FEATURE_NAMES[7], cyl_frac);
  out.emplace_back(FEATURE_NAMES[8], coaxial);
  out.emplace_back(FEATURE_NAMES[9], safe((interface_xyz - g.center_mass).norm() / g.radius));
  return out;
}

std::array<float, CAND_AXIS_DIM> candidate_axis(const models::AssemblyPart& part) {
  const std::array<float, CAND_AXIS_DIM> zero = {0.0F, 0.0F, 0.0F};
  const mesh::TriMesh m = part_mesh(part);
  Eigen::VectorXd areas;
  models::Vertices normals;
  try {
    areas = mesh::face_areas(m);
    normals = mesh::face_normals(m);
  } catch (const mesh::MeshError&) {
    return zero;
  }
  if (m.num_faces() < 3) return zero;
  const double total = areas.sum();
  if (!(total > 0.0)) return zero;
  if (!normals.allFinite() || !areas.allFinite()) return zero;
  Eigen::Matrix3d moment = Eigen::Matrix3d::Zero();
  for (mesh::Index i = 0; i < m.num_faces(); ++i) {
    const Eigen::Vector3d n = normals.row(i).transpose();
    moment += areas(i) * (n * n.transpose());
  }
  moment /= total;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(moment);
  if (solver.info() != Eigen::Success) return zero;
  const Eigen::Vector3d w = solver.eigenvalues();
  Eigen::Vector3d axis = solver.eigenvectors().col(0);
  const double confidence = std::clamp(1.0 - w(0) / (w(1) + 1e-9), 0.0, 1.0);
  int largest = 0;
  for (int k = 1; k < 3; ++k) {
    if (std::abs(axis(k)) > std::abs(axis(largest))) largest = k;
  }
  if (axis(largest) < 0.0) axis = -axis;
  axis *= confidence;
  return {static_cast<float>(axis(0)), static_cast<float>(axis(1)), static_cast<float>(axis(2))};
}

EdgeGeometry edge_geometry(const models::AssemblyPart& part) {
  const mesh::TriMesh m = part_mesh(part);
  const std::optional<mesh::Bounds> box = mesh::bounds(m);
  if (!box) throw mesh::MeshError("part '" + part.mesh.name + "' has no triangles");
  // With no area at all the centroid is the plain mean of the triangle
  // centres, not of every stored vertex.
  const double total = mesh::area(m);
  const models::Vec3 centroid =
      total > 0.0 ? mesh::area_centroid(m) : models::Vec3(mesh::face_centroids(m).colwise().mean().transpose());
  return {centroid, floor_zero(box->extents().norm() / 2.0), floor_zero(std::abs(mesh::signed_volume(m))),
          parts::is_fastener_name(part.mesh.name)};
}

std::array<double, 3> edge_features(const EdgeGeometry& a, const EdgeGeometry& b) {
  const double distance = (a.centroid - b.centroid).norm() / (a.radius + b.radius);
  const double ratio = std::min(a.volume, b.volume) / std::max(a.volume, b.volume);
  return {safe(distance), safe(ratio), a.fastener || b.fastener ? 1.0 : 0.0};
}

std::array<double, 3> edge_features(const models::AssemblyPart& part_a, const models::AssemblyPart& part_b) {
  // In turn, so that of two parts without triangles the first is named.
  const EdgeGeometry a = edge_geometry(part_a);
  return edge_features(a, edge_geometry(part_b));
}

}  // namespace vantorel::ml
