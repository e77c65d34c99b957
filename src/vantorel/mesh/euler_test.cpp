/*
 * Builds matrices from known roll, pitch and yaw, then checks that the extracted angles rebuild
 * the same matrix, both away from gimbal lock and at it.
 */
#include "vantorel/mesh/euler.h"

#include <cmath>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

namespace vantorel::mesh {
namespace {

Eigen::Matrix3d rotation(double roll, double pitch, double yaw) {
  return (Eigen::AngleAxisd(yaw, Vec3::UnitZ()) * Eigen::AngleAxisd(pitch, Vec3::UnitY()) *
          Eigen::AngleAxisd(roll, Vec3::UnitX()))
      .toRotationMatrix();
}

TEST(EulerFromMatrix, RollPitchYawRoundTrip) {
  // Each pitch stays inside plus or minus pi/2 (-1.5 is the closest), since extraction returns no
  // pitch beyond that.
  const std::vector<Vec3> cases = {{0, 0, 0}, {0.1, 0.2, 0.3}, {-2.5, 1.2, 3.0}, {1.0, -1.5, -0.4}, {0.0, 0.0, -3.1}};
  for (const Vec3& rpy : cases) {
    SCOPED_TRACE(rpy.transpose());
    const Eigen::Matrix3d r = rotation(rpy.x(), rpy.y(), rpy.z());
    // isApprox scales its tolerance by the smaller norm, which is 0 for the zero case, hence
    // isZero.
    EXPECT_TRUE(euler_from_matrix_sxyz(r).isApprox(rpy, 1e-12) || rpy.isZero());
    const Vec3 back = euler_from_matrix_sxyz(r);
    EXPECT_TRUE(rotation(back.x(), back.y(), back.z()).isApprox(r, 1e-12));
  }
}

TEST(EulerFromMatrix, GimbalLockPutsTheTurnIntoRoll) {
  for (const double pitch : {M_PI / 2, -M_PI / 2}) {
    SCOPED_TRACE(pitch);
    // Expected roll is 0.4 - 0.3 = 0.1 at +90 degrees and 0.4 + 0.3 = 0.7 at -90.
    const Eigen::Matrix3d locked = rotation(0.4, pitch, 0.3);
    const Vec3 back = euler_from_matrix_sxyz(locked);
    EXPECT_EQ(back.z(), 0.0);
    EXPECT_NEAR(back.y(), pitch, 1e-7);
    EXPECT_TRUE(rotation(back.x(), back.y(), back.z()).isApprox(locked, 1e-9));
  }
}

}  // namespace
}  // namespace vantorel::mesh
