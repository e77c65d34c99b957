#include "vantorel/mesh/cleanup.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/mesh/index_table.h"
#include "vantorel/mesh/weld_key.h"

namespace vantorel::mesh {

namespace {

using detail::Key3;
using detail::rounded_key;

// Keeps the faces whose flag is set, in order; returns how many were dropped.
Index keep_faces(TriMesh& mesh, const std::vector<char>& keep) {
  // Faces before the first dropped one stay where they are.
  Index out = std::find(keep.begin(), keep.end(), 0) - keep.begin();
  for (Index f = out; f < mesh.num_faces(); ++f) {
    if (!keep[f]) continue;
    if (out != f) mesh.faces.row(out) = mesh.faces.row(f);
    ++out;
  }
  const Index dropped = mesh.num_faces() - out;
  if (dropped > 0) mesh.faces.conservativeResize(out, 3);
  return dropped;
}

// Keeps the vertices whose flag is set, in order, and re-indexes the faces.
// Faces must not use a dropped vertex.
void keep_vertices(TriMesh& mesh, const std::vector<char>& keep) {
  std::vector<Index> new_index(static_cast<std::size_t>(mesh.num_vertices()), -1);
  Index out = 0;
  for (Index v = 0; v < mesh.num_vertices(); ++v) {
    if (!keep[v]) continue;
    if (out != v) mesh.vertices.row(out) = mesh.vertices.row(v);
    new_index[v] = out++;
  }
  if (out == mesh.num_vertices()) return;
  mesh.vertices.conservativeResize(out, 3);
  Index* f = mesh.faces.data();
  const Index count = mesh.faces.size();
  for (Index i = 0; i < count; ++i) f[i] = new_index[f[i]];
}

// Whether every coordinate is finite, in one pass the compiler vectorises:
// x * 0 is 0 for finite x and NaN otherwise, and NaN survives the sums.
bool all_finite(const Vertices& v) {
  const double* x = v.data();
  const Index count = v.size();
  double lanes[4] = {0.0, 0.0, 0.0, 0.0};
  Index i = 0;
  for (; i + 4 <= count; i += 4) {
    for (int k = 0; k < 4; ++k) lanes[k] += x[i + k] * 0.0;
  }
  for (; i < count; ++i) lanes[0] += x[i] * 0.0;
  const double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  return sum == sum;
}

std::vector<char> referenced_vertices(const TriMesh& mesh) {
  std::vector<char> used(static_cast<std::size_t>(mesh.num_vertices()), 0);
  const Index* f = mesh.faces.data();
  const Index count = mesh.faces.size();
  for (Index i = 0; i < count; i += 3) {
    used[f[i]] = 1;
    used[f[i + 1]] = 1;
    used[f[i + 2]] = 1;
  }
  return used;
}

// Gives each used vertex (rows in `v`, n x 3 row-major) the index of the
// first vertex with its rounded key, moving those first vertices to the
// front in order. Returns how many there are.
std::uint32_t weld_rows(double* v, Index n, const std::vector<char>& used, double scale, Index expected,
                        std::vector<Index>& new_index) {
  // Representatives are compacted to the front of the array as they are found,
  // so the table compares against rows [0, kept) and the merge needs no second
  // copy of the vertices.
  auto key_of = [v, scale](std::uint32_t row) { return rounded_key(v + 3 * static_cast<std::size_t>(row), scale); };
  detail::FirstIndexTable<decltype(key_of)> table(static_cast<std::size_t>(expected), key_of);
  // Faces of a soup that share a corner usually lie close together in the
  // file, so a small cache of recent keys answers most look-ups before the
  // table (which misses the processor cache) is asked. Small meshes get a
  // smaller cache: clearing it is a cost on every call.
  struct Recent {
    std::uint64_t hash = 0;
    std::uint32_t rep = 0xFFFFFFFFu;
  };
  const std::size_t recent_mask =
      std::min<std::size_t>(4096, std::bit_ceil(static_cast<std::size_t>(std::max<Index>(64, n / 16)))) - 1;
  std::vector<Recent> recent(recent_mask + 1);
  // Keys are computed a block ahead so that the table slots they need are on
  // their way from memory when their turn comes. (Compaction writes only rows
  // below the one being looked at, so a block's rows are intact when read.)
  constexpr Index kBlock = 64;
  std::array<Key3, kBlock> keys;
  std::array<std::uint64_t, kBlock> hashes;
  std::uint32_t kept = 0;
  for (Index first = 0; first < n; first += kBlock) {
    const Index count = std::min(kBlock, n - first);
    for (Index j = 0; j < count; ++j) {
      keys[j] = rounded_key(v + 3 * (first + j), scale);
      hashes[j] = detail::hash_key(keys[j]);
      table.prefetch(hashes[j]);
    }
    for (Index j = 0; j < count; ++j) {
      const Index i = first + j;
      if (!used[i]) continue;
      const std::uint64_t hash = hashes[j];
      Recent& r = recent[hash & recent_mask];
      std::uint32_t rep = 0;
      if (r.hash == hash && r.rep != 0xFFFFFFFFu && key_of(r.rep) == keys[j]) {
        rep = r.rep;
      } else {
        rep = table.find_or_insert(kept, keys[j], hash);
        r = {hash, rep};
      }
      if (rep == kept) {
        if (kept != i) std::copy_n(v + 3 * i, 3, v + 3 * static_cast<std::size_t>(kept));
        ++kept;
      }
      new_index[i] = rep;
    }
  }
  return kept;
}

}  // namespace

void merge_vertices(TriMesh& mesh, double tolerance) {
  check_face_indices(mesh);
  const Index n = mesh.num_vertices();
  if (n == 0) return;
  if (n >= std::numeric_limits<std::int32_t>::max()) throw MeshError("too many vertices to merge");
  const double scale = detail::weld_scale(tolerance);
  const std::vector<char> used =
      mesh.num_faces() > 0 ? referenced_vertices(mesh) : std::vector<char>(static_cast<std::size_t>(n), 1);
  // A closed surface has about half as many vertices as faces, whether it
  // arrives welded or as a soup (where that is one vertex in six); without
  // faces every vertex may be distinct.
  const Index expected = mesh.num_faces() > 0 ? std::min(n, mesh.num_faces() / 2 + 16) : n;
  std::vector<Index> new_index(static_cast<std::size_t>(n), -1);
  const std::uint32_t kept = weld_rows(mesh.vertices.data(), n, used, scale, expected, new_index);
  // Every vertex used and none merged: each is its own representative.
  if (kept == n) return;
  mesh.vertices.conservativeResize(kept, 3);
  Index* f = mesh.faces.data();
  const Index count = mesh.faces.size();
  for (Index i = 0; i < count; ++i) f[i] = new_index[f[i]];
}

std::vector<char> nondegenerate_faces(const TriMesh& mesh) {
  check_face_indices(mesh);
  // Squared lengths at least this far above the squared tolerance pass
  // without square roots or divisions: the 0.1% margin is far wider than
  // the rounding of the roots and the quotient (a few parts in 1e16), so
  // the answer is the one the heights give. Anything else, NaN included,
  // takes the heights themselves.
  constexpr double kClearlyAbove = kMergeTolerance * kMergeTolerance * 1.001;
  std::vector<char> keep(static_cast<std::size_t>(mesh.num_faces()), 0);
  for (Index f = 0; f < mesh.num_faces(); ++f) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose() - a;
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose() - a;
    const Vec3 n = b.cross(c);
    const double area2 = n.squaredNorm();
    const double b2 = b.squaredNorm();
    const double c2 = c.squaredNorm();
    if (b2 > kClearlyAbove && c2 > kClearlyAbove && area2 > b2 * kClearlyAbove && area2 > c2 * kClearlyAbove) {
      keep[f] = 1;
      continue;
    }
    const double twice_area = std::sqrt(area2);
    const double lb = std::sqrt(b2);
    const double lc = std::sqrt(c2);
    // An edge of zero length gives height 0; NaN anywhere fails the test.
    const double hb = lb > kMergeTolerance ? twice_area / lb : 0.0;
    const double hc = lc > kMergeTolerance ? twice_area / lc : 0.0;
    keep[f] = hb > kMergeTolerance && hc > kMergeTolerance;
  }
  return keep;
}

