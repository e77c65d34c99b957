// The wheeled-vehicle evidence: the vehicle test, rolling radii with the
// canonical-up preference, and the vehicle up axis.

#include "vantorel/orient/vehicle/up.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/orient/vehicle/looks_like_vehicle.h"
#include "vantorel/orient/vehicle/wheel_radii.h"

namespace vantorel::orient {
namespace {

using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;
namespace fx = test_support;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A disc wheel of radius r and width w spinning about `axle`, centred at `at`.
AssemblyPart wheel(const std::string& name, double r, const Vec3& at, const Vec3& axle = Vec3::UnitY(),
                   double w = 0.05) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translate(at);
  pose.rotate(Eigen::Quaterniond::FromTwoVectors(Vec3::UnitZ(), axle));
  return fx::make_part(name, fx::transformed(fx::cylinder_mesh(r, w, 32), pose));
}

AssemblyPart box(const std::string& name, const Vec3& extents, const Vec3& at) {
  return fx::make_part(name, fx::box_mesh(extents, at));
}

JointPrediction spin(const std::string& child, std::optional<Vec3> axis = Vec3::UnitY(),
                     JointKind kind = JointKind::CONTINUOUS) {
  JointPrediction j;
  j.parent = "chassis";
  j.child = child;
  j.kind = kind;
  j.axis = axis;
  return j;
}

struct Vehicle {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
};

// Wheels of radius r at the given (x, y), resting on z = 0, below a chassis.
Vehicle on_floor(const std::vector<std::pair<double, double>>& xy, double r, const std::string& stem = "wheel") {
  Vehicle v;
  v.parts.push_back(box("chassis", Vec3(1.2, 0.5, 0.1), Vec3(0, 0, 0.4)));
  for (std::size_t i = 0; i < xy.size(); ++i) {
    const std::string name = stem + std::to_string(i);
    v.parts.push_back(wheel(name, r, Vec3(xy[i].first, xy[i].second, r)));
    v.joints.push_back(spin(name));
  }
  return v;
}

void turn(Vehicle& v, const Eigen::Matrix3d& R) {
  for (auto& p : v.parts) p.mesh.vertices = p.mesh.vertices * R.transpose();
  for (auto& j : v.joints) {
    if (j.axis) j.axis = Vec3(R * *j.axis);
  }
}

const std::vector<std::pair<double, double>> kCorners = {{-0.5, -0.3}, {-0.5, 0.3}, {0.5, -0.3}, {0.5, 0.3}};

void expect_up(const std::optional<Vec3>& got, const std::optional<Vec3>& want, double tol = 1e-9) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (got) {
    EXPECT_LT((*got - *want).norm(), tol) << got->transpose();
  }
}

TEST(VehicleUpAxis, WheelSelection) {
  auto four = on_floor(kCorners, 0.1);
  expect_up(vehicle_up_axis(four.parts, four.joints), Vec3::UnitZ());

  // Fewer than two distinct continuous children.
  auto one = four;
  one.joints = {spin("wheel0"), spin("wheel0")};
  expect_up(vehicle_up_axis(one.parts, one.joints), std::nullopt);
  auto revolute = four;
  for (auto& j : revolute.joints) j.kind = JointKind::REVOLUTE;
  expect_up(vehicle_up_axis(revolute.parts, revolute.joints), std::nullopt);

  // Unnamed children that are not solids of revolution are no wheels.
  Vehicle blocks;
  blocks.parts = {box("chassis", Vec3(1, 1, 0.1), Vec3(0, 0, 0.5)), box("a", Vec3(0.1, 0.2, 0.3), Vec3(0, 0, 0)),
                  box("b", Vec3(0.1, 0.2, 0.3), Vec3(1, 0, 0))};
  blocks.joints = {spin("a"), spin("b")};
  expect_up(vehicle_up_axis(blocks.parts, blocks.joints), std::nullopt);
}

