// The finish end to end: a generated assembly and every public robot
// description of the shared data go through `finalize`, and the package ZIP,
// unpacked with the system's unzip, holds a URDF that urdfdom parses and
// whose every mesh reference resolves to a file inside the package.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>

#include "test_support/export_checks.h"
#include "test_support/robot_scene.h"
#include "test_support/sdformat_check.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "test_support/true_joints.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/assemble/visual_meshes.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/pipeline/real_input_fixtures_test.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::finish {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;

mesh::TriMesh at(const mesh::TriMesh& m, const Vec3& t) {
  return test_support::transformed(m, Eigen::Isometry3d(Eigen::Translation3d(t)));
}

int shell(const std::string& command) { return std::system(command.c_str()); }

// Unpacks `zip` into `dest` and returns what is wrong with the package: the
// URDF does not parse, or a mesh reference is missing or leaves the folder.
std::vector<std::string> package_problems(const fs::path& zip, const fs::path& dest, const std::string& robot) {
  std::vector<std::string> problems;
  if (shell("unzip -q -o '" + zip.string() + "' -d '" + dest.string() + "'") != 0) return {"unzip failed"};
  const fs::path urdf = dest / (robot + ".urdf");
  if (!fs::is_regular_file(urdf)) return {"no URDF in the package"};
  if (!fs::is_regular_file(dest / (robot + ".provenance.json"))) problems.push_back("no provenance manifest");
  const std::string text = util::read_text_file(urdf);
  if (auto error = test_support::urdfdom_error(text); !error.empty()) problems.push_back("urdfdom: " + error);
  const fs::path root = fs::weakly_canonical(dest);
  const std::regex ref("filename=\"([^\"]*)\"");
  int refs = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), ref), end; it != end; ++it, ++refs) {
    const std::string name = (*it)[1];
    const fs::path target = fs::weakly_canonical(dest / name);
    const auto rel = target.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") problems.push_back("outside the package: " + name);
    if (!fs::is_regular_file(target)) problems.push_back("missing: " + name);
  }
  if (refs == 0) problems.push_back("no mesh reference");
  return problems;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& l : v) out += l + "\n";
  return out;
}

