// The calibration command on logs of real conversions: every public robot
// description is placed at its rest pose, saved as one GLB scene, loaded and
// run through the joint derivation stage. Each robot's derived joints make
// one conversions-log record; a reviewer who corrects every joint whose kind
// or axis disagrees with the description makes one corrections-log record.
// The command then learns a reliability per inference source and prints it.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "vantorel/cli/calibrate_command.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/pipeline/derive.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

bool same_family(std::string_view a, std::string_view b) {
  const auto family = [](std::string_view t) { return t == "continuous" ? std::string_view("revolute") : t; };
  return family(a) == family(b);
}

// The reviewer's changes to one derived joint (kind and axis only, the
// fields calibration counts), against the description's joint of that child.
Json review_changes(const models::JointPrediction& j, const test_support::TrueJoint& truth) {
  Json changes = Json::object();
  const std::string kind(models::to_string(j.kind));
  if (!same_family(kind, truth.type)) changes["kind"] = {{"from", kind}, {"to", truth.type}};
  if (kind != "fixed" && truth.type != "fixed" && j.axis) {
    const double cosine = std::abs(j.axis->normalized().dot(truth.axis_world.normalized()));
    if (cosine < std::cos(5.0 * M_PI / 180.0)) {
      changes["axis"] = {{"from", util::vec3_to_json(*j.axis)}, {"to", util::vec3_to_json(truth.axis_world)}};
    }
  }
  return changes;
}

TEST(CalibrateRealInput, PublicRobotConversionsFeedTheCommand) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  const auto samples = test_support::robot_glbs(shared / "robots", tmp.path());
  ASSERT_FALSE(samples.empty());
  pipeline::PipelineOptions options;
  options.summarize_names = false;  // names stay comparable with the description
  std::filesystem::create_directories(tmp.path() / "dataset");
  std::ofstream conversions(tmp.path() / "dataset" / "conversions.jsonl");
  std::ofstream corrections(tmp.path() / "dataset" / "corrections.jsonl");
  std::size_t joint_count = 0;
  for (const auto& [urdf, scene, glb] : samples) {
    auto parts = ingest::load_assembly(glb);
    const auto derived =
        pipeline::prepare_parts_and_joints(glb, std::move(parts), options, {.output_dir = tmp.path()}).second;
    Json inferred = Json::array();
    Json fixes = Json::array();
    for (const auto& j : derived) {
      inferred.push_back({{"parent", j.parent}, {"child", j.child}, {"kind", j.kind}, {"source", j.source}});
      for (const auto& truth : scene.joints) {
        if (truth.child != j.child) continue;
        if (Json changes = review_changes(j, truth); !changes.empty()) {
          fixes.push_back({{"child", j.child}, {"changes", changes}, {"inferred_source", j.source}});
        }
      }
    }
    joint_count += derived.size();
    conversions << Json{{"record_id", urdf.stem().string()}, {"inferred_joints", inferred}}.dump() << "\n";
    if (!fixes.empty()) {
      corrections << Json{{"record_id", urdf.stem().string()}, {"corrections", fixes}}.dump() << "\n";
    }
    std::printf("   %s: %zu joints, %zu corrected\n", urdf.filename().c_str(), derived.size(), fixes.size());
  }
  conversions.close();
  corrections.close();

  const auto out = tmp.path() / "dataset" / "calibration.json";
  std::ostringstream report;
  std::ostringstream errors;
  const std::vector<std::string> argv = {"--conversions", (tmp.path() / "dataset" / "conversions.jsonl").string(),
                                         "--corrections", (tmp.path() / "dataset" / "corrections.jsonl").string(),
                                         "--out", out.string()};
  EXPECT_EQ(calibrate_main(argv, report, errors), 0) << errors.str();
  std::printf("%s", report.str().c_str());
  const auto saved = util::read_json_file(out);
  ASSERT_TRUE(saved) << report.str();
  std::size_t logged = 0;
  for (const auto& [prefix, total] : (*saved)["totals"].items()) logged += total.get<std::size_t>();
  EXPECT_EQ(logged, joint_count);
  for (const auto& [prefix, reliability] : (*saved)["reliability"].items()) {
    EXPECT_GE(reliability.get<double>(), 0.0);
    EXPECT_LE(reliability.get<double>(), 1.0);
  }
}

}  // namespace
}  // namespace vantorel::cli
