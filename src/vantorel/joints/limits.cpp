#include "vantorel/joints/limits.h"

namespace vantorel::joints {

double prismatic_travel_from_geometry(const models::Vertices& vertices, const models::Vec3& axis) {
  const double n = axis.norm();
  if (vertices.rows() == 0 || n < 1e-12) return kPrismaticFallback;
  const Eigen::VectorXd p = vertices * (axis / n);
  // Eigen's min/max skip NaN silently: a NaN coordinate or axis component
  // must give the fallback, not the span of the other vertices.
  if (p.hasNaN()) return kPrismaticFallback;
  const double span = p.maxCoeff() - p.minCoeff();
  return span > 1e-9 ? span : kPrismaticFallback;
}

std::pair<double, double> estimate_prismatic_limits(const models::Vertices& vertices,
                                                    const models::Vec3& axis) {
  const double half = prismatic_travel_from_geometry(vertices, axis) / 2.0;
  return {-half, half};
}

}  // namespace vantorel::joints
