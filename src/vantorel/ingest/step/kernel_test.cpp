/*
 * Checks that iter_solids returns a compound's solids in the order they were added, finds one
 * however deeply it is nested, and hands back its input when there is no solid inside. The shapes
 * are built in memory, so no file is read.
 */
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Pln.hxx>

#include <gtest/gtest.h>

#include "vantorel/ingest/step/kernel_detail.h"

namespace vantorel::ingest::step {
namespace {

TopoDS_Compound compound_of(const std::vector<TopoDS_Shape>& shapes) {
  TopoDS_Compound result;
  BRep_Builder builder;
  // A default-constructed TopoDS_Compound is null; MakeCompound gives it the empty body that Add
  // needs.
  builder.MakeCompound(result);
  for (const TopoDS_Shape& shape : shapes) builder.Add(result, shape);
  return result;
}

TopoDS_Shape cube_at(double x) { return BRepPrimAPI_MakeBox(gp_Pnt(x, 0, 0), 1, 1, 1).Shape(); }

TEST(IterSolids, EverySolidAtAnyDepthElseTheShapeItself) {
  const TopoDS_Shape a = cube_at(0), b = cube_at(10), c = cube_at(20);
  const std::vector<TopoDS_Shape> three = detail::iter_solids(compound_of({a, b, c}));
  ASSERT_EQ(three.size(), 3u);
  // IsSame ignores orientation, whereas the fallback below is held to IsEqual, which compares it
  // too.
  EXPECT_TRUE(three[0].IsSame(a) && three[1].IsSame(b) && three[2].IsSame(c));
  for (const TopoDS_Shape& solid : three) EXPECT_EQ(solid.ShapeType(), TopAbs_SOLID);

  const TopoDS_Compound nested = compound_of({compound_of({compound_of({b})})});
  const std::vector<TopoDS_Shape> inner = detail::iter_solids(nested);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_TRUE(inner[0].IsSame(b));

  // One 5 by 5 face, so the solid explorer finds nothing.
  const TopoDS_Compound faces = compound_of(
      {BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), 0, 5, 0, 5).Shape()});
  const std::vector<TopoDS_Shape> whole = detail::iter_solids(faces);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_TRUE(whole[0].IsEqual(faces));
}

}  // namespace
}  // namespace vantorel::ingest::step
