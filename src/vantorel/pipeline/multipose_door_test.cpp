#include "vantorel/pipeline/multipose_door.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <map>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/errors.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/earlier_output.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using models::ConversionResult;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using test_support::TempDir;

// The part moved by a turn of `degrees` about the line through `point`
// along `axis`.
models::AssemblyPart turned(const std::string& name, const mesh::TriMesh& m, double degrees, const Vec3& axis,
                            const Vec3& point) {
  const Eigen::Isometry3d motion = Eigen::Translation3d(point) *
                                   Eigen::AngleAxisd(degrees * std::numbers::pi / 180.0, axis.normalized()) *
                                   Eigen::Translation3d(-point);
  return test_support::make_part(name, test_support::transformed(m, motion));
}

// A plate with an arm on a hinge about x, a bolt turned in its hole and a
// cover that stays put.
struct Poses {
  Parts a, b;
};

Poses plate_with_bolt() {
  const mesh::TriMesh base = test_support::box_mesh({0.2, 0.2, 0.05}, {0, 0, 0.025});
  const mesh::TriMesh arm = test_support::box_mesh({0.04, 0.04, 0.3}, {0, 0, 0.2});
  const mesh::TriMesh bolt = test_support::box_mesh({0.01, 0.014, 0.03}, {0.08, 0.08, 0.065});
  const mesh::TriMesh cover = test_support::box_mesh({0.05, 0.05, 0.01}, {-0.07, -0.07, 0.055});
  Poses p;
  for (const auto& [name, m] : {std::pair{"base", base}, {"arm", arm}, {"bolt_m4", bolt}, {"cover", cover}}) {
    p.a.push_back(test_support::make_part(name, m));
  }
  p.b = {p.a[0], turned("arm", arm, 20, Vec3::UnitX(), Vec3(0, 0, 0.05)),
         turned("bolt_m4", bolt, 30, Vec3::UnitZ(), Vec3(0.08, 0.08, 0)), p.a[3]};
  return p;
}

// Stages that record what the door calls and hand out the poses by file
// name.
struct Recorder {
  std::vector<std::string> calls;
  std::map<std::string, Parts> files;
  Parts finished_parts;
  Joints finished_joints;
  PipelineOptions finished_options;

  Stages stages() {
    Stages s;
    s.load_assembly = [this](const fs::path& path, bool segment, std::vector<Json>* dropped, std::vector<std::string>*) {
      calls.push_back("load " + path.filename().string());
      EXPECT_TRUE(segment);
      EXPECT_EQ(dropped, nullptr);
      const auto found = files.find(path.filename().string());
      if (found == files.end()) throw std::runtime_error("cannot read " + path.filename().string());
      return found->second;
    };
    // Like a real re-weld, what the repair does depends on where the
    // vertices lie: here a part whose first vertex lies at y <= -0.0199
    // gains a vertex, which the arm's does at rest and not once turned.
    s.repair_assembly = [this](Parts& parts) {
      calls.push_back("repair");
      for (auto& part : parts) {
        auto& v = part.mesh.vertices;
        if (v(0, 1) > -0.0199) continue;
        v.conservativeResize(v.rows() + 1, 3);
        v.row(v.rows() - 1) = v.row(0);
      }
    };
    s.normalize_assembly = [this](Parts&) { calls.push_back("rescale"); };
    s.orient_assembly = [this](Parts&, Joints&, const OrientInput&) {
      calls.push_back("orient");
      return OrientDecision{};
    };
    s.ground_assembly = [this](Parts&, Joints&, std::vector<models::PortFrame>* ports) {
      calls.push_back(ports == nullptr ? "ground" : "ground with ports");
      return std::optional<Eigen::Vector3d>();
    };
    s.finalize = [this](const std::string& name, Parts& parts, Joints& joints, const fs::path& work,
                        const PipelineOptions& options, const Joints& loops, const std::vector<models::PortFrame>& ports,
                        const InputRecord&) {
      calls.push_back("finish " + name);
      EXPECT_TRUE(loops.empty() && ports.empty());
      finished_parts = parts;
      finished_joints = joints;
      finished_options = options;
      std::ofstream(work / (name + ".urdf")) << "<robot/>";
      return ConversionResult{name, work / (name + ".urdf"), work / "meshes", 3, 2};
    };
    s.log_conversion = [this](const std::string& id, const Parts&, const Joints&, const ConversionResult&,
                              const fs::path&) { calls.push_back("log " + id); };
    s.write_review = [this](const std::string&, const std::string&, const std::string& source, const Joints&,
                            const std::optional<Json>&, const std::optional<Calibration>&,
                            const review::GateContext&, const Parts&, const fs::path& path,
                            const joints::MergedBodies&) { calls.push_back("review " + fs::path(source).filename().string()); };
    s.prior_calibration = [] { return Calibration{}; };
    s.record_upload = [this](const std::string& source, const std::string&, const Parts&, const Joints&,
                             const fs::path&) {
      calls.push_back("upload " + source);
      return 0;
    };
    return s;
  }

