#include "vantorel/joints/rotors.h"

#include <array>
#include <cmath>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/part_tables.h"
#include "test_support/shape_fixtures.h"
#include "test_support/vehicles.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;
using test_support::box_part;
using test_support::make_part;

Parts quadrotor(double flip = 1.0) { return test_support::quadrotor_parts(flip); }

TEST(RotorGeometry, CoplanarAndFlat) {
  Eigen::Matrix<double, Eigen::Dynamic, 3> wheels(4, 3);
  wheels << 1, 0.75, 0.3, -1, 0.75, 0.3, -1, -0.75, 0.3, 1, -0.75, 0.3;
  EXPECT_EQ(detail::coplanar_axis(wheels, 5.0), 2);
  // Spread 2.5 in the plane is exactly 0.2 of 12.5; one more and it is too small.
  EXPECT_EQ(detail::coplanar_axis(wheels, 12.5), 2);
  EXPECT_EQ(detail::coplanar_axis(wheels, 12.6), std::nullopt);
  Eigen::Matrix<double, Eigen::Dynamic, 3> line(3, 3);
  line << 0, 0, 0, 1, 0, 0, 2, 0, 0;
  EXPECT_EQ(detail::coplanar_axis(line, 5.0), 1);
  Eigen::Matrix<double, Eigen::Dynamic, 3> tilted(2, 3);
  tilted << 0, 0, 0, 1, 1, 0.21;
  EXPECT_EQ(detail::coplanar_axis(tilted, 1.0), 2);
  tilted(1, 2) = 0.22;  // over 0.15 of the in-plane spread
  EXPECT_EQ(detail::coplanar_axis(tilted, 1.0), std::nullopt);

  // A wheel stands upright in its plane; a propeller lies flat.
  Eigen::Isometry3d upright = Eigen::Isometry3d(Eigen::AngleAxisd(M_PI / 2, Vec3::UnitX()));
  const auto wheel = make_part("w", test_support::transformed(test_support::cylinder_mesh(0.1, 0.05, 24), upright));
  EXPECT_FALSE(detail::lies_flat(wheel, 2));
  EXPECT_TRUE(detail::lies_flat(box_part("p", {0.2, 0.02, 0.01}, Vec3::Zero()), 2));
  EXPECT_FALSE(detail::lies_flat(box_part("p", {0.2, 0.02, 0.0101}, Vec3::Zero()), 2));
  EXPECT_FALSE(detail::lies_flat(box_part("p", {0.0, 0.0, 0.01}, Vec3::Zero()), 2));

  const Parts even = {box_part("a", {1, 1, 2}, Vec3::Zero())};
  EXPECT_EQ(detail::orient_up(even, 2, 0.0), 1.0);
  EXPECT_EQ(detail::orient_up(even, 2, -0.5), -1.0);
}

TEST(RotorLayoutDetection, QuadrotorUpAndMirrored) {
  for (const double flip : {1.0, -1.0}) {
    SCOPED_TRACE(flip);
    const auto layout = detect_rotor_layout(quadrotor(flip));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->body, "frame");
    ASSERT_EQ(layout->stations.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      const std::string n = std::to_string(i);
      EXPECT_EQ(layout->stations[i], (std::vector<std::string>{"bell_" + n, "prop_" + n}));
      EXPECT_EQ(layout->fixed[i], "stator_" + n);
    }
    EXPECT_EQ(layout->axis, Vec3(0, 0, flip));
    EXPECT_EQ(layout->rotor_parts().size(), 8u);
  }
}

