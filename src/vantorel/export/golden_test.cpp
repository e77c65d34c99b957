// One golden file per format for the five-part mechanism of fixtures_test.h
// (revolute, continuous, prismatic and screw tree joints, a planar and a
// revolute loop closing on one child), each also read back by its consumer.
// Run with VANTOREL_UPDATE_GOLDEN=1 to rewrite the files after an intended
// change, and review the diff.

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/export_checks.h"
#include "test_support/test_support.h"
#include "vantorel/assemble/build_robot.h"
#include "vantorel/export/export.h"
#include "vantorel/export/fixtures_test.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"

namespace vantorel::exporters {
namespace {

namespace fs = std::filesystem;
using namespace testing;

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

void expect_golden(const fs::path& written, const std::string& golden_name) {
  const fs::path golden = test_support::source_dir() / "src/vantorel/export/testdata" / golden_name;
  const std::string text = util::read_text_file(written);
  if (util::get_env("VANTOREL_UPDATE_GOLDEN")) util::write_text_file(golden, text);
  ASSERT_TRUE(fs::is_regular_file(golden)) << golden;
  EXPECT_EQ(text, util::read_text_file(golden)) << "differs from " << golden;
}

TEST(ExportGolden, FivePartMechanismInEveryFormat) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "out";
  Mechanism m = five_part_mechanism();
  // A free base, so that the directives' weld is the one that holds it.
  const auto rb = assemble::build_robot("five", m.parts, m.joints, out / "meshes", {.static_base = false});
  util::write_text_file(out / "five.urdf", rb.export_urdf());

  const fs::path sdf = export_sdf("five", m.parts, m.joints, out / "meshes", out / "five.sdf", m.loops, fixed_mass);
  const fs::path world = export_world(sdf, out / "five.world.sdf");
  const fs::path usd = export_usd("five", m.parts, m.joints, out / "five.usd", m.loops, fixed_mass);
  const fs::path drake =
      export_drake(out / "five.urdf", out / "five.dmd.yaml", {.robot_name = "five", .base_link = "base", .weld_base = true});
  expect_golden(sdf, "five.sdf");
  expect_golden(world, "five.world.sdf");
  expect_golden(usd, "five.usd");
  expect_golden(drake, "five.dmd.yaml");

  const test_support::ExportedRobot robot{&m.parts, &m.joints, &m.loops, fixed_mass};
  EXPECT_EQ(joined(test_support::sdf_mismatches(sdf, robot)), "");
  EXPECT_EQ(joined(test_support::world_mismatches(world, "five", robot)), "");
  EXPECT_EQ(joined(test_support::usd_mismatches(usd, robot)), "");
  EXPECT_EQ(joined(test_support::drake_mismatches(drake, "five")), "");
}

// The round trip catches the faults it is there for.
TEST(ExportGolden, RoundTripChecksCatchMovedGeometryAndJoints) {
  test_support::TempDir tmp;
  Mechanism m = five_part_mechanism();
  const fs::path sdf = export_sdf("five", m.parts, m.joints, tmp.path() / "meshes", tmp.path() / "five.sdf", m.loops,
                                  fixed_mass);
  const fs::path world = export_world(sdf, tmp.path() / "five.world.sdf");
  const fs::path usd = export_usd("five", m.parts, m.joints, tmp.path() / "five.usd", m.loops, fixed_mass);
  struct Case {
    const char* label;
    std::function<void(Mechanism&)> change;
    const char* sdf_line;
    const char* usd_line;
  };
  const Case cases[] = {
      {"a part moved", [](Mechanism& x) { x.parts[1].mesh.vertices.col(0).array() += 1e-5; },
       "link arm: visual mesh off its world position", "body arm: points off"},
      {"a hinge moved", [](Mechanism& x) { x.joints[0].origin_xyz.z() += 1e-5; }, "link arm at", "joint j_arm anchored at"},
      {"an axis turned", [](Mechanism& x) { x.joints[1].axis = Vec3(0.0, 0.8, 0.6); }, "joint j_wheel axis differs",
       "joint j_wheel turns about"},
      {"limits changed", [](Mechanism& x) { x.joints[0].limits->second = 1.4; }, "joint j_arm limits differ",
       "joint j_arm limits differ"},
      {"a collision shape moved", [](Mechanism& x) { x.parts[2].mesh.collision_primitives[0].rpy.x() = 1.5; },
       "link wheel: collision wheel_collision_0 at", nullptr},
      {"the mass moved", [](Mechanism& x) { x.parts[4].mesh.vertices.col(2).array() += 1e-5; },
       "link nut: inertial of", "body nut: mass or centre of mass differs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Mechanism expected = five_part_mechanism();
    c.change(expected);
    const test_support::ExportedRobot robot{&expected.parts, &expected.joints, &expected.loops, fixed_mass};
    const std::string sdf_found = joined(test_support::sdf_mismatches(sdf, robot));
    const std::string world_found = joined(test_support::world_mismatches(world, "five", robot));
    const std::string usd_found = joined(test_support::usd_mismatches(usd, robot));
    EXPECT_NE(sdf_found.find(c.sdf_line), std::string::npos) << sdf_found;
    EXPECT_NE(world_found.find(std::string("world: ") + c.sdf_line), std::string::npos) << world_found;
    if (c.usd_line) {
      EXPECT_NE(usd_found.find(c.usd_line), std::string::npos) << usd_found;
    }
  }
}

}  // namespace
}  // namespace vantorel::exporters