  const JointPrediction& joint_to(const std::string& child) const {
    for (const auto& j : finished_joints) {
      if (j.child == child) return j;
    }
    throw std::runtime_error("no joint to " + child);
  }
};

struct MultiposeDoorTest : ::testing::Test {
  TempDir tmp;
  fs::path out = tmp.path() / "out";
  Recorder recorder;
};

TEST_F(MultiposeDoorTest, MeasuresJointsThenCleansUpOnPoseA) {
  const Poses poses = plate_with_bolt();
  recorder.files = {{"rest pose.glb", poses.a}, {"moved.glb", poses.b}};
  const ConversionResult result =
      convert_multipose(tmp.path() / "rest pose.glb", tmp.path() / "moved.glb", out, {}, recorder.stages());
  // Pose B is registered as loaded and dropped: only pose A is repaired, and
  // the arm's re-weld does not cost its joint.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"load rest pose.glb", "load moved.glb", "repair",
                                                       "orient", "ground", "finish rest_pose", "log rest_pose",
                                                       "review rest pose.glb", "upload rest pose.glb"}));
  EXPECT_EQ(result.robot_name, "rest_pose");
  EXPECT_EQ(result.urdf_path, out / "rest_pose.urdf");
  EXPECT_TRUE(fs::is_regular_file(out / "rest_pose.urdf"));
  EXPECT_EQ(recorder.finished_options.visual_simplify, true);

  // The bolt turned in its hole: its measured revolute became fixed and the
  // bolt merged into the plate; the cover did not move and stays a link.
  std::vector<std::string> names;
  for (const auto& part : recorder.finished_parts) names.push_back(part.mesh.name);
  EXPECT_EQ(names, (std::vector<std::string>{"base", "arm", "cover"}));
  ASSERT_EQ(recorder.finished_joints.size(), 2u);
  const JointPrediction& hinge = recorder.joint_to("arm");
  EXPECT_EQ(hinge.kind, JointKind::REVOLUTE);
  EXPECT_EQ(hinge.source, "multipose:revolute");
  EXPECT_EQ(hinge.actuated, true);
  EXPECT_NEAR(hinge.limits->second, 20 * std::numbers::pi / 180, 1e-9);
  const JointPrediction& cover = recorder.joint_to("cover");
  EXPECT_EQ(cover.kind, JointKind::FIXED);
  EXPECT_EQ(cover.source, "multipose:fixed");
  EXPECT_EQ(cover.confidence, 0.99);
  EXPECT_EQ(cover.actuated, std::nullopt);
}

TEST_F(MultiposeDoorTest, FastenersStaySeparateWithoutDemotion) {
  const Poses poses = plate_with_bolt();
  recorder.files = {{"a.glb", poses.a}, {"b.glb", poses.b}};
  PipelineOptions options;
  options.ignore_fasteners = false;
  options.default_actuated = false;
  convert_multipose(tmp.path() / "a.glb", tmp.path() / "b.glb", out, options, recorder.stages());
  EXPECT_EQ(recorder.finished_parts.size(), 4u);
  EXPECT_EQ(recorder.joint_to("bolt_m4").kind, JointKind::REVOLUTE);
  EXPECT_EQ(recorder.joint_to("arm").actuated, std::nullopt);
}

TEST_F(MultiposeDoorTest, StepPoseATurnsNormalisationOffForBoth) {
  // Millimetre-sized poses that normalisation would shrink.
  Poses poses = plate_with_bolt();
  for (Parts* pose : {&poses.a, &poses.b}) {
    for (auto& part : *pose) part.mesh.vertices *= 1000.0;
  }
  recorder.files = {{"a.step", poses.a}, {"b.glb", poses.b}};
  convert_multipose(tmp.path() / "a.step", tmp.path() / "b.glb", out, {}, recorder.stages());
  EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "repair"), 0);
  EXPECT_EQ(recorder.finished_options.visual_simplify, false);
  EXPECT_NEAR(recorder.finished_parts[0].mesh.vertices.maxCoeff(), 100.0, 1e-9);

  // A mesh pose A that declares no unit (glTF would declare metres): both
  // poses scaled by pose A's factor.
  recorder = Recorder{};
  recorder.files = {{"a.stl", poses.a}, {"b.step", poses.b}};
  PipelineOptions keep_visuals;
  keep_visuals.visual_simplify = false;
  convert_multipose(tmp.path() / "a.stl", tmp.path() / "b.step", out, keep_visuals, recorder.stages());
  EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "repair"), 1);
  EXPECT_EQ(recorder.finished_options.visual_simplify, false);
  EXPECT_NEAR(recorder.finished_parts[0].mesh.vertices.maxCoeff(), 0.1, 1e-12);
  EXPECT_EQ(recorder.joint_to("arm").kind, JointKind::REVOLUTE);

  // A pose A whose file declares its unit: both poses at that unit, where
  // the size test would have taken millimetres.
  recorder = Recorder{};
  recorder.files = {{"a.dae", poses.a}, {"b.glb", poses.b}};
  tmp.write("a.dae", test_support::collada_text(test_support::box_mesh(), "<unit name=\"inch\" meter=\"0.0254\"/>"));
  convert_multipose(tmp.path() / "a.dae", tmp.path() / "b.glb", out, keep_visuals, recorder.stages());
  EXPECT_NEAR(recorder.finished_parts[0].mesh.vertices.maxCoeff(), 100.0 * 0.0254, 1e-12);
  EXPECT_EQ(recorder.joint_to("arm").kind, JointKind::REVOLUTE);
}

