#include "vantorel/features/brep_extract.h"

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRep_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax2.hxx>
#include <gp_Pln.hxx>
#include <gp_Trsf.hxx>

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "vantorel/features/brep.h"

namespace vantorel::features {
namespace {

using models::Vec3;

// A square planar face of the given area (mm^2) in the z = 0 plane.
TopoDS_Shape square(double area_mm2) {
  const double side = std::sqrt(area_mm2);
  return BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), 0, side, 0, side).Shape();
}

TEST(ExtractFeatures, BoxWithABoreInMetres) {
  TopoDS_Shape block = BRepPrimAPI_MakeBox(gp_Pnt(1000, 0, 0), 60, 60, 30).Shape();
  block = BRepAlgoAPI_Cut(block, BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(1030, 30, -10), gp_Dir(0, 0, 1)), 10, 50))
              .Shape();
  const models::BRepFeatures f = extract_features_from_solid(block);
  ASSERT_EQ(f.cylinders.size(), 1u);
  EXPECT_EQ(f.planes.size(), 6u);
  EXPECT_TRUE(f.spheres.empty());
  const models::CylinderFeature& bore = f.cylinders[0];
  EXPECT_NEAR(bore.radius, 0.010, 1e-12);
  EXPECT_NEAR(std::abs(bore.axis_dir.z()), 1.0, 1e-12);
  EXPECT_NEAR(bore.axis_origin.x(), 1.030, 1e-12);
  EXPECT_NEAR(bore.axis_origin.y(), 0.030, 1e-12);
  EXPECT_NEAR(bore.area, 2 * std::numbers::pi * 10 * 30 * 1e-6, 1e-9);
  // The top face is the square minus the bore; its point is its centroid.
  for (const auto& plane : f.planes) {
    if (std::abs(plane.normal.z()) < 0.5 || plane.point.z() < 0.01) continue;
    EXPECT_NEAR(plane.area, (3600 - std::numbers::pi * 100) * 1e-6, 1e-9);
    EXPECT_TRUE(plane.point.isApprox(Vec3(1.030, 0.030, 0.030), 1e-9));
  }
}

TEST(ExtractFeatures, AreaThresholdIsInclusiveAtFiveSquareMillimetres) {
  struct Case {
    double area_mm2;
    std::size_t planes;
  };
  for (const Case& c : std::vector<Case>{{5.01, 1}, {5.0, 1}, {4.9, 0}}) {
    SCOPED_TRACE(c.area_mm2);
    EXPECT_EQ(extract_features_from_solid(square(c.area_mm2)).planes.size(), c.planes);
  }
  // A sphere of 4 mm^2 is dropped like a cylinder of that size.
  const double r = std::sqrt(4.0 / (4.0 * std::numbers::pi));
  EXPECT_TRUE(extract_features_from_solid(BRepPrimAPI_MakeSphere(r).Shape()).spheres.empty());
  const double r6 = std::sqrt(6.0 / (4.0 * std::numbers::pi));
  EXPECT_EQ(extract_features_from_solid(BRepPrimAPI_MakeSphere(gp_Pnt(0, 0, 5), r6).Shape()).spheres.size(), 1u);
}

TEST(ExtractFeatures, ReversedPlaneKeepsItsNormal) {
  const TopoDS_Shape face = square(100);
  const auto forward = extract_features_from_solid(face);
  const auto reversed = extract_features_from_solid(face.Reversed());
  ASSERT_EQ(forward.planes.size(), 1u);
  ASSERT_EQ(reversed.planes.size(), 1u);
  EXPECT_EQ(forward.planes[0].normal, reversed.planes[0].normal);
  EXPECT_TRUE(reversed.planes[0].point.isApprox(Vec3(0.005, 0.005, 0.0), 1e-12));
}

TEST(ExtractFeatures, HalfCylindersGiveOneFeatureEach) {
  // Two half cylinders side by side in one compound: two faces on one axis.
  const gp_Ax2 axis(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1));
  const TopoDS_Shape half = BRepPrimAPI_MakeCylinder(axis, 5, 20, std::numbers::pi).Shape();
  gp_Trsf turn;
  turn.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), std::numbers::pi);
  const TopoDS_Shape other = BRepBuilderAPI_Transform(half, turn, true).Shape();
  TopoDS_Compound both;
  BRep_Builder builder;
  builder.MakeCompound(both);
  builder.Add(both, half);
  builder.Add(both, other);
  const auto f = extract_features_from_solid(both);
  ASSERT_EQ(f.cylinders.size(), 2u);
  EXPECT_EQ(f.cylinders[0].radius, f.cylinders[1].radius);
  EXPECT_TRUE(axes_are_coaxial(f.cylinders[0], f.cylinders[1], 0.001, 1e-12));
  EXPECT_NEAR(f.cylinders[0].area, std::numbers::pi * 5 * 20 * 1e-6, 1e-9);
}

TEST(ExtractFeatures, ConesToriAndEmptyShapesGiveNothing) {
  const auto cone = extract_features_from_solid(BRepPrimAPI_MakeCone(20, 5, 40).Shape());
  EXPECT_TRUE(cone.cylinders.empty());
  EXPECT_EQ(cone.planes.size(), 2u);  // its two caps
  const auto torus = extract_features_from_solid(BRepPrimAPI_MakeTorus(50, 10).Shape());
  EXPECT_EQ(torus, models::BRepFeatures{});
  EXPECT_EQ(extract_features_from_solid(TopoDS_Shape()), models::BRepFeatures{});
}

TEST(ExtractFeatures, SphereCentreAndRadius) {
  const auto f = extract_features_from_solid(BRepPrimAPI_MakeSphere(gp_Pnt(10, 20, 30), 8).Shape());
  ASSERT_EQ(f.spheres.size(), 1u);
  EXPECT_TRUE(f.spheres[0].center.isApprox(Vec3(0.01, 0.02, 0.03), 1e-12));
  EXPECT_NEAR(f.spheres[0].radius, 0.008, 1e-15);
  EXPECT_NEAR(f.spheres[0].area, 4 * std::numbers::pi * 64 * 1e-6, 1e-9);
}

}  // namespace
}  // namespace vantorel::features
