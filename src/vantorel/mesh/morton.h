#pragma once
// Internal to the mesh module: Morton (Z-order) codes, which put points that
// lie close together next to each other in one sorted order.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh::detail {

// Interleaves the low 21 bits of x into every third bit.
inline std::uint64_t spread_bits(std::uint64_t x) {
  x &= 0x1FFFFF;
  x = (x | x << 32) & 0x1F00000000FFFFULL;
  x = (x | x << 16) & 0x1F0000FF0000FFULL;
  x = (x | x << 8) & 0x100F00F00F00F00FULL;
  x = (x | x << 4) & 0x10C30C30C30C30C3ULL;
  x = (x | x << 2) & 0x1249249249249249ULL;
  return x;
}

// Morton code of p inside the box [lo, lo + 2^21 / scale).
inline std::uint64_t morton_code(const Vec3& p, const Vec3& lo, const Vec3& scale) {
  const Vec3 q = (p - lo).cwiseProduct(scale).cwiseMax(0.0).cwiseMin(2097151.0);
  return spread_bits(static_cast<std::uint64_t>(q.x())) | spread_bits(static_cast<std::uint64_t>(q.y())) << 1 |
         spread_bits(static_cast<std::uint64_t>(q.z())) << 2;
}

inline Vec3 morton_scale(const Vec3& lo, const Vec3& hi) {
  return ((hi - lo).array() > 0.0).select(Vec3::Constant(2097151.0).cwiseQuotient(hi - lo), 0.0);
}

// Sorts (code, index) pairs whose indices are distinct and ascending, as
// std::sort would: a least-significant-digit radix sort keeps equal codes in
// their index order, and a byte every key shares costs no pass.
inline void sort_codes(std::vector<std::pair<std::uint64_t, std::int32_t>>& codes) {
  constexpr std::size_t kRadixFrom = 256;
  if (codes.size() < kRadixFrom) {
    std::sort(codes.begin(), codes.end());
    return;
  }
  std::vector<std::array<std::uint32_t, 256>> counts(8);
  for (const auto& c : codes) {
    for (int d = 0; d < 8; ++d) ++counts[static_cast<std::size_t>(d)][(c.first >> (8 * d)) & 0xFF];
  }
  std::vector<std::pair<std::uint64_t, std::int32_t>> other(codes.size());
  for (int d = 0; d < 8; ++d) {
    std::array<std::uint32_t, 256>& count = counts[static_cast<std::size_t>(d)];
    if (count[(codes.front().first >> (8 * d)) & 0xFF] == codes.size()) continue;
    std::uint32_t at = 0;
    for (std::uint32_t& c : count) at += std::exchange(c, at);
    for (const auto& c : codes) other[count[(c.first >> (8 * d)) & 0xFF]++] = c;
    codes.swap(other);
  }
}

// Indices 0..count-1 of the points `row(i)` in Morton order of the finite
// ones (the others last), their box [lo, hi] known.
template <typename Row>
std::vector<std::int32_t> morton_order(std::size_t count, const Row& row, const Vec3& lo, const Vec3& hi) {
  if (count >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) throw MeshError("too many query points");
  const Vec3 scale = morton_scale(lo, hi);
  std::vector<std::pair<std::uint64_t, std::int32_t>> codes(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Vec3 p = row(i);
    codes[i] = {p.allFinite() ? morton_code(p, lo, scale) : ~std::uint64_t{0}, static_cast<std::int32_t>(i)};
  }
  sort_codes(codes);
  std::vector<std::int32_t> order(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) order[i] = codes[i].second;
  return order;
}

// Row indices of `points` in Morton order of the finite rows (the others last).
inline std::vector<std::int32_t> morton_order(const Points& points) {
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity());
  Vec3 hi = Vec3::Constant(-std::numeric_limits<double>::infinity());
  for (Index i = 0; i < points.rows(); ++i) {
    if (!points.row(i).allFinite()) continue;
    lo = lo.cwiseMin(points.row(i).transpose());
    hi = hi.cwiseMax(points.row(i).transpose());
  }
  return morton_order(
      static_cast<std::size_t>(points.rows()),
      [&](std::size_t i) -> Vec3 { return points.row(static_cast<Index>(i)).transpose(); }, lo, hi);
}

}  // namespace vantorel::mesh::detail
