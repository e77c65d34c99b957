/*
 * Checks the way from a kernel solid to a welded, outward-wound mesh stage by stage: the choice of
 * deflection, then orientation and welding on small hand-built meshes, and last the whole of
 * tessellate on kernel primitives. The hand-built closed shapes take a flag that exchanges two
 * index columns, which reverses the winding and so the sign of the volume while the geometry stays
 * put. Signed volume and watertightness are the main evidence, as they do not depend on the order
 * of vertices or faces.
 */
#include "vantorel/ingest/step/tessellate.h"

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <TopoDS_Shape.hxx>

#include <gtest/gtest.h>

#include "vantorel/ingest/step/kernel_detail.h"
#include "vantorel/ingest/step/loader.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::ingest::step {
namespace {

TEST(AdaptiveDeflection, ScalesWithSizeBetweenFloorAndCeiling) {
  struct Case {
    double diagonal, ceiling, expected;
  };
  // A diagonal of 100 scales to 0.1, one of 10 would give 0.01 and is raised to 0.02, and 2000
  // would give 2.0 and is cut to 0.5. The ceiling is applied last, so a ceiling of 0.01 wins even
  // over the floor.
  const std::vector<Case> cases = {
      {100.0, 0.5, 0.1},  {10.0, 0.5, 0.02},   {2000.0, 0.5, 0.5}, {500.0, 0.5, 0.5},
      {0.0, 0.5, 0.02},   {100.0, 0.01, 0.01}, {0.0, 0.01, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.diagonal) + " / " + std::to_string(c.ceiling));
    EXPECT_DOUBLE_EQ(adaptive_deflection_for_diagonal(c.diagonal, c.ceiling), c.expected);
  }
}

TEST(AdaptiveDeflection, UsesTheSolidsBoundingBoxOrTheCeiling) {
  const TopoDS_Shape box = BRepPrimAPI_MakeBox(60, 80, 0.0001).Shape();  // diagonal ~100 mm
  EXPECT_NEAR(detail::adaptive_deflection(box, 0.5), 0.1, 1e-4);
  EXPECT_EQ(detail::adaptive_deflection(TopoDS_Shape(), 0.5), 0.5);  // a void box
}

mesh::TriMesh tetrahedron(bool inward) {
  mesh::TriMesh m;
  m.vertices.resize(4, 3);
  m.vertices << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1;
  m.faces.resize(4, 3);
  m.faces << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3;
  if (inward) m.faces.col(1).swap(m.faces.col(2));
  return m;
}

TEST(OrientOutward, FlipsAnInwardShellOnly) {
  mesh::TriMesh inward = tetrahedron(true);
  // A copy, because orient_outward exchanges the columns in place.
  const models::Faces before = inward.faces;
  EXPECT_TRUE(orient_outward(inward));
  EXPECT_EQ(inward.faces.col(0), before.col(0));
  EXPECT_EQ(inward.faces.col(1), before.col(2));
  EXPECT_EQ(inward.faces.col(2), before.col(1));
  EXPECT_GT(mesh::signed_volume(inward), 0.0);

  mesh::TriMesh outward = tetrahedron(false);
  const models::Faces kept = outward.faces;
  EXPECT_FALSE(orient_outward(outward));
  EXPECT_EQ(outward.faces, kept);

  mesh::TriMesh empty;
  EXPECT_FALSE(orient_outward(empty));
}

// A unit cube as the kernel delivers it: each square face with its own four
// corners, split into two triangles, so 24 vertices and 12 triangles.
mesh::TriMesh cube_soup(bool inward) {
  // Corners run counter-clockwise seen from outside, so {0, 3, 2, 1} at z = 0 faces down.
  const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
  const double corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  mesh::TriMesh m;
  m.vertices.resize(24, 3);
  m.faces.resize(12, 3);
  for (int q = 0; q < 6; ++q) {
    for (int k = 0; k < 4; ++k) {
      m.vertices.row(4 * q + k) << corners[quads[q][k]][0], corners[quads[q][k]][1], corners[quads[q][k]][2];
    }
    // Both triangles fan out from the quad's first corner: for q = 2 they are (8, 9, 10) and (8,
    // 10, 11).
    m.faces.row(2 * q) << 4 * q, 4 * q + 1, 4 * q + 2;
    m.faces.row(2 * q + 1) << 4 * q, 4 * q + 2, 4 * q + 3;
  }
  if (inward) m.faces.col(1).swap(m.faces.col(2));
  return m;
}

