#include "vantorel/joints/contact_screw.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/robot_scene.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/joints/geometric_screw.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/random.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;
using test_support::box_mesh;
using test_support::cylinder_mesh;
using test_support::transformed;

double angle_deg(const Vec3& a, const Vec3& b) {
  return std::acos(std::min(1.0, std::abs(a.normalized().dot(b.normalized())))) * 180.0 / std::numbers::pi;
}

double line_distance(const ScrewLine& line, const Vec3& point) {
  const Vec3 d = point - line.point;
  return (d - d.dot(line.axis) * line.axis).norm();
}

// A pin with a head, seated in a bore: the head rests on the bore's rim.
struct Pair {
  mesh::TriMesh parent;
  mesh::TriMesh child;
};

Pair pin_in_bore(double gap) {
  const double r = 0.02;
  Pair pair;
  pair.parent = test_support::tube_mesh(r, 0.04, 0.06, 64);
  const mesh::TriMesh shank = cylinder_mesh(r - gap, 0.08, 64);
  const mesh::TriMesh head = test_support::translated(cylinder_mesh(0.03, 0.01, 64), Vec3(0, 0, 0.035 + gap));
  pair.child = mesh::concatenate(std::vector<mesh::TriMesh>{shank, head});
  return pair;
}

// A rail of 20 x 10 mm running along X in the slot of a U channel.
Pair rail_in_slot(double gap) {
  Pair pair;
  const mesh::TriMesh floor = box_mesh(Vec3(0.2, 0.06, 0.01), Vec3(0, 0, -0.005));
  const mesh::TriMesh left = box_mesh(Vec3(0.2, 0.02, 0.02), Vec3(0, 0.02 + gap, 0.01));
  const mesh::TriMesh right = box_mesh(Vec3(0.2, 0.02, 0.02), Vec3(0, -0.02 - gap, 0.01));
  pair.parent = mesh::concatenate(std::vector<mesh::TriMesh>{floor, left, right});
  pair.child = test_support::subdivided_box_mesh(Vec3(0.12, 0.02, 0.01), 8);
  pair.child = test_support::translated(pair.child, Vec3(0, 0, 0.005 + gap));
  return pair;
}

// Two round flanges face to face, the child the smaller.
Pair flange_pair(double gap) {
  Pair pair;
  pair.parent = test_support::translated(cylinder_mesh(0.05, 0.01, 64), Vec3(0, 0, -0.005));
  pair.child = test_support::translated(cylinder_mesh(0.035, 0.02, 64), Vec3(0, 0, 0.01 + gap));
  return pair;
}

// An L bracket bolted into the corner of a floor and a wall: two faces at a
// right angle, whose line leaves a slide free until the bolts, each through a
// bushing of the bracket, hold it.
Pair bracket_in_corner(double gap) {
  Pair pair;
  const mesh::TriMesh floor = box_mesh(Vec3(0.2, 0.4, 0.02), Vec3(0.1, 0.1, -0.01));
  const mesh::TriMesh wall = box_mesh(Vec3(0.02, 0.4, 0.2), Vec3(-0.01, 0.1, 0.1));
  Eigen::Isometry3d across = Eigen::Isometry3d::Identity();
  across.translate(Vec3(0.005, 0.05, 0.06)).rotate(Eigen::AngleAxisd(std::numbers::pi / 2, Vec3::UnitY()));
  const Eigen::Isometry3d down(Eigen::Translation3d(0.06, 0.05, 0.005));
  const mesh::TriMesh bolt = cylinder_mesh(0.004 - gap, 0.03, 32);
  const mesh::TriMesh bushing = test_support::tube_mesh(0.004, 0.008, 0.01, 32);
  pair.parent = mesh::concatenate(std::vector<mesh::TriMesh>{floor, wall, transformed(bolt, down), transformed(bolt, across)});
  // The legs lie on the floor (along +X) and against the wall (along +Z), 0.1 m deep in Y.
  Eigen::Isometry3d place = Eigen::Isometry3d::Identity();
  place.translate(Vec3(gap, 0.1, gap)).rotate(Eigen::AngleAxisd(std::numbers::pi / 2, Vec3::UnitX()));
  pair.child = mesh::concatenate(std::vector<mesh::TriMesh>{transformed(test_support::l_bracket_mesh(0.1, 0.01, 0.1), place),
                                                             transformed(bushing, down), transformed(bushing, across)});
  return pair;
}

