#include "vantorel/collision/wheel_cylinder.h"

#include <cmath>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "test_support/vehicles.h"

namespace vantorel::collision {
namespace {

using models::Vec3;

// The cylinder's own z in the world frame, from its roll, pitch and yaw.
Vec3 cylinder_axis(const models::PrimitiveCollision& c) {
  const Eigen::Matrix3d r = (Eigen::AngleAxisd(c.rpy.z(), Vec3::UnitZ()) * Eigen::AngleAxisd(c.rpy.y(), Vec3::UnitY()) *
                             Eigen::AngleAxisd(c.rpy.x(), Vec3::UnitX()))
                                .toRotationMatrix();
  return r.col(2);
}

TEST(WheelCylinder, TheWheelsOwnRadiusWidthAndAxle) {
  struct Case {
    const char* name;
    Eigen::Matrix3d turn;  // applied to a wheel turning about y
  };
  const Case cases[] = {
      {"about y", Eigen::Matrix3d::Identity()},
      {"about x", Eigen::AngleAxisd(M_PI / 2, Vec3::UnitZ()).toRotationMatrix()},
      {"oblique", (Eigen::AngleAxisd(0.4, Vec3::UnitX()) * Eigen::AngleAxisd(0.9, Vec3::UnitZ())).toRotationMatrix()},
  };
  const Vec3 at(0.3, -0.2, 0.12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::AssemblyPart wheel = test_support::wheel_part("wheel", Vec3::Zero(), 0.12, 0.05);
    wheel.mesh.vertices = ((wheel.mesh.vertices * c.turn.transpose()).rowwise() + at.transpose()).eval();
    const Vec3 axle = c.turn * Vec3::UnitY();
    // Either sign of the axle gives the same cylinder, up to its own flip.
    for (const double sign : {1.0, -1.0}) {
      const auto cylinder = wheel_cylinder(wheel.mesh, sign * axle);
      ASSERT_TRUE(cylinder);
      EXPECT_EQ(cylinder->shape, "cylinder");
      ASSERT_EQ(cylinder->dims.size(), 2u);
      EXPECT_NEAR(cylinder->dims[0], 0.12, 1e-9);
      EXPECT_NEAR(cylinder->dims[1], 0.05, 1e-9);
      EXPECT_LT((cylinder->xyz - at).norm(), 1e-9);
      EXPECT_NEAR(std::abs(cylinder_axis(*cylinder).dot(axle)), 1.0, 1e-9);
    }
  }
}

// Detail drawn inside the rim on one side (a valve, a hub's bolts) pulls the
// vertices' centroid off the axle; the cylinder stays on it.
TEST(WheelCylinder, DetailInsideTheRimLeavesTheAxleWhereItIs) {
  models::AssemblyPart wheel = test_support::wheel_part("wheel", Vec3::Zero(), 0.12, 0.05);
  const Eigen::Index rim = wheel.mesh.vertices.rows();
  constexpr int kDetail = 400;
  wheel.mesh.vertices.conservativeResize(rim + kDetail, 3);
  for (int i = 0; i < kDetail; ++i) wheel.mesh.vertices.row(rim + i) = Vec3(0.08, 0.01 * (i % 3 - 1), 0.02).transpose();
  ASSERT_GT(wheel.mesh.vertices.col(0).mean(), 0.05);
  const auto cylinder = wheel_cylinder(wheel.mesh, Vec3::UnitY());
  ASSERT_TRUE(cylinder);
  EXPECT_NEAR(cylinder->dims[0], 0.12, 1e-9);
  EXPECT_NEAR(cylinder->dims[1], 0.05, 1e-9);
  EXPECT_LT(cylinder->xyz.norm(), 1e-9);
}

TEST(WheelCylinder, NoneWithoutAShape) {
  const models::AssemblyPart wheel = test_support::wheel_part("wheel", Vec3::Zero());
  EXPECT_FALSE(wheel_cylinder(wheel.mesh, Vec3::Zero()));
  EXPECT_FALSE(wheel_cylinder(models::PartMesh{}, Vec3::UnitY()));
  // A flat disc seen along its own plane has no width.
  models::PartMesh flat = wheel.mesh;
  flat.vertices.col(1).setZero();
  EXPECT_FALSE(wheel_cylinder(flat, Vec3::UnitY()));
}

}  // namespace
}  // namespace vantorel::collision