// Caster forks swivel on continuous joints and are named for the caster, but
// the wheels under them roll on the floor: a cart whose wheels are drawn
// finer than its chassis stays upright, swivels or not.
TEST(VehicleUpAxis, ACastersForkIsNoWheel) {
  Vehicle cart;
  cart.parts.push_back(box("chassis", Vec3(0.6, 0.4, 0.04), Vec3(0, 0, 0.12)));
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{{0.25, 0.15}, {0.25, -0.15}, {-0.25, 0.15}, {-0.25, -0.15}}) {
    const std::string tag = std::to_string(cart.parts.size());
    cart.parts.push_back(box("caster_fork_" + tag, Vec3(0.04, 0.05, 0.05), Vec3(x, y, 0.075)));
    cart.parts.push_back(wheel("caster_wheel_" + tag, 0.035, Vec3(x, y, 0.04), Vec3::UnitY(), 0.02));
    cart.joints.push_back(spin("caster_fork_" + tag, Vec3::UnitZ()));
    JointPrediction roll = spin("caster_wheel_" + tag);
    roll.parent = "caster_fork_" + tag;
    cart.joints.push_back(roll);
  }
  expect_up(vehicle_up_axis(cart.parts, cart.joints), Vec3::UnitZ());
  // Handed in upside down, it is turned back.
  turn(cart, Eigen::AngleAxisd(std::numbers::pi, Vec3::UnitX()).toRotationMatrix());
  expect_up(vehicle_up_axis(cart.parts, cart.joints), -Vec3::UnitZ());
}

TEST(VehicleUpAxis, ShapeOnlyWheelCount) {
  std::vector<std::pair<double, double>> ring;
  for (int i = 0; i < 7; ++i) {
    const double a = 2.0 * std::numbers::pi * i / 7.0;
    ring.emplace_back(0.5 * std::cos(a), 0.5 * std::sin(a));
  }
  auto seven = on_floor(ring, 0.08, "disc");
  expect_up(vehicle_up_axis(seven.parts, seven.joints), std::nullopt);
  auto six = on_floor({ring.begin(), ring.begin() + 6}, 0.08, "disc");
  expect_up(vehicle_up_axis(six.parts, six.joints), Vec3::UnitZ());
  auto seven_named = seven;
  seven_named.parts[3].mesh.name = "rear_wheel";
  seven_named.joints[2].child = "rear_wheel";
  expect_up(vehicle_up_axis(seven_named.parts, seven_named.joints), Vec3::UnitZ());
}

TEST(VehicleUpAxis, PlaneFitDegenerateAndSign) {
  auto line = on_floor({{-0.5, 0}, {0, 0}, {0.5, 0}}, 0.1);
  expect_up(vehicle_up_axis(line.parts, line.joints), std::nullopt);
  // Off the line by far less than a micrometre still counts as a line.
  auto near_line = on_floor({{-0.5, 0}, {0, 1e-7}, {0.5, 0}}, 0.1);
  expect_up(vehicle_up_axis(near_line.parts, near_line.joints), std::nullopt);

  // Centroids spanning a tetrahedron: singular values 1, 1, 0.5 about their mean.
  Vehicle tetra;
  tetra.parts.push_back(box("chassis", Vec3(0.2, 0.2, 0.2), Vec3(0.3, 0.3, 0.3)));
  const Vec3 at[] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
  for (int i = 0; i < 4; ++i) {
    tetra.parts.push_back(wheel("wheel" + std::to_string(i), 0.05, at[i]));
    tetra.joints.push_back(spin("wheel" + std::to_string(i)));
  }
  expect_up(vehicle_up_axis(tetra.parts, tetra.joints), std::nullopt);

  // Upside down: the sign follows the body, not the world.
  auto flipped = on_floor(kCorners, 0.1);
  turn(flipped, Eigen::AngleAxisd(std::numbers::pi, Vec3::UnitX()).toRotationMatrix());
  expect_up(vehicle_up_axis(flipped.parts, flipped.joints), -Vec3::UnitZ());

  // A tilted vehicle keeps its tilt (the model is not axis-aligned).
  auto tilted = on_floor(kCorners, 0.1);
  const Eigen::Matrix3d R = Eigen::AngleAxisd(0.6, Vec3(1, 1, 0).normalized()).toRotationMatrix();
  turn(tilted, R);
  expect_up(vehicle_up_axis(tilted.parts, tilted.joints), Vec3(R * Vec3::UnitZ()), 1e-9);
}

