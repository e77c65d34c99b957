#include "vantorel/mesh/convex_overlap.h"
#include "vantorel/mesh/hull_clip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::mesh {
namespace {

using test_support::box_mesh;
using test_support::translated;

TriMesh turned(const TriMesh& m, double angle, const Vec3& about, const Vec3& offset) {
  TriMesh out = m;
  const Eigen::Matrix3d r = Eigen::AngleAxisd(angle, about.normalized()).toRotationMatrix();
  for (Index v = 0; v < out.num_vertices(); ++v) out.vertices.row(v) = (r * m.vertices.row(v).transpose() + offset).transpose();
  return out;
}

TEST(ConvexOverlap, IntersectionOfHulls) {
  const TriMesh cube = box_mesh();
  struct Case {
    const char* name;
    TriMesh other;
    bool meet;
  };
  const std::vector<Case> cases = {
      {"apart along x", box_mesh(Vec3::Ones(), Vec3(1.5, 0, 0)), false},
      {"overlapping", box_mesh(Vec3::Ones(), Vec3(0.9, 0.2, 0)), true},
      {"touching faces", box_mesh(Vec3::Ones(), Vec3(1.0, 0, 0)), true},
      {"nested", box_mesh(Vec3::Constant(0.2), Vec3(0.1, 0, 0)), true},
      {"enclosing", box_mesh(Vec3::Constant(3.0)), true},
      {"diagonal apart", turned(box_mesh(), M_PI / 4, Vec3(1, 1, 0), Vec3(1.2, 1.2, 0)), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hulls_intersect(cube.vertices, c.other.vertices), c.meet) << c.name;
    EXPECT_EQ(hulls_intersect(c.other.vertices, cube.vertices), c.meet) << c.name << " (swapped)";
  }
  // Two cubes turned to meet edge to edge (one about z, one about y): only
  // the axis across both edges parts them, no face of either does.
  const TriMesh a = turned(cube, M_PI / 4, Vec3::UnitZ(), Vec3::Zero());
  EXPECT_FALSE(hulls_intersect(a.vertices, turned(cube, M_PI / 4, Vec3::UnitY(), Vec3(1.45, 0, 0)).vertices));
  EXPECT_TRUE(least_overlap(a, turned(cube, M_PI / 4, Vec3::UnitY(), Vec3(1.45, 0, 0))));
  EXPECT_TRUE(hulls_intersect(a.vertices, turned(cube, M_PI / 4, Vec3::UnitY(), Vec3(1.38, 0, 0)).vertices));
}

TEST(ConvexOverlap, LeastOverlapIsTheShallowestFaceDirection) {
  const TriMesh a = box_mesh();
  const TriMesh b = box_mesh(Vec3::Ones(), Vec3(0.9, 0.3, 0));
  const auto o = least_overlap(a, b);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->normal.isApprox(Vec3::UnitX(), 1e-12)) << o->normal.transpose();
  EXPECT_NEAR(o->depth(), 0.1, 1e-12);
  EXPECT_NEAR(o->low, 0.4, 1e-12);
  EXPECT_NEAR(o->high, 0.5, 1e-12);
  // Along an axis chosen by the caller, and across it.
  const auto along_y = overlap_along(a, b, Vec3::UnitY());
  ASSERT_TRUE(along_y);
  EXPECT_NEAR(along_y->depth(), 0.7, 1e-12);
  const auto across_x = least_overlap_across(a, b, Vec3::UnitX());
  ASSERT_TRUE(across_x);
  EXPECT_NEAR(std::abs(across_x->normal.x()), 0.0, 1e-12);
  EXPECT_FALSE(least_overlap(a, box_mesh(Vec3::Ones(), Vec3(2, 0, 0))));
}

