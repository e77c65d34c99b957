// Hardware demotion, consolidation and the mobility count on small STEP
// assemblies written by the CAD kernel, through the whole joint derivation
// stage with its real operations and default options: a bracket bolted to a
// plate, a lid hinged on a base with screwed-on parts, a linear actuator, a
// four-bar linkage, a ball joint whose ball carries a nut and two arm
// sub-assemblies; then the public robot descriptions with and without these
// passes.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "test_support/robot_scene.h"
#include "test_support/step_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/joints/inference.h"
#include "vantorel/joints/mobility.h"
#include "vantorel/pipeline/derive.h"

namespace vantorel::pipeline {
namespace {

using Eigen::Vector3d;
using test_support::box;
using test_support::cylinder;
using test_support::FixtureAssembly;
using test_support::FixturePart;
using test_support::FixtureScene;
using test_support::scene_of;
using test_support::SolidSpec;
using test_support::sphere;
using test_support::with_cuts;

// Plate and bracket stacked, both drilled at x 30 and 70 with clearance;
// two bolts through.
FixtureScene bolted_bracket() {
  const auto holes = [] {
    return std::vector<SolidSpec>{cylinder(2.2, 40, {30, 30, -10}), cylinder(2.2, 40, {70, 30, -10})};
  };
  return scene_of("bolted_bracket", {test_support::fixture_part("plate", with_cuts(box({100, 60, 10}), holes())),
                                     test_support::fixture_part("bracket", with_cuts(box({100, 60, 10}, {0, 0, 10}), holes())),
                                     test_support::fixture_part("M4 bolt 1", cylinder(2, 30, {30, 30, -5})),
                                     test_support::fixture_part("M4 bolt 2", cylinder(2, 30, {70, 30, -5}))});
}

// A lid hinged on a base by a pin through their knuckle bores (the lid's
// tongue sits in a notch of the base). Both carry two mounting holes along z,
// parallel but nowhere coaxial: the base's hold two screws, the lid's hold
// the two screws of a handle.
FixtureScene hinged_lid() {
  const auto knuckle = [] { return cylinder(3.2, 120, {-10, 35, 5}, Vector3d::UnitX()); };
  const auto holes = [](double x1, double x2, double y) {
    return std::vector<SolidSpec>{cylinder(2.2, 40, {x1, y, -10}), cylinder(2.2, 40, {x2, y, -10})};
  };
  auto base_cuts = holes(15, 85, 15);
  base_cuts.push_back(box({40, 11, 20}, {30, 30, -5}));
  base_cuts.push_back(knuckle());
  auto lid_cuts = holes(40, 60, 65);
  lid_cuts.push_back(knuckle());
  return scene_of("hinged_lid", {test_support::fixture_part("base", with_cuts(box({100, 40, 10}), base_cuts)),
                                 test_support::fixture_part("lid", with_cuts(box({38, 49, 10}, {31, 31, 0}), lid_cuts)),
                                 test_support::fixture_part("hinge pin", cylinder(3, 100, {0, 35, 5}, Vector3d::UnitX())),
                                 test_support::fixture_part("handle", with_cuts(box({30, 10, 6}, {35, 60, 10}), holes(40, 60, 65))),
                                 test_support::fixture_part("M4 screw 1", cylinder(2, 20, {15, 15, -5})),
                                 test_support::fixture_part("M4 screw 2", cylinder(2, 20, {85, 15, -5})),
                                 test_support::fixture_part("M4 screw 3", cylinder(2, 20, {40, 65, -2})),
                                 test_support::fixture_part("M4 screw 4", cylinder(2, 20, {60, 65, -2}))});
}

// A frame holding the actuator body in a bore along x; the ram slides in
// the body's bore.
FixtureScene linear_actuator() {
  return scene_of("actuator",
                  {test_support::fixture_part("frame", with_cuts(box({40, 60, 60}), {cylinder(15.5, 60, {-10, 30, 30}, Vector3d::UnitX())})),
                   test_support::fixture_part("actuator body", with_cuts(cylinder(15, 200, {-20, 30, 30}, Vector3d::UnitX()),
                                                   {cylinder(10, 200, {0, 30, 30}, Vector3d::UnitX())})),
                   test_support::fixture_part("ram", cylinder(9.5, 200, {100, 30, 30}, Vector3d::UnitX()))});
}

// Ground, crank, coupler and rocker stacked in layers, each bar drilled at
// both ends with clearance and joined by four pins along z.
FixtureScene four_bar() {
  const auto bar = [](const Vector3d& from, const Vector3d& to, double z) {
    const Vector3d lo = from.cwiseMin(to) - Vector3d(10, 10, 0);
    const Vector3d hi = from.cwiseMax(to) + Vector3d(10, 10, 0);
    return with_cuts(box({hi.x() - lo.x(), hi.y() - lo.y(), 5}, {lo.x(), lo.y(), z}),
                     {cylinder(3.5, 40, {from.x(), from.y(), -10}), cylinder(3.5, 40, {to.x(), to.y(), -10})});
  };
  const Vector3d a(0, 0, 0), b(0, 60, 0), c(120, 80, 0), d(120, 0, 0);
  std::vector<std::shared_ptr<const FixturePart>> parts = {test_support::fixture_part("ground", bar(a, d, 0)), test_support::fixture_part("crank", bar(a, b, 6)),
                                                           test_support::fixture_part("coupler", bar(b, c, 12)),
                                                           test_support::fixture_part("rocker", bar(d, c, 6))};
  int n = 0;
  for (const auto& p : {a, b, c, d}) {
    parts.push_back(test_support::fixture_part("pin " + std::to_string(++n), cylinder(3, 22, {p.x(), p.y(), -2})));
  }
  return scene_of("four_bar", std::move(parts));
}

// A ball half sunk in a socket's spherical seat, with a nut on its top.
FixtureScene ball_joint() {
  const auto socket = with_cuts(box({40, 40, 15}, {-20, -20, 0}), {sphere(10.5, {0, 0, 15})});
  return scene_of("ball_joint", {test_support::fixture_part("socket", socket),
                                 test_support::fixture_part("ball", sphere(10, {0, 0, 15})),
                                 test_support::fixture_part("M3 nut", box({6, 6, 3}, {-3, -3, 25}))});
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

std::string link_names(const Parts& parts) {
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.mesh.name);
  return joined(names);
}

// The real operations, each pass of these subsystems also noting what it
// changed: "pass: names" for the demotions, "pass: count" for the counts,
// "pass: links" for every merge that changed the links.
DeriveOps recording_ops(std::vector<std::string>& log) {
  DeriveOps ops = default_derive_ops();
  const auto names_of = [&log](const char* pass, auto fn) {
    return [&log, pass, fn](const Parts& parts, Joints js, const auto&... rest) {
      auto out = fn(parts, std::move(js), rest...);
      if (!out.second.empty()) log.push_back(std::string(pass) + ": " + joined(out.second));
      return out;
    };
  };
  ops.demote_fasteners = names_of("fasteners", ops.demote_fasteners);
  ops.demote_bearings = names_of("bearings", ops.demote_bearings);
  ops.demote_structural_members = names_of("structural", ops.demote_structural_members);
  ops.demote_servo_cases = names_of("servo cases", ops.demote_servo_cases);
  ops.demote_sensors = names_of("sensors", ops.demote_sensors);
  ops.demote_cylinder_bodies = names_of("cylinder bodies", ops.demote_cylinder_bodies);
  ops.demote_multibolt_rigid = [&log, fn = ops.demote_multibolt_rigid](const Parts& parts, Joints js,
                                                                       const std::vector<models::JointKind>& kinds,
                                                                       const joints::NameSet& exclude) {
    auto out = fn(parts, std::move(js), kinds, exclude);
    if (!out.second.empty()) log.push_back("multibolt: " + joined(out.second));
    return out;
  };
  ops.absorb_fasteners = [&log, fn = ops.absorb_fasteners](Parts parts, const joints::NameSet& keep_apart,
                                                            const parts::OwnWords& own_words) {
    auto out = fn(std::move(parts), keep_apart, own_words);
    if (out.second) log.push_back("absorbed: " + std::to_string(out.second) + " into " + link_names(out.first));
    return out;
  };
  ops.gate_subassembly_internal_joints = [&log, fn = ops.gate_subassembly_internal_joints](const Parts& parts,
                                                                                           Joints js, double conf) {
    auto out = fn(parts, std::move(js), conf);
    if (out.second) log.push_back("gate: " + std::to_string(out.second));
    return out;
  };
  ops.consolidate_rigid_groups = [&log, fn = ops.consolidate_rigid_groups](Parts parts, Joints js,
                                                                           const joints::NameSet& protect) {
    const auto before = parts.size();
    auto out = fn(std::move(parts), std::move(js), protect);
    if (out.first.size() != before) log.push_back("rigid groups: " + link_names(out.first));
    return out;
  };
  ops.consolidate_subassemblies = [&log, fn = ops.consolidate_subassemblies](
                                      Parts parts, Joints js, const Joints* pre, double conf,
                                      const joints::NameSet& protect) {
    const auto before = parts.size();
    auto out = fn(std::move(parts), std::move(js), pre, conf, protect);
    if (out.first.size() != before) log.push_back("sub-assemblies: " + link_names(out.first));
    return out;
  };
  return ops;
}

// A hub turning two arms on shafts pressed into the arms. Each arm is a
// sub-assembly of a plate and a cover stacked on it; the right arm also has a
// locating boss pressed through plate and cover.
FixtureScene two_arm_subassemblies() {
  const auto arm = [](const std::string& side, double x0, bool boss) {
    const auto bore = [x0](double r) { return cylinder(r, 60, {x0 + 40, 20, -20}); };
    const auto shaft_bore = [x0] { return cylinder(5, 60, {x0 + 10, 20, -20}); };
    std::vector<SolidSpec> cuts = {shaft_bore()};
    if (boss) cuts.push_back(bore(4));
    FixtureAssembly a{side + "_arm", {}};
    a.components.push_back({test_support::fixture_part(side + " plate", with_cuts(box({50, 40, 8}, {x0, 0, 0}), cuts))});
    a.components.push_back({test_support::fixture_part(side + " cover", with_cuts(box({50, 40, 4}, {x0, 0, 8}), cuts))});
    if (boss) a.components.push_back({test_support::fixture_part(side + " boss", cylinder(4, 12, {x0 + 40, 20, 0}))});
    return std::make_shared<const FixtureAssembly>(std::move(a));
  };
  FixtureAssembly top{"two_arms", {}};
  const auto hub = with_cuts(box({200, 40, 10}, {-50, 0, -20}),
                             {cylinder(5.5, 40, {10, 20, -30}), cylinder(5.5, 40, {110, 20, -30})});
  top.components.push_back({test_support::fixture_part("hub", hub)});
  top.components.push_back({test_support::fixture_part("left shaft", cylinder(5, 30, {10, 20, -15}))});
  top.components.push_back({test_support::fixture_part("right shaft", cylinder(5, 30, {110, 20, -15}))});
  top.components.push_back({arm("left", 0, false)});
  top.components.push_back({arm("right", 100, true)});
  return FixtureScene{{std::make_shared<const FixtureAssembly>(std::move(top))}};
}

struct Derived {
  Parts links;
  Joints joints, loops;
  std::vector<std::string> log;

