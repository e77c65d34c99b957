#include "vantorel/mesh/cleanup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/mesh/index_table.h"

namespace vantorel::mesh {

namespace {

using detail::Key3;

// Rounds like numpy's round() (half to even) then converts like astype(int64)
// on x86: values that do not fit, NaN included, become the lowest int64.
inline std::int64_t rounded_coordinate(double x, double scale) {
  double r = x * scale;
  // Adding and removing 2^52 rounds to an integer, half to even, without a
  // library call; from 2^52 on every double is an integer already.
  if (std::abs(r) < 0x1p52) {
    const double big = std::copysign(0x1p52, r);
    r = (r + big) - big;
  }
  if (!(r > -9.2e18 && r < 9.2e18)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Keeps the faces whose flag is set, in order; returns how many were dropped.
Index keep_faces(TriMesh& mesh, const std::vector<char>& keep) {
  Index out = 0;
  for (Index f = 0; f < mesh.num_faces(); ++f) {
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
  for (Index i = 0; i < mesh.faces.size(); ++i) f[i] = new_index[f[i]];
}

std::vector<char> referenced_vertices(const TriMesh& mesh) {
  std::vector<char> used(static_cast<std::size_t>(mesh.num_vertices()), 0);
  const Index* f = mesh.faces.data();
  for (Index i = 0; i < mesh.faces.size(); ++i) used[f[i]] = 1;
  return used;
}

int decimal_digits(double tolerance) {
  if (!(tolerance > 0.0) || !std::isfinite(tolerance)) {
    throw MeshError("merge tolerance must be a positive number, got " + std::to_string(tolerance));
  }
  return static_cast<int>(std::abs(std::trunc(std::log10(tolerance))));
}

}  // namespace

void merge_vertices(TriMesh& mesh, double tolerance) {
  check_face_indices(mesh);
  const Index n = mesh.num_vertices();
  if (n == 0) return;
  if (n >= std::numeric_limits<std::int32_t>::max()) throw MeshError("too many vertices to merge");
  const double scale = std::pow(10.0, decimal_digits(tolerance));
  std::vector<char> used =
      mesh.num_faces() > 0 ? referenced_vertices(mesh) : std::vector<char>(static_cast<std::size_t>(n), 1);

  Vertices& v = mesh.vertices;
  auto key_at = [&v, scale](Index row) {
    return Key3{rounded_coordinate(v(row, 0), scale), rounded_coordinate(v(row, 1), scale),
                rounded_coordinate(v(row, 2), scale)};
  };
  // Representatives are compacted to the front of the array as they are found,
  // so the table compares against rows [0, kept) and the merge needs no second
  // copy of the vertices.
  auto key_of = [&key_at](std::uint32_t row) { return key_at(row); };
  // A triangle soup has about one distinct vertex in six; start there.
  detail::FirstIndexTable<decltype(key_of)> table(static_cast<std::size_t>(n) / 6, key_of);
  // Faces of a soup that share a corner usually lie close together in the
  // file, so a small cache of recent keys answers most look-ups before the
  // table (which misses the processor cache) is asked.
  struct Recent {
    std::uint64_t hash = 0;
    std::uint32_t rep = 0xFFFFFFFFu;
  };
  std::vector<Recent> recent(4096);
  // Keys are computed a few vertices ahead so that the table slot they need
  // is already on its way from memory when their turn comes.
  constexpr Index kAhead = 16;
  struct Pending {
    Key3 key;
    std::uint64_t hash = 0;
  };
  std::array<Pending, kAhead> pending{};
  auto look_ahead = [&](Index j) {
    if (j >= n) return;
    Pending& p = pending[j % kAhead];
    p.key = key_at(j);
    p.hash = detail::hash_key(p.key);
    table.prefetch(p.hash);
  };
  for (Index j = 0; j < kAhead; ++j) look_ahead(j);
  std::vector<Index> new_index(static_cast<std::size_t>(n), -1);
  std::uint32_t kept = 0;
  for (Index i = 0; i < n; ++i) {
    const Pending p = pending[i % kAhead];
    look_ahead(i + kAhead);
    if (!used[i]) continue;
    const Key3& key = p.key;
    const std::uint64_t hash = p.hash;
    Recent& r = recent[hash & 4095];
    std::uint32_t rep = 0;
    if (r.hash == hash && r.rep != 0xFFFFFFFFu && key_at(r.rep) == key) {
      rep = r.rep;
    } else {
      rep = table.find_or_insert(kept, key, hash);
      r = {hash, rep};
    }
    if (rep == kept) {
      if (kept != i) v.row(kept) = v.row(i);
      ++kept;
    }
    new_index[i] = rep;
  }
  used = {};
  v.conservativeResize(kept, 3);
  Index* f = mesh.faces.data();
  for (Index i = 0; i < mesh.faces.size(); ++i) f[i] = new_index[f[i]];
}

Index remove_degenerate_faces(TriMesh& mesh) {
  check_face_indices(mesh);
  std::vector<char> keep(static_cast<std::size_t>(mesh.num_faces()), 0);
  for (Index f = 0; f < mesh.num_faces(); ++f) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose() - a;
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose() - a;
    const double twice_area = b.cross(c).norm();
    const double lb = b.norm();
    const double lc = c.norm();
    // An edge of zero length gives height 0; NaN anywhere fails the test.
    const double hb = lb > kMergeTolerance ? twice_area / lb : 0.0;
    const double hc = lc > kMergeTolerance ? twice_area / lc : 0.0;
    keep[f] = hb > kMergeTolerance && hc > kMergeTolerance;
  }
  return keep_faces(mesh, keep);
}

Index remove_duplicate_faces(TriMesh& mesh) {
  check_face_indices(mesh);
  const Index nf = mesh.num_faces();
  if (nf >= std::numeric_limits<std::int32_t>::max()) throw MeshError("too many faces");
  const Faces& faces = mesh.faces;
  auto sorted_face = [&faces](Index f) {
    Key3 k{faces(f, 0), faces(f, 1), faces(f, 2)};
    std::sort(k.begin(), k.end());
    return k;
  };
  auto key_of = [&sorted_face](std::uint32_t f) { return sorted_face(f); };
  detail::FirstIndexTable<decltype(key_of)> table(static_cast<std::size_t>(nf), key_of);
  std::vector<char> keep(static_cast<std::size_t>(nf), 0);
  for (Index f = 0; f < nf; ++f) {
    keep[f] = table.find_or_insert(static_cast<std::uint32_t>(f), sorted_face(f)) == f;
  }
  return keep_faces(mesh, keep);
}

void remove_infinite_values(TriMesh& mesh) {
  check_face_indices(mesh);
  std::vector<char> finite(static_cast<std::size_t>(mesh.num_vertices()), 1);
  bool all_finite = true;
  for (Index v = 0; v < mesh.num_vertices(); ++v) {
    finite[v] = mesh.vertices.row(v).allFinite();
    all_finite = all_finite && finite[v];
  }
  if (all_finite) return;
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