Index remove_degenerate_faces(TriMesh& mesh) { return keep_faces(mesh, nondegenerate_faces(mesh)); }

std::vector<char> unique_faces(const TriMesh& mesh) {
  check_face_indices(mesh);
  const Index nf = mesh.num_faces();
  if (nf >= std::numeric_limits<std::int32_t>::max()) throw MeshError("too many faces");
  // Faces on the same corners share their smallest corner, so they meet in
  // that corner's bucket (a counting sort, each bucket in face order), where
  // the other two corners tell them apart. Buckets hold a couple of faces.
  const Index* f = mesh.faces.data();
  const auto nv = static_cast<std::size_t>(mesh.num_vertices());
  std::vector<std::uint32_t> ends(nv + 1, 0);
  for (Index i = 0; i < 3 * nf; i += 3) ++ends[static_cast<std::size_t>(std::min({f[i], f[i + 1], f[i + 2]})) + 1];
  std::partial_sum(ends.begin(), ends.end(), ends.begin());
  // Each entry: the other two corners, smaller one in the high half, and the
  // face. Filling moves each bucket's start to its end.
  std::vector<std::uint64_t> corners(static_cast<std::size_t>(nf));
  std::vector<std::uint32_t> face(static_cast<std::size_t>(nf));
  for (Index i = 0; i < nf; ++i) {
    const Index a = f[3 * i];
    const Index b = f[3 * i + 1];
    const Index c = f[3 * i + 2];
    const Index lo = std::min(a, b);
    const Index hi = std::max(a, b);
    const Index first = std::min(lo, c);
    const auto mid = static_cast<std::uint64_t>(std::max(lo, std::min(hi, c)));
    const auto last = static_cast<std::uint64_t>(std::max(hi, c));
    const std::uint32_t slot = ends[static_cast<std::size_t>(first)]++;
    corners[slot] = (mid << 32) | last;
    face[slot] = static_cast<std::uint32_t>(i);
  }
  std::vector<char> keep(static_cast<std::size_t>(nf), 1);
  std::vector<std::uint32_t> order;
  std::uint32_t begin = 0;
  for (std::size_t v = 0; v < nv; ++v) {
    const std::uint32_t end = ends[v];
    if (end - begin <= 32) {
      // A face is dropped when an earlier face of the bucket has its corners.
      for (std::uint32_t i = begin + 1; i < end; ++i) {
        for (std::uint32_t j = begin; j < i; ++j) {
          if (corners[j] == corners[i]) {
            keep[face[i]] = 0;
            break;
          }
        }
      }
    } else {
      // The centre of a large fan: order its bucket by corners, then face.
      order.resize(end - begin);
      std::iota(order.begin(), order.end(), begin);
      std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return corners[x] < corners[y] || (corners[x] == corners[y] && face[x] < face[y]);
      });
      for (std::size_t k = 1; k < order.size(); ++k) {
        if (corners[order[k]] == corners[order[k - 1]]) keep[face[order[k]]] = 0;
      }
    }
    begin = end;
  }
  return keep;
}

