#include "vantorel/quality/validation_inputs.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "test_support/test_support.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/quality/validation_counts.h"
#include "vantorel/quality/validation_set.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::quality {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;

// Three box links: the arm turns about y on the base, the tip is welded to
// the arm through a link without geometry.
constexpr const char* kUrdf = R"(<?xml version="1.0"?>
<robot name="tiny">
  <link name="base"><visual><geometry><box size="0.4 0.4 0.1"/></geometry></visual></link>
  <link name="arm"><visual><origin xyz="0 0 0.25"/><geometry><box size="0.05 0.05 0.5"/></geometry></visual></link>
  <link name="flange"/>
  <link name="tip"><visual><geometry><box size="0.1 0.1 0.05"/></geometry></visual></link>
  <joint name="shoulder" type="revolute">
    <parent link="base"/><child link="arm"/><origin xyz="0 0 0.05"/><axis xyz="0 1 0"/>
    <limit lower="-1" upper="1" effort="1" velocity="1"/>
  </joint>
  <joint name="to_flange" type="fixed"><parent link="arm"/><child link="flange"/><origin xyz="0 0 0.5"/></joint>
  <joint name="to_tip" type="fixed"><parent link="flange"/><child link="tip"/><origin xyz="0 0 0.025"/></joint>
</robot>
)";

TEST(ValidationInputs, WriteSceneAndEntryThatTheValidationSetReadsBack) {
  ts::TempDir robots, out;
  robots.write("tiny_description/README.md", "# tiny\n\nlicense: BSD-3-Clause\n");
  robots.write("tiny_description/urdf/tiny.urdf", kUrdf);
  std::ostringstream progress;
  std::vector<Json> entries = write_validation_scenes(robots.path(), out.path() / "scenes",
                                                      (out.path() / "scenes").string(), progress);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(out.path() / "scenes/tiny.glb"));
  EXPECT_EQ(util::json_dumps(entries[0]["joints"]),
            R"([{"parent": "base", "child": "arm", "type": "revolute", "axis": [0.0, 1.0, 0.0], )"
            R"("origin": [0.0, 0.0, 0.05]}, )"
            R"({"parent": "arm", "child": "tip", "type": "fixed"}])");
  EXPECT_EQ(entries[0]["license"], "BSD-3-Clause");
  EXPECT_EQ(entries[0]["name"], "tiny_description/tiny");

  // The manifest's real reader: the scene loads through the ingestion front
  // door, and its part names are the ones the joints name.
  const fs::path manifest =
      out.write("validation_set.json", util::json_dumps(validation_manifest(std::move(entries)), {.indent = 2}));
  const std::vector<benchmark::ScorecardCase> cases = load_validation_cases(manifest);
  ASSERT_EQ(cases.size(), 1u);
  std::set<std::string> names;
  for (const models::AssemblyPart& part : cases[0].parts) names.insert(part.mesh.name);
  EXPECT_EQ(names, (std::set<std::string>{"base", "arm", "tip"}));
  ASSERT_EQ(cases[0].gt_joints.size(), 2u);
  EXPECT_EQ(cases[0].gt_joints[0].world_axis, models::Vec3(0, 1, 0));
  EXPECT_EQ(cases[0].gt_joints[0].world_origin, models::Vec3(0, 0, 0.05));
  EXPECT_EQ(cases[0].gt_joints[1].world_origin, std::nullopt);
  EXPECT_EQ(cases[0].license_spdx, "BSD-3-Clause");

  // Count mode runs on something: the bundled sample arm first (its
  // contract's counts), then every scene with its description's own.
  const ManifestEntries read = read_manifest_entries(manifest);
  std::vector<std::string> counted;
  for (const Json& entry : read.entries) {
    if (entry.contains("expect")) counted.push_back(entry["name"].get<std::string>());
  }
  EXPECT_EQ(counted, (std::vector<std::string>{"sample_arm/arm_step", "sample_arm/arm_glb", "tiny_description/tiny"}));
  EXPECT_EQ(util::json_dumps(read.entries.front()["expect"]),
            R"({"num_links": 4, "num_movable": 2, "num_revolute": 1, "num_prismatic": 1})");
  EXPECT_EQ(util::json_dumps(read.entries.back()["expect"]), R"({"num_movable": 1, "num_revolute": 1, "num_prismatic": 0})");
  for (const Json& sample : sample_arm_entries()) {
    EXPECT_TRUE(fs::is_regular_file(ts::source_dir() / sample["input"].get<std::string>())) << sample.dump();
  }

  // One part per body: the scene of its own, each part mapped to its link
  // under the names the loader gives the file's parts.
  std::vector<Json> bodies = write_validation_scenes(robots.path(), out.path() / "scenes",
                                                     (out.path() / "scenes").string(), progress, {},
                                                     benchmark::SceneMode::kBodies);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(out.path() / "scenes/tiny_bodies.glb"));
  EXPECT_EQ(bodies[0]["name"], "tiny_description/tiny/bodies");
  EXPECT_EQ(util::json_dumps(bodies[0]["bodies"]), R"({"box": "base", "box_2": "arm", "box_3": "tip"})");
  const fs::path bodies_manifest =
      out.write("bodies.json", util::json_dumps(validation_manifest(std::move(bodies)), {.indent = 2}));
  const std::vector<benchmark::ScorecardCase> body_cases = load_validation_cases(bodies_manifest);
  ASSERT_EQ(body_cases.size(), 1u);
  std::set<std::string> body_names;
  for (const models::AssemblyPart& part : body_cases[0].parts) body_names.insert(part.mesh.name);
  EXPECT_EQ(body_names, (std::set<std::string>{"box", "box_2", "box_3"}));
  EXPECT_EQ(body_cases[0].link_of_part.at("box_2"), "arm");
  EXPECT_EQ(body_cases[0].gt_joints[0].child, "arm");
}

