// The review loop on real input: the public robot descriptions placed at
// rest (one description per robot) and the CAD kernel's STEP samples,
// converted, applied unchanged, and applied with the description's true
// joint kinds typed into the review document. Each run prints the gate's
// counts and the flags per robot, and how many typed kinds reached the URDF.

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include "test_support/body_fixtures.h"
#include "test_support/mujoco_check.h"
#include "test_support/robot_scene.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/review/rows.h"
#include "vantorel/util/files.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

// The review loop needs no collision geometry; without it a robot converts
// in seconds.
PipelineOptions loop_options() {
  PipelineOptions options;
  options.collision = false;
  options.write_zip = false;
  options.collect_uploads = false;
  return options;
}

// Parent -> child to the URDF joint type, for every joint urdfdom accepts.
std::map<std::string, std::string> urdf_joints(const fs::path& urdf) {
  EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(urdf)), "") << urdf;
  std::map<std::string, std::string> types;
  for (const auto& joint : corpus::parse_urdf_file(urdf).joints) types[joint.parent + "->" + joint.child] = joint.type;
  return types;
}

struct LoopFigures {
  int rows = 0, auto_ok = 0, review = 0, need_input = 0;
  std::map<std::string, int> flags;
  int typed = 0, typed_kept = 0;
  bool unchanged_same = false;
};

// Converts `input` into `out`, applies the document unchanged and then with
// `truth` (undirected parent/child pair to the true kind) typed in.
LoopFigures review_loop(const fs::path& input, const fs::path& out,
                        const std::map<std::pair<std::string, std::string>, std::string>& truth) {
  LoopFigures f;
  const auto result = convert(input, out, loop_options());
  const fs::path review_path = review_path_for(out, result.robot_name);
  review::ReviewDocument doc = review::load(review_path);
  f.rows = static_cast<int>(doc.joints.size());
  f.auto_ok = doc.gate_summary["num_auto"].get<int>();
  f.review = doc.gate_summary["num_review"].get<int>();
  f.need_input = doc.gate_summary["num_need_input"].get<int>();
  for (const auto& row : doc.joints) {
    for (const auto& flag : row.flags) ++f.flags[flag];
  }
  const auto converted = urdf_joints(result.urdf_path);

  const ApplyResult unchanged = apply_review(review_path, {.options = loop_options()});
  std::error_code ec;
  EXPECT_EQ(unchanged.num_joints_changed, 0);
  // Nothing logged, in a log that is there for the calibration to read.
  EXPECT_TRUE(fs::is_regular_file(out / CORRECTIONS_LOG));
  EXPECT_EQ(fs::file_size(out / CORRECTIONS_LOG, ec), 0u);
  f.unchanged_same = urdf_joints(unchanged.result.urdf_path) == converted;
  EXPECT_TRUE(f.unchanged_same) << input;

  std::map<std::string, std::string> typed;
  for (auto& row : doc.joints) {
    auto it = truth.find({row.parent, row.child});
    if (it == truth.end()) it = truth.find({row.child, row.parent});
    if (it == truth.end()) continue;
    row.kind = it->second;
    if (review::is_articulated_kind(row.kind) && !row.axis) row.axis = std::vector<double>{0.0, 0.0, 1.0};
    typed[row.parent + "->" + row.child] = row.kind;
  }
  review::save(doc, review_path);
  const ApplyResult applied = apply_review(review_path, {.options = loop_options()});
  const auto exported = urdf_joints(applied.result.urdf_path);
  f.typed = static_cast<int>(typed.size());
  for (const auto& [pair, kind] : typed) {
    const auto it = exported.find(pair);
    if (it != exported.end() && it->second == kind) ++f.typed_kept;
  }
  EXPECT_EQ(f.typed_kept, f.typed) << input;
  return f;
}

void print(const std::string& name, const LoopFigures& f) {
  std::string flags;
  for (const auto& [flag, n] : f.flags) flags += (flags.empty() ? "" : ", ") + flag + " " + std::to_string(n);
  std::printf("   %-30s rows %3d  auto %3d  review %3d  need input %3d  unchanged %s  typed %d/%d  [%s]\n",
              name.c_str(), f.rows, f.auto_ok, f.review, f.need_input, f.unchanged_same ? "same" : "DIFFERS",
              f.typed_kept, f.typed, flags.c_str());
}