TEST_F(MultiposeDoorTest, BothPosesTakePoseAsUnitFactor) {
  // 4.9 m tall at rest, 5.1 m across when the arm is laid down: inferred
  // each on its own, pose B alone would read as inches.
  const mesh::TriMesh base = test_support::box_mesh({0.6, 0.6, 0.1}, {0, 0, 0.05});
  const mesh::TriMesh arm = test_support::box_mesh({0.2, 0.2, 4.7}, {0, 0, 2.45});
  Poses poses;
  poses.a = {test_support::make_part("base", base), test_support::make_part("arm", arm)};
  poses.b = {poses.a[0], turned("arm", arm, 90, Vec3::UnitX(), Vec3(0, 0, 0.1))};
  recorder.files = {{"a.obj", poses.a}, {"b.obj", poses.b}};
  convert_multipose(tmp.path() / "a.obj", tmp.path() / "b.obj", out, {}, recorder.stages());
  const JointPrediction& hinge = recorder.joint_to("arm");
  EXPECT_EQ(hinge.kind, JointKind::REVOLUTE);
  EXPECT_NEAR(hinge.limits->second, std::numbers::pi / 2, 1e-9);
  EXPECT_NEAR(hinge.origin_xyz.z(), 0.1, 1e-9);
}

TEST_F(MultiposeDoorTest, NamesAndFailures) {
  const Poses poses = plate_with_bolt();
  recorder.files = {{"a.glb", poses.a}, {"b.glb", poses.b}};
  PipelineOptions named;
  named.robot_name = "my arm/v2";
  named.record_id = "rec-7";
  const ConversionResult result =
      convert_multipose(tmp.path() / "a.glb", tmp.path() / "b.glb", out, named, recorder.stages());
  EXPECT_EQ(result.robot_name, "my_arm_v2");
  EXPECT_TRUE(std::find(recorder.calls.begin(), recorder.calls.end(), "log rec-7") != recorder.calls.end());

  // Pose A that cannot be read: its error, pose B never loaded, no folder.
  recorder.calls.clear();
  const fs::path fresh = tmp.path() / "fresh";
  try {
    convert_multipose(tmp.path() / "missing.glb", tmp.path() / "b.glb", fresh, {}, recorder.stages());
    ADD_FAILURE() << "converted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot read missing.glb");
  }
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"load missing.glb"}));
  EXPECT_FALSE(fs::exists(fresh));
}

// The same pose uploaded twice solved to a rigid robot reported "validation:
// clean"; it is refused before anything is solved or written.
TEST_F(MultiposeDoorTest, TwoPosesThatDoNotDifferAreRefused) {
  const Poses poses = plate_with_bolt();
  recorder.files = {{"a.glb", poses.a}, {"again.glb", poses.a}};
  try {
    convert_multipose(tmp.path() / "a.glb", tmp.path() / "again.glb", out, {}, recorder.stages());
    ADD_FAILURE() << "converted";
  } catch (const errors::IngestFailedError& e) {
    EXPECT_EQ(e.message(), "the poses are the same: nothing moved");
  }
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"load a.glb", "load again.glb"}));
  EXPECT_FALSE(fs::exists(out / "a.urdf"));
}

