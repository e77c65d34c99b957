// The wheel, rotor and servo passes of the joint derivation stage on small
// generated machines, written as GLB scenes and loaded like any upload,
// through the stage's real operations.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <gtest/gtest.h>

#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "test_support/vehicles.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/derive.h"
#include "vantorel/orient/orient.h"

namespace vantorel::pipeline {
namespace {

using models::JointKind;
using models::Vec3;

struct Derived {
  Parts links;
  Joints joints;
  std::vector<joints::DrivePair> drive_pairs;
};

// The parts saved as one GLB scene (one node per part), loaded and derived.
Derived derive_glb(const Parts& parts, const std::string& stem, const PipelineOptions& options = {},
                   const DeriveOps& ops = default_derive_ops()) {
  test_support::TempDir tmp;
  Derived d;
  PipelineOptions opts = options;
  opts.summarize_names = false;
  std::vector<mesh::TriMesh> meshes;
  meshes.reserve(parts.size());
  for (const auto& p : parts) meshes.push_back({p.mesh.vertices, *p.mesh.faces});
  std::vector<mesh::NamedMesh> named;
  for (std::size_t i = 0; i < parts.size(); ++i) named.push_back({parts[i].mesh.name, &meshes[i], std::nullopt});
  const auto glb = tmp.path() / (stem + ".glb");
  mesh::export_glb(named, glb);
  std::tie(d.links, d.joints) = prepare_parts_and_joints(glb, ingest::load_assembly(glb), opts,
                                                         {.drive_pairs = &d.drive_pairs, .output_dir = tmp.path()}, ops);
  for (const auto& j : d.joints) {
    std::printf("   %s -> %s %s %s (%s)\n", j.parent.c_str(), j.child.c_str(), std::string(models::to_string(j.kind)).c_str(),
                j.axis ? "axis" : "-", j.source.c_str());
  }
  return d;
}

const models::JointPrediction* joint_to(const Joints& joints, const std::string& child) {
  for (const auto& j : joints) {
    if (j.child == child) return &j;
  }
  return nullptr;
}

double axis_error_deg(const Vec3& axis, const Vec3& truth) {
  return std::acos(std::min(1.0, std::abs(axis.normalized().dot(truth.normalized())))) * 180.0 / M_PI;
}

TEST(DeriveVehicles, RoverWheelsTurnOnTheirAxlesInPairs) {
  const auto d = derive_glb(test_support::rover_parts(), "rover");
  for (const char* w : {"front_left", "front_right", "rear_left", "rear_right"}) {
    SCOPED_TRACE(w);
    const auto* j = joint_to(d.joints, w);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->parent, "chassis");
    EXPECT_EQ(j->kind, JointKind::CONTINUOUS);
    EXPECT_FALSE(j->limits);
    ASSERT_TRUE(j->axis);
    const double err = axis_error_deg(*j->axis, Vec3::UnitY());
    std::printf("   %s axis error %.3f deg\n", w, err);
    EXPECT_LT(err, 1.0);
  }
  ASSERT_EQ(d.drive_pairs.size(), 2u);
  EXPECT_EQ(d.drive_pairs[0].left_joint, "front_left");
  EXPECT_EQ(d.drive_pairs[0].right_joint, "front_right");
  EXPECT_EQ(d.drive_pairs[1].left_joint, "rear_left");
  EXPECT_EQ(d.drive_pairs[1].right_joint, "rear_right");

