#include "vantorel/mesh/edge_groups.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <utility>

namespace vantorel::mesh::detail {

namespace {

void check_edge_count(const Faces& faces, Index num_vertices) {
  if (faces.rows() * 3 >= std::numeric_limits<std::int32_t>::max() ||
      num_vertices >= std::numeric_limits<std::int32_t>::max()) {
    throw MeshError("mesh too large for edge grouping: " + std::to_string(faces.rows()) + " faces");
  }
}

// Scratch that is written before it is read, so it is not zeroed first.
template <class T>
using Scratch = std::unique_ptr<T[]>;

template <class T>
Scratch<T> scratch(std::size_t n) {
  return Scratch<T>(new T[n]);
}

// Buckets hold a handful of entries; only the centre of a large fan needs
// more than insertion sort.
template <class T>
void sort_bucket(T* first, T* last) {
  if (last - first > 32) {
    std::sort(first, last);
    return;
  }
  for (T* i = first + 1; i < last; ++i) {
    const T x = *i;
    T* j = i;
    for (; j > first && *(j - 1) > x; --j) *j = *(j - 1);
    *j = x;
  }
}

// Bucket starts of the directed edges by their larger vertex: on return
// bucket v begins at ends[v], and ends[num_vertices] is the edge count.
// `each_face(first edge, larger vertices of its three edges)` sees every face.
template <class EachFace>
void count_by_larger(const Faces& faces, Index num_vertices, std::vector<std::uint32_t>& ends, EachFace each_face) {
  check_edge_count(faces, num_vertices);
  const Index* f = faces.data();
  const auto nf = static_cast<std::size_t>(faces.rows());
  ends.assign(static_cast<std::size_t>(num_vertices) + 1, 0);
  for (std::size_t i = 0; i < 3 * nf; i += 3) {
    const Index x = std::max(f[i], f[i + 1]);
    const Index y = std::max(f[i + 1], f[i + 2]);
    const Index z = std::max(f[i + 2], f[i]);
    ++ends[static_cast<std::size_t>(x) + 1];
    ++ends[static_cast<std::size_t>(y) + 1];
    ++ends[static_cast<std::size_t>(z) + 1];
    each_face(i, x, y, z);
  }
  std::partial_sum(ends.begin(), ends.end(), ends.begin());
}

void count_by_larger(const Faces& faces, Index num_vertices, std::vector<std::uint32_t>& ends) {
  count_by_larger(faces, num_vertices, ends, [](std::size_t, Index, Index, Index) {});
}

// The least and greatest larger vertex of the edges of each block of
// kBoundsFaces faces: a fill of a range of buckets passes over the blocks
// that hold none of its edges. Welded files number their vertices in file
// order, so a block's edges span few buckets.
constexpr std::size_t kBoundsFaces = 256;
struct LargerBounds {
  std::uint32_t least = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t greatest = 0;
};

// Fills the buckets of the larger vertices [v0, v1), each in edge id order,
// with entries made by `make(edge, smaller vertex, runs from larger)`, at
// entries[ends[v] - ends[v0]]: filling moves each bucket's start in `ends`
// to its end. A range short of every vertex costs a pass over all faces, or
// over the blocks of `bounds` (when given) that reach into the range.
template <class Entry, class Make>
void fill_by_larger(const Faces& faces, std::size_t v0, std::size_t v1, std::vector<std::uint32_t>& ends,
                    Entry* entries, Make make, const std::vector<LargerBounds>* bounds = nullptr) {
  const Index* f = faces.data();
  const auto nf = static_cast<std::size_t>(faces.rows());
  const std::uint32_t base = ends[v0];
  const bool every = v0 == 0 && v1 + 1 == ends.size();
  auto put = [&](std::size_t e, Index a, Index b) {
    const bool from_larger = a > b;
    const auto larger = static_cast<std::size_t>(from_larger ? a : b);
    if (!every && (larger < v0 || larger >= v1)) return;
    entries[ends[larger]++ - base] =
        make(static_cast<std::uint32_t>(e), static_cast<std::uint32_t>(from_larger ? b : a), from_larger);
  };
  const auto fill = [&](std::size_t first, std::size_t last) {
    for (std::size_t i = 3 * first; i < 3 * last; i += 3) {
      const Index a = f[i];
      const Index b = f[i + 1];
      const Index c = f[i + 2];
      put(i, a, b);
      put(i + 1, b, c);
      put(i + 2, c, a);
    }
  };
  if (every || bounds == nullptr) {
    fill(0, nf);
    return;
  }
  for (std::size_t k = 0; k < bounds->size(); ++k) {
    const LargerBounds& block = (*bounds)[k];
    if (block.greatest < v0 || block.least >= v1) continue;
    fill(k * kBoundsFaces, std::min(nf, (k + 1) * kBoundsFaces));
  }
}

// The directed edges bucketed by their larger vertex, each bucket in edge id
// order, as entries made by `make(edge, smaller vertex, runs from larger)`.
// On return bucket v is entries[v == 0 ? 0 : ends[v - 1], ends[v]).
template <class Entry, class Make>
Scratch<Entry> bucket_by_larger(const Faces& faces, Index num_vertices, std::vector<std::uint32_t>& ends, Make make) {
  count_by_larger(faces, num_vertices, ends);
  Scratch<Entry> entries = scratch<Entry>(3 * static_cast<std::size_t>(faces.rows()));
  fill_by_larger(faces, 0, static_cast<std::size_t>(num_vertices), ends, entries.get(), make);
  return entries;
}

// (smaller vertex, edge id) as one number that sorts in that order.
inline std::uint64_t vertex_edge(std::uint32_t edge, std::uint32_t smaller, bool) {
  return (static_cast<std::uint64_t>(smaller) << 32) | edge;
}

inline std::uint32_t entry_vertex(std::uint64_t entry) { return static_cast<std::uint32_t>(entry >> 32); }
inline std::uint32_t entry_edge(std::uint64_t entry) { return static_cast<std::uint32_t>(entry); }

// Calls visit(first, last) for each group of equal smaller vertex, bucket by
// bucket in order, after sorting each bucket: the undirected key order.
template <class Visit>
void for_each_group(std::uint64_t* entries, const std::vector<std::uint32_t>& ends, Visit visit) {
  std::uint32_t begin = 0;
  for (std::size_t v = 0; v + 1 < ends.size(); ++v) {
    const std::uint32_t end = ends[v];
    if (end - begin > 1) sort_bucket(entries + begin, entries + end);
    for (std::uint32_t i = begin; i < end;) {
      const std::uint32_t lo = entry_vertex(entries[i]);
      std::uint32_t j = i + 1;
      while (j < end && entry_vertex(entries[j]) == lo) ++j;
      visit(i, j);
      i = j;
    }
    begin = end;
  }
}

// Whether the buckets of edges_consistent() entries pair up every edge with
// one running the other way (or, for an edge from a vertex to itself, with
// one other such edge), without sorting them: a tag per smaller vertex says
// which bucket last met it and whether once in each direction or as a pair.
// A third edge or a second in the same direction fails at once; edges left
// alone show in the count of pairs at the end.
bool closed_buckets(const std::uint32_t* entries, const std::vector<std::uint32_t>& ends) {
  constexpr std::uint64_t kPaired = 3;
  const std::size_t nv = ends.size() - 1;
  Scratch<std::uint64_t> tag = scratch<std::uint64_t>(nv);
  std::fill_n(tag.get(), nv, ~std::uint64_t{0});
  std::size_t pairs = 0;
  std::uint32_t begin = 0;
  for (std::size_t v = 0; v < nv; ++v) {
    const std::uint32_t end = ends[v];
    if ((end - begin) % 2 != 0) return false;
    const std::uint64_t here = static_cast<std::uint64_t>(v) << 2;
    for (std::uint32_t i = begin; i < end; ++i) {
      const std::uint32_t lo = entries[i] >> 1;
      const std::uint64_t first_seen = 1 + (entries[i] & 1);  // 1 or 2 by direction
      const std::uint64_t t = tag[lo];
      if ((t & ~kPaired) != here) {
        tag[lo] = here | first_seen;
        continue;
      }
      if ((t & kPaired) == kPaired || ((t & kPaired) == first_seen && lo != v)) return false;
      tag[lo] = here | kPaired;
      ++pairs;
    }
    begin = end;
  }
  return 2 * pairs == ends[nv];
}

struct UnionFind {
  std::vector<std::int32_t> parent;

