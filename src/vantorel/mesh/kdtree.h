#pragma once
// k-d tree over a point set (nanoflann behind it). The tree keeps a reference
// to `points`: the array must outlive the tree and not change.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

struct Neighbor {
  Index index = -1;
  double distance = 0.0;  // Euclidean, not squared
};

class KdTree {
 public:
  explicit KdTree(const Points& points);
  ~KdTree();
  KdTree(KdTree&&) noexcept;
  KdTree& operator=(KdTree&&) noexcept;

  Index size() const;
  // Nearest point; index -1 when the tree is empty. Ties go to the lower index.
  Neighbor nearest(const Vec3& query) const;
  // Up to k nearest, closest first.
  std::vector<Neighbor> k_nearest(const Vec3& query, Index k) const;
  // All points within `radius` (inclusive), closest first.
  std::vector<Neighbor> within_radius(const Vec3& query, double radius) const;
  // Nearest point for each row of `queries` (one pass, no copies).
  std::vector<Neighbor> nearest_batch(const Points& queries) const;
  // Nearest point closer than `upper_bound` for each row of `queries` (ties
  // to the lower index); a row with none gets index -1 and distance +inf.
  // The search stops at the bound, so rows far from every point cost little.
  std::vector<Neighbor> nearest_batch(const Points& queries, double upper_bound) const;
  // The same answers for the listed rows only, searched in the listed order
  // (a caller that queries one cloud many times orders it once, e.g. by
  // detail::morton_order, and leaves out rows it knows have no answer); the
  // other rows get index -1 and distance +inf.
  std::vector<Neighbor> nearest_batch(const Points& queries, double upper_bound,
                                      const std::vector<std::int32_t>& rows) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::mesh