Index remove_duplicate_faces(TriMesh& mesh) { return keep_faces(mesh, unique_faces(mesh)); }

Index update_faces(TriMesh& mesh, const std::vector<char>& keep) {
  if (static_cast<Index>(keep.size()) != mesh.num_faces()) {
    throw MeshError("a face mask of " + std::to_string(keep.size()) + " entries for " +
                    std::to_string(mesh.num_faces()) + " faces");
  }
  return keep_faces(mesh, keep);
}

void remove_infinite_values(TriMesh& mesh) {
  check_face_indices(mesh);
  // One vectorised pass answers the common case.
  if (all_finite(mesh.vertices)) return;
  std::vector<char> finite(static_cast<std::size_t>(mesh.num_vertices()), 1);
  for (Index v = 0; v < mesh.num_vertices(); ++v) finite[v] = mesh.vertices.row(v).allFinite();
  // A face on a removed vertex cannot be kept: there is nothing left to point at.
  std::vector<char> keep(static_cast<std::size_t>(mesh.num_faces()), 0);
  for (Index f = 0; f < mesh.num_faces(); ++f) {
    keep[f] = finite[mesh.faces(f, 0)] && finite[mesh.faces(f, 1)] && finite[mesh.faces(f, 2)];
  }
  keep_faces(mesh, keep);
  keep_vertices(mesh, finite);
}

void remove_unreferenced_vertices(TriMesh& mesh) {
  check_face_indices(mesh);
  keep_vertices(mesh, referenced_vertices(mesh));
}

void process(TriMesh& mesh) {
  remove_infinite_values(mesh);
  merge_vertices(mesh);
}

void invert(TriMesh& mesh) { mesh.faces.col(0).swap(mesh.faces.col(2)); }

}  // namespace vantorel::mesh
