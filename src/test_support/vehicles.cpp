/*
 * Generates every part as a mesh whose vertices are already in world coordinates and hands it to
 * make_part under its name. The box, disc and wheel builders hold the placement arithmetic, and
 * the machine builders are mostly tables of sizes and centres. Those numbers depend on each other:
 * a part touches its neighbour only because its centre equals the neighbour's face plus half its
 * own thickness, so changing one size means moving whatever is stacked on it.
 */
#include "test_support/vehicles.h"

#include <cmath>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::test_support {
namespace {

using models::Vec3;

// The generated cylinder's axis is already z, so a shift alone places it.
models::AssemblyPart upright_disc(const std::string& name, double r, double h, const Vec3& at, int segments = 24) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.translate(at);
  return make_part(name, transformed(cylinder_mesh(r, h, segments), t));
}

}  // namespace

models::AssemblyPart box_part(const std::string& name, const Vec3& extents, const Vec3& at) {
  return make_part(name, box_mesh(extents, at));
}

models::AssemblyPart wheel_part(const std::string& name, const Vec3& at, double r, double w) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.translate(at);
  // Eigen appends each step on the right, so a vertex is turned first and shifted second. The
  // quarter turn about x lays the cylinder's z axis along y; in the other order the centre `at`
  // would be turned as well.
  t.rotate(Eigen::AngleAxisd(M_PI / 2, Vec3::UnitX()));
  return make_part(name, transformed(cylinder_mesh(r, w, 64), t));
}

std::vector<models::AssemblyPart> rover_parts() {
  // Contact in y: the chassis side is at 0.4 / 2 = 0.2, and a wheel centred at 0.21 with half
  // width 0.01 starts there.
  return {box_part("chassis", {0.6, 0.4, 0.1}, {0, 0, 0.1}), wheel_part("front_left", {0.2, 0.21, 0.1}, 0.1, 0.02),
          wheel_part("front_right", {0.2, -0.21, 0.1}, 0.1, 0.02),
          wheel_part("rear_left", {-0.2, 0.21, 0.1}, 0.1, 0.02),
          wheel_part("rear_right", {-0.2, -0.21, 0.1}, 0.1, 0.02)};
}

std::vector<models::AssemblyPart> car_parts() {
  // Outward along y on each side: chassis to 0.2, knuckle 0.2 to 0.22, front wheel 0.22 to 0.24.
  // The front wheels thus touch only their knuckles, while the rear ones touch the chassis.
  return {box_part("chassis", {0.6, 0.4, 0.1}, {0, 0, 0.1}),
          box_part("front_left_knuckle", {0.04, 0.02, 0.04}, {0.2, 0.21, 0.1}),
          box_part("front_right_knuckle", {0.04, 0.02, 0.04}, {0.2, -0.21, 0.1}),
          wheel_part("front_left_wheel", {0.2, 0.23, 0.1}, 0.1, 0.02),
          wheel_part("front_right_wheel", {0.2, -0.23, 0.1}, 0.1, 0.02),
          wheel_part("rear_left_wheel", {-0.2, 0.21, 0.1}, 0.1, 0.02),
          wheel_part("rear_right_wheel", {-0.2, -0.21, 0.1}, 0.1, 0.02)};
}