TEST(FinishEndToEnd, GeneratedFourPartAssembly) {
  using test_support::make_part;
  test_support::TempDir tmp;
  std::vector<models::AssemblyPart> parts = {
      make_part("base plate", test_support::subdivided_box_mesh(Vec3(0.3, 0.3, 0.05), 2)),
      make_part("turret", at(test_support::cylinder_mesh(0.08, 0.1, 32), Vec3(0, 0, 0.075))),
      make_part("arm/upper", at(test_support::subdivided_box_mesh(Vec3(0.04, 0.04, 0.3), 1), Vec3(0, 0, 0.275))),
      make_part("gripper", at(test_support::l_bracket_mesh(0.06, 0.03, 0.01), Vec3(0, 0, 0.43))),
  };
  JointPrediction yaw{.parent = "base plate", .child = "turret", .kind = JointKind::CONTINUOUS, .axis = Vec3::UnitZ()};
  yaw.origin_xyz = Vec3(0, 0, 0.025);
  JointPrediction pitch{.parent = "turret", .child = "arm/upper", .kind = JointKind::REVOLUTE, .axis = Vec3::UnitY()};
  pitch.origin_xyz = Vec3(0, 0, 0.125);
  pitch.limits = std::make_pair(-1.0, 1.0);
  pitch.limits_source = "human:review";
  JointPrediction slide{.parent = "arm/upper", .child = "arm upper", .kind = JointKind::PRISMATIC, .axis = Vec3::UnitZ()};
  slide.origin_xyz = Vec3(0, 0, 0.425);
  slide.source = "ml:gnn";
  const fs::path out = tmp.path() / "out";
  const auto result =
      finalize("demo bot", parts, {yaw, pitch, slide}, out, PipelineOptions{}, std::nullopt,
               std::vector<models::PortFrame>{{.name = "tool0", .parent = "gripper"}}, pipeline::testing::hull_collision_services());
  // Four parts, the port's link and the world the arm's plate is welded to.
  EXPECT_EQ(result.num_links, 6);
  EXPECT_NE(util::read_text_file(result.urdf_path).find("<link name=\"world\""), std::string::npos);
  EXPECT_EQ(result.ports.size(), 1u);
  EXPECT_EQ(result.joints[1].limits, std::make_pair(-1.0, 1.0));  // authoritative: not swept
  for (const auto& p : parts) EXPECT_EQ(p.mesh.collision_paths.size(), 1u) << p.mesh.name;
  const std::string manifest = util::read_text_file(out / "demo bot.provenance.json");
  EXPECT_NE(manifest.find("\"used_ml\": true"), std::string::npos);
  EXPECT_EQ(joined(package_problems(out / "demo bot.zip", tmp.path() / "unpacked", "demo bot")), "");
  // Both as written and as unpacked from the package, MuJoCo loads and runs it.
  EXPECT_EQ(test_support::mujoco_run_error(out / "demo bot.urdf"), "");
  EXPECT_EQ(test_support::mujoco_run_error(tmp.path() / "unpacked/demo bot.urdf"), "");

  // The preview's spec weighs each link as the URDF does.
  const Json spec = util::json_loads(util::read_text_file(out / "demo bot.simspec.json"));
  const corpus::ParsedRobot urdf = corpus::parse_urdf_file(result.urdf_path);
  std::size_t compared = 0;
  for (const Json& link : spec.at("links")) {
    for (const corpus::Link& written : urdf.links) {
      if (written.name != link.at("name").get<std::string>() || !written.inertial) continue;
      EXPECT_NEAR(link.at("mass").get<double>(), *written.inertial->mass, 1e-6) << written.name;
      ++compared;
    }
  }
  EXPECT_EQ(compared, parts.size());
  for (const auto& p : parts) EXPECT_FALSE(p.mesh.mass) << p.mesh.name;  // the parts keep their own

  // A second finish in the same folder gives the same URDF but for the date.
  const auto without_date = [](std::string text) {
    const auto at = text.find("  Date: ");
    return at == std::string::npos ? text : text.erase(at, text.find('\n', at) - at);
  };
  const std::string first = util::read_text_file(out / "demo bot.urdf");
  auto again = parts;
  finalize("demo bot", again, {yaw, pitch, slide}, out, PipelineOptions{}, std::nullopt,
           std::vector<models::PortFrame>{{.name = "tool0", .parent = "gripper"}}, pipeline::testing::hull_collision_services());
  EXPECT_EQ(without_date(util::read_text_file(out / "demo bot.urdf")), without_date(first));
}

