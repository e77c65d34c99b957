// The packaged catalogue on parts that came through the STEP reader: bodies
// of standard sizes written with the CAD kernel, and the kernel's own sample
// parts, which are no hobby hardware and must stay unrecognised.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

#include <Eigen/Geometry>

#include "test_support/step_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/library/library.h"

namespace vantorel::library {
namespace {

using test_support::FixturePart;
using test_support::FixtureScene;

std::optional<std::string> entry_name(const models::AssemblyPart& part, const Catalog& catalog) {
  const CatalogEntryPtr e = identify(part, catalog);
  return e ? e->name : std::nullopt;
}

TEST(LibraryRealInput, StandardBodiesFromStepAreIdentifiedAsTheCatalogueSays) {
  struct Body {
    const char* name;
    test_support::SolidSpec solid;
    std::optional<std::string> entry;
  };
  const auto tube = [](double outer, double inner, double width) {
    auto s = test_support::cylinder(outer, width);
    s.cuts.push_back(test_support::cylinder(inner, width + 2, {0, 0, -1}));
    return s;
  };
  const std::vector<Body> bodies = {
      {"608ZZ", tube(11, 4, 7), "608 ball bearing"},
      {"Part_17", tube(11, 4, 7), "608 ball bearing"},            // by size alone
      {"Idler", tube(14, 6, 8), "6001 ball bearing"},
      {"Roller", tube(14, 6, 10), std::nullopt},  // 28 x 28 x 10 is no standard bearing
      {"Shoulder_Servo", test_support::box({54, 43, 20}), "standard servo"},
      {"Bracket", test_support::box({54, 43, 20}), std::nullopt},  // a servo's size alone says nothing
      {"Micro_Servo_Wrist", test_support::box({32, 29, 12.5}), "micro servo"},
      {"M3_Nut", test_support::box({6.35, 5.5, 2.4}), "M3 hex nut"},
      {"nema17_x", test_support::box({42.3, 42.3, 40}), "nema 17 stepper"},
  };
  FixtureScene scene;
  test_support::FixtureAssembly assembly{"robot", {}};
  double x = 0;
  for (const Body& b : bodies) {
    // Turned off the axes: the oriented box, not the axis-aligned one, must
    // measure them.
    assembly.components.push_back({std::make_shared<const FixturePart>(FixturePart{b.name, b.solid}),
                                   {{x, 0, 0}, Eigen::Vector3d(1, 2, 3).normalized(), 0.7}});
    x += 100;
  }
  scene.roots.push_back(std::make_shared<const test_support::FixtureAssembly>(assembly));
  test_support::TempDir dir;
  write_step(scene, dir.path() / "bodies.step");
  const auto parts = ingest::load_assembly(dir.path() / "bodies.step");
  ASSERT_EQ(parts.size(), bodies.size());
  const Catalog catalog = load_catalog();
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(bodies[i].name);
    EXPECT_EQ(entry_name(parts[i], catalog), bodies[i].entry);
  }

  // The bearing decides its joint, turning about its bore as the B-Rep
  // gives it; the servo's own joint takes its datasheet travel.
  models::JointPrediction bearing_joint;
  bearing_joint.parent = "Shoulder_Servo";
  bearing_joint.child = parts[0].mesh.name;  // the reader's safe form of "608ZZ"
  bearing_joint.confidence = 0.6;
  models::JointPrediction servo_joint = bearing_joint;
  servo_joint.child = "Shoulder_Servo";
  servo_joint.parent = "Bracket";
  servo_joint.kind = models::JointKind::REVOLUTE;
  const auto [joints, hits] = apply_library(parts, {bearing_joint, servo_joint});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["mode"], "strong");
  EXPECT_EQ(joints[0].kind, models::JointKind::CONTINUOUS);
  EXPECT_EQ(joints[0].source, "library:bearing");
  const Eigen::Vector3d bore = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()) * Eigen::Vector3d::UnitZ();
  ASSERT_TRUE(joints[0].axis);
  EXPECT_NEAR(std::abs(joints[0].axis->dot(bore)), 1.0, 1e-9);
  EXPECT_EQ(hits[1]["mode"], "weak");
  EXPECT_EQ(joints[1].limits, (std::pair{-std::numbers::pi / 2, std::numbers::pi / 2}));
  EXPECT_EQ(joints[1].actuated, true);
}

TEST(LibraryRealInput, KernelSamplePartsStayUnrecognised) {
  const std::filesystem::path occ = "/usr/share/opencascade/data";
  if (!std::filesystem::exists(occ / "occ" / "Motor-c.brep")) GTEST_SKIP() << "occt-misc is not installed";
  FixtureScene scene;
  test_support::FixtureAssembly assembly{"drive", {}};
  for (const char* file : {"Motor-c", "Axis_of_bearing"}) {
    assembly.components.push_back({std::make_shared<const FixturePart>(
        FixturePart{file, test_support::brep_file(occ / "occ" / (std::string(file) + ".brep"))})});
  }
  scene.roots.push_back(std::make_shared<const test_support::FixtureAssembly>(assembly));
  test_support::TempDir dir;
  write_step(scene, dir.path() / "drive.step");
  auto parts = ingest::load_assembly(dir.path() / "drive.step");
  for (auto& p : ingest::load_assembly(occ / "iges" / "bearing.iges")) parts.push_back(std::move(p));
  ASSERT_EQ(parts.size(), 3u);
  const Catalog catalog = load_catalog();
  const auto start = std::chrono::steady_clock::now();
  for (const auto& part : parts) {
    SCOPED_TRACE(part.mesh.name);
    // A 209 mm motor housing, a shaft named after its bearing seat and a
    // bearing assembly in one body: none is a catalogued hobby part.
    EXPECT_EQ(entry_name(part, catalog), std::nullopt);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("identified %zu kernel sample parts (%lld triangles) in %.1f ms\n", parts.size(),
              static_cast<long long>(parts[0].mesh.num_triangles() + parts[1].mesh.num_triangles() +
                                     parts[2].mesh.num_triangles()),
              ms);
  models::JointPrediction j;
  j.parent = parts[0].mesh.name;
  j.child = parts[1].mesh.name;
  j.kind = models::JointKind::REVOLUTE;
  const Joints in = {j};
  EXPECT_EQ(apply_library(parts, in).first, in);
  EXPECT_EQ(apply_servo_limits(parts, in).first, in);
  EXPECT_TRUE(identify_sensors(parts).empty());
}

}  // namespace
}  // namespace vantorel::library