  // Without the wheel option the wheels keep whatever inference gave them.
  PipelineOptions off;
  off.detect_wheels = false;
  const auto plain = derive_glb(test_support::rover_parts(), "rover", off);
  EXPECT_TRUE(plain.drive_pairs.empty());
  ASSERT_NE(joint_to(plain.joints, "front_left"), nullptr);
  EXPECT_EQ(joint_to(plain.joints, "front_left")->kind, JointKind::REVOLUTE);
}

// Consolidation is handed the topmost wheel part of each wheel to keep
// apart; a multirotor is never a vehicle, so nothing is kept for it.
TEST(DeriveVehicles, WheelsAreKeptOutOfConsolidation) {
  std::vector<joints::NameSet> protect;
  DeriveOps ops = default_derive_ops();
  ops.consolidate_rigid_groups = [&](Parts parts, Joints js, const joints::NameSet& p) {
    protect.push_back(p);
    return joints::PartsAndJoints{std::move(parts), std::move(js)};
  };
  // A hub inside each tyre: the tyre hangs off the chassis, the hub off the tyre.
  Parts parts = test_support::rover_parts();
  for (std::size_t i = 1; i < 5; ++i) {
    const Vec3 c = parts[i].mesh.vertices.colwise().mean().transpose();
    parts.push_back(test_support::wheel_part("hub_" + parts[i].mesh.name, c + Vec3(0, c.y() > 0 ? 0.015 : -0.015, 0),
                                             0.03, 0.01));
  }
  // A hub hinged coaxially in series with its tyre is collapsed, which
  // runs consolidation again, with the same wheels kept apart.
  derive_glb(parts, "rover", {}, ops);
  ASSERT_FALSE(protect.empty());
  for (const auto& each : protect) {
    EXPECT_EQ(each, (joints::NameSet{"front_left", "front_right", "rear_left", "rear_right"}));
  }

  protect.clear();
  derive_glb(test_support::quadrotor_parts(), "quad", {}, ops);
  ASSERT_FALSE(protect.empty());
  for (const auto& each : protect) EXPECT_TRUE(each.empty());
}

TEST(DeriveVehicles, QuadrotorGetsItsRotorTreeAndStandsZUp) {
  // Built lying on its side (spin axis along -y) so that orientation has work to do.
  Parts parts = test_support::quadrotor_parts();
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(M_PI / 2, Vec3::UnitX()).toRotationMatrix();
  for (auto& p : parts) p.mesh.vertices = (p.mesh.vertices * turn.transpose()).eval();
  auto d = derive_glb(parts, "quad");
  int spinning = 0;
  for (const auto& j : d.joints) {
    if (j.kind != JointKind::CONTINUOUS) continue;
    ++spinning;
    EXPECT_EQ(j.source, ROTOR_SOURCE);
    EXPECT_EQ(j.parent, "frame");
    ASSERT_TRUE(j.axis);
    const double err = axis_error_deg(*j.axis, Vec3::UnitY());
    std::printf("   %s spin axis error %.3f deg\n", j.child.c_str(), err);
    EXPECT_LT(err, 1e-6);
  }
  EXPECT_EQ(spinning, 4);
  EXPECT_TRUE(d.drive_pairs.empty());

  const auto rotation = orient::orient_assembly(d.links, d.joints);
  ASSERT_TRUE(rotation);
  for (const auto& j : d.joints) {
    if (j.kind == JointKind::CONTINUOUS) {
      EXPECT_TRUE(j.axis->isApprox(Vec3::UnitZ(), 1e-9));
    }
  }
  // The payload hangs below the rotors.
  double payload_z = 0.0, frame_z = 0.0;
  for (const auto& l : d.links) {
    if (l.mesh.name == "payload") payload_z = l.mesh.vertices.col(2).mean();
    if (l.mesh.name == "frame") frame_z = l.mesh.vertices.col(2).mean();
  }
  EXPECT_LT(payload_z, frame_z);
}

TEST(DeriveVehicles, ServoContractsIntoOneRevolute) {
  const auto d = derive_glb(test_support::servo_arm_parts(), "servo_arm");
  // The case rides the bracket and the horn the arm: rigidly, so
  // consolidation folds the horn into the arm's link.
  const auto arm_link = std::find_if(d.links.begin(), d.links.end(),
                                     [](const models::AssemblyPart& p) { return p.mesh.name == "arm"; });
  ASSERT_NE(arm_link, d.links.end());
  EXPECT_EQ(joint_to(d.joints, "servo_horn"), nullptr);
  const auto& merged = arm_link->mesh.merged_from;
  EXPECT_NE(std::find(merged.begin(), merged.end(), "servo_horn"), merged.end());
  // The case and its gear fold into the bracket they are bolted to.
  const auto bracket_link = std::find_if(d.links.begin(), d.links.end(),
                                         [](const models::AssemblyPart& p) { return p.mesh.name == "bracket"; });
  ASSERT_NE(bracket_link, d.links.end());
  for (const char* solid : {"servo_case", "servo_gear"}) {
    const auto& in_bracket = bracket_link->mesh.merged_from;
    EXPECT_NE(std::find(in_bracket.begin(), in_bracket.end(), solid), in_bracket.end()) << solid;
  }
  const auto* arm = joint_to(d.joints, "arm");
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(arm->parent, "bracket");
  EXPECT_EQ(arm->kind, JointKind::REVOLUTE);
  EXPECT_EQ(arm->source, "servo:contracted");
  EXPECT_EQ(arm->actuated, true);
  ASSERT_TRUE(arm->axis);
  const double err = axis_error_deg(*arm->axis, Vec3::UnitZ());
  std::printf("   servo output axis error %.3f deg\n", err);
  EXPECT_LT(err, 1.0);
}

// The iris at rest pose. Its clockwise and counter-clockwise propellers are
// different meshes, mirror images, and repair leaves a copy a face apart from
// its twin: still one set of four rotors, each spinning about its shaft.
TEST(DeriveVehicles, IrisRotorsAtRestPose) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  const auto glbs = test_support::robot_glbs(shared / "robots", tmp.path());
  const auto iris = std::find_if(glbs.begin(), glbs.end(), [](const auto& g) { return g.urdf.filename() == "iris.urdf"; });
  ASSERT_NE(iris, glbs.end());
  Parts parts = ingest::load_assembly(iris->glb);
  ASSERT_EQ(parts.size(), 5u);
  const auto derived = derive_glb(parts, "iris");
  int spinning = 0;
  for (const auto& j : derived.joints) {
    if (j.source != ROTOR_SOURCE || j.kind != JointKind::CONTINUOUS) continue;
    ++spinning;
    const auto truth = std::find_if(iris->scene.joints.begin(), iris->scene.joints.end(),
                                    [&](const auto& t) { return t.child == j.child; });
    ASSERT_NE(truth, iris->scene.joints.end()) << j.child;
    const double err = axis_error_deg(*j.axis, truth->axis_world);
    std::printf("   iris %s spin axis error %.3f deg\n", j.child.c_str(), err);
    EXPECT_GT(j.axis->z(), 0.0);
    EXPECT_LT(err, 1.0);
  }
  EXPECT_EQ(spinning, 4);
}

