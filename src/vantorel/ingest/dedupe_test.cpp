/*
 * Builds small meshes by hand, passes them through the duplicate filter, the thin-body filter and
 * the size scale, and checks the mesh names that come back as kept and dropped. Boxes stand for
 * solids and four-vertex sheets for bodies without thickness; both come from shared builders, so a
 * test varies only the placement or size it is about. The grid search for duplicates is also
 * checked against a plain comparison of pairs, which must drop the same names in the same order.
 * Lengths are in metres.
 */
#include "vantorel/ingest/dedupe.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "vantorel/mesh/units.h"
#include "vantorel/util/random.h"

namespace vantorel::ingest {
namespace {

using models::AssemblyPart;
using models::Faces;
using models::Vec3;
using models::Vertices;

// An axis-aligned box with its low corner at `lo`: 8 vertices, 12 triangles.
AssemblyPart box(const std::string& name, const Vec3& lo, const Vec3& size) {
  // The mesh builder takes the centre, hence the half size added to the low corner.
  const mesh::TriMesh m = test_support::box_mesh(size, lo + size / 2);
  AssemblyPart p;
  p.mesh.name = name;
  p.mesh.vertices = m.vertices;
  p.mesh.faces = m.faces;
  return p;
}

// The edges are 0.1 long, not 1: a thousand times the thickness limit, so this box counts as solid
// under the default.
AssemblyPart unit_box(const std::string& name, const Vec3& lo = Vec3::Zero()) {
  return box(name, lo, Vec3(0.1, 0.1, 0.1));
}

// A square sheet in the xy-plane, optionally tilted about x then y.
AssemblyPart sheet(const std::string& name, double tilt = 0.0) {
  AssemblyPart p;
  p.mesh.name = name;
  Vertices v(4, 3);
  v << 0, 0, 0, 0.1, 0, 0, 0, 0.1, 0, 0.1, 0.1, 0;
  const Eigen::Matrix3d r = (Eigen::AngleAxisd(tilt, Vec3::UnitY()) * Eigen::AngleAxisd(tilt, Vec3::UnitX())).matrix();
  // Each row is a point, so the rotation is applied transposed and from the right. With tilt 0 the
  // z extent stays exactly 0.
  p.mesh.vertices = (v * r.transpose()).eval();
  Faces f(2, 3);
  f << 0, 1, 2, 1, 3, 2;
  p.mesh.faces = f;
  return p;
}

std::vector<std::string> names_of(const std::vector<AssemblyPart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.mesh.name);
  return out;
}

using Names = std::vector<std::string>;

TEST(DropDegenerateSolids, EmptyInput) {
  const auto [kept, dropped] = drop_degenerate_solids({});
  EXPECT_TRUE(kept.empty());
  EXPECT_TRUE(dropped.empty());
}

TEST(DropDegenerateSolids, ThicknessBoundary) {
  struct Case {
    double thinnest;
    bool kept;
  };
  for (const Case c : {Case{0.00009, false}, Case{MIN_SOLID_THICKNESS_M, true}, Case{0.0, false}}) {
    SCOPED_TRACE(c.thinnest);
    // The solid box has to be there: a thin plate on its own would be kept as flat input. The
    // limit itself passes because the filter drops only what is strictly below it.
    const auto [kept, dropped] =
        drop_degenerate_solids({unit_box("solid"), box("plate", Vec3(1, 0, 0), Vec3(0.1, c.thinnest, 0.1))});
    EXPECT_EQ(names_of(kept), c.kept ? (Names{"solid", "plate"}) : (Names{"solid"}));
    EXPECT_EQ(dropped, c.kept ? Names{} : Names{"plate"});
  }
}

// The filters measure a part beside its robot: a robot modelled a thousand
// times too small keeps its parts, a plausible one keeps the plain lengths.
TEST(SizeToleranceScale, ARobotTooSmallKeepsItsParts) {
  const std::vector<AssemblyPart> tiny = {box("base", Vec3::Zero(), Vec3(1e-4, 1e-4, 1e-4)),
                                          box("link", Vec3(1e-4, 0, 0), Vec3(1e-4, 5e-5, 1e-4))};
  const double scale = size_tolerance_scale(tiny);
  // Together the boxes span 2e-4 by 1e-4 by 1e-4, and the squares of those are the three terms
  // under the root.
  EXPECT_NEAR(scale, std::sqrt(4e-8 + 1e-8 + 1e-8) / mesh::PLAUSIBLE_SIZE_M.first, 1e-12);
  // Unscaled, the link's 5e-5 is below the 1e-4 limit, while the base sits at the limit and counts
  // as solid. Were the base thin too, both would be kept.
  EXPECT_EQ(drop_degenerate_solids(tiny).dropped, Names{"link"});
  EXPECT_TRUE(drop_degenerate_solids(tiny, MIN_SOLID_THICKNESS_M * scale).dropped.empty());
  // Exact equality holds because the function returns the literal 1.0 here rather than a quotient;
  // the boxes' diagonal is about 1.1.
  EXPECT_EQ(size_tolerance_scale({unit_box("a"), unit_box("b", Vec3(1, 0, 0))}), 1.0);
  EXPECT_EQ(size_tolerance_scale({}), 1.0);
}

TEST(DropDegenerateSolids, FlatSheetDroppedTiltedSheetKept) {
  // A tilt of 0.3 radians about both axes gives the sheet a z extent of about 0.058, far above the
  // limit. Thickness is measured along the axes, so only a sheet lying in an axis plane reads as
  // thin.
  const auto [kept, dropped] = drop_degenerate_solids({unit_box("a"), sheet("flat"), sheet("tilted", 0.3)});
  EXPECT_EQ(names_of(kept), (Names{"a", "tilted"}));
  EXPECT_EQ(dropped, (Names{"flat"}));
}

TEST(DropDegenerateSolids, OnlySheetsComeBackUnchanged) {
  std::vector<AssemblyPart> parts = {sheet("s1"), sheet("s2")};
  const auto [kept, dropped] = drop_degenerate_solids(parts);
  EXPECT_EQ(kept, parts);
  EXPECT_TRUE(dropped.empty());
}

TEST(DropDegenerateSolids, PartsWithoutTrianglesNeverPass) {
  AssemblyPart no_faces = unit_box("no_faces");
  no_faces.mesh.faces.reset();
  AssemblyPart zero_faces = unit_box("zero_faces");
  // Faces that are present but have no rows must count the same as the absent faces above.
  zero_faces.mesh.faces = Faces(0, 3);
  AssemblyPart no_vertices;
  no_vertices.mesh.name = "no_vertices";
  {
    const auto [kept, dropped] =
        drop_degenerate_solids({no_faces, unit_box("a"), zero_faces, no_vertices, sheet("flat")});
    EXPECT_EQ(names_of(kept), (Names{"a"}));
    // Names follow the input order, with thin and triangle-less parts mixed rather than grouped by
    // reason.
    EXPECT_EQ(dropped, (Names{"no_faces", "zero_faces", "no_vertices", "flat"}));
  }
  {
    // Thin bodies are still kept when nothing else has thickness; the empty
    // ones go all the same.
    const auto [kept, dropped] = drop_degenerate_solids({sheet("flat"), no_vertices});
    EXPECT_EQ(names_of(kept), (Names{"flat"}));
    EXPECT_EQ(dropped, (Names{"no_vertices"}));
  }
  {
    const auto [kept, dropped] = drop_degenerate_solids({no_faces, no_vertices});
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(dropped, (Names{"no_faces", "no_vertices"}));
  }
}

TEST(DropDegenerateSolids, NanCoordinateIsNeverThin) {
  AssemblyPart p = sheet("nan");
  p.mesh.vertices(0, 0) = std::numeric_limits<double>::quiet_NaN();
  // The solid box makes this test bite: without it a thin sheet would be kept whatever its
  // coordinates.
  const auto [kept, dropped] = drop_degenerate_solids({unit_box("a"), p});
  EXPECT_EQ(names_of(kept), (Names{"a", "nan"}));
}

TEST(DropCoincidentDuplicates, EmptyInput) {
  const auto [kept, dropped] = drop_coincident_duplicates({});
  EXPECT_TRUE(kept.empty());
  EXPECT_TRUE(dropped.empty());
}

TEST(DropCoincidentDuplicates, FirstOfEachGroupIsKept) {
  AssemblyPart other = unit_box("other", Vec3(1, 0, 0));
  const auto [kept, dropped] =
      drop_coincident_duplicates({unit_box("A"), other, unit_box("B"), unit_box("C"), unit_box("A")});
  EXPECT_EQ(names_of(kept), (Names{"A", "other"}));
  EXPECT_EQ(dropped, (Names{"B", "C", "A"}));
  EXPECT_EQ(kept[1], other);
}

TEST(DropCoincidentDuplicates, CentroidToleranceIsStrict) {
  // Copies shifted along x: below the tolerance they are one body.
  for (const double shift : {0.0008, 0.00099, 0.001, 0.0011}) {
    SCOPED_TRACE(shift);
    const AssemblyPart a = unit_box("a", Vec3(0.5, 0, 0));
    const AssemblyPart b = unit_box("b", Vec3(0.5 + shift, 0, 0));
    // The distance is measured on the built meshes, since rounding can put a nominal shift of
    // 0.001 on either side of the tolerance.
    const double distance = (b.mesh.vertices.colwise().mean() - a.mesh.vertices.colwise().mean()).norm();
    const auto [kept, dropped] = drop_coincident_duplicates({a, b});
    EXPECT_EQ(kept.size(), distance < 0.001 ? 1u : 2u);
    // A distance equal to the tolerance is not coincident.
    const auto at_tol = drop_coincident_duplicates({a, b}, {.centroid_tol = distance});
    EXPECT_EQ(at_tol.kept.size(), 2u);
  }
}

TEST(DropCoincidentDuplicates, LaterPartsCompareOnlyWithKeptParts) {
  // C is 0.0008 from B but 0.0016 from A. B was dropped and so not recorded, which leaves C only A
  // to compare with, and it stays.
  const auto [kept, dropped] = drop_coincident_duplicates(
      {unit_box("A"), unit_box("B", Vec3(0.0008, 0, 0)), unit_box("C", Vec3(0.0016, 0, 0))});
  EXPECT_EQ(names_of(kept), (Names{"A", "C"}));
  EXPECT_EQ(dropped, (Names{"B"}));
}

TEST(DropCoincidentDuplicates, CountsMustMatchExactly) {
  AssemblyPart b = unit_box("B");
  b.mesh.vertices.conservativeResize(9, 3);
  b.mesh.vertices.row(8) = b.mesh.vertices.colwise().mean();  // same mean, same box
  AssemblyPart c = unit_box("C");
  // Only the triangle count differs from A here, 11 against 12; centroid and extents are
  // identical.
  c.mesh.faces->conservativeResize(11, 3);
  const auto [kept, dropped] = drop_coincident_duplicates({unit_box("A"), b, c});
  EXPECT_EQ(names_of(kept), (Names{"A", "B", "C"}));
}

TEST(DropCoincidentDuplicates, ExtentTolerance) {
  // Same counts and the same centre, boxes differing in size.
  for (const double grow : {0.0009, 0.001, 0.002}) {
    SCOPED_TRACE(grow);
    const AssemblyPart a = box("a", Vec3(-0.05, -0.05, -0.05), Vec3(0.1, 0.1, 0.1));
    // The low side moves out by half the growth, so the centre stays put: for 0.002 the box runs
    // from -0.051 to 0.051 in x.
    const AssemblyPart b = box("b", Vec3(-0.05 - grow / 2, -0.05, -0.05), Vec3(0.1 + grow, 0.1, 0.1));
    const double diff = std::abs((0.1 + grow) - 0.1);
    const auto [kept, dropped] = drop_coincident_duplicates({a, b});
    EXPECT_EQ(kept.size(), diff < 0.001 ? 1u : 2u);
  }
}

TEST(DropCoincidentDuplicates, ZeroToleranceKeepsExactCopies) {
  // Exact copies are 0 apart, and 0 < 0 is false. A zero centroid tolerance also turns the grid
  // off, while the zero extent tolerance below still goes through it.
  EXPECT_EQ(drop_coincident_duplicates({unit_box("A"), unit_box("B")}, {.centroid_tol = 0.0}).kept.size(), 2u);
  EXPECT_EQ(drop_coincident_duplicates({unit_box("A"), unit_box("B")}, {.bbox_tol = 0.0}).kept.size(), 2u);
}

TEST(DropCoincidentDuplicates, PartsWithoutVerticesAreKept) {
  AssemblyPart empty;
  empty.mesh.name = "empty";
  const auto [kept, dropped] = drop_coincident_duplicates({empty, empty, unit_box("A")});
  EXPECT_EQ(names_of(kept), (Names{"empty", "empty", "A"}));
}

TEST(DropCoincidentDuplicates, NanPartIsNeverAMatch) {
  AssemblyPart a = unit_box("A");
  a.mesh.vertices(0, 0) = std::numeric_limits<double>::quiet_NaN();
  // The mean is NaN, so the part gets no grid cell and is compared directly; the NaN distance then
  // fails the comparison even against an identical part.
  EXPECT_EQ(drop_coincident_duplicates({a, a}).kept.size(), 2u);
}

// Every part against every kept part before it: what the filter must drop,
// however it finds the candidates.
Names dropped_by_every_pair(const std::vector<AssemblyPart>& parts, const DuplicateTolerances& tol) {
  struct Kept {
    Eigen::Index vertices, faces;
    Vec3 centroid, extents;
  };
  std::vector<Kept> kept;
  Names dropped;
  for (const AssemblyPart& p : parts) {
    const Vertices& v = p.mesh.vertices;
    if (v.rows() == 0) continue;
    // NaN is tested for first because minimum and maximum need not carry it through; the filter
    // likewise makes every axis NaN.
    const Vec3 extents = v.hasNaN() ? Vec3::Constant(std::numeric_limits<double>::quiet_NaN())
                                    : Vec3(v.colwise().maxCoeff() - v.colwise().minCoeff());
    const Kept me{v.rows(), p.mesh.num_triangles(), v.colwise().mean().transpose(), extents};
    const bool copy = std::any_of(kept.begin(), kept.end(), [&](const Kept& k) {
      return k.vertices == me.vertices && k.faces == me.faces && (me.centroid - k.centroid).norm() < tol.centroid_tol &&
             (me.extents - k.extents).norm() < tol.bbox_tol;
    });
    if (copy) {
      dropped.push_back(p.mesh.name);
    } else {
      // Only parts that are not copies become candidates, as in the filter. Recording dropped ones
      // too would let a chain of near copies vanish link by link.
      kept.push_back(me);
    }
  }
  return dropped;
}

TEST(DropCoincidentDuplicates, DropsWhatComparingEveryPairDrops) {
  // Copies scattered about cell corners of every width the tolerances give,
  // some a hair apart, some just past the tolerance, some far out or not
  // finite, among boxes of other counts.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<AssemblyPart> parts;
  util::Rng rng(7);
  // At tolerance 0.001 a cell is 0.002 wide and half a 0.1 box is 25 cells, so the small corners
  // put centroids near cell borders. 1e15 is off that grid but on the one for 0.5, whose cells are
  // 1 wide.
  const std::vector<double> corners = {0.0, 0.002, -0.002, 0.004, 1.0, -3.0, 1e15, 1e200};
  for (int i = 0; i < 400; ++i) {
    const double at = corners[rng.below(corners.size())];
    const double jitter = (rng.uniform() - 0.5) * 0.0025;
    Vec3 lo(at + jitter, at - jitter * rng.uniform(), at);
    if (rng.below(10) == 0) lo.y() += 0.00099;
    // Both shapes have 8 vertices and 12 triangles, so they are compared with each other; near the
    // origin the 0.1 difference in y extent keeps them apart.
    AssemblyPart p = rng.below(5) == 0 ? box("b" + std::to_string(i), lo, Vec3(0.1, 0.2, 0.1))
                                       : unit_box("u" + std::to_string(i), lo);
    if (rng.below(40) == 0) p.mesh.vertices(0, 1) = rng.below(2) == 0 ? nan : inf;
    parts.push_back(std::move(p));
  }
  // 0.001, 0.5 and 1e190 use the grid; 0 and 1e-300 are too small for it, and infinity and NaN
  // give no finite cell width.
  for (const double tol : {0.001, 0.0, 1e-300, 0.5, 1e190, inf, nan}) {
    SCOPED_TRACE(tol);
    const DuplicateTolerances tolerances{.centroid_tol = tol, .bbox_tol = 0.001};
    const auto result = drop_coincident_duplicates(parts, tolerances);
    EXPECT_EQ(result.dropped, dropped_by_every_pair(parts, tolerances));
    EXPECT_EQ(result.kept.size() + result.dropped.size(), parts.size());
    // The scatter holds copies within a millimetre and more.
    if (tol >= 0.001) {
      EXPECT_FALSE(result.dropped.empty());
    }
  }
}

TEST(DropCoincidentDuplicates, CopiesAcrossTheGridsReachAreFound) {
  // The tolerance, the two copies' low corners along x and their size:
  // copies a cell apart at the far end of what a grid numbers (one inside,
  // one past it, either first), and tiny boxes whose squared distance
  // underflows to 0, a match however many tolerances apart.
  struct Case {
    double tol, a, b, size;
  };
  // Tolerance 1000 makes cells 2000 wide, so this is where cell numbers reach 2^50 and the grid
  // ends. 512 lower lies in the last numbered cell, still within the tolerance.
  const double edge = 0x1p50 * 2000.0;
  // Having either copy first exercises both lookups: a part off the grid searches all recorded
  // parts, and a part on it also searches those off it. In the tiny cases 1e-165 squared
  // underflows to 0, though the copies are some 50000 cells apart.
  for (const Case& c : {Case{1000.0, edge - 512.0, edge, 1.0}, Case{1000.0, edge, edge - 512.0, 1.0},
                        Case{0.5, 0x1p50 - 0.25, 0x1p50, 0.1}, Case{1e-170, 0.0, 1e-165, 1e-166},
                        Case{1e-170, 1e-165, 0.0, 1e-166}}) {
    SCOPED_TRACE(c.a);
    const Vec3 size = Vec3::Constant(c.size);
    const std::vector<AssemblyPart> parts = {box("a", Vec3(c.a, 0, 0), size), box("b", Vec3(c.b, 0, 0), size)};
    // Far out, rounding swallows the box size, so a wide extent tolerance leaves the centroids to
    // decide.
    const DuplicateTolerances tolerances{.centroid_tol = c.tol, .bbox_tol = 1.0};
    const Names expected = dropped_by_every_pair(parts, tolerances);
    EXPECT_EQ(drop_coincident_duplicates(parts, tolerances).dropped, expected);
    // Checking the reference too keeps the test from passing when both sides find nothing.
    EXPECT_EQ(expected, Names{"b"});
  }
}

TEST(DedupeFilters, CoincidentSheetsInStageOrder) {
  auto dup = drop_coincident_duplicates({unit_box("a"), sheet("s1"), sheet("s2"), unit_box("b", Vec3(1, 0, 0))});
  EXPECT_EQ(dup.dropped, (Names{"s2"}));
  // Duplicates go first, so s2 is reported as a copy and only s1 reaches the thickness check,
  // where the two solid boxes cause it to be dropped.
  const auto [kept, dropped] = drop_degenerate_solids(std::move(dup.kept));
  EXPECT_EQ(names_of(kept), (Names{"a", "b"}));
  EXPECT_EQ(dropped, (Names{"s1"}));
}

}  // namespace
}  // namespace vantorel::ingest