  explicit UnionFind(Index n) : parent(static_cast<std::size_t>(n)) { std::iota(parent.begin(), parent.end(), 0); }

  std::int32_t find(std::int32_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  }
  // The smaller root wins, so each root is its component's lowest item
  // whatever order the pairs come in.
  void unite(std::int32_t x, std::int32_t y) {
    const std::int32_t a = find(x);
    const std::int32_t b = find(y);
    if (a < b) {
      parent[b] = a;
    } else if (b < a) {
      parent[a] = b;
    }
  }
  // Turns the parents into the labels, in place: an item's parent is never
  // above it, so by the time an item is reached its parent already holds
  // the component's label.
  Index take_labels(std::vector<std::int32_t>& out) {
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(parent.size()); ++i) {
      const std::int32_t up = parent[i];
      parent[i] = up == i ? count++ : parent[up];
    }
    out = std::move(parent);
    return count;
  }
};

}  // namespace

EdgeGroups group_edges(const Faces& faces, Index num_vertices) {
  std::vector<std::uint32_t> ends;
  Scratch<std::uint64_t> entries = bucket_by_larger<std::uint64_t>(faces, num_vertices, ends, vertex_edge);
  const auto ne = static_cast<std::size_t>(faces.rows()) * 3;
  EdgeGroups g;
  g.sorted.resize(ne);
  g.mate.assign(ne, kBoundaryEdge);
  g.group_start.reserve(ne / 2 + 2);
  for_each_group(entries.get(), ends, [&](std::uint32_t i, std::uint32_t j) {
    g.group_start.push_back(i);
    for (std::uint32_t k = i; k < j; ++k) g.sorted[k] = entry_edge(entries[k]);
    if (j - i == 2) {
      g.mate[g.sorted[i]] = static_cast<std::int32_t>(g.sorted[i + 1]);
      g.mate[g.sorted[i + 1]] = static_cast<std::int32_t>(g.sorted[i]);
    } else if (j - i > 2) {
      for (std::uint32_t k = i; k < j; ++k) g.mate[g.sorted[k]] = kNonManifoldEdge;
    }
  });
  g.group_start.push_back(static_cast<std::uint32_t>(ne));
  return g;
}