// The simulator formats as the finish writes them, each read back by its
// consumer and compared with the assembly, loop joint included.
TEST(FinishEndToEnd, SimulatorFormatsPassTheirConsumers) {
  using test_support::make_part;
  test_support::TempDir tmp;
  std::vector<models::AssemblyPart> parts = {
      make_part("base plate", test_support::subdivided_box_mesh(Vec3(0.3, 0.3, 0.05), 2)),
      make_part("arm/upper", at(test_support::subdivided_box_mesh(Vec3(0.04, 0.04, 0.3), 1), Vec3(0, 0, 0.175))),
      make_part("strut", at(test_support::subdivided_box_mesh(Vec3(0.04, 0.04, 0.3), 1), Vec3(0.1, 0, 0.175))),
  };
  JointPrediction lift{.parent = "base plate", .child = "arm/upper", .kind = JointKind::REVOLUTE, .axis = Vec3::UnitY()};
  lift.origin_xyz = Vec3(0, 0, 0.025);
  lift.limits = std::make_pair(-1.0, 1.0);
  lift.limits_source = "human:review";
  JointPrediction strut{.parent = "base plate", .child = "strut", .kind = JointKind::REVOLUTE, .axis = Vec3::UnitY()};
  strut.origin_xyz = Vec3(0.1, 0, 0.025);
  JointPrediction tie{.parent = "arm/upper", .child = "strut", .kind = JointKind::SPHERICAL};
  tie.origin_xyz = Vec3(0.05, 0, 0.3);
  tie.is_loop = true;
  PipelineOptions options;
  options.export_world = options.export_usd = options.export_drake = true;
  options.static_base = true;
  const fs::path out = tmp.path() / "out";
  const auto result = finalize("demo bot", parts, {lift, strut}, out, options,
                               std::vector<JointPrediction>{tie}, std::nullopt, pipeline::testing::hull_collision_services());
  ASSERT_TRUE(result.sdf_path && result.world_path && result.usd_path && result.drake_path);
  EXPECT_EQ(*result.sdf_path, out / "demo bot.sdf");
  EXPECT_EQ(*result.world_path, out / "demo bot.world.sdf");
  EXPECT_EQ(*result.usd_path, out / "demo bot.usd");
  EXPECT_EQ(*result.drake_path, out / "demo bot.dmd.yaml");
  const std::vector<JointPrediction> loops = {tie};
  // Welded to the world at the centre of the plate's underside, its frame.
  const test_support::ExportedRobot robot{.parts = &parts,
                                          .joints = &result.joints,
                                          .loops = &loops,
                                          .root_origin = Vec3(0, 0, -0.025),
                                          .welded = true};
  EXPECT_EQ(joined(test_support::sdf_mismatches(*result.sdf_path, robot)), "");
  EXPECT_EQ(joined(test_support::world_mismatches(*result.world_path, "demo bot", robot)), "");
  EXPECT_EQ(joined(test_support::usd_mismatches(*result.usd_path, robot)), "");
  EXPECT_EQ(joined(test_support::drake_mismatches(*result.drake_path, "demo bot")), "");
  // The damping and friction the URDF gives a joint for the weight it bears
  // are the SDF's too, as libsdformat reads them: Gazebo would otherwise
  // swing the joint free of both while MuJoCo, reading the URDF, does not.
  const corpus::ParsedRobot urdf = corpus::parse_urdf_file(result.urdf_path);
  const test_support::SdfCheck sdf = test_support::check_sdf_file(*result.sdf_path);
  ASSERT_TRUE(sdf.ok()) << test_support::joined_errors(sdf);
  int damped = 0;
  for (const corpus::Joint& j : urdf.joints) {
    if (!j.dynamics) continue;
    SCOPED_TRACE(j.name);
    ++damped;
    const test_support::SdfJointInfo* in_sdf = sdf.models.at(0).joint(j.name);
    ASSERT_NE(in_sdf, nullptr);
    ASSERT_EQ(in_sdf->dynamics.size(), 1u);
    const double damping = j.dynamics->damping.value_or(0.0), friction = j.dynamics->friction.value_or(0.0);
    EXPECT_GT(damping, 0.0);
    EXPECT_NEAR(in_sdf->dynamics[0].first, damping, 1e-8 * damping);
    EXPECT_NEAR(in_sdf->dynamics[0].second, friction, 1e-8 * friction);
  }
  EXPECT_EQ(damped, 2);
  // The static base is welded by the URDF to its "world" link, which Drake
  // reads as its world: a second weld in the directives would not load.
  EXPECT_NE(util::read_text_file(result.urdf_path).find("<parent link=\"world\""), std::string::npos);
  EXPECT_EQ(util::read_text_file(*result.drake_path).find("add_weld"), std::string::npos);
}