TEST(ConvexOverlap, ClippingKeepsTheInnerSide) {
  const TriMesh cube = box_mesh();
  const auto half = clip_hull(cube, Vec3::UnitX(), 0.0);
  ASSERT_TRUE(half);
  EXPECT_NEAR(std::abs(signed_volume(*half)), 0.5, 1e-12);
  EXPECT_LE(half->vertices.col(0).maxCoeff(), 1e-12);
  const auto corner = clip_hull(cube, Vec3(1, 1, 1).normalized(), 0.0);
  ASSERT_TRUE(corner);
  EXPECT_NEAR(std::abs(signed_volume(*corner)), 0.5, 1e-12);
  EXPECT_FALSE(clip_hull(cube, Vec3::UnitX(), -0.6));
  const auto whole = clip_hull(cube, Vec3::UnitX(), 2.0);
  ASSERT_TRUE(whole);
  EXPECT_NEAR(std::abs(signed_volume(*whole)), 1.0, 1e-12);
}

// The hull of `count` points spread evenly over a sphere: a large hull of
// many faces, as a cast shell's is.
TriMesh sphere_hull(int count, double radius, const Vec3& centre) {
  Points points(count, 3);
  for (int i = 0; i < count; ++i) {
    const double z = 1.0 - (2.0 * i + 1.0) / count;
    const double r = std::sqrt(1.0 - z * z);
    const double turn = i * std::numbers::pi * (3.0 - std::sqrt(5.0));
    points.row(i) = (centre + radius * Vec3(r * std::cos(turn), r * std::sin(turn), z)).transpose();
  }
  return convex_hull(points);
}

// A unit box each of whose sides is a fan of four triangles about its
// centre: a plane across a side crosses several of them in one straight line.
TriMesh box_of_fans() {
  TriMesh box;
  std::vector<Vec3> points;
  std::vector<std::array<Index, 3>> faces;
  for (int axis = 0; axis < 3; ++axis) {
    for (const double s : {-0.5, 0.5}) {
      const int u = (axis + 1) % 3;
      const int w = (axis + 2) % 3;
      const auto corner = [&](double a, double b) {
        Vec3 p = Vec3::Zero();
        p[axis] = s;
        p[u] = a;
        p[w] = b;
        return p;
      };
      const Index base = static_cast<Index>(points.size());
      for (const auto& [a, b] : {std::pair{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}}) points.push_back(corner(a, b));
      points.push_back(corner(0.0, 0.0));
      for (Index k = 0; k < 4; ++k) {
        std::array<Index, 3> t{base + 4, base + k, base + (k + 1) % 4};
        if (s < 0) std::swap(t[1], t[2]);
        faces.push_back(t);
      }
    }
  }
  box.vertices.resize(static_cast<Index>(points.size()), 3);
  for (std::size_t k = 0; k < points.size(); ++k) box.vertices.row(static_cast<Index>(k)) = points[k].transpose();
  box.faces.resize(static_cast<Index>(faces.size()), 3);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (int k = 0; k < 3; ++k) box.faces(static_cast<Index>(f), k) = faces[f][static_cast<std::size_t>(k)];
  }
  process(box);  // corners shared between sides
  return box;
}

// Every directed edge met once, and its reverse once: closed and wound one way.
bool closed_and_consistent(const TriMesh& m) {
  std::map<std::pair<Index, Index>, int> edges;
  for (Index f = 0; f < m.num_faces(); ++f) {
    for (int e = 0; e < 3; ++e) ++edges[{m.faces(f, e), m.faces(f, (e + 1) % 3)}];
  }
  return std::ranges::all_of(edges, [&](const auto& entry) {
    const auto reverse = edges.find({entry.first.second, entry.first.first});
    return entry.second == 1 && reverse != edges.end() && reverse->second == 1;
  });
}