Pair ball_in_socket(double gap) {
  Pair pair;
  mesh::TriMesh inner = test_support::sphere_mesh(0.02 + gap, 24, 48);
  mesh::invert(inner);
  pair.parent = mesh::concatenate(std::vector<mesh::TriMesh>{test_support::sphere_mesh(0.03, 24, 48), inner});
  pair.child = test_support::sphere_mesh(0.02, 24, 48);
  return pair;
}

// Every vertex moved by up to `amplitude` along each axis.
mesh::TriMesh jittered(mesh::TriMesh mesh, double amplitude, std::uint64_t seed) {
  util::Rng rng(seed);
  for (mesh::Index i = 0; i < mesh.vertices.rows(); ++i) {
    for (int k = 0; k < 3; ++k) mesh.vertices(i, k) += rng.uniform(-amplitude, amplitude);
  }
  return mesh;
}

std::optional<ContactScrew> screw_of(const Pair& pair) {
  const ContactSurface parent(pair.parent);
  const ContactSurface child(pair.child);
  const auto contact = ContactPair::make(parent, child);
  if (!contact) return std::nullopt;
  return contact_screw(contact->band());
}

// The lower pairs, placed off the world axes, with exact contact, with a
// 0.5 mm gap and with 0.5 mm of noise on every vertex: the kind, the axis
// and the line.
TEST(ContactScrew, LowerPairsOfPrimitives) {
  struct Case {
    const char* name;
    Pair (*make)(double);
    JointKind kind;
    Vec3 axis;   // in the fixture's frame; unused for the ball and the bracket
    Vec3 point;  // on the line, or the ball's centre
    bool slide;
    double within_m;  // of the line or the centre, at link size
  };
  // A flange's centre comes from its sampled rim: 2 % of its 17.5 cm radius.
  const Case cases[] = {
      {"pin in bore", pin_in_bore, JointKind::REVOLUTE, Vec3::UnitZ(), Vec3::Zero(), false, 0.002},
      {"rail in slot", rail_in_slot, JointKind::PRISMATIC, Vec3::UnitX(), Vec3::Zero(), true, 0.0},
      {"round flange", flange_pair, JointKind::REVOLUTE, Vec3::UnitZ(), Vec3::Zero(), false, 0.0035},
      {"bolted bracket", bracket_in_corner, JointKind::FIXED, Vec3::UnitZ(), Vec3::Zero(), false, 0.0},
      {"ball in socket", ball_in_socket, JointKind::SPHERICAL, Vec3::UnitZ(), Vec3::Zero(), false, 0.002},
  };
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translate(Vec3(0.3, -0.2, 0.5)).rotate(Eigen::AngleAxisd(0.7, Vec3(1, 2, 3).normalized()));
  for (const auto& c : cases) {
    for (const auto& [variant, gap, noise] : {std::tuple{"exact", 0.0, 0.0}, {"0.5 mm gap", 0.0005, 0.0},
                                              {"0.5 mm noise", 0.0, 0.0005}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + variant);
      // Fixtures of link size: a 10 cm pin, a 50 cm rail.
      constexpr double kScale = 5.0;
      Pair pair = c.make(gap / kScale);
      pair.parent.vertices *= kScale;
      pair.child.vertices *= kScale;
      pair.parent = transformed(noise > 0 ? jittered(pair.parent, noise, 1) : pair.parent, pose);
      pair.child = transformed(noise > 0 ? jittered(pair.child, noise, 2) : pair.child, pose);
      const auto screw = screw_of(pair);
      ASSERT_TRUE(screw);
      EXPECT_EQ(screw->kind, c.kind);
      if (c.kind == JointKind::FIXED) {
        EXPECT_EQ(screw->freedom, 0);
        continue;
      }
      const Vec3 point = pose * (kScale * c.point);
      if (c.kind == JointKind::SPHERICAL) {
        EXPECT_LT((screw->line.point - point).norm(), c.within_m);
        continue;
      }
      EXPECT_EQ(screw->line.slide, c.slide);
      EXPECT_LT(angle_deg(screw->line.axis, pose.linear() * c.axis), 1.0);
      if (!c.slide) {
        EXPECT_LT(line_distance(screw->line, point), c.within_m);
      }
    }
  }
}

