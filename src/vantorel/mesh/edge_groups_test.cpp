// The bucketed edge grouping against a plain global sort of the edges, on
// random meshes full of what breaks grouping: repeated corners (edges from a
// vertex to itself), duplicate and flipped faces, edges of three or more
// faces, and fans whose centre collects a large bucket.

#include "vantorel/mesh/edge_groups.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::mesh::detail {
namespace {

// Straight from the definitions: edges sorted by (larger, smaller, id).
EdgeGroups reference_groups(const Faces& faces) {
  const auto ne = static_cast<std::uint32_t>(faces.rows() * 3);
  auto key = [&faces](std::uint32_t e) {
    const Index a = edge_from(faces, e);
    const Index b = edge_to(faces, e);
    return std::make_tuple(std::max(a, b), std::min(a, b), e);
  };
  EdgeGroups g;
  g.sorted.resize(ne);
  std::iota(g.sorted.begin(), g.sorted.end(), 0u);
  std::sort(g.sorted.begin(), g.sorted.end(), [&key](auto x, auto y) { return key(x) < key(y); });
  g.mate.assign(ne, kBoundaryEdge);
  for (std::uint32_t i = 0; i < ne;) {
    std::uint32_t j = i + 1;
    auto same = [&](std::uint32_t k) {
      return std::get<0>(key(g.sorted[k])) == std::get<0>(key(g.sorted[i])) &&
             std::get<1>(key(g.sorted[k])) == std::get<1>(key(g.sorted[i]));
    };
    while (j < ne && same(j)) ++j;
    g.group_start.push_back(i);
    for (std::uint32_t k = i; k < j; ++k) {
      g.mate[g.sorted[k]] = j - i == 2 ? static_cast<std::int32_t>(g.sorted[k == i ? i + 1 : i])
                            : j - i > 2 ? kNonManifoldEdge
                                        : kBoundaryEdge;
    }
    i = j;
  }
  g.group_start.push_back(ne);
  return g;
}

bool reference_consistent(const Faces& faces, const std::vector<std::int32_t>& mate, bool closed) {
  if (faces.rows() == 0) return false;
  for (std::size_t e = 0; e < mate.size(); ++e) {
    if (mate[e] < 0) {
      if (closed) return false;
    } else if (edge_to(faces, static_cast<Index>(e)) != edge_from(faces, mate[e])) {
      return false;
    }
  }
  return true;
}

// Breadth-first over mated edges, components in order of their lowest face.
std::vector<std::vector<Index>> reference_components(const Faces& faces, const std::vector<std::int32_t>& mate) {
  std::vector<int> seen(static_cast<std::size_t>(faces.rows()), 0);
  std::vector<std::vector<Index>> out;
  for (Index start = 0; start < faces.rows(); ++start) {
    if (seen[start]) continue;
    std::vector<Index> component{start};
    seen[start] = 1;
    for (std::size_t i = 0; i < component.size(); ++i) {
      for (Index k = 0; k < 3; ++k) {
        const std::int32_t m = mate[3 * component[i] + k];
        if (m >= 0 && !seen[m / 3]) {
          seen[m / 3] = 1;
          component.push_back(m / 3);
        }
      }
    }
    std::sort(component.begin(), component.end());
    out.push_back(std::move(component));
  }
  return out;
}

// A closed double cone around a ring of `n`; the apexes get the largest
// indices, so each one's bucket holds 2 * n edges.
TriMesh bipyramid(Index n) {
  TriMesh m;
  m.vertices.setZero(n + 2, 3);
  m.faces.resize(2 * n, 3);
  for (Index i = 0; i < n; ++i) {
    m.faces.row(2 * i) << i, (i + 1) % n, n;
    m.faces.row(2 * i + 1) << (i + 1) % n, i, n + 1;
  }
  return m;
}

TriMesh random_soup(std::mt19937& rng) {
  const Index nv = std::uniform_int_distribution<Index>(1, 10)(rng);
  const Index nf = std::uniform_int_distribution<Index>(0, 30)(rng);
  TriMesh m;
  m.vertices.setZero(nv, 3);
  m.faces.resize(nf, 3);
  for (Index i = 0; i < m.faces.size(); ++i) m.faces.data()[i] = std::uniform_int_distribution<Index>(0, nv - 1)(rng);
  return m;
}

// A closed mesh relabelled and reordered at random, then (mostly) broken in
// one way.
TriMesh mutated_closed(std::mt19937& rng) {
  TriMesh m = std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? test_support::box_mesh() : bipyramid(40);
  std::vector<Index> relabel(static_cast<std::size_t>(m.num_vertices()));
  std::iota(relabel.begin(), relabel.end(), 0);
  std::shuffle(relabel.begin(), relabel.end(), rng);
  for (Index i = 0; i < m.faces.size(); ++i) m.faces.data()[i] = relabel[m.faces.data()[i]];
  auto face = [&](Index bound) { return std::uniform_int_distribution<Index>(0, bound - 1)(rng); };
  for (Index f = m.num_faces() - 1; f > 0; --f) m.faces.row(f).swap(m.faces.row(face(f + 1)));
  const Index nf = m.num_faces();
  switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
    case 0:  // flipped face
      std::swap(m.faces(face(nf), 0), m.faces(face(nf), 1));
      break;
    case 1:  // duplicate face: three faces on its edges
      m.faces.conservativeResize(nf + 1, 3);
      m.faces.row(nf) = m.faces.row(face(nf));
      break;
    case 2:  // missing face
      m.faces.row(face(nf)) = m.faces.row(nf - 1);
      m.faces.conservativeResize(nf - 1, 3);
      break;
    case 3:  // a face collapsed onto a repeated corner
      m.faces(face(nf), 1) = m.faces(face(nf), 0);
      break;
    case 4:  // the whole mesh inverted: still closed and consistent
      invert(m);
      break;
    default:
      break;
  }
  return m;
}