// The clip of large hulls is made from their faces; it must be the hull of
// the clipped points it falls back on (same volume, every corner of it,
// nothing outside it or the half-space), closed, wound outward, with no face
// too thin to point somewhere. A corner a hair beyond the plane gives
// crossings a hair apart, which are one.
TEST(ConvexOverlap, ClipsFromTheFacesAreTheHullOfTheClippedPoints) {
  const TriMesh cube = box_mesh();
  const TriMesh shell = sphere_hull(2000, 0.3, Vec3(0.1, -0.2, 0.05));
  const Vec3 slant = Vec3(1.0, 0.2, 0.1).normalized();
  const std::optional<TriMesh> half_shell = clip_hull(shell, slant, slant.dot(Vec3(0.1, -0.2, 0.05)));
  ASSERT_TRUE(half_shell);
  const Vec3 corner_out = Vec3(1, 1, 1).normalized();
  const TriMesh fans = box_of_fans();
  ASSERT_GT(signed_volume(fans), 0.0);
  // Turned about z, the box's edge at its largest x lies on the plane, its
  // two faces inside: the plane touches it along the edge and cuts nothing.
  const TriMesh on_edge = turned(cube, M_PI / 4, Vec3::UnitZ(), Vec3::Zero());
  // A 64-sided prism, and its cut across the axis, whose cap has a point
  // where the plane crossed each side's diagonal: a loop of long straight runs.
  Points ring(128, 3);
  for (int k = 0; k < 64; ++k) {
    const double a = 2.0 * std::numbers::pi * k / 64;
    ring.row(2 * k) << 0.05 * std::cos(a), 0.05 * std::sin(a), -0.02;
    ring.row(2 * k + 1) << 0.05 * std::cos(a), 0.05 * std::sin(a), 0.02;
  }
  const TriMesh prism = convex_hull(ring);
  const Vec3 across = Vec3(0.02, 0.01, 1.0).normalized();
  const std::optional<TriMesh> cut_prism = clip_hull(prism, across, 0.0);
  ASSERT_TRUE(cut_prism);
  // Cuts whose crossings fall within the weld of each other or of a corner,
  // which joined tilt a cut face's triangles off its plane (the first also
  // leaves a rim edge twice and turns a triangle over). The faces may
  // decline them; what they give must be as sound as the rest.
  Points corners(8, 3);
  for (int k = 0; k < 8; ++k) corners.row(k) << (k & 1 ? 0.5 : -0.5), (k & 2 ? 0.5 : -0.5), (k & 4 ? 0.5 : -0.5);
  const TriMesh hulled_cube = convex_hull(corners);
  Points apex(4, 3);
  apex << 0.0, 0.0, 1e-8, 0.6, 0.0, -1.0, 0.0, 0.6, -1.0, -1.5, -1.5, -1.0;
  const TriMesh pyramid = convex_hull(apex);
  const Vec3 steep = Vec3(1.0, 2.0, 2.0).normalized();
  const Vec3 tilted = Vec3(std::cos(0.2), std::sin(0.2) / std::sqrt(2.0), std::sin(0.2) / std::sqrt(2.0));
  // A slab whose flat top holds q 6e-9 beside p on the plane x = 0: the
  // top's diagonal i-o crosses it 3e-9 the other side of p and is joined to
  // q, which turns the top's triangle (p, i, q) over while it stays flat.
  // The faces must see it turned over or the piece left open.
  TriMesh turned_over;
  turned_over.vertices.resize(10, 3);
  turned_over.vertices << 0, 6e-9, 0, 0, 0, 0, -1, -1, 0, 1, -1, 0, 1, 1 - 6e-9, 0, -1, 1, 0,  //
      -1, -1, -1, 1, -1, -1, 1, 1 - 6e-9, -1, -1, 1, -1;
  turned_over.faces.resize(16, 3);
  // q p i B o D, then i B o D below.
  turned_over.faces << 2, 3, 4, 2, 4, 1, 4, 0, 1, 4, 5, 0, 5, 2, 0, 2, 1, 0, 6, 8, 7, 6, 9, 8,  //
      2, 6, 7, 2, 7, 3, 3, 7, 8, 3, 8, 4, 4, 8, 9, 4, 9, 5, 5, 9, 6, 5, 6, 2;
  ASSERT_TRUE(closed_and_consistent(turned_over));
  ASSERT_GT(signed_volume(turned_over), 0.0);
  struct Case {
    const char* name;
    TriMesh hull;
    Vec3 normal;
    double offset;
    bool fast = true;  // the faces must make it
  };
  const std::vector<Case> cases = {
      // The plane crosses each side's diagonal: the cap keeps those points
      // on its straight sides.
      {"a box across its faces' diagonals", cube, Vec3(1.0, 0.3, 0.2).normalized(), 0.05},
      {"a box of fans across its sides", fans, Vec3(1.0, 0.05, 0.0).normalized(), 0.1},
      {"a box of fans through two of its corners", fans, Vec3(1.0, 1.0, 0.0).normalized(), 0.0},
      {"a turned box along its edge", on_edge, Vec3::UnitX(), on_edge.vertices.col(0).maxCoeff()},
      {"a box through two opposite edges", cube, Vec3(1.0, 1.0, 0.0).normalized(), 0.0},
      {"a box on one of its faces", cube, Vec3::UnitX(), 0.5},
      {"a box's corner", cube, corner_out, corner_out.dot(Vec3(0.3, 0.3, 0.3))},
      {"a shell through its middle", shell, slant, slant.dot(Vec3(0.1, -0.2, 0.05))},
      {"a thin cap of a shell", shell, -slant, -slant.dot(Vec3(0.1, -0.2, 0.05)) + 0.27},
      // The first cut's cap lies on the plane within rounding.
      {"a cut cut again by its own plane", *half_shell, slant, slant.dot(Vec3(0.1, -0.2, 0.05))},
      {"a cut across the first one's cap", *half_shell, Vec3(0.2, 1.0, -0.3).normalized(), -0.1},
      {"a prism across its axis", prism, across, 0.0},
      {"a cut prism across its cap", *cut_prism, Vec3(1.0, 0.1, 0.3).normalized(), 0.01},
      {"a box with a corner a hair beyond the plane", cube, corner_out, corner_out.dot(Vec3(0.5, 0.5, 0.5)) - 1e-10},
      {"three crossings a weld apart at a corner", hulled_cube, steep, steep.dot(Vec3(0.5, 0.5, 0.5)) - 4e-9, false},
      {"an apex a weld beyond the plane", pyramid, Vec3::UnitZ(), 0.0, false},
      {"two corners a weld beyond the plane", hulled_cube, tilted, tilted.dot(Vec3(0.5, -0.5, 0.5)) - 9e-9, false},
      {"a crossing joined across a flat face", turned_over, Vec3::UnitX(), 0.0, false},
  };
  // A row whose check stops early stops alone.
  const auto check = [](const Case& c) {
    const std::optional<TriMesh> made = detail::clip_hull_by_faces(c.hull, c.normal, c.offset);
    const std::optional<TriMesh> hulled = detail::clip_hull_by_hulling(c.hull, c.normal, c.offset);
    ASSERT_TRUE(hulled);
    if (c.fast) {
      EXPECT_TRUE(made.has_value()) << "hulled instead";
    }
    if (!made) return;
    const std::optional<TriMesh> clipped = clip_hull(c.hull, c.normal, c.offset);
    ASSERT_TRUE(clipped);
    EXPECT_EQ(clipped->vertices, made->vertices);
    EXPECT_EQ(clipped->faces, made->faces);
    const TriMesh& want = *hulled;
    const double volume = std::abs(signed_volume(want));
    ASSERT_GT(volume, 0.0);
    // Points on the plane made one move corners by 1e-8 at most.
    EXPECT_NEAR(signed_volume(*made), volume, 1e-9 * volume);
    EXPECT_TRUE(closed_and_consistent(*made));
    // Every face has a direction, and one the hull has: no point lies
    // beyond it, as none would if it faced inward or leaned off its plane.
    for (Index f = 0; f < made->num_faces(); ++f) {
      const Vec3 a = made->vertices.row(made->faces(f, 0)).transpose();
      const Vec3 n = (made->vertices.row(made->faces(f, 1)).transpose() - a).cross(made->vertices.row(made->faces(f, 2)).transpose() - a);
      ASSERT_GT(n.norm(), 1e-13) << "face " << f;
      EXPECT_LE(((made->vertices.rowwise() - a.transpose()) * n.normalized()).maxCoeff(), 2e-8) << "face " << f;
    }
    for (Index v = 0; v < want.num_vertices(); ++v) {
      const double nearest = (made->vertices.rowwise() - want.vertices.row(v)).rowwise().norm().minCoeff();
      EXPECT_LT(nearest, 1e-8) << "corner " << v << " missing";
    }
    for (Index v = 0; v < made->num_vertices(); ++v) {
      const Vec3 p = made->vertices.row(v).transpose();
      EXPECT_LE(p.dot(c.normal), c.offset + 1e-12);
      for (Index f = 0; f < want.num_faces(); ++f) {
        const Vec3 a = want.vertices.row(want.faces(f, 0)).transpose();
        const Vec3 n = (want.vertices.row(want.faces(f, 1)).transpose() - a).cross(want.vertices.row(want.faces(f, 2)).transpose() - a);
        if (!(n.norm() > 0.0)) continue;  // a face the weld joined corners of
        ASSERT_LE(n.normalized().dot(p - a), 1e-9) << "point " << v << " outside face " << f;
      }
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// The least overlap by its definition: every distinct face axis in order,
// the first that parts the hulls by more than the margin ends the check,
// the first of the least depth wins.
std::optional<Overlap> least_in_order(const TriMesh& a, const TriMesh& b, const std::optional<Vec3>& across_axis,
                                      double margin) {
  std::vector<Vec3> axes = hull_faces(a).normals;
  for (const Vec3& n : hull_faces(b).normals) axes.push_back(-n);
  std::optional<Overlap> best;
  for (const Vec3& u : axes) {
    if (across_axis && std::abs(u.dot(across_axis->normalized())) > 0.1) continue;
    const Overlap o{u, (b.vertices * u).minCoeff(), (a.vertices * u).maxCoeff()};
    if (o.depth() <= -margin) return std::nullopt;
    if (!best || o.depth() < best->depth()) best = o;
  }
  return best;
}

// The unit cube with a stray triangle inside it facing +y, filed after the
// +x side and before the cube's own +y side: its axis is checked from a
// corner far below the cube's top, so it is reached before the +x axis that
// ties it.
TriMesh cube_with_inner_face() {
  const TriMesh cube = box_mesh();
  TriMesh out;
  out.vertices.resize(cube.num_vertices() + 3, 3);
  out.vertices.topRows(cube.num_vertices()) = cube.vertices;
  out.vertices.bottomRows(3) << 0.0, 0.0, 0.0, 0.0, 0.0, 0.1, 0.1, 0.0, 0.0;
  std::vector<Eigen::RowVector3i> faces, facing_y;
  for (Index f = 0; f < cube.num_faces(); ++f) {
    const Eigen::RowVector3i t = cube.faces.row(f).cast<int>();
    const Vec3 a = cube.vertices.row(t[0]).transpose();
    const Vec3 n = (cube.vertices.row(t[1]).transpose() - a).cross(cube.vertices.row(t[2]).transpose() - a);
    (n.y() > 0.5 * n.norm() ? facing_y : faces).push_back(t);
  }
  const int v = static_cast<int>(cube.num_vertices());
  faces.emplace_back(v, v + 1, v + 2);
  faces.insert(faces.end(), facing_y.begin(), facing_y.end());
  out.faces.resize(static_cast<Index>(faces.size()), 3);
  for (std::size_t f = 0; f < faces.size(); ++f) out.faces.row(static_cast<Index>(f)) = faces[f].cast<typename Faces::Scalar>();
  return out;
}

// A sphere hull with each vertex moved in or out along its radius by up to
// a third: closed, wound as the hull was, and far from convex, so a walk
// over its edges to the vertex farthest along a direction stops on bumps
// short of it.
TriMesh dented(TriMesh hull, const Vec3& centre, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> scale(0.67, 1.33);
  for (Index v = 0; v < hull.num_vertices(); ++v) {
    const Vec3 p = hull.vertices.row(v).transpose();
    hull.vertices.row(v) = (centre + scale(rng) * (p - centre)).transpose();
  }
  return hull;
}

TEST(ConvexOverlap, LeastOverlapIsTheFirstLeastAxisInOrderBitForBit) {
  const TriMesh shell = sphere_hull(2000, 0.3, Vec3(0.01, -0.02, 0.03));
  const TriMesh lumpy = dented(sphere_hull(1500, 0.2, Vec3(0.35, 0.1, 0.0)), Vec3(0.35, 0.1, 0.0), 3);
  const TriMesh cube = box_mesh();
  struct Case {
    std::string name;
    TriMesh a;
    TriMesh b;
    double margin = 0.0;
    std::optional<Vec3> across = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"small box deep in the shell", shell, box_mesh(Vec3::Constant(0.05), Vec3(0.05, 0.0, 0.1))},
      {"small box through the shell's side", shell, box_mesh(Vec3::Constant(0.05), Vec3(0.3, 0.02, 0.0))},
      {"the shell against the small box", box_mesh(Vec3::Constant(0.05), Vec3(0.0, 0.29, 0.1)), shell},
      {"apart from the shell", shell, box_mesh(Vec3::Constant(0.05), Vec3(0.4, 0.0, 0.0))},
      {"within the margin of the shell", shell, box_mesh(Vec3::Constant(0.05), Vec3(0.34, 0.0, 0.0)), 0.02},
      {"beyond the margin of the shell", shell, box_mesh(Vec3::Constant(0.05), Vec3(0.4, 0.0, 0.0)), 0.02},
      {"turned box in the shell", shell, turned(box_mesh(Vec3::Constant(0.1)), 0.7, Vec3(1, 2, 3), Vec3(0.0, 0.25, 0.0))},
      {"two shells", shell, sphere_hull(500, 0.2, Vec3(0.35, 0.1, 0.0))},
      {"two large shells", shell, sphere_hull(1500, 0.2, Vec3(0.35, 0.1, 0.0))},
      // Not hulls at all: every bound still comes from a vertex.
      {"a shell against a dented one", shell, lumpy},
      {"a dented one against a shell", lumpy, shell},
      {"two dented ones", dented(shell, Vec3(0.01, -0.02, 0.03), 5), lumpy},
      {"two dented ones, apart", dented(shell, Vec3(0.01, -0.02, 0.03), 5), translated(lumpy, Vec3(0.5, 0.0, 0.0))},
      // Equal depths along x and y: the earlier face must win.
      {"tie between two faces", cube, box_mesh(Vec3::Ones(), Vec3(0.9, 0.9, 0.0))},
      {"tie, swapped", box_mesh(Vec3::Ones(), Vec3(0.9, 0.9, 0.0)), cube},
      {"tie, the later axis reached first", cube_with_inner_face(), box_mesh(Vec3::Ones(), Vec3(0.9, 0.9, 0.0))},
      {"tie, turned", turned(cube, 0.4, Vec3::UnitZ(), Vec3::Zero()), turned(cube, 0.4, Vec3::UnitZ(), Vec3(0.6, 0.6, 0.0))},
      {"across a slide", shell, box_mesh(Vec3::Constant(0.05), Vec3(0.28, 0.05, 0.0)), 0.0, Vec3(0.0, 0.0, 1.0)},
      {"across a slide, none across", cube, box_mesh(Vec3::Ones(), Vec3(0.5, 0.0, 0.0)), 0.0, Vec3(1.0, 1.0, 1.0)},
      // Too far out for the bounds' slack: checked axis by axis.
      {"far out", box_mesh(Vec3::Constant(1e101), Vec3(1e101, 0, 0)), box_mesh(Vec3::Constant(1e101), Vec3(1.8e101, 0.3e101, 0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Overlap> want = least_in_order(c.a, c.b, c.across, c.margin);
    const HullFaces fa = hull_faces(c.a);
    const HullFaces fb = hull_faces(c.b);
    const std::optional<Overlap> got = c.across ? least_overlap_across(c.a, fa, c.b, fb, *c.across, 0.1, c.margin)
                                                : least_overlap(c.a, fa, c.b, fb, c.margin);
    const std::optional<Overlap> plain = c.across ? least_overlap_across(c.a, c.b, *c.across, 0.1, c.margin)
                                                  : least_overlap(c.a, c.b, c.margin);
    ASSERT_EQ(got.has_value(), want.has_value());
    ASSERT_EQ(plain.has_value(), want.has_value());
    if (!want) continue;
    for (const std::optional<Overlap>* o : {&got, &plain}) {
      EXPECT_EQ((*o)->normal, want->normal) << (*o)->normal.transpose() << " | " << want->normal.transpose();
      EXPECT_EQ((*o)->low, want->low);
      EXPECT_EQ((*o)->high, want->high);
    }
  }
}

// Triangles facing each of `normals` (one to a normal, in order).
TriMesh facing(const std::vector<Vec3>& normals) {
  TriMesh out;
  out.vertices.resize(3 * static_cast<Index>(normals.size()), 3);
  out.faces.resize(static_cast<Index>(normals.size()), 3);
  for (std::size_t k = 0; k < normals.size(); ++k) {
    const Vec3& n = normals[k];
    const Vec3 t1 = n.unitOrthogonal();
    const Vec3 t2 = n.cross(t1);
    const Vec3 p = Vec3(0.1, 0.2, 0.3) * static_cast<double>(k % 7);
    const Index v = 3 * static_cast<Index>(k);
    out.vertices.row(v) = p.transpose();
    out.vertices.row(v + 1) = (p + t1).transpose();
    out.vertices.row(v + 2) = (p + t2).transpose();
    out.faces.row(static_cast<Index>(k)) << v, v + 1, v + 2;
  }
  return out;
}

TEST(ConvexOverlap, HullFacesDropNearDuplicatesAcrossCellEdges) {
  // Normals in pairs a small turn apart (under the 1e-9 cosine reach, and
  // just over it), the first of each pair set on or near the edge of a cell
  // of the grid the normals are filed in (3e-4 wide), in each coordinate;
  // some on a finer grid's edges, which lie inside its cells.
  std::mt19937 rng(17);
  std::normal_distribution<double> g;
  std::uniform_int_distribution<int> coordinate(0, 2);
  std::uniform_real_distribution<double> off(-6e-5, 6e-5);
  std::vector<Vec3> normals;
  for (int k = 0; k < 3000; ++k) {
    Vec3 n(g(rng), g(rng), g(rng));
    n.normalize();
    const int c = coordinate(rng);
    const double grid = k % 5 == 0 ? 1e-4 : 3e-4;
    n[c] = std::round(n[c] / grid) * grid + (k % 3 == 0 ? 0.0 : off(rng));
    n.normalize();
    normals.push_back(n);
    const Vec3 across = n.cross(Vec3(g(rng), g(rng), g(rng))).normalized();
    const double turn = k % 4 == 0 ? 4.6e-5 : 4.3e-5;  // cosine 1 - 1.06e-9, 1 - 0.92e-9
    normals.push_back(Eigen::AngleAxisd(turn, across) * n);
  }
  const TriMesh mesh = facing(normals);
  // By the definition: a normal is kept unless one kept before is that near.
  std::vector<Vec3> kept;
  std::vector<Index> corner;
  for (Index f = 0; f < mesh.num_faces(); ++f) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 n = (mesh.vertices.row(mesh.faces(f, 1)).transpose() - a)
                       .cross(mesh.vertices.row(mesh.faces(f, 2)).transpose() - a)
                       .normalized();
    if (std::none_of(kept.begin(), kept.end(), [&](const Vec3& m) { return m.dot(n) > 1.0 - 1e-9; })) {
      kept.push_back(n);
      corner.push_back(mesh.faces(f, 0));
    }
  }
  const HullFaces faces = hull_faces(mesh);
  ASSERT_EQ(faces.normals.size(), kept.size());
  EXPECT_EQ(faces.corner, corner);
  for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(faces.normals[k], kept[k]) << k;
  // Both kinds of pair are met.
  EXPECT_GT(kept.size(), normals.size() / 2 + 200);
  EXPECT_LT(kept.size(), normals.size() - 200);
}

TEST(ConvexOverlap, HullFacesOfSliversAndOfHullsFarFromAMetreAreUnit) {
  // A hull scaled far down or up has the faces it has at a metre; their
  // cross products' squares leave double's normal range either way.
  const TriMesh unit = sphere_hull(300, 1.0, Vec3::Zero());
  const HullFaces at_a_metre = hull_faces(unit);
  for (const double scale : {1e-80, 1e80}) {
    TriMesh scaled = unit;
    scaled.vertices *= scale;
    const HullFaces faces = hull_faces(scaled);
    ASSERT_EQ(faces.normals.size(), at_a_metre.normals.size()) << scale;
    EXPECT_EQ(faces.corner, at_a_metre.corner) << scale;
    for (std::size_t k = 0; k < faces.normals.size(); ++k) {
      EXPECT_LT((faces.normals[k] - at_a_metre.normals[k]).norm(), 1e-12) << scale << " " << k;
    }
  }
  // A sliver whose normal turns from a face's by more than the reach is a
  // face of its own, its normal unit, whether or not their normals share a
  // cell.
  for (const double turn : {1e-4, 5e-4}) {
    const Vec3 tilted = Vec3(turn, 0.0, 1.0).normalized();
    TriMesh two = facing({tilted});
    two.vertices.conservativeResize(6, 3);
    two.vertices.bottomRows(3) << 0, 0, 0, 1, 0, 0, 1, 1e-160, 0;
    two.faces.conservativeResize(2, 3);
    two.faces.row(1) << 3, 4, 5;
    const HullFaces faces = hull_faces(two);
    ASSERT_EQ(faces.normals.size(), 2U) << turn;
    EXPECT_NEAR(faces.normals[1].norm(), 1.0, 1e-12) << turn;
    EXPECT_NEAR(faces.normals[1].z(), 1.0, 1e-12) << turn;
  }
}

TEST(ConvexOverlap, HullFacesAreTheDistinctFacetsWithAVertexOfEach) {
  const TriMesh cube = box_mesh(Vec3(1.0, 2.0, 3.0), Vec3(0.5, 0.0, -1.0));
  const HullFaces faces = hull_faces(cube);
  ASSERT_EQ(faces.normals.size(), 6u);  // twelve triangles, two to a side
  ASSERT_EQ(faces.corner.size(), 6u);
  EXPECT_TRUE(faces.bounded);
  EXPECT_NEAR(faces.reach, Vec3(1.0, 1.0, 2.5).norm(), 1e-12);
  for (std::size_t k = 0; k < faces.normals.size(); ++k) {
    SCOPED_TRACE(k);
    const Vec3& n = faces.normals[k];
    EXPECT_NEAR(n.norm(), 1.0, 1e-12);
    // The corner lies on the side the normal leaves by.
    EXPECT_NEAR(cube.vertices.row(faces.corner[k]).dot(n.transpose()), (cube.vertices * n).maxCoeff(), 1e-12);
    for (std::size_t m = 0; m < k; ++m) EXPECT_LT(n.dot(faces.normals[m]), 0.5);
  }
  EXPECT_FALSE(hull_faces(box_mesh(Vec3::Constant(1e101), Vec3(1e101, 0, 0))).bounded);
  // A face naming a vertex past the end is refused, not followed.
  TriMesh broken = cube;
  broken.faces(3, 1) = broken.num_vertices();
  EXPECT_THROW(hull_faces(broken), MeshError);
}

}  // namespace
}  // namespace vantorel::mesh