  bool logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
  const models::JointPrediction* joint_to(const std::string& child) const {
    for (const auto& j : joints) {
      if (j.child == child) return &j;
    }
    return nullptr;
  }
  const models::AssemblyPart* link(const std::string& name) const {
    for (const auto& l : links) {
      if (l.mesh.name == name) return &l;
    }
    return nullptr;
  }
};

std::string describe(const Joints& joints) {
  std::string out;
  for (const auto& j : joints) {
    out += "\n      " + j.parent + " -> " + j.child + " " + std::string(models::to_string(j.kind)) + " " + j.source;
  }
  return out;
}

// The scene written as STEP and derived with default options; prints the
// inferred joints, the passes' notes and the result.
Derived derive_file(const std::filesystem::path& path, const std::string& name) {
  test_support::TempDir tmp;
  auto parts = ingest::load_assembly(path);
  auto inferred_parts = parts;
  const auto inferred = joints::infer_joints(inferred_parts);
  Derived d;
  const auto ops = recording_ops(d.log);
  std::tie(d.links, d.joints) = prepare_parts_and_joints(path, std::move(parts), PipelineOptions{},
                                                         {.loops = &d.loops, .output_dir = tmp.path()}, ops);
  std::printf("   %s: %zu parts, inferred:%s\n", name.c_str(), inferred_parts.size(), describe(inferred).c_str());
  for (const auto& entry : d.log) std::printf("    %s\n", entry.c_str());
  std::printf("    links %s; joints:%s; loops:%s\n", link_names(d.links).c_str(), describe(d.joints).c_str(),
              describe(d.loops).c_str());
  return d;
}

Derived derive(const FixtureScene& scene, const std::string& name) {
  test_support::TempDir tmp;
  const auto path = tmp.path() / (name + ".step");
  test_support::write_step(scene, path);
  return derive_file(path, name);
}

TEST(ConsolidationRealInput, BoltedBracketBecomesOneLink) {
  const auto d = derive(bolted_bracket(), "bolted_bracket");
  EXPECT_TRUE(d.logged("absorbed: 2 into plate bracket"));
  EXPECT_TRUE(d.logged("multibolt: bracket"));
  ASSERT_EQ(d.links.size(), 1u);
  EXPECT_EQ(d.links[0].mesh.merged_from.size(), 5u);  // the plate with its bolts, again, then the bracket
  EXPECT_TRUE(d.joints.empty());
}

// The handle's screws fold into the lid's link; the hinge between plates
// with parallel mounting holes stays a hinge.
TEST(ConsolidationRealInput, HingedLidKeepsItsHinge) {
  const auto d = derive(hinged_lid(), "hinged_lid");
  EXPECT_TRUE(d.logged("absorbed: 5 into base lid handle"));
  EXPECT_TRUE(d.logged("multibolt: handle"));
  EXPECT_EQ(link_names(d.links), "base lid");
  ASSERT_EQ(d.joints.size(), 1u);
  EXPECT_EQ(d.joints[0].parent, "base");
  EXPECT_EQ(d.joints[0].kind, models::JointKind::REVOLUTE);
  EXPECT_EQ(d.joints[0].source, "brep:coaxial-pair");
}

TEST(ConsolidationRealInput, LinearActuatorBodyIsGrounded) {
  const auto d = derive(linear_actuator(), "linear_actuator");
  EXPECT_TRUE(d.logged("cylinder bodies: actuator_body"));
  const auto* body = d.joint_to("actuator_body");
  const auto* ram = d.joint_to("ram");
  ASSERT_TRUE(body && ram);
  EXPECT_EQ(body->kind, models::JointKind::FIXED);
  EXPECT_EQ(body->source, "actuator:cylinder-grounded");
  EXPECT_GE(body->confidence, 0.9);
  EXPECT_EQ(ram->kind, models::JointKind::PRISMATIC);
}

TEST(ConsolidationRealInput, FourBarHasOneDegreeOfFreedom) {
  const auto d = derive(four_bar(), "four_bar");
  EXPECT_TRUE(d.logged("absorbed: 4 into ground crank coupler rocker"));
  // Parallel pin bores elsewhere in a bar do not bolt two bars together.
  for (const auto& entry : d.log) EXPECT_NE(entry.rfind("multibolt", 0), 0u) << entry;
  const auto report = joints::compute_mobility(d.links, d.joints, &d.loops);
  EXPECT_EQ(report, (joints::MobilityReport{"planar", 1, 4, 4, 1, 3, true}));
}

// The nut folds into the ball, the ball into the socket; the merged link
// keeps the ball's sphere for the ball-joint detector.
TEST(ConsolidationRealInput, MergedBallKeepsItsSphere) {
  const auto d = derive(ball_joint(), "ball_joint");
  EXPECT_TRUE(d.logged("absorbed: 1 into socket ball"));
  ASSERT_EQ(d.links.size(), 1u);
  const auto& link = d.links[0].mesh;
  EXPECT_EQ(link.merged_from.size(), 4u);  // socket, ball, ball again, nut
  ASSERT_TRUE(link.brep.has_value());
  EXPECT_TRUE(std::any_of(link.brep->spheres.begin(), link.brep->spheres.end(),
                          [](const models::SphereFeature& s) { return std::abs(s.radius - 0.010) < 1e-6; }));
}

// Doubtful pivots inside each arm's sub-assembly are gated and merged; each
// shaft's two hinges in a row collapse to one: two degrees of freedom remain.
TEST(ConsolidationRealInput, ArmSubassembliesFuseAroundTheirShafts) {
  const auto d = derive(two_arm_subassemblies(), "two_arms");
  EXPECT_TRUE(d.logged("gate: 3"));
  EXPECT_EQ(d.links.size(), 3u);
  ASSERT_EQ(d.joints.size(), 2u);
  for (const auto& j : d.joints) EXPECT_EQ(j.kind, models::JointKind::REVOLUTE);
}

TEST(ConsolidationRealInput, KernelSamplesOfOneSolidPassThrough) {
  const std::filesystem::path step = "/usr/share/opencascade/data/step";
  if (!std::filesystem::exists(step / "screw.step")) GTEST_SKIP() << "occt-misc is not installed";
  for (const char* name : {"linkrods.step", "screw.step"}) {
    const auto path = step / name;
    SCOPED_TRACE(name);
    const auto d = derive_file(path, name);
    EXPECT_EQ(d.links.size(), 1u);
    EXPECT_TRUE(d.joints.empty() && d.log.empty());
  }
}

// The real operations with the passes of hardware demotion, consolidation
// and coaxial collapse switched to pass-through, for comparison.
DeriveOps without_these_passes() {
  DeriveOps ops = default_derive_ops();
  const auto keep = [](const Parts&, Joints js, const auto&...) { return joints::JointsAndNames{std::move(js), {}}; };
  ops.absorb_fasteners = [](Parts parts, const joints::NameSet&, const parts::OwnWords&) {
    return std::pair<Parts, int>{std::move(parts), 0};
  };
  ops.demote_fasteners = keep;
  ops.demote_bearings = ops.demote_structural_members = ops.demote_servo_cases = ops.demote_sensors =
      ops.demote_cylinder_bodies = keep;
  ops.demote_multibolt_rigid = [](const Parts&, Joints js, const std::vector<models::JointKind>&,
                                  const joints::NameSet&) { return joints::JointsAndNames{std::move(js), {}}; };
  ops.bolted_pairs = [](const Parts&, const Joints&) { return joints::NamePairs{}; };
  ops.gate_subassembly_internal_joints = [](const Parts&, Joints js, double) {
    return joints::JointsAndCount{std::move(js), 0};
  };
  ops.consolidate_rigid_groups = [](Parts parts, Joints js, const joints::NameSet&) {
    return joints::PartsAndJoints{std::move(parts), std::move(js)};
  };
  ops.consolidate_subassemblies = [](Parts parts, Joints js, const Joints*, double, const joints::NameSet&) {
    return joints::PartsAndJoints{std::move(parts), std::move(js)};
  };
  ops.collapse_redundant_coaxial = ops.collapse_series_coaxial = [](Joints js, const Parts*) {
    return joints::JointsAndCount{std::move(js), 0};
  };
  return ops;
}

// The public robot descriptions at their rest pose (meshes: no B-Rep, no
// product structure) through the stage with and without these passes: what
// they changed, and how many true parent-child pairs and kinds survive.
TEST(ConsolidationRealInput, PublicRobots) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  const auto samples = test_support::robot_glbs(shared / "robots", tmp.path());
  ASSERT_FALSE(samples.empty());
  PipelineOptions options;
  options.summarize_names = false;
  const auto plain_ops = without_these_passes();
  for (const auto& [urdf, scene, glb] : samples) {
    SCOPED_TRACE(urdf.string());
    std::vector<std::string> log;
    const auto ops = recording_ops(log);
    Joints loops_before, loops_after;
    const auto [links_before, before] = prepare_parts_and_joints(
        glb, ingest::load_assembly(glb), options, {.loops = &loops_before, .output_dir = tmp.path()}, plain_ops);
    const auto [links_after, after] = prepare_parts_and_joints(
        glb, ingest::load_assembly(glb), options, {.loops = &loops_after, .output_dir = tmp.path()}, ops);
    const auto sb = test_support::score_joints(scene.joints, before);
    const auto sa = test_support::score_joints(scene.joints, after);
    std::printf("   %s: links %zu -> %zu, joints %zu -> %zu; %d true joints; pairs %d -> %d (either way %d -> %d), "
                "kinds %d -> %d; mobility %s\n",
                urdf.filename().c_str(), links_before.size(), links_after.size(), before.size(), after.size(),
                sa.truth, sb.pairs, sa.pairs, sb.undirected, sa.undirected, sb.kinds, sa.kinds,
                joints::compute_mobility(links_after, after, &loops_after).to_dict().dump().c_str());
    for (const auto& entry : log) std::printf("      %s\n", entry.c_str());
    // Consolidation only ever merges: no link appears that was not there.
    EXPECT_LE(links_after.size(), links_before.size());
  }
}

}  // namespace
}  // namespace vantorel::pipeline