// A cart on four casters: each a flat swivel disc under the chassis, a fork,
// and (with_wheels) a wheel standing upright in it, fork and wheel turned
// about the swivel by that caster's own angle.
Parts caster_cart(bool with_wheels, const std::array<double, 4>& swivel = {0, 0, 0, 0}) {
  const Eigen::Isometry3d upright = Eigen::Isometry3d(Eigen::AngleAxisd(M_PI / 2, Vec3::UnitX()));
  Parts parts = {box_part("chassis", {0.6, 0.4, 0.04}, Vec3(0, 0, 0.12))};
  int i = 0;
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{{0.25, 0.15}, {0.25, -0.15}, {-0.25, 0.15}, {-0.25, -0.15}}) {
    const std::string n = std::to_string(i);
    Eigen::Isometry3d at = Eigen::Isometry3d::Identity();
    at.translate(Vec3(x, y, 0.095));
    parts.push_back(make_part("swivel_" + n, test_support::transformed(test_support::cylinder_mesh(0.02, 0.01, 24), at)));
    Eigen::Isometry3d turned = Eigen::Isometry3d::Identity();
    turned.translate(Vec3(x, y, 0.0));
    turned.rotate(Eigen::AngleAxisd(swivel[static_cast<std::size_t>(i)], Vec3::UnitZ()));
    parts.push_back(make_part("fork_" + n, test_support::transformed(test_support::box_mesh({0.04, 0.05, 0.05}, Vec3(0, 0, 0.065)), turned)));
    if (with_wheels) {
      Eigen::Isometry3d hub = turned;
      hub.translate(Vec3(0, 0, 0.04));
      parts.push_back(make_part("wheel_" + n, test_support::transformed(test_support::cylinder_mesh(0.035, 0.02, 24), hub * upright)));
    }
    ++i;
  }
  return parts;
}

// The swivels are replicated coplanar discs like rotors' bells, but the
// wheels make the stations casters.
TEST(RotorLayoutDetection, CastersAreNoRotors) {
  EXPECT_EQ(detect_rotor_layout(caster_cart(true)), std::nullopt);
  // The same swivels and forks without wheels still read as rotor stations,
  // so what refuses the cart is the wheels.
  EXPECT_NE(detect_rotor_layout(caster_cart(false)), std::nullopt);
}

// Casters drawn each at its own swivel angle: the wheels are no longer copies
// of one another in the world's frame, but each station still holds one.
TEST(RotorLayoutDetection, CastersTurnedEachTheirOwnWayAreNoRotors) {
  for (const std::array<double, 4>& swivel : std::vector<std::array<double, 4>>{
           {0, 0.4, 1.1, 2.0}, {0, 0.05, 0.10, 0.15}, {0, 0, M_PI / 2, M_PI / 2}}) {
    SCOPED_TRACE(swivel[1]);
    EXPECT_EQ(detect_rotor_layout(caster_cart(true, swivel)), std::nullopt);
    EXPECT_NE(detect_rotor_layout(caster_cart(false, swivel)), std::nullopt);
  }
}

// A cart whose body reaches higher above its swivels than its wheels hang
// below them (a cabinet on it, a push handle at its back) reaches farther up
// than down from the swivels' plane, as a drone's body hangs under its rotors:
// its wheels still make the stations casters, whichever way up it is drawn.
TEST(RotorLayoutDetection, CastersUnderATallBodyAreNoRotors) {
  const std::vector<std::pair<const char*, models::AssemblyPart>> tops = {
      {"cabinet", box_part("cabinet", {0.6, 0.4, 0.4}, Vec3(0, 0, 0.34))},
      {"push handle", box_part("handle", {0.02, 0.4, 0.76}, Vec3(-0.29, 0, 0.52))},
  };
  const Eigen::Isometry3d upside_down(Eigen::AngleAxisd(M_PI, Vec3::UnitX()));
  for (const auto& [what, top] : tops) {
    SCOPED_TRACE(what);
    for (const bool flipped : {false, true}) {
      SCOPED_TRACE(flipped ? "drawn upside down" : "drawn upright");
      for (const bool wheels : {true, false}) {
        Parts parts = caster_cart(wheels);
        parts.push_back(top);
        if (flipped) {
          for (auto& p : parts) p.mesh.vertices = (p.mesh.vertices * upside_down.rotation().transpose()).eval();
        }
        if (wheels) {
          EXPECT_EQ(detect_rotor_layout(parts), std::nullopt);
        } else {
          EXPECT_NE(detect_rotor_layout(parts), std::nullopt);
        }
      }
    }
  }
}

