// Every public robot of the shared data, and two corpus robots (a humanoid
// and a wheeled base), placed at rest pose with their own joints, plus a
// generated four-bar linkage with its closing joint: each written in the four
// formats and read back by the formats' consumers, with meshes and joints
// compared against the assembly.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "test_support/export_checks.h"
#include "test_support/robot_scene.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/assemble/build_robot.h"
#include "vantorel/export/export.h"
#include "vantorel/export/fixtures_test.h"
#include "vantorel/util/files.h"

namespace vantorel::exporters {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Clock = std::chrono::steady_clock;

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Writes the URDF and the four formats of `m` into `out` and checks each
// with its consumer; prints sizes and the export times (mass properties,
// computed once beforehand, excluded).
void export_and_check(const std::string& robot, Mechanism& m, const fs::path& out) {
  const fs::path mesh_dir = out / "meshes";
  const auto rb = assemble::build_robot(robot, m.parts, m.joints, mesh_dir, {.static_base = false});
  const fs::path urdf = out / (robot + ".urdf");
  util::write_text_file(urdf, rb.export_urdf());

  // Each part's mass properties once, for both formats and the checks.
  std::map<std::string, inertia::MassProperties> known;
  for (const auto& p : m.parts) known.emplace(p.mesh.name, inertia::compute_mass_properties(p.mesh));
  const MassPropertiesFn mass = [&](const models::PartMesh& part) { return known.at(part.name); };

  const auto t0 = Clock::now();
  const fs::path sdf = export_sdf(robot, m.parts, m.joints, mesh_dir, out / (robot + ".sdf"), m.loops, mass);
  const double sdf_ms = ms_since(t0);
  const fs::path world = export_world(sdf, out / (robot + ".world.sdf"));
  const auto t1 = Clock::now();
  const fs::path usd = export_usd(robot, m.parts, m.joints, out / (robot + ".usd"), m.loops, mass);
  const double usd_ms = ms_since(t1);
  const fs::path drake = export_drake(urdf, out / (robot + ".dmd.yaml"), {.robot_name = robot});

  const test_support::ExportedRobot exported{&m.parts, &m.joints, &m.loops, mass};
  EXPECT_EQ(joined(test_support::sdf_mismatches(sdf, exported)), "");
  EXPECT_EQ(joined(test_support::world_mismatches(world, robot, exported)), "");
  EXPECT_EQ(joined(test_support::usd_mismatches(usd, exported)), "");
  EXPECT_EQ(joined(test_support::drake_mismatches(drake, robot)), "");
  std::size_t triangles = 0;
  for (const auto& p : m.parts) triangles += static_cast<std::size_t>(p.mesh.num_triangles());
  std::printf("== %-28s %3zu links %3zu joints %2zu loops %8zu tris | sdf %7ju B %6.1f ms | world %7ju B | usd %9ju B %6.1f ms | dmd %3ju B\n",
              robot.c_str(), m.parts.size(), m.joints.size(), m.loops.size(), triangles,
              static_cast<std::uintmax_t>(fs::file_size(sdf)), sdf_ms, static_cast<std::uintmax_t>(fs::file_size(world)),
              static_cast<std::uintmax_t>(fs::file_size(usd)), usd_ms, static_cast<std::uintmax_t>(fs::file_size(drake)));
}

// The scene's links as parts and its true joints (revolute, continuous,
// prismatic; anything else fixed) at their hinge points and axes.
Mechanism from_scene(const test_support::RobotScene& scene) {
  Mechanism m;
  for (const auto& [name, mesh] : scene.links) m.parts.push_back(test_support::make_part(name, mesh));
  for (const auto& truth : scene.joints) {
    const bool known = truth.type == "revolute" || truth.type == "continuous" || truth.type == "prismatic";
    m.joints.push_back(joint(truth.parent, truth.child,
                             known ? models::joint_kind_from_string(truth.type) : JointKind::FIXED, truth.origin_world,
                             truth.axis_world));
  }
  return m;
}

// A planar four-bar in the x-z plane: ground pins A, D; crank A-B, coupler
// B-C, rocker D-C; the coupler-rocker pin C closes the loop.
Mechanism four_bar() {
  const Vec3 a(0.0, 0.0, 0.1), b(0.05, 0.0, 0.3), c(0.42, 0.0, 0.38), d(0.4, 0.0, 0.1);
  const auto bar = [](const std::string& name, const Vec3& from, const Vec3& to) {
    const Vec3 along = to - from;
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    pose.translate((from + to) / 2.0);
    pose.rotate(Eigen::Quaterniond::FromTwoVectors(Vec3::UnitX(), along));
    return test_support::make_part(
        name, test_support::transformed(test_support::box_mesh(Vec3(along.norm() + 0.04, 0.02, 0.02)), pose));
  };
  Mechanism m;
  m.parts.push_back(box_part("ground", {0.2, 0.0, 0.04}, {0.6, 0.1, 0.08}));
  m.parts.push_back(bar("crank", a, b));
  m.parts.push_back(bar("coupler", b, c));
  m.parts.push_back(bar("rocker", d, c));
  m.joints = {joint("ground", "crank", JointKind::REVOLUTE, a, Vec3::UnitY(), std::pair{-1.0, 1.0}),
              joint("crank", "coupler", JointKind::REVOLUTE, b, Vec3::UnitY()),
              joint("ground", "rocker", JointKind::REVOLUTE, d, Vec3::UnitY())};
  m.loops = {joint("coupler", "rocker", JointKind::REVOLUTE, c, Vec3::UnitY())};
  m.joints[1].actuated = m.joints[2].actuated = false;
  m.loops[0].actuated = false;
  return m;
}

TEST(ExportRealInput, PublicAndCorpusRobotsAndAFourBarInEveryFormat) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  const auto start = Clock::now();
  std::vector<std::pair<fs::path, fs::path>> sources;  // URDF, root its meshes resolve against
  for (const auto& urdf : test_support::find_robot_urdfs(shared / "robots")) sources.emplace_back(urdf, shared / "robots");
  sources.emplace_back(shared / "corpus/booster_t1/T1_serial.urdf", shared / "corpus");
  sources.emplace_back(shared / "corpus/jackal_description/urdf/jackal.urdf", shared / "corpus");
  for (const auto& [urdf, root] : sources) {
    SCOPED_TRACE(urdf.filename().string());
    ASSERT_TRUE(fs::is_regular_file(urdf)) << urdf;
    Mechanism m = from_scene(test_support::build_robot_scene(urdf, root));
    ASSERT_GE(m.parts.size(), 1u);
    export_and_check(urdf.stem().string(), m, tmp.path() / urdf.stem());
  }
  Mechanism linkage = four_bar();
  export_and_check("four_bar", linkage, tmp.path() / "four_bar");
  std::printf("== all robots in %.1f s\n", ms_since(start) / 1000.0);
}

}  // namespace
}  // namespace vantorel::exporters