// The pairs of bodies whose contacts the MJCF at `path` leaves out, as
// MuJoCo loads it, each in name order.
std::set<std::pair<std::string, std::string>> mujoco_excluded_pairs(const fs::path& path) {
  test_support::quiet_mujoco();
  char error[1000] = "";
  mjModel* m = mj_loadXML(path.c_str(), nullptr, error, sizeof error);
  EXPECT_NE(m, nullptr) << error;
  std::set<std::pair<std::string, std::string>> pairs;
  if (m == nullptr) return pairs;
  for (int e = 0; e < m->nexclude; ++e) {
    // MuJoCo keys an exclusion by ((body1 + 1) << 16) + body2 + 1.
    const int signature = m->exclude_signature[e];
    const char* first = mj_id2name(m, mjOBJ_BODY, (signature >> 16) - 1);
    const char* second = mj_id2name(m, mjOBJ_BODY, (signature & 0xFFFF) - 1);
    EXPECT_TRUE(first != nullptr && second != nullptr) << "an exclusion of an unnamed body";
    if (first == nullptr || second == nullptr) continue;
    std::string a = first, b = second;
    if (b < a) std::swap(a, b);
    pairs.emplace(a, b);
  }
  mj_deleteModel(m);
  return pairs;
}

// Writes the bodies of `arm` as a glTF binary at `path`, one node a body,
// exported Y-up as glTF declares it.
void write_glb(const test_support::BodyAssembly& arm, const fs::path& path) {
  Eigen::Matrix4d y_up = Eigen::Matrix4d::Identity();
  y_up.topLeftCorner<3, 3>() = Eigen::AngleAxisd(-M_PI / 2.0, models::Vec3::UnitX()).toRotationMatrix();
  std::vector<mesh::NamedArrays> nodes;
  for (const auto& p : arm.parts) nodes.push_back({p.mesh.name, &p.mesh.vertices, &*p.mesh.faces, std::nullopt, y_up});
  mesh::export_glb_arrays(nodes, path);
}

// A KUKA arm at rest, one part per link: its second and fourth links touch
// with no joint between them, so the MJCF leaves their contact out. Its
// review applied unchanged writes an MJCF that leaves out the same contacts,
// rather than one in which the two links collide, whether or not the joint
// stage consolidates rigid groups (and so runs at ingestion).
TEST(ReviewLoopRealInput, AnUnchangedApplyLeavesOutTheContactsTheConversionDid) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const test_support::TempDir tmp;
  const fs::path corpus = shared / "corpus";
  const fs::path urdf = corpus / "kuka_kr6_support/urdf/kr6r900sixx.urdf";
  const fs::path glb = tmp.path() / "kr6.glb";
  test_support::save_scene_glb(test_support::build_robot_scene(urdf, corpus), glb);
  for (const bool consolidate : {true, false}) {
    SCOPED_TRACE(consolidate ? "consolidating" : "not consolidating");
    // The contacts left out are those of the collision geometry.
    PipelineOptions options = loop_options();
    options.collision = true;
    options.export_mjcf = true;
    options.consolidate_rigid = consolidate;
    const fs::path out = tmp.path() / (consolidate ? "out" : "out-apart");
    const auto converted = convert(glb, out, options);
    const fs::path mjcf = out / "kr6.mjcf.xml";
    const auto before = mujoco_excluded_pairs(mjcf);
    ASSERT_TRUE(before.contains({"link_2", "link_4"})) << "the conversion leaves out no contact of links apart";
    const ApplyResult applied = apply_review(review_path_for(out, converted.robot_name), {.options = options});
    EXPECT_EQ(applied.num_joints_changed, 0);
    EXPECT_EQ(mujoco_excluded_pairs(mjcf), before);
    for (const auto& problem : test_support::mjcf_mismatches(mjcf, applied.result.urdf_path)) ADD_FAILURE() << problem;
  }
}

