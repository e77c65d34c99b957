#include "vantorel/mesh/kdtree.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nanoflann.hpp>

#include "vantorel/mesh/morton.h"

namespace vantorel::mesh {

namespace {

struct PointsAdaptor {
  const Points* points;
  std::size_t kdtree_get_point_count() const { return static_cast<std::size_t>(points->rows()); }
  double kdtree_get_pt(std::size_t i, std::size_t d) const {
    return (*points)(static_cast<Index>(i), static_cast<Index>(d));
  }
  template <class Box>
  bool kdtree_get_bbox(Box& /*box*/) const {
    return false;
  }
};

using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointsAdaptor>,
                                                 PointsAdaptor, 3, std::size_t>;

using Hit = std::pair<double, std::size_t>;  // squared distance, index

// The k nearest, equal distances ordered by index. Its bound lets points at
// exactly the current k-th distance through, so a lower index can win a tie.
class TieBreakingKnn {
 public:
  using DistanceType = double;
  using IndexType = std::size_t;

  explicit TieBreakingKnn(std::size_t k) : k_(k) { hits_.reserve(k + 1); }
  bool full() const { return hits_.size() == k_; }
  double worstDist() const {
    return full() ? std::nextafter(hits_.back().first, std::numeric_limits<double>::max())
                  : std::numeric_limits<double>::max();
  }
  bool addPoint(double d2, std::size_t i) {
    const Hit hit{d2, i};
    hits_.insert(std::upper_bound(hits_.begin(), hits_.end(), hit), hit);
    if (hits_.size() > k_) hits_.pop_back();
    return true;
  }
  const std::vector<Hit>& hits() const { return hits_; }

 private:
  std::size_t k_;
  std::vector<Hit> hits_;
};

// Every point within a squared radius, the bound included.
class InclusiveRadius {
 public:
  using DistanceType = double;
  using IndexType = std::size_t;

  explicit InclusiveRadius(double r2) : r2_(r2) {}
  bool full() const { return true; }
  double worstDist() const { return std::nextafter(r2_, std::numeric_limits<double>::max()); }
  bool addPoint(double d2, std::size_t i) {
    if (d2 <= r2_) hits_.emplace_back(d2, i);
    return true;
  }
  std::vector<Hit>& hits() { return hits_; }

 private:
  double r2_;
  std::vector<Hit> hits_;
};

// The nearest point within a squared bound (the bound included; callers
// apply their own strict test), equal distances to the lower index.
class BoundedNearest {
 public:
  using DistanceType = double;
  using IndexType = std::size_t;

  explicit BoundedNearest(double bound2) : bound2_(bound2), worst_(next_up(bound2)) {}
  bool full() const { return true; }
  // Cached: the search asks for it at every node.
  double worstDist() const { return worst_; }
  bool addPoint(double d2, std::size_t i) {
    const Hit hit{d2, i};
    if (found_ ? hit < best_ : d2 <= bound2_) {
      best_ = hit;
      found_ = true;
      worst_ = next_up(d2);
    }
    return true;
  }
  bool found() const { return found_; }
  const Hit& best() const { return best_; }

 private:
  static double next_up(double x) { return std::nextafter(x, std::numeric_limits<double>::max()); }
  double bound2_;
  double worst_;
  bool found_ = false;
  Hit best_{0.0, 0};
};

// A squared bound no smaller than the squared distance the search measures
// from `query` to point `k`: the sum of squared differences in axis order,
// with a margin far above its rounding so point k itself always passes.
double warm_bound2(const Vec3& query, const Points& points, Index k) {
  double d2 = 0.0;
  for (Index d = 0; d < 3; ++d) {
    const double diff = query[d] - points(k, d);
    d2 += diff * diff;
  }
  return d2 * (1.0 + 1e-9) + std::numeric_limits<double>::min();
}

Neighbor to_neighbor(const Hit& hit) { return {static_cast<Index>(hit.second), std::sqrt(hit.first)}; }

}  // namespace

struct KdTree::Impl {
  explicit Impl(const Points& points) : adaptor{&points}, tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10)) {}
  PointsAdaptor adaptor;
  Tree tree;

  template <class ResultSet>
  void search(ResultSet& result, const Vec3& query) const {
    if (adaptor.points->rows() == 0) return;
    tree.findNeighbors(result, query.data(), nanoflann::SearchParams(32, 0.0f, false));
  }
};

KdTree::KdTree(const Points& points) : impl_(std::make_unique<Impl>(points)) {}
KdTree::~KdTree() = default;
KdTree::KdTree(KdTree&&) noexcept = default;
KdTree& KdTree::operator=(KdTree&&) noexcept = default;

Index KdTree::size() const { return impl_->adaptor.points->rows(); }

Neighbor KdTree::nearest(const Vec3& query) const {
  TieBreakingKnn result(1);
  impl_->search(result, query);
  return result.hits().empty() ? Neighbor{} : to_neighbor(result.hits().front());
}

std::vector<Neighbor> KdTree::k_nearest(const Vec3& query, Index k) const {
  std::vector<Neighbor> out;
  if (k <= 0) return out;
  TieBreakingKnn result(static_cast<std::size_t>(std::min(k, size())));
  impl_->search(result, query);
  out.reserve(result.hits().size());
  for (const Hit& h : result.hits()) out.push_back(to_neighbor(h));
  return out;
}

std::vector<Neighbor> KdTree::within_radius(const Vec3& query, double radius) const {
  std::vector<Neighbor> out;
  if (!(radius >= 0.0)) return out;
  InclusiveRadius result(radius * radius);
  impl_->search(result, query);
  std::sort(result.hits().begin(), result.hits().end());
  out.reserve(result.hits().size());
  for (const Hit& h : result.hits()) out.push_back(to_neighbor(h));
  return out;
}

std::vector<Neighbor> KdTree::nearest_batch(const Points& queries) const {
  std::vector<Neighbor> out(static_cast<std::size_t>(queries.rows()));
  // In Morton order consecutive queries visit the same branches, which then
  // stay in the processor cache; answers keep the queries' order.
  for (std::int32_t i : detail::morton_order(queries)) out[i] = nearest(queries.row(i).transpose());
  return out;
}

std::vector<Neighbor> KdTree::nearest_batch(const Points& queries, double upper_bound) const {
  return nearest_batch(queries, upper_bound, detail::morton_order(queries));
}

std::vector<Neighbor> KdTree::nearest_batch(const Points& queries, double upper_bound,
                                            const std::vector<std::int32_t>& rows) const {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<Neighbor> out(static_cast<std::size_t>(queries.rows()), Neighbor{-1, kInf});
  if (!(upper_bound > 0.0)) return out;
  const double bound2 = upper_bound * upper_bound;
  const Points& points = *impl_->adaptor.points;
  // The point the last row found bounds this row's search from the start
  // (rows in Morton order lie close): the nearest is never farther, and the
  // search still takes the lowest index among equal distances within the
  // bound, so no answer changes, but far fewer branches are opened.
  Index last = -1;
  for (const std::int32_t i : rows) {
    const Vec3 query = queries.row(i).transpose();
    double start2 = bound2;
    if (last >= 0) start2 = std::min(start2, warm_bound2(query, points, last));
    BoundedNearest result(start2);
    impl_->search(result, query);
    if (!result.found()) continue;
    last = static_cast<Index>(result.best().second);
    const Neighbor nb = to_neighbor(result.best());
    if (nb.distance < upper_bound) out[static_cast<std::size_t>(i)] = nb;
  }
  return out;
}

}  // namespace vantorel::mesh