// A pose B in which no part of pose A can be found measured nothing: every
// joint came out an unmeasured fixed placeholder and the command still
// reported the kinematics solved from two poses.
TEST_F(MultiposeDoorTest, PoseBWithNoPartOfPoseAIsRefused) {
  const Poses poses = plate_with_bolt();
  Parts other = {test_support::make_part("lid", test_support::box_mesh({0.3, 0.1, 0.02}, {0, 0, 0.01}))};
  Parts millimetres = poses.b;
  for (auto& part : millimetres) part.mesh.vertices *= 1000.0;
  for (const auto& [label, pose_b] : {std::pair{"another assembly", other}, {"another unit", millimetres}}) {
    SCOPED_TRACE(label);
    recorder = Recorder{};
    recorder.files = {{"a.glb", poses.a}, {"b.glb", pose_b}};
    try {
      convert_multipose(tmp.path() / "a.glb", tmp.path() / "b.glb", out, {}, recorder.stages());
      ADD_FAILURE() << "converted";
    } catch (const errors::IngestFailedError& e) {
      EXPECT_NE(e.message().find("no part of pose A was found in pose B (b.glb)"), std::string::npos) << e.message();
    }
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"load a.glb", "load b.glb"}));
    EXPECT_FALSE(fs::exists(out / "a.urdf"));
  }

  // One part missing from pose B is no refusal: the rest is measured and
  // the lost part's joint is a placeholder for review.
  recorder = Recorder{};
  Parts without_cover(poses.b.begin(), poses.b.begin() + 3);
  recorder.files = {{"a.glb", poses.a}, {"b.glb", without_cover}};
  convert_multipose(tmp.path() / "a.glb", tmp.path() / "b.glb", out, {}, recorder.stages());
  EXPECT_EQ(recorder.joint_to("arm").kind, JointKind::REVOLUTE);
  EXPECT_EQ(recorder.joint_to("cover").source, "multipose:no-correspondence");
}

// A two-pose conversion into a folder another robot's conversion was written
// to left that robot's description, record and meshes beside its own: two
// robots in a folder that holds one conversion. They leave with the move, as
// after `convert`, and the result says which robot was replaced; a file no
// run wrote stays.
TEST_F(MultiposeDoorTest, ReplacesAnotherRobotsConversionInTheFolder) {
  const Poses poses = plate_with_bolt();
  recorder.files = {{"a.glb", poses.a}, {"b.glb", poses.b}};
  PipelineOptions first;
  first.robot_name = "first";
  convert_multipose(tmp.path() / "a.glb", tmp.path() / "b.glb", out, first, recorder.stages());
  ASSERT_TRUE(fs::exists(out / "first.urdf"));
  ASSERT_TRUE(fs::exists(out / "first.run.json"));
  std::ofstream(out / "notes.txt") << "mine";

  const ConversionResult result =
      convert_multipose(tmp.path() / "a.glb", tmp.path() / "b.glb", out, {}, recorder.stages());
  EXPECT_TRUE(fs::exists(out / "a.urdf"));
  EXPECT_TRUE(fs::exists(out / "a.run.json"));
  EXPECT_FALSE(fs::exists(out / "first.urdf"));
  EXPECT_FALSE(fs::exists(out / "first.run.json"));
  EXPECT_TRUE(fs::exists(out / "notes.txt"));
  const auto replaced = std::find_if(result.validation_warnings.begin(), result.validation_warnings.end(),
                                     [](const std::string& line) { return is_replaced_robots_line(line); });
  ASSERT_NE(replaced, result.validation_warnings.end());
  EXPECT_NE(replaced->find("'first'"), std::string::npos) << *replaced;

  // The same robot again replaces only itself, and says nothing of it.
  const ConversionResult again =
      convert_multipose(tmp.path() / "a.glb", tmp.path() / "b.glb", out, {}, recorder.stages());
  EXPECT_TRUE(fs::exists(out / "a.urdf"));
  EXPECT_TRUE(std::none_of(again.validation_warnings.begin(), again.validation_warnings.end(),
                           [](const std::string& line) { return is_replaced_robots_line(line); }));
}

// Two-pose runs into one folder take turns: the second waits, saying so
// once, until the first is through, and reads the folder only then.
TEST_F(MultiposeDoorTest, WaitsForTheRunHoldingTheFolder) {
  const Poses poses = plate_with_bolt();
  recorder.files = {{"a.glb", poses.a}, {"b.glb", poses.b}};
  std::optional<HeldOutputFolder> other(std::in_place, out, [] {});
  std::promise<void> told;
  const OutputPolicy policy{.on_wait = [&] { told.set_value(); }};
  auto run = std::async(std::launch::async, [&] {
    return convert_multipose(tmp.path() / "a.glb", tmp.path() / "b.glb", out, {}, recorder.stages(), policy);
  });
  told.get_future().wait();
  EXPECT_NE(run.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(recorder.calls.empty());  // nothing loaded while the folder is another's
  other.reset();
  EXPECT_EQ(run.get().urdf_path, out / "a.urdf");
}

}  // namespace
}  // namespace vantorel::pipeline