// A vehicle handed in turned a few degrees off every world axis (as a
// scanned or re-exported scene is) stands on the floor its wheels measure,
// not on the nearest world axis; drawn square it keeps that axis exactly.
TEST(VehicleUpAxis, TurnedSlightlyKeepsItsMeasuredFloor) {
  // A short wheelbase, where a few degrees lift no wheel by a quarter of its
  // diameter off the world axis's floor.
  const std::vector<std::pair<double, double>> close = {{-0.15, -0.2}, {-0.15, 0.2}, {0.15, -0.2}, {0.15, 0.2}};
  for (const double deg : {0.0, 5.0, 8.0}) {
    SCOPED_TRACE(deg);
    auto v = on_floor(close, 0.1);
    const Eigen::Matrix3d R =
        Eigen::AngleAxisd(deg * std::numbers::pi / 180.0, Vec3(1, 2, 0.5).normalized()).toRotationMatrix();
    turn(v, R);
    expect_up(vehicle_up_axis(v.parts, v.joints), Vec3(R * Vec3::UnitZ()), 1e-6);
  }
}

TEST(VehicleUpAxis, ContactRefinementLevelsMixedRadii) {
  // Drive wheels of 0.15 m behind, casters of 0.04 m ahead: the centroid
  // plane leans about 6 degrees, the contact plane is level.
  Vehicle v;
  v.parts.push_back(box("chassis", Vec3(1.2, 0.5, 0.1), Vec3(0, 0, 0.4)));
  const std::pair<double, double> rear[] = {{-0.5, -0.3}, {-0.5, 0.3}};
  const std::pair<double, double> front[] = {{0.5, -0.3}, {0.5, 0.3}};
  for (const auto& [x, y] : rear) {
    v.parts.push_back(wheel("drive_wheel" + std::to_string(v.parts.size()), 0.15, Vec3(x, y, 0.15)));
  }
  for (const auto& [x, y] : front) {
    v.parts.push_back(wheel("caster" + std::to_string(v.parts.size()), 0.04, Vec3(x, y, 0.04)));
  }
  for (std::size_t i = 1; i < v.parts.size(); ++i) v.joints.push_back(spin(v.parts[i].mesh.name));
  // Turned off the world axes so no snap can hide a wrong fit.
  const Eigen::Matrix3d R = Eigen::AngleAxisd(0.5, Vec3(1, 2, 0).normalized()).toRotationMatrix();
  turn(v, R);
  expect_up(vehicle_up_axis(v.parts, v.joints), Vec3(R * Vec3::UnitZ()), 1e-6);
}

TEST(VehicleUpAxis, TwoWheelsAcrossTheAxle) {
  Vehicle v;
  // Chassis above and well ahead of the axle, so no snap applies.
  v.parts = {box("chassis", Vec3(0.2, 0.2, 0.2), Vec3(0.6, 0.05, 0.7)), wheel("wl", 0.1, Vec3(0, 0.25, 0.1)),
             wheel("wr", 0.1, Vec3(0, -0.25, 0.1))};
  v.joints = {spin("wl", Vec3(0, 2, 0)), spin("wr", -Vec3::UnitY())};
  Vec3 sum = Vec3::Zero();
  double n = 0;
  for (const auto& p : v.parts) {
    sum += p.mesh.vertices.colwise().sum().transpose();
    n += static_cast<double>(p.mesh.vertices.rows());
  }
  const Vec3 raw = sum / n - Vec3(0, 0, 0.1);
  expect_up(vehicle_up_axis(v.parts, v.joints), Vec3(raw.x(), 0, raw.z()).normalized(), 1e-12);
  // Without any joint axis the raw direction is used as it is.
  v.joints = {spin("wl", std::nullopt), spin("wr", std::nullopt)};
  expect_up(vehicle_up_axis(v.parts, v.joints), raw.normalized(), 1e-12);
  // The body centroid on the axle line gives nothing.
  Vehicle on_axle;
  on_axle.parts = {box("chassis", Vec3(0.1, 0.3, 0.1), Vec3(0, 0, 0.1)), wheel("wl", 0.1, Vec3(0, 0.25, 0.1)),
                   wheel("wr", 0.1, Vec3(0, -0.25, 0.1))};
  on_axle.joints = {spin("wl"), spin("wr")};
  expect_up(vehicle_up_axis(on_axle.parts, on_axle.joints), std::nullopt);
}

