// Assembled robots written as URDF and read back by real consumers: urdfdom
// parses them, MuJoCo compiles them, and forward kinematics at zero pose puts
// every visual mesh and every centre of mass back where the assembly had it.
// Inputs: a generated assembly with one joint of each kind that needs care
// (hinge, slider, ball, screw), and every public robot description of the
// shared data placed at its rest pose, run through loading and joint
// inference first.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>

#include "test_support/robot_scene.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/assemble/build_robot.h"
#include "vantorel/assemble/fixtures_test.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/joints/inference.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::assemble {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::Vec3;
using testing::joint;

// Writes the URDF of `rb` beside `mesh_dir` and returns its path.
fs::path write_urdf(const engine::RobotBuilder& rb, const fs::path& mesh_dir) {
  const fs::path urdf = mesh_dir.parent_path() / "robot.urdf";
  std::ofstream(urdf, std::ios::binary) << rb.export_urdf();
  return urdf;
}

// Where each part must land: its faces' world box and its centre of mass.
std::map<std::string, test_support::ExpectedBody> expected_bodies(const std::vector<models::AssemblyPart>& parts,
                                                                  const Services& services) {
  std::map<std::string, test_support::ExpectedBody> out;
  for (const auto& part : parts) {
    test_support::ExpectedBody body;
    const models::Vertices& v =
        part.mesh.visual_vertices && part.mesh.visual_faces ? *part.mesh.visual_vertices : part.mesh.vertices;
    const models::Faces f = part.mesh.visual_vertices && part.mesh.visual_faces
                                ? *part.mesh.visual_faces
                                : part.mesh.faces.value_or(models::Faces(0, 3));
    if (const auto box = mesh::bounds(mesh::TriMesh{v, f})) {
      body.box_min = box->min;
      body.box_max = box->max;
    }
    body.com = services.mass_properties(part.mesh).com;
    out[part.mesh.name] = body;
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The backend's physics and structure errors of the finished model, one per line.
std::string validation_errors(const engine::RobotBuilder& rb) {
  std::vector<std::string> lines;
  for (const auto& issue : engine::validate_robot(rb.build(true)).errors)
    lines.push_back(issue.title + ": " + issue.message);
  return joined(lines);
}

// base, with a hinged arm carrying a slider, a ball-jointed knob and a nut on
// a screw; the arm is a merged link of two coloured solids.
std::vector<models::AssemblyPart> four_joint_assembly() {
  using test_support::make_part;
  using test_support::transformed;
  const auto at = [](const Vec3& p) { return Eigen::Isometry3d(Eigen::Translation3d(p)); };
  std::vector<models::AssemblyPart> parts;
  parts.push_back(testing::box_part("base", {0.0, 0.0, 0.05}, {0.8, 0.3, 0.1}));
  parts.back().mesh.collision_primitives = {{.shape = "box", .dims = {0.8, 0.3, 0.1}, .xyz = {0.0, 0.0, 0.05}}};
  parts.back().mesh.color = models::Rgba{0.3, 0.3, 0.3, 1.0};
  const mesh::TriMesh arm = transformed(test_support::cylinder_mesh(0.03, 0.4, 24), at({0.0, 0.0, 0.3}));
  parts.push_back(make_part("arm", arm));
  const mesh::TriMesh arm_low = transformed(test_support::cylinder_mesh(0.03, 0.2, 24), at({0.0, 0.0, 0.2}));
  const mesh::TriMesh arm_high = transformed(test_support::cylinder_mesh(0.03, 0.2, 24), at({0.0, 0.0, 0.4}));
  parts.back().mesh.visual_components = {{"Lower tube", arm_low.vertices, arm_low.faces, models::Rgba{1, 0, 0, 1}},
                                         {"Upper tube", arm_high.vertices, arm_high.faces, std::nullopt}};
  parts.back().mesh.color = models::Rgba{0.0, 0.5, 1.0, 1.0};
  parts.push_back(testing::box_part("slider", {0.05, 0.0, 0.45}, {0.1, 0.05, 0.05}));
  parts.push_back(
      make_part("knob", transformed(test_support::subdivided_box_mesh({0.06, 0.06, 0.06}, 2), at({0.3, 0.0, 0.13}))));
  parts.push_back(make_part("nut", transformed(test_support::tube_mesh(0.01, 0.02, 0.02, 16), at({-0.3, 0.0, 0.12}))));
  return parts;
}

std::vector<models::JointPrediction> four_joints() {
  models::JointPrediction hinge = joint("base", "arm", JointKind::REVOLUTE, {0.0, 0.0, 0.1});
  hinge.axis = Vec3::UnitY();
  hinge.limits = std::pair{-1.0, 1.0};
  models::JointPrediction slide = joint("arm", "slider", JointKind::PRISMATIC, {0.0, 0.0, 0.45});
  slide.axis = Vec3::UnitX();
  models::JointPrediction ball = joint("base", "knob", JointKind::SPHERICAL, {0.3, 0.0, 0.1});
  models::JointPrediction screw = joint("base", "nut", JointKind::SCREW, {-0.3, 0.0, 0.1});
  screw.screw_lead = 0.004;
  return {hinge, slide, ball, screw};
}

TEST(AssembledUrdf, HingeSliderBallScrewRoundTrip) {
  test_support::TempDir tmp;
  const fs::path mesh_dir = tmp.path() / "out/meshes";
  auto parts = four_joint_assembly();
  const Services& services = default_services();
  const auto rb = build_robot("four_joints", parts, four_joints(), mesh_dir, {.static_base = true});
  const fs::path urdf = write_urdf(rb, mesh_dir);
  EXPECT_EQ(validation_errors(rb), "");
  EXPECT_EQ(test_support::urdfdom_error(rb.export_urdf()), "");
  EXPECT_EQ(test_support::mujoco_error(urdf, mesh_dir), "");
  EXPECT_EQ(joined(test_support::round_trip_mismatches(urdf, expected_bodies(parts, services))), "");
  // 1 world + 5 parts + 2 ball + 1 screw links.
  EXPECT_EQ(rb.robot().links.size(), 9u);
  EXPECT_TRUE(fs::exists(mesh_dir / "arm_v0_Lower_tube_visual.stl"));
}

TEST(AssembledUrdf, RoundTripCatchesBodiesLeftInTheLinkFrame) {
  using Robot = engine::RobotBuilder::Robot;
  const auto link_named = [](Robot& robot, const std::string& name) -> engine::RobotBuilder::Link& {
    return *std::find_if(robot.links.begin(), robot.links.end(), [&](const auto& l) { return l.name == name; });
  };
  struct Case {
    const char* fault;
    std::function<void(Robot&)> apply;
    std::vector<std::string> expected_prefixes;
  };
  const std::vector<Case> cases = {
      // The classic fault: the visual origin not shifted by minus the link frame.
      {"visual origin unshifted",
       [&](Robot& r) { link_named(r, "slider").visuals.at(0).origin.xyz = Vec3::Zero(); },
       {"link slider visual box"}},
      {"inertial origin unshifted",
       [&](Robot& r) { link_named(r, "slider").inertial->origin.xyz = Vec3::Zero(); },
       {"link slider centre of mass"}},
      {"inertial dropped",
       [&](Robot& r) { link_named(r, "slider").inertial.reset(); },
       {"link slider has no inertial"}},
      // A rotation on the slider's joint turns its body away from where it was.
      {"joint turned",
       [](Robot& r) {
         for (auto& j : r.joints) {
           if (j.child == "slider") j.origin->rpy = Vec3(0.0, 0.0, 0.5);
         }
       },
       {"link slider visual box", "link slider centre of mass"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    test_support::TempDir tmp;
    const fs::path mesh_dir = tmp.path() / "out/meshes";
    auto parts = four_joint_assembly();
    auto rb = build_robot("four_joints", parts, four_joints(), mesh_dir);
    ASSERT_EQ(joined(test_support::round_trip_mismatches(write_urdf(rb, mesh_dir),
                                                         expected_bodies(parts, default_services()))),
              "");
    c.apply(rb.robot());
    const auto mismatches =
        test_support::round_trip_mismatches(write_urdf(rb, mesh_dir), expected_bodies(parts, default_services()));
    ASSERT_EQ(mismatches.size(), c.expected_prefixes.size()) << joined(mismatches);
    for (std::size_t i = 0; i < mismatches.size(); ++i) {
      EXPECT_EQ(mismatches[i].rfind(c.expected_prefixes[i], 0), 0u) << mismatches[i];
    }
  }
}

TEST(AssembledUrdf, PublicRobotsAtRestPoseRoundTrip) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const auto robots = shared / "robots";
  const auto urdfs = test_support::find_robot_urdfs(robots);
  ASSERT_FALSE(urdfs.empty());
  test_support::TempDir tmp;
  for (const auto& source : urdfs) {
    SCOPED_TRACE(source.filename().string());
    const auto scene = test_support::build_robot_scene(source, robots);
    std::vector<mesh::NamedMesh> named;
    for (const auto& [name, m] : scene.links) named.push_back({name, &m, std::nullopt});
    const fs::path work = tmp.path() / source.stem();
    fs::create_directories(work);
    mesh::export_glb(named, work / "scene.glb");

    auto parts = ingest::load_assembly(work / "scene.glb");
    const auto joints = joints::infer_joints(parts);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> warnings;
    const fs::path mesh_dir = work / "out/meshes";
    const auto rb = build_robot(scene.robot_name, parts, joints, mesh_dir, {.warnings = &warnings});
    const fs::path urdf = write_urdf(rb, mesh_dir);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const auto movable = std::count_if(joints.begin(), joints.end(),
                                       [](const models::JointPrediction& j) { return j.kind != JointKind::FIXED; });
    std::printf(
        "== %s: %zu parts, %zu joints (%td movable) -> %zu links, %zu warnings, assembled and written in %.1f ms\n",
        source.filename().c_str(), parts.size(), joints.size(), movable, rb.robot().links.size(), warnings.size(), ms);
    for (const auto& w : warnings) std::printf("   %s\n", w.c_str());

    EXPECT_EQ(validation_errors(rb), "");
    EXPECT_EQ(test_support::urdfdom_error(rb.export_urdf()), "");
    EXPECT_EQ(test_support::mujoco_error(urdf, mesh_dir), "");
    EXPECT_EQ(joined(test_support::round_trip_mismatches(urdf, expected_bodies(parts, default_services()))), "");
  }
}

// The descriptions' own joints, at their true hinge points and axes: every
// movable link gets a frame of its own away from the world origin.
TEST(AssembledUrdf, PublicRobotsWithTheirOwnJointsRoundTrip) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const auto robots = shared / "robots";
  test_support::TempDir tmp;
  for (const auto& source : test_support::find_robot_urdfs(robots)) {
    SCOPED_TRACE(source.filename().string());
    const auto scene = test_support::build_robot_scene(source, robots);
    std::vector<models::AssemblyPart> parts;
    for (const auto& [name, m] : scene.links) parts.push_back(test_support::make_part(name, m));
    std::vector<models::JointPrediction> joints;
    for (const auto& truth : scene.joints) {
      const bool known = truth.type == "revolute" || truth.type == "continuous" || truth.type == "prismatic";
      models::JointPrediction j =
          joint(truth.parent, truth.child, known ? models::joint_kind_from_string(truth.type) : JointKind::FIXED,
                truth.origin_world);
      j.axis = truth.axis_world;
      joints.push_back(j);
    }
    const fs::path mesh_dir = tmp.path() / source.stem() / "meshes";
    std::vector<std::string> warnings;
    const auto rb =
        build_robot(scene.robot_name, parts, joints, mesh_dir, {.static_base = true, .warnings = &warnings});
    const fs::path urdf = write_urdf(rb, mesh_dir);
    EXPECT_TRUE(warnings.empty()) << joined(warnings);
    EXPECT_EQ(validation_errors(rb), "");
    EXPECT_EQ(test_support::urdfdom_error(rb.export_urdf()), "");
    EXPECT_EQ(test_support::mujoco_error(urdf, mesh_dir), "");
    EXPECT_EQ(joined(test_support::round_trip_mismatches(urdf, expected_bodies(parts, default_services()))), "");
  }
}

}  // namespace
}  // namespace vantorel::assemble