std::vector<std::int32_t> edge_mates(const Faces& faces, Index num_vertices) {
  std::vector<std::uint32_t> ends;
  Scratch<std::uint64_t> entries = bucket_by_larger<std::uint64_t>(faces, num_vertices, ends, vertex_edge);
  std::vector<std::int32_t> mate(static_cast<std::size_t>(faces.rows()) * 3, kBoundaryEdge);
  for_each_group(entries.get(), ends, [&](std::uint32_t i, std::uint32_t j) {
    if (j - i == 2) {
      mate[entry_edge(entries[i])] = static_cast<std::int32_t>(entry_edge(entries[i + 1]));
      mate[entry_edge(entries[i + 1])] = static_cast<std::int32_t>(entry_edge(entries[i]));
    } else if (j - i > 2) {
      for (std::uint32_t k = i; k < j; ++k) mate[entry_edge(entries[k])] = kNonManifoldEdge;
    }
  });
  return mate;
}

bool winding_consistent(const Faces& faces, const std::vector<std::int32_t>& mate) {
  const auto ne = static_cast<std::int32_t>(mate.size());
  for (std::int32_t e = 0; e < ne; ++e) {
    const std::int32_t m = mate[e];
    // Each pair once; the two edges must run opposite ways.
    if (m > e && edge_to(faces, e) != edge_from(faces, m)) return false;
  }
  return true;
}

bool edges_consistent(const Faces& faces, Index num_vertices, bool closed) {
  check_edge_count(faces, num_vertices);
  // A closed mesh pairs up its 3 * F edges, so F is even.
  if (closed && faces.rows() % 2 != 0) return false;
  // Entry: smaller vertex, then whether the edge runs from the larger one.
  std::vector<std::uint32_t> ends;
  Scratch<std::uint32_t> entries = bucket_by_larger<std::uint32_t>(
      faces, num_vertices, ends, [](std::uint32_t, std::uint32_t smaller, bool from_larger) {
        return (smaller << 1) | static_cast<std::uint32_t>(from_larger);
      });
  std::uint32_t* bucket = entries.get();
  if (closed) return closed_buckets(bucket, ends);
  std::uint32_t begin = 0;
  for (std::size_t v = 0; v + 1 < ends.size(); ++v) {
    const std::uint32_t end = ends[v];
    if (end - begin > 1) sort_bucket(bucket + begin, bucket + end);
    for (std::uint32_t i = begin; i < end;) {
      const std::uint32_t lo = bucket[i] >> 1;
      std::uint32_t j = i + 1;
      while (j < end && (bucket[j] >> 1) == lo) ++j;
      // Two edges between different vertices must differ in direction; an
      // edge from a vertex to itself runs the same way back.
      if (j - i == 2 && lo != v && bucket[i] == bucket[i + 1]) return false;
      i = j;
    }
    begin = end;
  }
  return true;
}