TEST(WeldAndRepair, WeldsAFaceSoupIntoAClosedOutwardShell) {
  for (bool inward : {false, true}) {
    SCOPED_TRACE(inward ? "inward" : "outward");
    mesh::TriMesh soup = cube_soup(inward);
    EXPECT_FALSE(mesh::is_watertight(soup));
    const mesh::TriMesh welded = weld_and_repair(std::move(soup));
    // Each cube corner occurs in three faces, so 24 vertices weld to 24 / 3 = 8.
    EXPECT_EQ(welded.vertices.rows(), 8);
    EXPECT_EQ(welded.faces.rows(), 12);
    EXPECT_TRUE(mesh::is_watertight(welded));
    EXPECT_NEAR(mesh::signed_volume(welded), 1.0, 1e-12);
  }
}

TEST(WeldAndRepair, AllDegenerateFacesGiveTheRawInputBack) {
  mesh::TriMesh flat;
  flat.vertices.resize(3, 3);
  // All three points lie on the x axis, so both triangles have zero area and the repair is left
  // with no face. The volume is zero too, so the returned indices must match exactly, unflipped.
  flat.vertices << 0, 0, 0, 1, 0, 0, 2, 0, 0;
  flat.faces.resize(2, 3);
  flat.faces << 0, 1, 2, 2, 1, 0;
  const mesh::TriMesh out = weld_and_repair(flat);
  EXPECT_EQ(out.vertices, flat.vertices);
  EXPECT_EQ(out.faces, flat.faces);
}

TEST(WeldAndRepair, OpenShellIsStillFlippedAsAWhole) {
  mesh::TriMesh open = tetrahedron(true);
  // bottomRows is a view into open.faces, so it is copied out before the assignment resizes that
  // matrix.
  open.faces = models::Faces(open.faces.bottomRows(3));  // one face missing
  const double before = mesh::signed_volume(open);
  // Without a negative volume here the flip would not be exercised; an open shell skips
  // fix_normals, which leaves the turn to orient_outward.
  ASSERT_LT(before, 0.0);
  const mesh::TriMesh out = weld_and_repair(open);
  EXPECT_FALSE(mesh::is_watertight(out));
  EXPECT_GT(mesh::signed_volume(out), 0.0);
}

TEST(Tessellate, MeshesASolidInMetresWelded) {
  const TopoDS_Shape box = BRepPrimAPI_MakeBox(gp_Pnt(1000, 0, 0), 10, 20, 30).Shape();
  const mesh::TriMesh m = detail::tessellate(box, 0.1);
  EXPECT_EQ(m.vertices.rows(), 8);
  EXPECT_EQ(m.faces.rows(), 12);
  EXPECT_TRUE(mesh::is_watertight(m));
  // The millimetre sides become metres, giving 6e-6 cubic metres; the 1000 mm offset checks that
  // position is scaled and kept as well.
  EXPECT_NEAR(mesh::signed_volume(m), 0.01 * 0.02 * 0.03, 1e-12);
  EXPECT_DOUBLE_EQ(m.vertices.col(0).minCoeff(), 1.0);
  EXPECT_DOUBLE_EQ(m.vertices.col(0).maxCoeff(), 1.01);
}

TEST(Tessellate, InsideOutSolidComesBackOutward) {
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "forward");
    TopoDS_Shape cylinder = BRepPrimAPI_MakeCylinder(5, 20).Shape();
    // Reversing the solid toggles its faces' orientation, so tessellate emits an inward soup that
    // the repair has to turn.
    if (reversed) cylinder.Reverse();
    const mesh::TriMesh m = detail::tessellate(cylinder, detail::adaptive_deflection(cylinder, DEFAULT_DEFLECTION));
    EXPECT_TRUE(mesh::is_watertight(m));
    // Flat facets only approximate the curved wall, hence the one percent allowance.
    EXPECT_NEAR(mesh::signed_volume(m), M_PI * 25 * 20 * 1e-9, 0.01 * M_PI * 25 * 20 * 1e-9);
  }
}

TEST(Tessellate, ShapeWithoutFacesFails) {
  const TopoDS_Shape edge = BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(10, 0, 0)).Shape();
  try {
    detail::tessellate(edge, 0.1);
    FAIL() << "expected StepIngestError";
  } catch (const StepIngestError& error) {
    EXPECT_STREQ(error.what(), "solid produced no triangles after tessellation");
  }
  EXPECT_THROW(detail::tessellate(TopoDS_Shape(), 0.1), StepIngestError);
}

}  // namespace
}  // namespace vantorel::ingest::step
