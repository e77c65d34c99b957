#include "vantorel/pipeline/run_record.h"

#include <gtest/gtest.h>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/sha256.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

// A run's folder as a conversion with every output leaves it, and the
// result that says so.
models::ConversionResult staged_run(const test_support::TempDir& dir) {
  for (const char* file : {"arm.urdf", "meshes/arm/base.stl", "arm.sdf", "arm.world.sdf", "arm.mjcf.xml",
                           "arm.scene.xml", "arm.usd", "arm.dmd.yaml", "arm_description/package.xml",
                           "arm_moveit_config/package.xml", "arm.zip", "arm.review.json", "arm.provenance.json",
                           "arm.simspec.json", "arm.names.json", "arm.original.glb", "arm_diff_drive.yaml",
                           "dataset/conversions.jsonl", "unrelated.txt"}) {
    dir.write(file, "x");
  }
  const fs::path d = dir.path();
  models::ConversionResult result{"arm", d / "arm.urdf", d / "meshes/arm", 2, 1};
  result.sdf_path = d / "arm.sdf";
  result.world_path = d / "arm.world.sdf";
  result.mjcf_path = d / "arm.mjcf.xml";
  result.usd_path = d / "arm.usd";
  result.drake_path = d / "arm.dmd.yaml";
  result.ros2_package_path = d / "arm_description";
  result.moveit_config_path = d / "arm_moveit_config";
  return result;
}

TEST(RunRecord, ListsWhatTheRunWroteInAFixedOrder) {
  test_support::TempDir dir;
  models::ConversionResult result = staged_run(dir);
  std::vector<WrittenOutput> expected = {
      {"urdf", "arm.urdf"},
      {"meshes", "meshes/arm/"},
      {"sdf", "arm.sdf"},
      {"world", "arm.world.sdf"},
      {"mjcf", "arm.mjcf.xml"},
      {"scene", "arm.scene.xml"},
      {"usd", "arm.usd"},
      {"drake", "arm.dmd.yaml"},
      {"ros2", "arm_description/"},
      {"moveit", "arm_moveit_config/"},
      {"package", "arm.zip"},
      {"review", "arm.review.json"},
      {"provenance", "arm.provenance.json"},
      {"simspec", "arm.simspec.json"},
      {"names", "arm.names.json"},
      {"original", "arm.original.glb"},
      {"drive", "arm_diff_drive.yaml"},
      {"dataset", "dataset/"},
  };
  // Each file with the digest of its bytes, so a later run knows it for the run's own.
  for (WrittenOutput& output : expected) {
    if (!output.path.ends_with('/')) output.sha256 = util::sha256_hex("x");
  }
  EXPECT_EQ(outputs_written(result, dir.path()), expected);

  // A path the result sets but no writer left is not listed, nor is the
  // scene of an MJCF that was not written.
  fs::remove(dir.path() / "arm.sdf");
  result.mjcf_path.reset();
  std::vector<WrittenOutput> fewer = expected;
  std::erase_if(fewer, [](const WrittenOutput& w) { return w.what == "sdf" || w.what == "mjcf" || w.what == "scene"; });
  EXPECT_EQ(outputs_written(result, dir.path()), fewer);
}

TEST(RunRecord, RoundTripsAndReadsRecordsOfOtherVersions) {
  test_support::TempDir dir;
  EXPECT_EQ(read_run_record(dir.path() / "arm.run.json"), std::nullopt);

  RunRecord record{.robot_name = "arm",
                   .written = {{"urdf", "arm.urdf", std::string(64, 'a')}, {"sdf", "arm.sdf"}, {"meshes", "meshes/arm/"}}};
  record.options.export_sdf = true;
  record.options.robot_class = "robot arm";
  record.cut_apart = {{.guess = "tip", .moving = "tip", .held = "base", .via = "arm"}};
  const fs::path path = write_run_record(record, dir.path());
  EXPECT_EQ(path, dir.path() / "arm.run.json");
  const std::optional<RunRecord> read = read_run_record(path);
  ASSERT_TRUE(read);
  record.written.push_back({"run", "arm.run.json"});
  EXPECT_EQ(*read, record);
  if (test_support::python3_available()) {
    EXPECT_EQ(test_support::python_json_problem(path), "");
  }

  // An option this build does not know is passed over; the outputs stay.
  Json doc = util::json_loads(util::read_text_file(path));
  doc["options"]["an_option_from_elsewhere"] = 3;
  util::write_text_file(path, util::json_dumps(doc));
  ASSERT_TRUE(read_run_record(path));
  EXPECT_EQ(read_run_record(path)->written, record.written);
  // A digest that is none is read as no digest.
  doc["written"][0]["sha256"] = "not a digest";
  util::write_text_file(path, util::json_dumps(doc));
  EXPECT_EQ(read_run_record(path)->written[0].sha256, "");

  // A file written after the run (the command line's report) joins the
  // record with its digest, before the record's own entry.
  RunRecord fresh = record;
  std::erase_if(fresh.written, [](const WrittenOutput& w) { return w.what == "run"; });
  write_run_record(fresh, dir.path());
  util::write_text_file(dir.path() / "arm.report.txt", "report");
  add_to_run_record(dir.path(), "arm", {"report", "arm.report.txt"});
  const std::vector<WrittenOutput> with_report = read_run_record(path)->written;
  ASSERT_EQ(with_report.size(), fresh.written.size() + 2);
  EXPECT_EQ(with_report[with_report.size() - 2], (WrittenOutput{"report", "arm.report.txt", util::sha256_hex("report")}));
  EXPECT_EQ(with_report.back().what, "run");
  add_to_run_record(dir.path() / "nowhere", "arm", {"report", "arm.report.txt"});  // no record: nothing, no error

  const std::pair<const char*, std::string> refused[] = {
      {"not JSON", "{\"schema\": "},
      {"another schema", R"({"schema": "vantorel.provenance/1"})"},
      {"an option of the wrong type", R"({"schema": "vantorel.run/1", "options": {"export_sdf": "yes"}})"},
      {"an output without a path", R"({"schema": "vantorel.run/1", "written": [{"what": "sdf"}]})"},
  };
  for (const auto& [what, text] : refused) {
    SCOPED_TRACE(what);
    util::write_text_file(path, text);
    try {
      read_run_record(path);
      ADD_FAILURE() << "read";
    } catch (const RunRecordError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("run record '" + path.string() + "' cannot be read: "))
          << e.what();
    }
  }
}

}  // namespace
}  // namespace vantorel::pipeline
