#include "vantorel/schema/body_frame.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantorel::schema {
namespace {

// The median (mean of the two middle values for an even count); `v` not empty.
double median(std::vector<double> v) {
  const std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  const double upper = v[mid];
  if (v.size() % 2) return upper;
  return (*std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid)) + upper) / 2.0;
}

// The index with the largest value among `candidates` (ascending), the first on ties.
std::size_t largest(const std::vector<std::size_t>& candidates, const std::vector<double>& vols) {
  std::size_t best = candidates.front();
  for (std::size_t i : candidates) {
    if (vols[i] > vols[best]) best = i;
  }
  return best;
}

}  // namespace

std::optional<BodyFrame> body_frame(const joints::Parts& parts) {
  const std::optional<PartBoxes> boxes = part_boxes(parts);
  return boxes ? body_frame_of(*boxes) : std::nullopt;
}

std::optional<BodyFrame> body_frame_of(const PartBoxes& boxes) {
  const Centroids& cents = boxes.cents;
  if (cents.rows() == 0) return std::nullopt;
  const std::vector<double>& vols = boxes.vols;
  const models::Vec3& lo = boxes.lo;
  const models::Vec3& hi = boxes.hi;
  const models::Vec3 ext = hi - lo;
  const auto plane = mirror_axis(cents, ext.norm());
  if (!plane) return std::nullopt;
  const int m_axis = plane->axis;
  const int v_axis = vertical_axis(ext, m_axis);
  const int f_axis = 3 - m_axis - v_axis;
  const double height = ext[v_axis];
  if (!(height > 0.0)) return std::nullopt;

  const std::vector<bool> in_band = central_band(cents, m_axis, plane->coord);
  std::vector<std::size_t> central, all;
  for (std::size_t i = 0; i < in_band.size(); ++i) {
    all.push_back(i);
    if (in_band[i]) central.push_back(i);
  }
  const std::vector<std::size_t>& column = central.empty() ? all : central;
  const std::size_t torso = largest(column, vols);
  const double torso_v = cents(static_cast<Eigen::Index>(torso), v_axis);
  const bool down_is_low = std::abs(torso_v - lo[v_axis]) >= std::abs(hi[v_axis] - torso_v);
  const double vdir = down_is_low ? 1.0 : -1.0;

  std::vector<double> forward_coords;
  for (std::size_t i : column) forward_coords.push_back(cents(static_cast<Eigen::Index>(i), f_axis));
  BodyFrame frame;
  frame.pelvis[m_axis] = plane->coord;
  frame.pelvis[f_axis] = median(std::move(forward_coords));
  frame.pelvis[v_axis] = (down_is_low ? lo[v_axis] : hi[v_axis]) + vdir * PELVIS_HEIGHT_FRAC * height;
  frame.forward = unit_axis(f_axis);
  frame.lateral = unit_axis(m_axis);
  frame.up = vdir * unit_axis(v_axis);
  frame.height = height;
  return frame;
}

}  // namespace vantorel::schema
