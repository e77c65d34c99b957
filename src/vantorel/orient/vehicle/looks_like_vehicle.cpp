#include "vantorel/orient/vehicle/looks_like_vehicle.h"

#include <Eigen/SVD>

#include "vantorel/parts/wheels.h"
#include "vantorel/orient/common.h"
#include "vantorel/orient/long_axis.h"
#include "vantorel/util/parallel.h"

namespace vantorel::orient {
namespace {

struct Disc {
  double radius;
  models::Vec3 centre;
};

// The part as a disc candidate, or nullopt when it is not a thin solid of
// revolution larger than 4% of the sample diagonal.
std::optional<Disc> disc_of(const models::AssemblyPart& part, double diagonal) {
  if (part.mesh.vertices.rows() < 4) return std::nullopt;
  double r = 0.0;
  double w = 0.0;
  try {
    if (parts::revolution_ratio(part) >= 0.12) return std::nullopt;
    const auto axle = parts::wheel_axle(part);
    if (!axle) return std::nullopt;
    r = parts::wheel_radius(part, *axle);
    w = parts::axis_width(part, *axle);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!(r > 0.04 * diagonal && w < 1.2 * r)) return std::nullopt;
  return Disc{r, detail::vertex_mean(part)};
}

}  // namespace

bool looks_like_vehicle(const std::vector<models::AssemblyPart>& parts) {
  int named = 0;
  for (const auto& p : parts) named += parts::is_wheel_name(p.mesh.name) ? 1 : 0;
  if (named >= 2) return true;

  const auto sample = all_vertices(parts);
  if (!sample) return false;
  const auto long_axis = sample_long_axis(*sample);
  if (long_axis && long_axis->elongation > ELONGATED_RATIO) return false;

  double diagonal = (sample->colwise().maxCoeff() - sample->colwise().minCoeff()).norm();
  if (diagonal == 0.0) diagonal = 1.0;

  // Every part measured on the shared pool, kept in part order.
  std::vector<Disc> discs;
  for (const auto& d : util::parallel_map<std::optional<Disc>>(
           parts.size(), [&](std::size_t i) { return disc_of(parts[i], diagonal); })) {
    if (d) discs.push_back(*d);
  }
  // The radius window is taken relative to each candidate in turn.
  for (const auto& d0 : discs) {
    std::vector<models::Vec3> group;
    for (const auto& d : discs) {
      if (0.75 * d0.radius <= d.radius && d.radius <= 1.33 * d0.radius) group.push_back(d.centre);
    }
    if (group.size() < 3) continue;
    Eigen::MatrixX3d m(static_cast<Eigen::Index>(group.size()), 3);
    for (std::size_t i = 0; i < group.size(); ++i) m.row(static_cast<Eigen::Index>(i)) = group[i].transpose();
    m.rowwise() -= m.colwise().mean();
    const Eigen::Vector3d s = Eigen::JacobiSVD<Eigen::MatrixX3d>(m).singularValues();
    if (s[0] > 1e-9 && s[2] / s[0] < 0.15) return true;
  }
  return false;
}

}  // namespace vantorel::orient