std::vector<models::AssemblyPart> mirrored_skid_steer_parts(bool along_y) {
  const auto about_y = [](mesh::TriMesh m, const Vec3& at) {
    Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
    t.translate(at);
    t.rotate(Eigen::AngleAxisd(M_PI / 2, Vec3::UnitX()));
    return transformed(m, t);
  };
  // The left wheel: a disc bored for its axle, about y, with a hub boss on
  // its outer face (+y).
  const mesh::TriMesh left = mesh::concatenate(std::vector<mesh::TriMesh>{
      about_y(tube_mesh(0.015, 0.1, 0.04, 48), Vec3::Zero()), about_y(tube_mesh(0.015, 0.03, 0.02, 24), {0, 0.03, 0})});
  mesh::TriMesh right = left;
  // Mirroring one coordinate reverses every triangle's orientation, so swapping two corner indices
  // per face must go with it; otherwise the right wheels would be inside out.
  right.vertices.col(1) *= -1.0;
  right.faces.col(1).swap(right.faces.col(2));
  // The chassis and the four axle stubs the wheels turn on.
  std::vector<mesh::TriMesh> body = {box_mesh({0.6, 0.36, 0.1}, {0, 0, 0.15})};
  for (const double x : {0.2, -0.2}) {
    // Each stub has the bore's radius and spans |y| 0.18 to 0.24, from the chassis side to the
    // outer face of the hub boss (0.2 + 0.04).
    for (const double y : {0.21, -0.21}) body.push_back(about_y(cylinder_mesh(0.015, 0.06, 24), {x, y, 0.1}));
  }
  Eigen::Isometry3d turn = Eigen::Isometry3d::Identity();
  if (along_y) turn.rotate(Eigen::AngleAxisd(M_PI / 2, Vec3::UnitZ()));
  const auto placed = [&](const std::string& name, const mesh::TriMesh& m, const Vec3& at) {
    // Starting from `turn` rotates the centre along with the mesh: with `along_y`, front left
    // (0.2, 0.2, 0.1) lands at (-0.2, 0.2, 0.1).
    Eigen::Isometry3d t = turn;
    t.translate(at);
    return make_part(name, transformed(m, t));
  };
  return {placed("chassis", mesh::concatenate(body), Vec3::Zero()),
          placed("front_left_wheel", left, {0.2, 0.2, 0.1}), placed("rear_left_wheel", left, {-0.2, 0.2, 0.1}),
          placed("front_right_wheel", right, {0.2, -0.2, 0.1}), placed("rear_right_wheel", right, {-0.2, -0.2, 0.1})};
}

std::vector<models::AssemblyPart> quadrotor_parts(double flip) {
  std::vector<models::AssemblyPart> parts = {box_part("frame", {0.36, 0.36, 0.02}, Vec3::Zero()),
                                             box_part("payload", {0.1, 0.1, 0.1}, {0, 0, -0.06 * flip})};
  // With `flip` 1 each station stacks without gaps from the plate's top: stator z 0.01 to 0.02,
  // bell 0.02 to 0.032, prop 0.032 to 0.036. With -1 the same offsets build downwards and the
  // payload sits above.
  const std::vector<Vec3> at = {{0.15, 0.15, 0}, {-0.15, 0.15, 0}, {-0.15, -0.15, 0}, {0.15, -0.15, 0}};
  for (std::size_t i = 0; i < at.size(); ++i) {
    const std::string n = std::to_string(i);
    parts.push_back(upright_disc("stator_" + n, 0.014, 0.01, at[i] + Vec3(0, 0, 0.015 * flip)));
    parts.push_back(upright_disc("bell_" + n, 0.016, 0.012, at[i] + Vec3(0, 0, 0.026 * flip)));
    parts.push_back(box_part("prop_" + n, {0.12, 0.012, 0.004}, at[i] + Vec3(0, 0, 0.034 * flip)));
  }
  return parts;
}

std::vector<models::AssemblyPart> servo_arm_parts() {
  // Faces meet at z 0.01, 0.046 and 0.05 going up from bracket to arm. The gear meets the case at
  // x 0.02 and, at z 0.015 to 0.025, clears the bracket and the arm.
  return {box_part("bracket", {0.06, 0.04, 0.01}, {0, 0, 0.005}),
          box_part("servo_case", {0.04, 0.02, 0.036}, {0, 0, 0.028}),
          upright_disc("servo_horn", 0.02, 0.004, {0.01, 0, 0.048}, 64),
          box_part("arm", {0.1, 0.02, 0.005}, {0.05, 0, 0.0525}),
          box_part("servo_gear", {0.01, 0.01, 0.01}, {0.025, 0, 0.02})};
}

}  // namespace vantorel::test_support