// A robot vacuum: a round body over two drive wheels and a small caster
// ball under its front edge. The ball, meshed far finer than the body, has
// most of the vertices; weighed by vertices it pulled the body's side toward
// the front and stood the robot on its back (up along +X).
TEST(VehicleUpAxis, AFinelyMeshedSmallPartDoesNotTipTheBody) {
  Eigen::Isometry3d at = Eigen::Isometry3d::Identity();
  at.translate(Vec3(0.13, 0, 0.012));
  std::vector<AssemblyPart> parts = {
      fx::make_part("body", fx::transformed(fx::cylinder_mesh(0.17, 0.07, 32), Eigen::Isometry3d(
                                                                                   Eigen::Translation3d(0, 0, 0.06)))),
      wheel("wheel_left", 0.035, Vec3(0, 0.12, 0.035), Vec3::UnitY(), 0.02),
      wheel("wheel_right", 0.035, Vec3(0, -0.12, 0.035), Vec3::UnitY(), 0.02),
      fx::make_part("caster_ball", fx::transformed(fx::sphere_mesh(0.012, 64, 128), at))};
  ASSERT_GT(parts[3].mesh.vertices.rows(), 10 * (parts[0].mesh.vertices.rows() + 2 * parts[1].mesh.vertices.rows()));
  std::vector<JointPrediction> joints = {spin("wheel_left"), spin("wheel_right")};
  for (auto& j : joints) j.parent = "body";
  expect_up(vehicle_up_axis(parts, joints), Vec3::UnitZ());
}

TEST(WheelRadii, AboutTheJointAxleOrTheCentroid) {
  const std::set<std::string> names = {"w", "ghost"};
  const auto w = wheel("w", 0.1, Vec3(1, 2, 3), Vec3::UnitX(), 0.06);
  const std::vector<AssemblyPart> parts = {w, AssemblyPart{}};
  const double rim = std::sqrt(0.1 * 0.1 + 0.03 * 0.03);
  struct Case {
    const char* name;
    std::optional<Vec3> axis;
    double radius;
  };
  const Case cases[] = {
      {"joint axle", Vec3(3, 0, 0), 0.1}, {"no axis", std::nullopt, rim}, {"zero axis", Vec3::Zero(), rim}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JointPrediction j;
    j.child = "w";
    j.axis = c.axis;
    const auto radii = wheel_radii(parts, {j}, names);
    ASSERT_EQ(radii.size(), 1u);
    EXPECT_NEAR(radii.at("w"), c.radius, 1e-12);
  }
}

// Four wheels of radius 0.1 m whose centres sit so that their contact points
// lie in the plane perpendicular to `up` plus the given extra heights.
Vehicle floor_for(const Vec3& up, const std::array<double, 4>& extra) {
  Vehicle v;
  for (int i = 0; i < 4; ++i) {
    const auto [x, y] = kCorners[static_cast<std::size_t>(i)];
    // c . up = 0.1 + extra: solve for z.
    const double z = (0.1 + extra[static_cast<std::size_t>(i)] - x * up.x() - y * up.y()) / up.z();
    v.parts.push_back(wheel("w" + std::to_string(i), 0.1, Vec3(x, y, z)));
    v.joints.push_back(spin("w" + std::to_string(i)));
  }
  return v;
}

TEST(PreferCanonicalUp, QuarterDiameterAndStrictlyBetterFit) {
  const std::set<std::string> names = {"w0", "w1", "w2", "w3"};
  const Vec3 up10 = Eigen::AngleAxisd(10.0 * std::numbers::pi / 180.0, Vec3::UnitX()) * Vec3::UnitZ();

  // Already a world axis, or far from every one: returned as given.
  const auto level = floor_for(Vec3::UnitZ(), {0, 0, 0, 0});
  EXPECT_EQ(prefer_canonical_up(Vec3::UnitZ(), level.parts, level.joints, names), Vec3::UnitZ());
  const Vec3 diag(0.7071, 0.7071, 0);
  EXPECT_EQ(prefer_canonical_up(diag, level.parts, level.joints, names), diag);

  // Spread 0.04 m along +Z is within a quarter of the 0.2 m diameter.
  const auto near_level = floor_for(Vec3::UnitZ(), {0, 0.04, 0.01, 0.02});
  EXPECT_NEAR(wheel_contact_spread(near_level.parts, near_level.joints, names, Vec3::UnitZ()), 0.04, 1e-12);
  EXPECT_EQ(prefer_canonical_up(up10, near_level.parts, near_level.joints, names), Vec3::UnitZ());

  // A floor truly tilted 10 degrees: the fit is better and more than the quarter off.
  const auto tilted = floor_for(up10, {0, 0, 0, 0});
  EXPECT_GT(wheel_contact_spread(tilted.parts, tilted.joints, names, Vec3::UnitZ()), 0.05);
  EXPECT_NEAR(wheel_contact_spread(tilted.parts, tilted.joints, names, up10), 0.0, 1e-12);
  EXPECT_EQ(prefer_canonical_up(up10, tilted.parts, tilted.joints, names), up10);

  // One wheel: both spreads are infinite and the world axis wins.
  Vehicle lone = tilted;
  lone.parts.resize(1);
  EXPECT_EQ(wheel_contact_spread(lone.parts, lone.joints, names, up10), kInf);
  EXPECT_EQ(prefer_canonical_up(up10, lone.parts, lone.joints, names), Vec3::UnitZ());
  EXPECT_EQ(wheel_contact_spread(level.parts, level.joints, names, Vec3::Zero()), kInf);

  // A wheel without a radius entry touches down at its centroid.
  EXPECT_NEAR(wheel_contact_spread(level.parts, level.joints, {"w0", "w1"}, Vec3::UnitZ()), 0.0, 1e-12);
}