// The finish's own collision stage: the files it writes are the ones the
// URDF names, and placed by the URDF they sit on their parts in the world,
// also for two names that flatten to one file name.
TEST(FinishEndToEnd, CollisionFilesOfTheRealStageLandOnTheirParts) {
  using test_support::make_part;
  test_support::TempDir tmp;
  std::vector<models::AssemblyPart> parts = {
      make_part("base plate", test_support::subdivided_box_mesh(Vec3(0.3, 0.3, 0.05), 2)),
      make_part("arm/upper", at(test_support::subdivided_box_mesh(Vec3(0.04, 0.04, 0.3), 1), Vec3(0.05, 0, 0.2))),
      make_part("arm upper", at(test_support::l_bracket_mesh(0.12, 0.03, 0.02), Vec3(0.05, 0, 0.4))),
      make_part("arm.upper", at(test_support::subdivided_box_mesh(Vec3(0.03, 0.03, 0.03), 1), Vec3(0.2, 0, 0.45))),
  };
  JointPrediction lift{.parent = "base plate", .child = "arm/upper", .kind = JointKind::REVOLUTE, .axis = Vec3::UnitZ()};
  lift.origin_xyz = Vec3(0.05, 0, 0.05);
  lift.limits = std::make_pair(-1.0, 1.0);
  JointPrediction slide{.parent = "arm/upper", .child = "arm upper", .kind = JointKind::PRISMATIC, .axis = Vec3::UnitX()};
  slide.origin_xyz = Vec3(0.05, 0, 0.35);
  slide.limits = std::make_pair(0.0, 0.05);
  JointPrediction tag{.parent = "arm upper", .child = "arm.upper", .kind = JointKind::FIXED};
  tag.origin_xyz = Vec3(0.2, 0, 0.45);
  std::map<std::string, test_support::ExpectedBody> boxes;
  for (const auto& p : parts) {
    const auto box = mesh::vertex_bounds(p.mesh.vertices);
    boxes[p.mesh.name] = {.box_min = box->min, .box_max = box->max};
  }
  PipelineOptions options;
  options.collision_detailed = true;  // the bracket is decomposed into several files
  const fs::path out = tmp.path() / "out";
  finalize("bot", parts, {lift, slide, tag}, out, options, std::nullopt, std::nullopt, default_finish_services());
  const auto names = [](const models::PartMesh& m) {
    std::vector<std::string> files;
    for (const auto& p : m.collision_paths) files.push_back(p.filename().string());
    return files;
  };
  EXPECT_EQ(names(parts[0].mesh), std::vector<std::string>{"base_plate_collision.stl"});
  EXPECT_EQ(names(parts[1].mesh), std::vector<std::string>{"arm_upper_collision.stl"});
  ASSERT_GE(parts[2].mesh.collision_paths.size(), 2u);
  EXPECT_EQ(names(parts[2].mesh).front(), "arm_upper_2_collision_000.stl");
  EXPECT_EQ(names(parts[3].mesh), std::vector<std::string>{"arm_upper_3_collision.stl"});
  for (const auto& p : parts) {
    for (const auto& file : p.mesh.collision_paths) EXPECT_EQ(file.parent_path(), out / "meshes" / "bot");
  }
  EXPECT_EQ(joined(test_support::collision_mismatches(out / "bot.urdf", boxes)), "");
  EXPECT_EQ(joined(package_problems(out / "bot.zip", tmp.path() / "unpacked", "bot")), "");
  EXPECT_EQ(test_support::mujoco_run_error(out / "bot.urdf"), "");
  EXPECT_EQ(test_support::mujoco_run_error(tmp.path() / "unpacked/bot.urdf"), "");
}

TEST(FinishEndToEnd, PublicRobotsPackage) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const auto robots = shared / "robots";
  const auto sources = test_support::find_robot_urdfs(robots);
  ASSERT_FALSE(sources.empty());
  test_support::TempDir tmp;
  for (const auto& source : sources) {
    SCOPED_TRACE(source.filename().string());
    const auto scene = test_support::build_robot_scene(source, robots);
    std::vector<models::AssemblyPart> parts;
    for (const auto& [name, m] : scene.links) parts.push_back(test_support::make_part(name, m));
    std::vector<JointPrediction> joints = test_support::true_joint_predictions(scene);
    const fs::path out = tmp.path() / source.stem() / "out";
    const auto start = std::chrono::steady_clock::now();
    const auto result = finalize(scene.robot_name, parts, joints, out, PipelineOptions{}, std::nullopt, std::nullopt,
                                 pipeline::testing::hull_collision_services());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("== %s: %zu parts -> %d links, %zu warnings, finished in %.0f ms\n", source.filename().c_str(),
                parts.size(), result.num_links, result.validation_warnings.size(), ms);
    for (const auto& w : result.validation_warnings) std::printf("   %.160s\n", w.c_str());
    EXPECT_EQ(joined(package_problems(out / (scene.robot_name + ".zip"), tmp.path() / source.stem() / "unpacked",
                                      scene.robot_name)),
              "");
    EXPECT_EQ(test_support::mujoco_run_error(result.urdf_path), "");
  }
}

}  // namespace
}  // namespace vantorel::finish