// An arm exported one mesh per body, a bracket and the label on it split out
// of their servo's link: the bracket with its label is a hub with a limb of
// its own, and read so the robot stood on its limbs, tilted and hung from the
// bracket, off the frame the review's rows were written in. The apply stands
// it as the conversion did, on its base welded to the world.
TEST(ReviewLoopRealInput, BodiesSplitOutKeepTheConversionsFrameAndBase) {
  const test_support::TempDir tmp;
  const fs::path glb = tmp.path() / "arm.glb";
  write_glb(test_support::labelled_servo_arm(), glb);
  const fs::path out = tmp.path() / "out";
  const auto converted = convert(glb, out, loop_options());
  ASSERT_TRUE(converted.orientation.has_value());
  const fs::path review_path = review_path_for(out, converted.robot_name);
  review::ReviewDocument doc = review::load(review_path);
  int marked = 0;
  for (auto& m : doc.merged_bodies) {
    if (m.body != "shoulder_bracket" && m.body != "shoulder_label") continue;
    EXPECT_EQ(m.link, "shoulder_servo") << m.body;
    m.split = true;
    ++marked;
  }
  ASSERT_EQ(marked, 2) << "the conversion merges the bracket and its label into the servo's link";
  review::save(doc, review_path);
  const ApplyResult applied = apply_review(review_path, {.options = loop_options()});
  EXPECT_EQ(apply_failure(applied), std::nullopt);
  ASSERT_TRUE(applied.result.orientation.has_value());
  EXPECT_EQ(applied.result.orientation->at("rotation"), converted.orientation->at("rotation"));
  EXPECT_EQ(applied.result.orientation->at("evidence"), converted.orientation->at("evidence"));
  const auto joints = urdf_joints(applied.result.urdf_path);
  EXPECT_EQ(joints.at("world->base_housing_lower"), "fixed");
  EXPECT_TRUE(joints.contains("shoulder_servo->shoulder_bracket"));
  EXPECT_TRUE(joints.contains("shoulder_bracket->shoulder_label"));
}