TEST(EdgeGroups, MatchAPlainSortOnRandomMeshes) {
  std::mt19937 rng(20240611);
  int watertight = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const TriMesh m = trial % 2 == 0 ? random_soup(rng) : mutated_closed(rng);
    const EdgeGroups expected = reference_groups(m.faces);
    const EdgeGroups got = group_edges(m.faces, m.num_vertices());
    ASSERT_EQ(got.sorted, expected.sorted);
    ASSERT_EQ(got.group_start, expected.group_start);
    ASSERT_EQ(got.mate, expected.mate);
    ASSERT_EQ(edge_mates(m.faces, m.num_vertices()), expected.mate);
    ASSERT_EQ(winding_consistent(m.faces, got.mate), reference_consistent(m.faces, expected.mate, false) || m.empty());
    const bool closed = reference_consistent(m.faces, expected.mate, true);
    watertight += closed;
    ASSERT_EQ(is_watertight(m), closed);
    ASSERT_EQ(is_winding_consistent(m), reference_consistent(m.faces, expected.mate, false));
    ASSERT_EQ(face_components(m), reference_components(m.faces, expected.mate));
  }
  // Both answers were exercised.
  EXPECT_GT(watertight, 200);
  EXPECT_LT(watertight, 1500);
}

TEST(EdgeGroups, EdgesFromAVertexToItselfPairLikeAnyOther) {
  // Two faces with a repeated corner share the edge (0, 0); the edges (0, 1)
  // and (0, 2) are mated within each face, so the mesh is closed.
  TriMesh m;
  m.vertices.setZero(3, 3);
  m.faces.resize(2, 3);
  m.faces << 0, 0, 1, 0, 2, 0;
  EXPECT_TRUE(is_watertight(m));
  m.faces.conservativeResize(3, 3);
  m.faces.row(2) << 0, 0, 2;  // a third edge (0, 0)
  EXPECT_FALSE(is_watertight(m));
}

}  // namespace
}  // namespace vantorel::mesh::detail