namespace {

// How many runs face_component_labels fills its buckets in, at least.
constexpr std::size_t kLabelRuns = 8;

// The runs of larger vertices [previous end, end) whose buckets hold at most
// `cap` edges each, a bucket larger than that alone in its run; the entries
// the longest run needs go to `longest`.
std::vector<std::size_t> bucket_runs(const std::vector<std::uint32_t>& start, std::size_t cap, std::size_t& longest) {
  const std::size_t nv = start.size() - 1;
  std::vector<std::size_t> run_ends;
  longest = 0;
  for (std::size_t v0 = 0; v0 < nv;) {
    std::size_t v1 = v0 + 1;
    while (v1 < nv && start[v1 + 1] - start[v0] <= cap) ++v1;
    longest = std::max<std::size_t>(longest, start[v1] - start[v0]);
    run_ends.push_back(v1);
    v0 = v1;
  }
  return run_ends;
}

}  // namespace

Index face_component_labels(const Faces& faces, Index num_vertices, std::vector<std::int32_t>& labels) {
  std::vector<std::uint32_t> ends;
  std::vector<LargerBounds> bounds((static_cast<std::size_t>(faces.rows()) + kBoundsFaces - 1) / kBoundsFaces);
  count_by_larger(faces, num_vertices, ends, [&](std::size_t edge, Index x, Index y, Index z) {
    LargerBounds& block = bounds[edge / (3 * kBoundsFaces)];
    block.least = std::min(block.least, static_cast<std::uint32_t>(std::min({x, y, z})));
    block.greatest = std::max(block.greatest, static_cast<std::uint32_t>(std::max({x, y, z})));
  });
  const auto nv = static_cast<std::size_t>(num_vertices);
  // The buckets are filled in runs of vertices of at most an eighth of the
  // edges each (so in eight or nine runs), every run one more pass over the
  // blocks of faces that reach into it: holding every edge at once would
  // take the labels' largest scratch, and in the split of a welded file it
  // would set the load's peak.
  std::size_t longest = 0;
  const std::vector<std::size_t> run_ends = bucket_runs(ends, ends[nv] / kLabelRuns + 1, longest);
  Scratch<std::uint64_t> entries = scratch<std::uint64_t>(std::max<std::size_t>(longest, 1));
  // Each bucket sorted by smaller vertex puts the edges between two
  // vertices side by side (they all share the bucket, so a run never splits
  // a group); the faces of a group of exactly two are joined. Which faces
  // are joined decides the labels, not the order.
  UnionFind sets(faces.rows());
  std::size_t v0 = 0;
  for (const std::size_t v1 : run_ends) {
    const std::uint32_t base = ends[v0];
    fill_by_larger(faces, v0, v1, ends, entries.get(), vertex_edge, &bounds);
    std::uint32_t begin = 0;
    for (std::size_t v = v0; v < v1; ++v) {
      const std::uint32_t end = ends[v] - base;
      if (end - begin > 1) sort_bucket(entries.get() + begin, entries.get() + end);
      for (std::uint32_t i = begin; i < end;) {
        const std::uint32_t lo = entry_vertex(entries[i]);
        std::uint32_t j = i + 1;
        while (j < end && entry_vertex(entries[j]) == lo) ++j;
        if (j - i == 2) {
          sets.unite(static_cast<std::int32_t>(entry_edge(entries[i]) / 3),
                     static_cast<std::int32_t>(entry_edge(entries[i + 1]) / 3));
        }
        i = j;
      }
      begin = end;
    }
    v0 = v1;
  }
  entries.reset();
  std::vector<std::uint32_t>().swap(ends);
  return sets.take_labels(labels);
}

Index label_components(Index num_items, const std::vector<std::int32_t>& pair_items,
                       std::vector<std::int32_t>& labels) {
  UnionFind sets(num_items);
  for (std::size_t i = 0; i + 1 < pair_items.size(); i += 2) sets.unite(pair_items[i], pair_items[i + 1]);
  return sets.take_labels(labels);
}

}  // namespace vantorel::mesh::detail