// Whole conversions with the real loader, joint stage, orientation and
// grounding; the finish is a stand-in that keeps what it is handed.
struct Converted {
  models::ConversionResult result;
  Parts parts;
  Joints joints;
  std::vector<joints::DrivePair> written_pairs;
};

Converted convert_parts(const Parts& parts, const std::string& stem) {
  test_support::TempDir tmp;
  Converted c;
  Stages stages = default_stages();
  const auto input = tmp.path() / (stem + ".glb");
  stages.write_parts_as_scene(parts, input);
  stages.finalize = [&](const std::string& name, Parts& ps, Joints& js, const std::filesystem::path& out_dir,
                        const PipelineOptions&, const Joints&, const std::vector<models::PortFrame>&, const pipeline::InputRecord&) {
    c.parts = ps;
    c.joints = js;
    return models::ConversionResult{name, out_dir / (name + ".urdf"), out_dir / "meshes",
                                    static_cast<int>(ps.size()), static_cast<int>(js.size())};
  };
  stages.write_diff_drive_config = [&](const std::filesystem::path& dir, const std::string& name,
                                       const std::vector<joints::DrivePair>& pairs) {
    c.written_pairs = pairs;
    return dir / (name + "_diff_drive.yaml");
  };
  PipelineOptions options;
  options.summarize_names = false;
  options.log_dataset = false;
  options.write_review = false;
  c.result = convert(input, tmp.path() / "out", options, stages);
  return c;
}

// A quadrotor authored lying on its side comes out Z-up through its rotor
// joints, payload below the rotor plane.
TEST(ConvertVehicles, SidewaysQuadrotorComesOutZUp) {
  Parts parts = test_support::quadrotor_parts();
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(-M_PI / 2, Vec3::UnitY()).toRotationMatrix();
  for (auto& p : parts) p.mesh.vertices = (p.mesh.vertices * turn.transpose()).eval();
  const auto c = convert_parts(parts, "quad");
  int spinning = 0;
  for (const auto& j : c.joints) {
    if (j.source != ROTOR_SOURCE || j.kind != JointKind::CONTINUOUS) continue;
    ++spinning;
    EXPECT_LT(axis_error_deg(*j.axis, Vec3::UnitZ()), 1e-6);
    EXPECT_GT(j.axis->z(), 0.0);
  }
  EXPECT_EQ(spinning, 4);
  std::map<std::string, double> mid_z;
  for (const auto& p : c.parts) mid_z[p.mesh.name] = p.mesh.vertices.col(2).mean();
  ASSERT_TRUE(mid_z.count("payload") && mid_z.count("frame"));
  EXPECT_LT(mid_z["payload"], mid_z["frame"]);
  // Every spinning link (a propeller, with whatever rigidly rides it) sits
  // above the frame.
  for (const auto& j : c.joints) {
    if (j.source != ROTOR_SOURCE) continue;
    ASSERT_TRUE(mid_z.count(j.child)) << j.child;
    EXPECT_LT(mid_z["frame"], mid_z[j.child]) << j.child;
  }
  EXPECT_TRUE(c.written_pairs.empty());
}

}  // namespace
}  // namespace vantorel::pipeline
