// The mechanism detectors on small assemblies written by the CAD kernel,
// through the whole joint derivation stage with its real operations and
// default options: meshing gears, a ball in its socket, a planar slider, a
// lead screw, a two-finger gripper, twin sliders and a fork-lift mast.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "test_support/step_fixtures.h"
#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/pipeline/derive.h"

namespace vantorel::pipeline {
namespace {

using Eigen::Vector3d;
using models::JointKind;
using test_support::box;
using test_support::cylinder;
using test_support::FixtureScene;
using test_support::scene_of;
using test_support::sphere;
using test_support::with_cuts;

struct Derived {
  Parts links;
  Joints joints;
  const models::JointPrediction* joint_to(const std::string& child) const {
    for (const auto& j : joints) {
      if (j.child == child) return &j;
    }
    return nullptr;
  }
};

// The scene written as STEP and derived with default options; prints the
// resulting joints.
// With `mesh_only`, the parts lose their B-Rep features and the stage sees a
// mesh file, as it would for a GLB export of the same assembly.
Derived derive(const FixtureScene& scene, const std::string& name, const DeriveOps& ops = default_derive_ops(),
               bool mesh_only = false) {
  test_support::TempDir tmp;
  const auto path = tmp.path() / (name + ".step");
  test_support::write_step(scene, path);
  auto parts = ingest::load_assembly(path);
  if (mesh_only) {
    for (auto& p : parts) p.mesh.brep.reset();
  }
  Derived d;
  Joints loops;
  std::tie(d.links, d.joints) =
      prepare_parts_and_joints(mesh_only ? tmp.path() / (name + ".glb") : path, std::move(parts), PipelineOptions{},
                               {.loops = &loops, .output_dir = tmp.path()}, ops);
  std::printf("   %s:", name.c_str());
  for (const auto& l : d.links) std::printf(" [%s]", l.mesh.name.c_str());
  std::printf("\n");
  for (const auto& j : d.joints) {
    std::printf("      %s -> %s %s %s conf %.2f", j.parent.c_str(), j.child.c_str(),
                std::string(models::to_string(j.kind)).c_str(), j.source.c_str(), j.confidence);
    if (j.mimic) std::printf(" mimic %s x %.4f", j.mimic->first.c_str(), j.mimic->second);
    if (j.screw_lead) std::printf(" lead %.4f", *j.screw_lead);
    if (j.limits) std::printf(" limits [%.4f, %.4f]", j.limits->first, j.limits->second);
    if (j.axis) std::printf(" axis (%.3f %.3f %.3f)", j.axis->x(), j.axis->y(), j.axis->z());
    std::printf(" origin (%.4f %.4f %.4f)\n", j.origin_xyz.x(), j.origin_xyz.y(), j.origin_xyz.z());
  }
  return d;
}

// A base with two bearing bores 30.5 mm apart; a large and a small gear,
// each pressed on its shaft, turn in them, their rims 0.5 mm apart.
FixtureScene gear_pair() {
  const auto bore = [](double x) { return cylinder(3.5, 40, {x, 30, -10}); };
  const auto gear = [](double x, double r) { return with_cuts(cylinder(r, 8, {x, 30, 7}), {cylinder(3, 40, {x, 30, -10})}); };
  return scene_of("gears", {test_support::fixture_part("base", with_cuts(box({100, 60, 5}), {bore(30), bore(60.5)})),
                            test_support::fixture_part("shaft 1", cylinder(3, 20, {30, 30, 0})),
                            test_support::fixture_part("shaft 2", cylinder(3, 20, {60.5, 30, 0})),
                            test_support::fixture_part("spur_large", gear(30, 20)),
                            test_support::fixture_part("spur_small", gear(60.5, 10))});
}

// A ball stud sunk in a socket's spherical seat with 0.5 mm clearance.
FixtureScene ball_joint() {
  const auto socket = with_cuts(box({40, 40, 15}, {-20, -20, 0}), {sphere(11, {0, 0, 15})});
  return scene_of("ball_joint", {test_support::fixture_part("socket", socket),
                                 test_support::fixture_part("ball", with_cuts(sphere(10, {0, 0, 15}), {cylinder(4, 20, {0, 0, 18})})),
                                 test_support::fixture_part("rod_end", cylinder(4, 40, {0, 0, 18}))});
}

// A puck on the floor of an xy stage's channel.
FixtureScene planar_slider() {
  const auto channel = with_cuts(box({200, 40, 30}), {box({200, 20, 30}, {0, 10, 5})});
  return scene_of("planar", {test_support::fixture_part("xy_stage", channel), test_support::fixture_part("puck", box({40, 20, 10}, {80, 10, 5}))});
}

// A lead screw turning in a housing's bore.
FixtureScene lead_screw() {
  return scene_of("lead_screw", {test_support::fixture_part("housing", with_cuts(box({60, 60, 30}), {cylinder(10, 60, {30, 30, -10})})),
                                 test_support::fixture_part("acme_rod_T12", cylinder(9.5, 50, {30, 30, -10}))});
}

// A palm with two finger pivots 30 mm apart.
FixtureScene gripper() {
  const auto bore = [](double x) { return cylinder(5.5, 60, {x, 20, -10}); };
  return scene_of("gripper", {test_support::fixture_part("gripper_base", with_cuts(box({80, 40, 20}), {bore(25), bore(55)})),
                              test_support::fixture_part("finger_left", cylinder(5, 30, {25, 20, -5})),
                              test_support::fixture_part("finger_right", cylinder(5, 30, {55, 20, -5}))});
}

// A base with two parallel channels, an equal slider in each.
FixtureScene twin_sliders() {
  const auto base = with_cuts(box({200, 100, 30}), {box({200, 20, 30}, {0, 10, 5}), box({200, 20, 30}, {0, 70, 5})});
  return scene_of("twin", {test_support::fixture_part("base", base), test_support::fixture_part("slider_a", box({40, 20, 10}, {80, 10, 5})),
                           test_support::fixture_part("slider_b", box({40, 20, 10}, {80, 70, 5}))});
}

// A lift truck: chassis on two wheels, a mast at its front, a carriage
// against the mast and two forks on the carriage.
FixtureScene fork_lift() {
  const auto wheel = [](double y) { return cylinder(150, 100, {500, y, 150}, Vector3d::UnitY()); };
  return scene_of("lift_truck", {test_support::fixture_part("chassis", box({1000, 600, 300}, {0, 0, 150})),
                                 test_support::fixture_part("wheel_left", wheel(-150)), test_support::fixture_part("wheel_right", wheel(650)),
                                 test_support::fixture_part("mast", box({100, 600, 1500}, {1000, 0, 150})),
                                 test_support::fixture_part("carriage", box({50, 600, 300}, {1100, 0, 200})),
                                 test_support::fixture_part("fork_left", box({600, 100, 50}, {1150, 50, 200})),
                                 test_support::fixture_part("fork_right", box({600, 100, 50}, {1150, 450, 200}))});
}

// A fixture and what the stage should make of the joint onto `child`
// (`source` nullptr: not checked), and the part whose joint it moves with
// (`twin`: one of the two follows the other, whichever leads).
struct Detection {
  const char* name;
  FixtureScene scene;
  const char* child;
  JointKind kind;
  const char* source;
  const char* twin = nullptr;
};

// Without B-Rep features the names and the contacts' screws speak: the ball,
// the planar stage and the lead screw are found by name; the pins of the
// gears and the fingers turn and the sliders slide in their contacts, so the
// fingers and the sliders are coupled as the B-Rep copies are.
TEST(MechanismsRealInput, MeshOnlyCopiesFindNamesAndContactMotion) {
  const Detection cases[] = {
      {"gears", gear_pair(), "spur_small", JointKind::REVOLUTE, "geometric:screw"},
      {"ball", ball_joint(), "rod_end", JointKind::SPHERICAL, "name:spherical"},
      {"planar", planar_slider(), "puck", JointKind::PLANAR, "name:planar"},
      {"screw", lead_screw(), "acme_rod_T12", JointKind::SCREW, "name:screw"},
      {"gripper", gripper(), "finger_left", JointKind::REVOLUTE, nullptr, "finger_right"},
      {"twin", twin_sliders(), "slider_b", JointKind::PRISMATIC, nullptr, "slider_a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = derive(c.scene, std::string(c.name) + "_mesh", default_derive_ops(), true);
    const auto* j = d.joint_to(c.child);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->kind, c.kind);
    if (c.source) {
      EXPECT_EQ(j->source, c.source);
    }
    if (!c.twin) {
      EXPECT_FALSE(j->mimic);
      continue;
    }
    const auto* twin = d.joint_to(c.twin);
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->kind, c.kind);
    // Exactly one follows, and it follows the other.
    ASSERT_NE(j->mimic.has_value(), twin->mimic.has_value());
    const auto& follower = j->mimic ? *j : *twin;
    EXPECT_EQ(follower.mimic->first, j->mimic ? c.twin : c.child);
  }
}

TEST(MechanismsRealInput, SmallGearTurnsWithTheLargeOne) {
  const auto d = derive(gear_pair(), "gears");
  const auto* large = d.joint_to("spur_large");
  const auto* small = d.joint_to("spur_small");
  ASSERT_TRUE(large && small);
  // Either gear may lead (the one the tree walk meets first); the other
  // follows at the ratio of their radii, turning the other way.
  ASSERT_NE(static_cast<bool>(large->mimic), static_cast<bool>(small->mimic));
  const auto* follower = small->mimic ? small : large;
  const auto* leader = small->mimic ? large : small;
  EXPECT_EQ(follower->source, "gear:mimic");
  EXPECT_EQ(follower->mimic->first, leader->child);
  EXPECT_NEAR(follower->mimic->second, follower == small ? -2.0 : -0.5, 1e-9);
  // A coupled gear is driven through its leader.
  EXPECT_EQ(follower->actuated, false);
}

TEST(MechanismsRealInput, DetectorsRetypeTheirJoints) {
  const Detection cases[] = {
      // The ball welds to its seat, so only the rod end's name tells.
      {"ball", ball_joint(), "rod_end", JointKind::SPHERICAL, "name:spherical"},
      {"planar", planar_slider(), "puck", JointKind::PLANAR, "brep:planar"},
      {"screw", lead_screw(), "acme_rod_T12", JointKind::SCREW, "name:screw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = derive(c.scene, c.name);
    const auto* j = d.joint_to(c.child);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->kind, c.kind);
    EXPECT_EQ(j->source, c.source);
    if (c.kind == JointKind::PLANAR) {
      ASSERT_TRUE(j->axis);
      EXPECT_NEAR(std::abs(j->axis->z()), 1.0, 1e-9);
    }
    if (c.kind == JointKind::SCREW) {
      // The size code gives the lead; the revolute's half turn each way
      // becomes travel through it.
      EXPECT_NEAR(*j->screw_lead, 0.012, 1e-12);
      ASSERT_TRUE(j->limits);
      EXPECT_NEAR(j->limits->first, -0.006, 1e-6);
      EXPECT_NEAR(j->limits->second, 0.006, 1e-6);
    }
  }
}

TEST(MechanismsRealInput, CoupledPairsMoveAsOne) {
  const auto grip = derive(gripper(), "gripper");
  const auto twin = derive(twin_sliders(), "twin");
  for (const auto* d : {&grip, &twin}) {
    int followers = 0;
    for (const auto& j : d->joints) followers += j.mimic ? 1 : 0;
    EXPECT_EQ(followers, 1);
  }
  const auto* finger = grip.joint_to("finger_left");
  ASSERT_TRUE(finger && finger->mimic);
  EXPECT_EQ(*finger->mimic, std::make_pair(std::string("finger_right"), 1.0));
  EXPECT_EQ(finger->actuated, false);
  const auto* slider = twin.joint_to("slider_a");
  ASSERT_TRUE(slider && slider->mimic);
  EXPECT_EQ(*slider->mimic, std::make_pair(std::string("slider_b"), 1.0));
  EXPECT_EQ(slider->kind, JointKind::PRISMATIC);
}

TEST(MechanismsRealInput, LiftTruckMastAndCarriageSlideUp) {
  // The wheels stay links of their own, as wheel detection keeps them.
  DeriveOps ops = default_derive_ops();
  ops.wheel_protect_names = [](const Parts& parts) {
    joints::NameSet names;
    for (const auto& p : parts) {
      if (p.mesh.name.starts_with("wheel")) names.insert(p.mesh.name);
    }
    return names;
  };
  const auto d = derive(fork_lift(), "lift_truck", ops);
  const auto* mast = d.joint_to("mast");
  const auto* carriage = d.joint_to("carriage");
  ASSERT_TRUE(mast && carriage);
  // Strokes: the chassis's 0.3 m; the mast's 1.5 m capped at half the
  // truck's 1.65 m (the wheels' facets fall short of the round by a little).
  for (const auto& [j, stroke] : {std::pair{mast, 0.3}, std::pair{carriage, 0.825}}) {
    EXPECT_EQ(j->kind, JointKind::PRISMATIC);
    EXPECT_EQ(j->source, "geom:fork-lift");
    EXPECT_EQ(j->axis, models::Vec3::UnitZ());
    ASSERT_TRUE(j->limits);
    EXPECT_NEAR(j->limits->second, stroke, 2e-4);
  }
  // The forks ride on the lifted carriage.
  EXPECT_EQ(d.joint_to("fork_left")->kind, JointKind::FIXED);
  EXPECT_EQ(d.joint_to("fork_right")->kind, JointKind::FIXED);
}

// The public robot descriptions at rest, as meshes: what the detectors change
// against the same stage with every detector switched off.
TEST(MechanismsRealInput, PublicRobots) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  const auto samples = test_support::robot_glbs(shared / "robots", tmp.path());
  ASSERT_FALSE(samples.empty());
  PipelineOptions off;
  off.detect_gears = off.detect_spherical = off.detect_planar = off.detect_screw = false;
  DeriveOps no_couplings = default_derive_ops();
  no_couplings.couple_gripper_mimics = [](Joints js) { return joints::JointsAndCount{std::move(js), 0}; };
  no_couplings.couple_twin_actuators = [](const Parts&, Joints js) { return joints::JointsAndCount{std::move(js), 0}; };
  no_couplings.detect_fork_lift = [](const Parts&, Joints js, const std::optional<models::Vec3>&) {
    return joints::JointsAndNames{std::move(js), {}};
  };
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.urdf.string());
    const auto parts = ingest::load_assembly(sample.glb);
    const auto [links, with] = prepare_parts_and_joints(sample.glb, parts, PipelineOptions{}, {.output_dir = tmp.path()});
    const auto [links_off, without] =
        prepare_parts_and_joints(sample.glb, parts, off, {.output_dir = tmp.path()}, no_couplings);
    ASSERT_EQ(with.size(), without.size());
    int changed = 0;
    for (std::size_t i = 0; i < with.size(); ++i) {
      const auto& j = with[i];
      const bool same_kind = j.kind == without[i].kind;
      if (same_kind && j.mimic == without[i].mimic) continue;
      ++changed;
      std::printf("   %s: %s -> %s %s %s%s\n", sample.urdf.filename().c_str(), j.parent.c_str(), j.child.c_str(),
                  std::string(models::to_string(j.kind)).c_str(), j.source.c_str(),
                  j.mimic ? (" mimic " + j.mimic->first).c_str() : "");
    }
    std::printf("   %s: %zu joints, %d changed by the detectors\n", sample.urdf.filename().c_str(), with.size(),
                changed);
  }
}

}  // namespace
}  // namespace vantorel::pipeline
