/*
 * Checks the mesh inertia integral against the closed form of a solid box, and checks what it
 * refuses. box_mesh supplies a closed surface, a test moves, rewinds or damages it, and matrix()
 * spreads the resulting tensor into a full 3 x 3 matrix for expect_near. Refusals are told apart
 * by exception type and by a fragment of the message.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "robotmodel/errors.h"
#include "robotmodel/fixtures_test.h"
#include "robotmodel/mesh_inertia.h"

namespace robotmodel {
namespace {

using testing::box_mesh;

Eigen::Matrix3d matrix(const InertiaTensor& t) {
  Eigen::Matrix3d m;
  m << t.ixx(), t.ixy(), t.ixz(), t.ixy(), t.iyy(), t.iyz(), t.ixz(), t.iyz(), t.izz();
  return m;
}

// Closed form of a solid box of full edges (a, b, c) about its centre.
Eigen::Matrix3d box_inertia(double mass, double a, double b, double c) {
  return Eigen::Vector3d(mass / 12 * (b * b + c * c), mass / 12 * (a * a + c * c), mass / 12 * (a * a + b * b))
      .asDiagonal();
}

void expect_near(const Eigen::Matrix3d& actual, const Eigen::Matrix3d& expected, double relative) {
  // Scaled by the largest expected entry, because a tolerance relative to each entry would be zero
  // for the zeros off the diagonal. With 6.5 as the largest entry and 1e-9 it is 6.5e-9.
  const double tolerance = relative * expected.cwiseAbs().maxCoeff();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(actual(r, c), expected(r, c), tolerance) << "entry " << r << c;
  }
}

TEST(MeshInertia, UnitCubeMatchesClosedForm) {
  const auto m = box_mesh({0, 0, 0}, {1, 1, 1});
  const InertiaTensor t = calculate_mesh_inertia_from_triangles(m.vertices, m.faces, 2700.0);
  // 2700 / 12 * (1 + 1) = 450 on the diagonal.
  expect_near(matrix(t), Eigen::Matrix3d::Identity() * 450.0, 1e-12);
}

TEST(MeshInertia, BoxesPlacedAnywhereMatchClosedForm) {
  const Eigen::Matrix3d expected = box_inertia(6.0, 3, 2, 1);
  // By hand: 6 / 12 = 0.5, times 4 + 1, 9 + 1 and 9 + 4. Pinning the helper's values keeps a
  // mistake in it out of the comparisons below.
  EXPECT_DOUBLE_EQ(expected(0, 0), 2.5);
  EXPECT_DOUBLE_EQ(expected(1, 1), 5.0);
  EXPECT_DOUBLE_EQ(expected(2, 2), 6.5);
  const Eigen::Matrix3d rotation =
      Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  const struct {
    const char* name;
    Eigen::Vector3d offset;
    Eigen::Matrix3d rotation;
  } cases[] = {
      {"at the origin corner", Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity()},
      {"far from the origin", Eigen::Vector3d(1000, -2000, 500), Eigen::Matrix3d::Identity()},
      {"rotated and moved", Eigen::Vector3d(3, 4, 5), rotation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = box_mesh({0, 0, 0}, {3, 2, 1});
    for (Eigen::Index i = 0; i < m.vertices.rows(); ++i) {
      m.vertices.row(i) = (c.rotation * m.vertices.row(i).transpose() + c.offset).transpose();
    }
    const InertiaTensor t = calculate_mesh_inertia_from_triangles(m.vertices, m.faces, 6.0);
    // The tensor is about the centre of mass, so the offset drops out and only the rotation acts,
    // as R * I * R^T. The tolerance of 1e-9 leaves room for the rounding that coordinates in the
    // thousands bring.
    expect_near(matrix(t), c.rotation * expected * c.rotation.transpose(), 1e-9);
  }
}

TEST(MeshInertia, InsideOutSurfaceGivesTheSameTensor) {
  auto m = box_mesh({-1, 0, 2}, {2, 2, 3});
  const InertiaTensor outward = calculate_mesh_inertia_from_triangles(m.vertices, m.faces, 6.0);
  // Exchanging two corners of every triangle reverses its winding. Volume and second moments
  // change sign, and so does mass / volume, which cancels them.
  m.faces.col(1).swap(m.faces.col(2));
  const InertiaTensor inward = calculate_mesh_inertia_from_triangles(m.vertices, m.faces, 6.0);
  expect_near(matrix(inward), matrix(outward), 1e-12);
  expect_near(matrix(outward), box_inertia(6.0, 3, 2, 1), 1e-12);
}

TEST(MeshInertia, ZeroMassGivesZeroTensorAndUnusedVerticesAreIgnored) {
  auto m = box_mesh({0, 0, 0}, {1, 1, 1});
  EXPECT_EQ(calculate_mesh_inertia_from_triangles(m.vertices, m.faces, 0.0), InertiaTensor());
  m.vertices.conservativeResize(9, 3);
  // No face refers to row 8, so its NaN is not read.
  m.vertices.row(8) << NAN, NAN, NAN;
  EXPECT_NO_THROW(calculate_mesh_inertia_from_triangles(m.vertices, m.faces, 1.0));
}

TEST(MeshInertia, RefusesWhatEnclosesNoSolid) {
  const auto cube = box_mesh({0, 0, 0}, {1, 1, 1});
  auto flat = cube;
  // With every z equal the signed volume is 0, below the threshold of 1e-12 for an extent of 1.
  flat.vertices.col(2).setZero();
  auto out_of_range = cube;
  out_of_range.faces(3, 1) = 8;
  auto negative = cube;
  negative.faces(0, 0) = -1;
  auto nan_corner = cube;
  // Corner 5 is used by faces, so unlike a NaN in a spare row this one is found.
  nan_corner.vertices(5, 0) = NAN;
  const FaceArray no_faces(0, 3);
  const struct {
    const char* name;
    VertexArray vertices;
    FaceArray faces;
    double mass;
    bool physics;
    const char* mentions;
  } cases[] = {
      {"flat mesh", flat.vertices, flat.faces, 1.0, true, "no volume"},
      {"negative mass", cube.vertices, cube.faces, -1.0, true, "mass"},
      {"NaN mass", cube.vertices, cube.faces, NAN, true, "mass"},
      {"no triangles", cube.vertices, no_faces, 1.0, false, "triangle"},
      {"index past the end", out_of_range.vertices, out_of_range.faces, 1.0, false, "vertex 8"},
      {"negative index", negative.vertices, negative.faces, 1.0, false, "vertex -1"},
      {"NaN vertex", nan_corner.vertices, nan_corner.faces, 1.0, false, "vertex 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      calculate_mesh_inertia_from_triangles(c.vertices, c.faces, c.mass);
      ADD_FAILURE() << "accepted";
    } catch (const RobotPhysicsError& e) {
      // RobotPhysicsError derives from RobotModelError, so its handler has to stand first;
      // otherwise the base handler would take both.
      EXPECT_TRUE(c.physics) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    } catch (const RobotModelError& e) {
      EXPECT_FALSE(c.physics) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace robotmodel
