#pragma once
// Disjoint sets over the indices 0 .. n-1 (union-find with path halving).
// The smaller representative wins every union, so each set's representative
// is its lowest index whatever order the unions come in, and what is built
// from the representatives does not depend on that order.

#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

namespace vantorel::util {

template <class Index = int>
class DisjointSets {
 public:
  explicit DisjointSets(std::size_t n) : up_(n) { std::iota(up_.begin(), up_.end(), Index{0}); }

  // The representative of `x`'s set: its lowest index.
  Index find(Index x) {
    while (up_[static_cast<std::size_t>(x)] != x) {
      Index& up = up_[static_cast<std::size_t>(x)];
      up = up_[static_cast<std::size_t>(up)];
      x = up;
    }
    return x;
  }

  // Joins the sets of `a` and `b`; false when they were one set already.
  bool unite(Index a, Index b) {
    a = find(a);
    b = find(b);
    if (a == b) return false;
    if (b < a) std::swap(a, b);
    up_[static_cast<std::size_t>(b)] = a;
    return true;
  }

 private:
  std::vector<Index> up_;
};

}  // namespace vantorel::util
