#include "vantorel/features/brep.h"

#include <cmath>
#include <numbers>

namespace vantorel::features {

std::optional<models::CylinderFeature> dominant_cylinder_axis(const models::BRepFeatures& features) {
  if (features.cylinders.empty()) return std::nullopt;
  const models::CylinderFeature* best = &features.cylinders.front();
  for (const models::CylinderFeature& cylinder : features.cylinders) {
    if (cylinder.area > best->area) best = &cylinder;
  }
  return *best;
}

bool axes_are_coaxial(const models::CylinderFeature& a, const models::CylinderFeature& b, double angle_tol_deg,
                      double dist_tol) {
  const auto unit = [](const models::Vec3& v) {
    const double n = v.norm();
    return models::Vec3(v / (n == 0.0 ? 1.0 : n));
  };
  const models::Vec3 da = unit(a.axis_dir);
  const models::Vec3 db = unit(b.axis_dir);
  if (std::abs(da.dot(db)) < std::cos(angle_tol_deg * std::numbers::pi / 180.0)) return false;
  const models::Vec3 delta = b.axis_origin - a.axis_origin;
  const models::Vec3 perp = delta - delta.dot(da) * da;
  return perp.norm() <= dist_tol;
}

}  // namespace vantorel::features