TEST(LooksLikeVehicle, NamesAndCoplanarDiscs) {
  const auto rod = box("mast", Vec3(0.05, 0.05, 3.0), Vec3(0, 0, 1.5));
  EXPECT_TRUE(looks_like_vehicle(
      {rod, box("Wheel_L", Vec3(1, 1, 1), Vec3::Zero()), box("rear_tyre", Vec3(1, 1, 1), Vec3(0, 0, 5))}));
  EXPECT_FALSE(looks_like_vehicle({}));
  EXPECT_FALSE(looks_like_vehicle({AssemblyPart{}, AssemblyPart{}}));

  const auto plate = box("plate", Vec3(1.2, 0.8, 0.05), Vec3(0, 0, 0.3));
  // Nearly square, so the body is not elongated.
  const std::vector<std::pair<double, double>> corners = {{-0.4, -0.35}, {-0.4, 0.35}, {0.4, -0.35}, {0.4, 0.35}};
  std::vector<AssemblyPart> rect = {plate};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    rect.push_back(wheel("d" + std::to_string(i), 0.1, Vec3(corners[i].first, corners[i].second, 0.1)));
  }
  EXPECT_TRUE(looks_like_vehicle(rect));

  // The same discs at the corners of a tetrahedron are no floor.
  std::vector<AssemblyPart> tetra = {box("core", Vec3(0.3, 0.3, 0.3), Vec3(0.3, 0.3, 0.3))};
  const Vec3 at[] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
  for (int i = 0; i < 4; ++i) tetra.push_back(wheel("d" + std::to_string(i), 0.1, at[i]));
  EXPECT_FALSE(looks_like_vehicle(tetra));

  // Three discs on a long body: the elongation veto.
  // Three discs on a triangle always pass; a long spine vetoes them.
  std::vector<AssemblyPart> tall = {box("deck", Vec3(0.9, 0.9, 0.05), Vec3(0, 0, 0.3))};
  for (int i = 0; i < 3; ++i) {
    const double a = 2.0 * std::numbers::pi * i / 3.0;
    tall.push_back(wheel("d" + std::to_string(i), 0.1, Vec3(0.4 * std::cos(a), 0.4 * std::sin(a), 0.1),
                         Vec3(-std::sin(a), std::cos(a), 0)));
  }
  EXPECT_TRUE(looks_like_vehicle(tall));
  tall.push_back(box("spine", Vec3(0.1, 0.1, 6.0), Vec3(0, 0, 3.0)));
  EXPECT_FALSE(looks_like_vehicle(tall));

  // A thick drum (width above 1.2 radii) and a three-vertex part are no discs.
  std::vector<AssemblyPart> drums = {plate};
  for (int i = 0; i < 3; ++i) {
    drums.push_back(
        wheel("d" + std::to_string(i), 0.1,
              Vec3(corners[static_cast<std::size_t>(i)].first, corners[static_cast<std::size_t>(i)].second, 0.1),
              Vec3::UnitY(), 0.13));
  }
  EXPECT_FALSE(looks_like_vehicle(drums));
  auto tri = fx::make_part("tri", fx::tetra_mesh(0.1));
  tri.mesh.vertices.conservativeResize(3, 3);
  tri.mesh.faces = models::Faces(0, 3);
  drums.push_back(tri);
  EXPECT_FALSE(looks_like_vehicle(drums));
}

}  // namespace
}  // namespace vantorel::orient