// A caster's mounting plate is often wider than its wheel (a square plate of
// 100 x 80 mm over a 70 mm wheel): standing on the floor under it, the wheel
// still makes the station a caster's. A propeller is wider than a landing
// wheel under its motor many times over, and the quadrotor keeps its rotors.
TEST(RotorLayoutDetection, CasterPlatesWiderThanTheirWheelsAreNoPropellers) {
  const std::vector<std::pair<const char*, std::function<mesh::TriMesh()>>> plates = {
      {"square plate", [] { return test_support::box_mesh({0.1, 0.08, 0.01}); }},
      {"round plate", [] { return test_support::cylinder_mesh(0.045, 0.01, 24); }},
  };
  for (const auto& [what, plate] : plates) {
    SCOPED_TRACE(what);
    for (const bool wheels : {true, false}) {
      Parts parts = caster_cart(wheels);
      for (auto& p : parts) {
        if (!p.mesh.name.starts_with("swivel_")) continue;
        const Vec3 centre = p.mesh.vertices.colwise().mean().transpose();
        p = make_part(p.mesh.name, test_support::translated(plate(), centre));
      }
      if (wheels) {
        EXPECT_EQ(detect_rotor_layout(parts), std::nullopt);
      } else {
        EXPECT_NE(detect_rotor_layout(parts), std::nullopt);
      }
    }
  }
  Parts drone = quadrotor();
  const Eigen::Isometry3d upright(Eigen::AngleAxisd(M_PI / 2, Vec3::UnitX()));
  for (int i = 0; i < 4; ++i) {
    const Vec3 at(i == 0 || i == 3 ? 0.15 : -0.15, i < 2 ? 0.15 : -0.15, 0);
    const std::string n = std::to_string(i);
    drone.push_back(box_part("leg_" + n, {0.006, 0.006, 0.09}, at + Vec3(0, 0, -0.055)));
    Eigen::Isometry3d hub = Eigen::Isometry3d::Identity();
    hub.translate(at + Vec3(0, 0, -0.095));
    drone.push_back(
        make_part("landing_wheel_" + n, test_support::transformed(test_support::cylinder_mesh(0.015, 0.008, 24), hub * upright)));
  }
  const auto layout = detect_rotor_layout(drone);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->axis, Vec3(0, 0, 1));
  EXPECT_EQ(layout->stations.size(), 4u);
}