// The sample's expectation is what its STEP file converts to in count mode,
// not a number kept by hand beside it.
TEST(ValidationInputs, SampleArmStepConvertsToItsExpectedCounts) {
  const Json sample = sample_arm_entries().front();
  ASSERT_EQ(sample["input_type"], "step");
  ts::TempDir out;
  const models::ConversionResult result =
      pipeline::convert(ts::source_dir() / sample["input"].get<std::string>(), out.path() / "arm", count_options());
  const Json actual = actual_counts(result);
  EXPECT_EQ(count_mismatches(sample["expect"], actual), std::vector<std::string>{}) << actual.dump();
}

// The shipped manifest's entries whose input the repository carries (the
// sample arm, as STEP and as GLB) pass the validation-set command as they
// stand: the command exits 1 on any of them, and nothing else runs it on a
// plain build. The scenes under out/ are made from the shared robots and
// stay out.
TEST(ValidationInputs, TheShippedManifestsBundledEntriesPassTheValidationSetCommand) {
  const ManifestEntries shipped = read_manifest_entries(ts::source_dir() / "validation/validation_set.json");
  Json robots = Json::array();
  for (Json entry : shipped.entries) {
    const std::string input = entry.at("input").get<std::string>();
    if (input.starts_with("out/") || !fs::is_regular_file(ts::source_dir() / input)) continue;
    entry["input"] = (ts::source_dir() / input).string();
    robots.push_back(std::move(entry));
  }
  ASSERT_GE(robots.size(), 2u);
  ts::TempDir dir, tmp;
  ts::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  const fs::path manifest = dir.write("bundled.json", util::json_dumps(Json{{"robots", robots}}));
  std::ostringstream out, err;
  ValidationServices services;
  services.out = &out;
  services.err = &err;
  const fs::path report = dir.path() / "report.json";
  EXPECT_EQ(run_validation_set(manifest, report.string(), services), 0) << out.str() << err.str();
  const Json rows = Json::parse(util::read_text_file(report)).at("expectations");
  ASSERT_EQ(rows.size(), robots.size()) << out.str();
  for (const Json& row : rows) EXPECT_TRUE(row.at("passed").get<bool>()) << row.dump();
}

TEST(ValidationInputs, RefuseTwoDescriptionsOfOneName) {
  ts::TempDir robots, out;
  robots.write("a_description/urdf/same.urdf", kUrdf);
  robots.write("b_description/urdf/same.urdf", kUrdf);
  std::ostringstream progress;
  EXPECT_NE(ts::error_of([&] { write_validation_scenes(robots.path(), out.path(), "x", progress); })
                .find("two descriptions are named 'same'"),
            std::string::npos);
}

}  // namespace
}  // namespace vantorel::quality