// A saddle resting on the top of a drum along Z: its curved face slides
// along the drum and turns about it alike, and the turn's line lies about
// two band radii away, where its twist barely turns in the band's own scale.
Pair saddle_on_drum(double gap) {
  Pair pair;
  pair.parent = cylinder_mesh(0.05, 0.2, 128);
  pair.child = test_support::saddle_mesh(0.05 + gap, 0.06, 40.0 * std::numbers::pi / 180.0, 0.03, 32);
  return pair;
}

// A slide is written only where the contact frees no turn as well: the rail
// in its slot stays a slide along the rail; the saddle, read as a slide,
// frees the turn about the drum too, and a guess decides it on that turn.
TEST(ContactScrew, ASlideIsWrittenOnlyWhereTheContactFreesNoTurn) {
  struct Case {
    const char* name;
    Pair (*make)(double);
    bool turn_freed;
    Vec3 axis;  // of the slide kept, or of the turn freed
  };
  const Case cases[] = {
      {"rail in slot", rail_in_slot, false, Vec3::UnitX()},
      {"saddle on drum", saddle_on_drum, true, Vec3::UnitZ()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pair pair = c.make(0.0);
    const ContactSurface parent(pair.parent);
    const ContactSurface child(pair.child);
    const auto evidence = screw_evidence(parent, child);
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->screw.kind, JointKind::PRISMATIC);
    const auto turn = freed_turn(evidence->screw);
    const auto written = screw_prediction("parent", "child", *evidence, Vec3::Zero());
    ASSERT_EQ(turn.has_value(), c.turn_freed);
    if (!c.turn_freed) {
      ASSERT_TRUE(written);
      EXPECT_EQ(written->kind, JointKind::PRISMATIC);
      ASSERT_TRUE(written->axis);
      EXPECT_LT(angle_deg(*written->axis, c.axis), 1.0);
      continue;
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(turn->slide);
    EXPECT_LT(turn->eigen_ratio, kScrewFreeRatio);
    EXPECT_LT(angle_deg(turn->axis, c.axis), 2.0);
    EXPECT_LT(line_distance(*turn, Vec3::Zero()), 0.005);
  }
}

// Which candidate a slide reading's freed turn is: the least constrained one
// that turns with a free eigen ratio, whatever its direction; none where
// every turn is held, however little, or the reading is no slide.
TEST(ContactScrew, FreedTurnIsTheFirstFreeTurningCandidate) {
  const auto line = [](bool slide, double ratio, const Vec3& axis = Vec3::UnitY()) {
    ScrewLine l;
    l.slide = slide;
    l.eigen_ratio = ratio;
    l.axis = slide ? Vec3::UnitX() : axis;
    return l;
  };
  struct Case {
    const char* name;
    JointKind kind;
    std::vector<ScrewLine> candidates;
    std::optional<std::size_t> freed;  // the candidate freed; nullopt: none
  };
  const Case cases[] = {
      {"a free turn behind the slide", JointKind::PRISMATIC, {line(true, 0.0), line(false, 0.004)}, 1},
      {"a free turn about a line along the slide", JointKind::PRISMATIC,
       {line(true, 0.0), line(false, 0.004, Vec3::UnitX())}, 1},
      {"the free twist itself turns", JointKind::PRISMATIC, {line(false, 0.003), line(false, 0.005)}, 0},
      {"a turn barely held", JointKind::PRISMATIC, {line(true, 0.0), line(false, kScrewFreeRatio)}, std::nullopt},
      {"a turn held firmly", JointKind::PRISMATIC, {line(true, 0.006), line(false, 0.11)}, std::nullopt},
      {"no candidate turns", JointKind::PRISMATIC, {line(true, 0.0), line(true, 0.001), line(true, 0.002)},
       std::nullopt},
      {"a hinge is no slide", JointKind::REVOLUTE, {line(false, 0.0), line(true, 0.001)}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContactScrew screw;
    screw.kind = c.kind;
    screw.candidates = c.candidates;
    const auto turn = freed_turn(screw);
    ASSERT_EQ(turn.has_value(), c.freed.has_value());
    if (!turn) continue;
    EXPECT_EQ(turn->eigen_ratio, c.candidates[*c.freed].eigen_ratio);
    EXPECT_EQ(turn->axis, c.candidates[*c.freed].axis);
  }
}

TEST(ContactScrew, NoBandNoScrew) {
  const mesh::TriMesh a = box_mesh(Vec3::Constant(0.1));
  const mesh::TriMesh far = box_mesh(Vec3::Constant(0.1), Vec3(0.5, 0, 0));
  const ContactSurface sa(a);
  const ContactSurface sf(far);
  EXPECT_FALSE(ContactPair::make(sa, sf));
  // A band of fewer than the least number of points reads nothing.
  ContactBand thin;
  thin.points = mesh::Points::Zero(kScrewMinBandPoints - 1, 3);
  thin.normals = mesh::Points::Zero(kScrewMinBandPoints - 1, 3);
  thin.radius_m = 1.0;
  EXPECT_FALSE(contact_screw(thin));
}

// A plate lying off-centre on a round post's top face, wider than it: the
// plate's points just past the post's rim lie within the band of its edge
// but over nothing. Only points over the other surface make the band, so
// the face's turn is read about the post's own axis, not beside it.
TEST(ContactScrew, APlateWiderThanItsPostReadsThePostsAxis) {
  const double r = 0.03;
  for (const double gap : {0.0, 0.0005}) {
    SCOPED_TRACE(gap);
    const mesh::TriMesh post = test_support::translated(cylinder_mesh(r, 0.1, 96), Vec3(0, 0, -0.05));
    const mesh::TriMesh plate = test_support::subdivided_box_mesh(Vec3(0.12, 0.1, 0.01), 12);
    const mesh::TriMesh placed = test_support::translated(plate, Vec3(0.02, 0.01, 0.005 + gap));
    const ContactSurface parent(post);
    const ContactSurface child(placed);
    const auto contact = ContactPair::make(parent, child);
    ASSERT_TRUE(contact);
    const ContactBand band = contact->band();
    ASSERT_GT(band.points.rows(), kScrewMinBandPoints);
    for (mesh::Index i = 0; i < band.points.rows(); ++i) {
      // A point may lie off the rim by the slant the cone of kScrewOverSurface lets through.
      EXPECT_LE(band.points.row(i).head<2>().norm(), r + 0.35 * gap + 1e-6) << band.points.row(i);
    }
    const auto screw = contact_screw(band);
    ASSERT_TRUE(screw);
    EXPECT_EQ(screw->kind, JointKind::REVOLUTE);
    EXPECT_LT(angle_deg(screw->line.axis, Vec3::UnitZ()), 1.0);
    EXPECT_LT(line_distance(screw->line, Vec3::Zero()), 0.001);
  }
}

// A band of `n` points around the Z axis at radius `r` (a ring, z = 0),
// each with the normal `face` gives it: along Z for a face, outward for a
// cylinder's side.
ContactBand ring_band(double r, bool face, int n = 72) {
  ContactBand band;
  band.points.resize(n, 3);
  band.normals.resize(n, 3);
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * std::numbers::pi * i / n;
    band.points.row(i) << r * std::cos(t), r * std::sin(t), 0.0;
    band.normals.row(i) = face ? Vec3(0, 0, i % 2 ? 1.0 : -1.0).transpose() : Vec3(std::cos(t), std::sin(t), 0).transpose();
  }
  band.on_child.assign(static_cast<std::size_t>(n), 0);
  band.gaps.assign(static_cast<std::size_t>(n), 0.0);
  band.radius_m = r;
  return band;
}

// A face holds a turn about any of its normals, so a turn read on a face
// whose line passes beside the band is no measured joint; a line through the
// face, or beside a cylinder's side (a bearing seen over part of its arc),
// is. A real flange pair keeps a measured residual.
TEST(ContactScrew, ATurnBesideItsFaceContactIsNoMeasure) {
  struct Case {
    const char* what;
    bool face;
    Vec3 through;
    bool slide;
    bool beside;
  };
  const double r = 0.04;
  const std::vector<Case> cases = {
      {"a face turning about its middle", true, Vec3::Zero(), false, false},
      {"a face turning within its radius", true, Vec3(0.9 * r, 0, 0), false, false},
      {"a face turning about a line beside it", true, Vec3(1.5 * r, 0, 0), false, true},
      {"a face sliding", true, Vec3(1.5 * r, 0, 0), true, false},
      {"a cylinder's side turning about a line beside it", false, Vec3(1.5 * r, 0, 0), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ContactBand band = ring_band(r, c.face);
    const ScrewLine line{.axis = Vec3::UnitZ(), .point = c.through, .slide = c.slide};
    EXPECT_EQ(line_beside_contact(band, line), c.beside);
  }
  const Pair flanges = flange_pair(0.0);
  const ContactSurface parent(flanges.parent);
  const ContactSurface child(flanges.child);
  const auto evidence = screw_evidence(parent, child);
  ASSERT_TRUE(evidence);
  ASSERT_TRUE(evidence->residual);
  EXPECT_TRUE(std::isfinite(*evidence->residual));
  EXPECT_GT(evidence->confidence, residual_confidence(std::nan("")));
}

// The gap test on a real link pair at its rest pose: of three perpendicular
// lines through the true hinge point, the true axis changes the contact gap
// least.
TEST(ContactScrew, GapTestPicksTheTrueAxisOnARealLinkPair) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const auto robots = shared / "robots";
  const auto scene =
      test_support::build_robot_scene(robots / "ur_description" / "urdf" / "ur5_robot.urdf", robots);
  const auto link = [&](const std::string& name) -> const mesh::TriMesh& {
    for (const auto& [n, m] : scene.links) {
      if (n == name) return m;
    }
    throw std::runtime_error("no link " + name);
  };
  const test_support::TrueJoint* truth = nullptr;
  for (const auto& j : scene.joints) {
    if (j.child == "forearm_link") truth = &j;
  }
  ASSERT_TRUE(truth);
  const ContactSurface parent(link(truth->parent));
  const ContactSurface child(link(truth->child));
  const auto pair = ContactPair::make(parent, child);
  ASSERT_TRUE(pair);
  const ContactBand band = pair->band();
  const Vec3 axis = truth->axis_world.normalized();
  const Vec3 other = axis.unitOrthogonal();
  std::vector<ScrewLine> candidates;
  for (const Vec3& direction : {Vec3(other), Vec3(axis.cross(other)), axis}) {
    ScrewLine line;
    line.axis = direction;
    line.point = truth->origin_world;
    candidates.push_back(line);
  }
  const auto best = least_gap_change(*pair, band, candidates);
  ASSERT_TRUE(best);
  EXPECT_LT(angle_deg(best->axis, axis), 1e-9);
  EXPECT_LT(pair->gap_change(band, candidates[2]), 0.5 * pair->gap_change(band, candidates[0]));
}

}  // namespace
}  // namespace vantorel::joints