// Round parts beside a motor whose axle lies in the rotor plane (a tube clamp
// on the arm under it, a tilt servo's horn beside it) are no caster wheels:
// nothing forks down to them from the hub, and the propellers across the spin
// axis are wider than they are. The quadrotor keeps its rotors with them, as
// with a square clamp or a round one on a vertical axle.
TEST(RotorLayoutDetection, RoundPartsAtMotorsKeepTheRotors) {
  const std::vector<Vec3> at = {{0.15, 0.15, 0}, {-0.15, 0.15, 0}, {-0.15, -0.15, 0}, {0.15, -0.15, 0}};
  const auto disc = [](const std::string& name, double r, double w, const Vec3& centre, const Vec3& axle) {
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    pose.translate(centre);
    pose.rotate(Eigen::Quaterniond::FromTwoVectors(Vec3::UnitZ(), axle));
    return make_part(name, test_support::transformed(test_support::cylinder_mesh(r, w, 24), pose));
  };
  struct Case {
    const char* what;
    std::function<models::AssemblyPart(const std::string&, const Vec3&, const Vec3&)> extra;
  };
  const std::vector<Case> cases = {
      {"round tube clamp, axle outward",
       [&](const std::string& n, const Vec3& s, const Vec3& out) { return disc(n, 0.012, 0.01, s - 0.03 * out - Vec3(0, 0, 0.02), out); }},
      {"tilt servo horn, axle outward",
       [&](const std::string& n, const Vec3& s, const Vec3& out) { return disc(n, 0.012, 0.004, s - 0.025 * out + Vec3(0, 0, 0.015), out); }},
      {"round clamp, vertical axle",
       [&](const std::string& n, const Vec3& s, const Vec3& out) { return disc(n, 0.012, 0.01, s - 0.03 * out - Vec3(0, 0, 0.02), Vec3::UnitZ()); }},
      {"square clamp",
       [&](const std::string& n, const Vec3& s, const Vec3& out) { return box_part(n, {0.017, 0.017, 0.024}, s - 0.03 * out - Vec3(0, 0, 0.02)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parts parts = quadrotor();
    for (std::size_t i = 0; i < at.size(); ++i) parts.push_back(c.extra("clamp_" + std::to_string(i), at[i], at[i].normalized()));
    const auto layout = detect_rotor_layout(parts);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->axis, Vec3(0, 0, 1));
    ASSERT_EQ(layout->stations.size(), 4u);
    const std::set<std::string> spinning = layout->rotor_parts();
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(spinning.count("bell_" + std::to_string(i)));
      EXPECT_TRUE(spinning.count("prop_" + std::to_string(i)));
    }
  }
}

// Clockwise and counter-clockwise propellers are mirror images whose meshes
// differ, and a repaired copy may carry a face its twin does not: they are
// still one set of rotors.
TEST(RotorLayoutDetection, MirroredAndRepairedPropellersAreOneSet) {
  Parts parts = {box_part("body", {0.3, 0.3, 0.08}, Vec3::Zero())};
  const double r = 0.25;
  for (int i = 0; i < 4; ++i) {
    const Vec3 at(r * std::cos(M_PI / 4 + i * M_PI / 2), r * std::sin(M_PI / 4 + i * M_PI / 2), 0.06);
    // Two blades of one cross: the clockwise pair drawn with a finer mesh.
    const mesh::TriMesh blade = i % 2 ? test_support::subdivided_box_mesh({0.2, 0.02, 0.01}, 2)
                                      : test_support::box_mesh({0.2, 0.02, 0.01});
    auto prop = make_part("prop_" + std::to_string(i), test_support::translated(blade, at));
    if (i == 3) {
      // One face more than its twin: a repair's fill.
      auto& f = *prop.mesh.faces;
      f.conservativeResize(f.rows() + 1, 3);
      f.row(f.rows() - 1) = f.row(0);
    }
    parts.push_back(prop);
  }
  const auto layout = detect_rotor_layout(parts);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->body, "body");
  EXPECT_EQ(layout->stations.size(), 4u);
  // Rotor-sized parts of another size stay out of the set.
  parts.push_back(box_part("fin", {0.3, 0.02, 0.01}, Vec3(0, 0, -0.06)));
  ASSERT_TRUE(detect_rotor_layout(parts));
  EXPECT_EQ(detect_rotor_layout(parts)->stations.size(), 4u);
}

TEST(RotorLayoutDetection, HexaAndCoaxialAndRefusals) {
  // Six propellers alone around a hub: six single-part stations, nothing fixed.
  Parts hexa = {box_part("hub", {0.1, 0.1, 0.05}, Vec3::Zero())};
  for (int i = 0; i < 6; ++i) {
    const Vec3 at(0.3 * std::cos(i * M_PI / 3), 0.3 * std::sin(i * M_PI / 3), 0.04);
    hexa.push_back(box_part("p" + std::to_string(i), {0.1, 0.1, 0.005}, at));
  }
  auto layout = detect_rotor_layout(hexa);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->stations.size(), 6u);
  EXPECT_TRUE(layout->fixed.empty());
  EXPECT_EQ(layout->stations[0], std::vector<std::string>{"p0"});

  // Coaxial pairs: two propellers per station spin as one rotor column.
  Parts coax = {box_part("hub", {0.1, 0.1, 0.05}, Vec3::Zero())};
  for (int i = 0; i < 4; ++i) {
    const Vec3 at(0.3 * std::cos(i * M_PI / 2), 0.3 * std::sin(i * M_PI / 2), 0.0);
    coax.push_back(box_part("low" + std::to_string(i), {0.1, 0.1, 0.005}, at + Vec3(0, 0, 0.02)));
    coax.push_back(box_part("up" + std::to_string(i), {0.1, 0.1, 0.006}, at + Vec3(0, 0, 0.05)));
  }
  layout = detect_rotor_layout(coax);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->stations.size(), 4u);
  EXPECT_EQ(layout->fixed[0], "low0");
  EXPECT_EQ(layout->stations[0], std::vector<std::string>{"up0"});

  // A car: four coplanar wheels standing upright are no rotors.
  Parts car = {box_part("chassis", {2.0, 1.5, 0.3}, {0, 0, 0.6})};
  for (const auto& at : {Vec3(1, 0.75, 0.3), Vec3(-1, 0.75, 0.3), Vec3(-1, -0.75, 0.3), Vec3(1, -0.75, 0.3)}) {
    Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
    t.translate(at);
    t.rotate(Eigen::AngleAxisd(M_PI / 2, Vec3::UnitX()));
    car.push_back(make_part("w", test_support::transformed(test_support::cylinder_mesh(0.3, 0.2, 24), t)));
  }
  EXPECT_FALSE(detect_rotor_layout(car));
  // Nothing left for the airframe.
  hexa.erase(hexa.begin());
  EXPECT_FALSE(detect_rotor_layout(hexa));
}