// The same arm as an OBJ, one object a body, with a plate or a label on
// its base beside it, and bodies split out of the link the robot hangs
// from: the conversion centred the robot on that link with every body
// merged into it, and the review's joint rows sit in that frame. The apply
// sets the robot down by the same offset, or the meshes stand off the
// joints the rows place (a plate beside the base hangs the arm from its
// shoulder servo, whose bracket and label split out move its centre 58 mm;
// a label split off the base, half a millimetre).
TEST(ReviewLoopRealInput, BodiesSplitOutOfTheRootLinkKeepTheConversionsOffset) {
  struct Case {
    std::string extra;
    models::Vec3 extents, centre;
    std::set<std::string> split;
  };
  const std::vector<Case> cases = {
      {"base_plate", {0.3, 0.001, 0.06}, {0.05, 0.1005, 0.04}, {"shoulder_bracket", "shoulder_label"}},
      {"base_label", {0.08, 0.001, 0.03}, {0.0, 0.1005, 0.02}, {"base_label"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    const test_support::TempDir tmp;
    test_support::BodyAssembly arm = test_support::labelled_servo_arm();
    Eigen::Isometry3d placed = Eigen::Isometry3d::Identity();
    placed.translation() = c.centre;
    arm.parts.push_back(
        test_support::make_part(c.extra, test_support::transformed(test_support::subdivided_box_mesh(c.extents, 4), placed)));
    const fs::path obj = tmp.path() / "arm.obj";
    {
      std::ofstream out(obj);
      out.precision(9);
      Eigen::Index first = 1;
      for (const auto& p : arm.parts) {
        out << "o " << p.mesh.name << "\n";
        for (Eigen::Index v = 0; v < p.mesh.vertices.rows(); ++v) {
          out << "v " << p.mesh.vertices(v, 0) << " " << p.mesh.vertices(v, 1) << " " << p.mesh.vertices(v, 2) << "\n";
        }
        for (Eigen::Index f = 0; f < p.mesh.faces->rows(); ++f) {
          out << "f " << first + (*p.mesh.faces)(f, 0) << " " << first + (*p.mesh.faces)(f, 1) << " "
              << first + (*p.mesh.faces)(f, 2) << "\n";
        }
        first += p.mesh.vertices.rows();
      }
    }
    const fs::path out = tmp.path() / "out";
    const auto converted = convert(obj, out, loop_options());
    ASSERT_TRUE(converted.orientation.has_value());
    ASSERT_TRUE(converted.orientation->contains("ground_offset"));
    const fs::path review_path = review_path_for(out, converted.robot_name);
    review::ReviewDocument doc = review::load(review_path);
    std::size_t marked = 0;
    for (auto& m : doc.merged_bodies) {
      if (!c.split.contains(m.body)) continue;
      m.split = true;
      ++marked;
    }
    ASSERT_EQ(marked, c.split.size()) << "the conversion merges each of them into a link";
    review::save(doc, review_path);
    const ApplyResult applied = apply_review(review_path, {.options = loop_options()});
    EXPECT_EQ(apply_failure(applied), std::nullopt);
    ASSERT_TRUE(applied.result.orientation.has_value());
    EXPECT_EQ(applied.result.orientation->value("rotation", Json()), converted.orientation->value("rotation", Json()));
    EXPECT_EQ(applied.result.orientation->at("evidence"), converted.orientation->at("evidence"));
    ASSERT_TRUE(applied.result.orientation->contains("ground_offset"));
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(applied.result.orientation->at("ground_offset")[k].get<double>(),
                  converted.orientation->at("ground_offset")[k].get<double>(), 1e-9)
          << k;
    }
  }
}

// The arm as an export one mesh per body gave it, its hinges all on one
// line, with the 1 mm cover on its base split out of the base's link: the
// cover alone leaves it, hanging from the base by a fixed joint, and every
// other link and joint is written as the conversion wrote it. The cover's
// fixed joint once stood between the base's hinge and the shoulder's, the
// hinges in series paired one link further on, and the apply failed with
// its servos welded to the root and rows naming links it no longer had.
TEST(ReviewLoopRealInput, ACoverSplitOutBetweenTwoHingesLeavesTheRestAsConverted) {
  const test_support::TempDir tmp;
  const fs::path glb = tmp.path() / "arm.glb";
  write_glb(test_support::exported_servo_arm(), glb);
  const fs::path out = tmp.path() / "out";
  const auto converted = convert(glb, out, loop_options());
  const fs::path review_path = review_path_for(out, converted.robot_name);
  review::ReviewDocument doc = review::load(review_path);
  const auto cover = std::ranges::find(doc.merged_bodies, std::string("base_cover"), &review::MergedBodyReview::body);
  ASSERT_NE(cover, doc.merged_bodies.end());
  ASSERT_EQ(cover->link, "base_housing_upper");
  cover->split = true;
  review::save(doc, review_path);
  auto expected = urdf_joints(converted.urdf_path);
  const ApplyResult applied = apply_review(review_path, {.options = loop_options()});
  EXPECT_EQ(apply_failure(applied), std::nullopt);
  expected["base_housing_upper->base_cover"] = "fixed";
  EXPECT_EQ(urdf_joints(applied.result.urdf_path), expected);
}

TEST(ReviewLoopRealInput, RobotsAtRest) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const test_support::TempDir tmp;
  std::set<std::string> robots_seen;
  int robots = 0;
  for (const auto& robot : test_support::robot_glbs(shared / "robots", tmp.path())) {
    // One description per robot.
    const std::string robot_dir = fs::relative(robot.urdf, shared / "robots").begin()->string();
    if (!robots_seen.insert(robot_dir).second) continue;
    std::map<std::pair<std::string, std::string>, std::string> truth;
    for (const auto& joint : robot.scene.joints) {
      if (review::is_valid_kind(joint.type)) truth[{joint.parent, joint.child}] = joint.type;
    }
    SCOPED_TRACE(robot.urdf.string());
    print(robot.urdf.stem().string(), review_loop(robot.glb, tmp.path() / robot_dir, truth));
    ++robots;
  }
  EXPECT_EQ(robots, 10);
}

// The bundled STEP arm: a real joint stage (a hinge, a slider and a
// consolidated link) through the solid-CAD path, with the kinds swapped.
TEST(ReviewLoopRealInput, BundledStepArm) {
  const test_support::TempDir tmp;
  const LoopFigures f = review_loop(test_support::source_dir() / "examples/arm/arm.step", tmp.path() / "arm",
                                    {{{"base", "turret"}, "prismatic"}, {{"turret", "carriage"}, "revolute"}});
  print("arm.step", f);
  EXPECT_EQ(f.rows, 2);
  EXPECT_EQ(f.typed, 2);
}

TEST(ReviewLoopRealInput, KernelStepSamples) {
  const fs::path step = "/usr/share/opencascade/data/step";
  if (!fs::exists(step / "screw.step")) GTEST_SKIP() << "occt-misc is not installed";
  const test_support::TempDir tmp;
  for (const char* name : {"linkrods.step", "screw.step"}) {
    SCOPED_TRACE(name);
    print(name, review_loop(step / name, tmp.path() / name, {}));
  }
}

}  // namespace
}  // namespace vantorel::pipeline