// Flat groups of props around a hub, `n` at radius `r` and height `z`,
// each prop `size` wide and `t` thick, lying flat across world axis `k`.
void add_ring(Parts& parts, const std::string& tag, int n, double r, double z, double size, double t, int k = 2) {
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    Vec3 at(r * std::cos(a), r * std::sin(a), z);
    Vec3 ext(size, size, t);
    if (k == 0) {
      at = Vec3(z, at.x(), at.y());
      ext = Vec3(t, size, size);
    }
    parts.push_back(box_part(tag + std::to_string(i), ext, at));
  }
}

TEST(RotorLayoutDetection, SpinAxisVoteAndStationCount) {
  {
    // One flat group about z and one about x: the tie goes to x.
    Parts parts = {box_part("hub", {0.3, 0.3, 0.3}, Vec3::Zero())};
    add_ring(parts, "z", 4, 0.5, 0.2, 0.1, 0.01);
    add_ring(parts, "x", 3, 0.5, 0.2, 0.12, 0.011, 0);
    const auto layout = detect_rotor_layout(parts);
    ASSERT_TRUE(layout);
    EXPECT_EQ(std::abs(layout->axis.x()), 1.0);
    EXPECT_EQ(layout->stations.size(), 3u);
  }
  {
    // Coplanar groups of 8 and of 4 about z: eight stations, and the
    // four-part group is left to the airframe choice.
    Parts parts = {box_part("hub", {0.1, 0.1, 0.05}, Vec3::Zero())};
    add_ring(parts, "p", 8, 0.5, 0.03, 0.1, 0.01);
    add_ring(parts, "arm", 4, 0.2, 0.0, 0.15, 0.06);
    const auto layout = detect_rotor_layout(parts);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->stations.size(), 8u);
    EXPECT_EQ(layout->body, "arm0");
  }
}

TEST(RotorTree, ReplacesTheAircraftsJoints) {
  const Parts parts = quadrotor();
  const auto layout = detect_rotor_layout(parts);
  ASSERT_TRUE(layout);
  const Joints given = {test_support::joint_between("prop_0", "bell_0"),
                        test_support::joint_between("gimbal", "camera"),
                        test_support::joint_between("frame", "gimbal")};
  const Joints out = build_rotor_tree(parts, given, *layout);
  ASSERT_EQ(out.size(), 1u + 4u + 8u);
  EXPECT_EQ(out[0], given[1]);
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(out[i].source, BODY_SOURCE);
    EXPECT_EQ(out[i].parent, "frame");
    EXPECT_EQ(out[i].kind, JointKind::FIXED);
  }
  for (std::size_t s = 0; s < 4; ++s) {
    const auto& spin = out[5 + 2 * s];
    const auto& prop = out[6 + 2 * s];
    EXPECT_EQ(spin.kind, JointKind::CONTINUOUS);
    EXPECT_EQ(spin.source, ROTOR_SOURCE);
    EXPECT_EQ(spin.axis, Vec3::UnitZ());
    EXPECT_EQ(spin.confidence, 0.9);
    EXPECT_TRUE(spin.origin_xyz.isApprox(parts[3 + 3 * s].mesh.vertices.colwise().mean().transpose()));
    EXPECT_EQ(prop.parent, spin.child);
    EXPECT_EQ(prop.kind, JointKind::FIXED);
    EXPECT_EQ(prop.source, ROTOR_SOURCE);
  }
}

}  // namespace
}  // namespace vantorel::joints
