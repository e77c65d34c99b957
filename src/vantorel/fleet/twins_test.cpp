// The fleet registry (safe serials, the file's bytes, reading it back) and
// unit builds over a fake export: serials, the unit's files and registry
// entry, rebuilds, staleness, failures that leave the registry alone, and
// the refusal of a serial that would take another unit's folder.
#include "vantorel/fleet/twins.h"

#include <gtest/gtest.h>

#include <chrono>

#include "test_support/test_support.h"
#include "vantorel/design_sync/sync_fixtures_test.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
using design_sync::testing::inferred_row;
using test_support::TempDir;

TEST(SafeSerial, KeepsLettersNumbersDashAndUnderscore) {
  const std::pair<const char*, const char*> cases[] = {
      {"SN 001", "SN_001"}, {"a/b.c", "a_b_c"},   {"../x", "x"},   {"-x-", "-x-"},
      {"", "unit"},         {"___", "unit"},     {"..", "unit"},  {" SN 7 ", "SN_7"},
      {"\u00dcberst\u00fcck-\u00e9", "\u00dcberst\u00fcck-\u00e9"}, {"\u6a5f\u4f5301", "\u6a5f\u4f5301"},
      {"Sn-07_b", "Sn-07_b"},
  };
  for (const auto& [serial, safe] : cases) {
    EXPECT_EQ(safe_serial(serial), safe) << serial;
    EXPECT_EQ(safe_serial(safe), safe);  // idempotent
  }
}

TEST(FleetRegistry, TheFileAndReadingItBack) {
  const TempDir tmp;
  Fleet fleet{tmp.path(), "arm"};
  EXPECT_EQ(fleet.save(), tmp.path() / "fleet.json");
  EXPECT_EQ(util::read_text_file(fleet.path()),
            "{\n  \"schema\": \"vantorel.fleet.registry/1\",\n  \"master_name\": \"arm\",\n  \"units\": []\n}");
  fleet.units = {{"SN_001", 2, "2026-01-31T09:05:00Z", 3, "r\u00e9gl\u00e9", "SN 001"}, {"b", 1}};
  fleet.save();
  EXPECT_EQ(util::read_text_file(fleet.path()),
            "{\n  \"schema\": \"vantorel.fleet.registry/1\",\n  \"master_name\": \"arm\",\n  \"units\": [\n"
            "    {\n      \"serial\": \"SN_001\",\n      \"master_version\": 2,\n      \"updated\": \"2026-01-31T09:05:00Z\",\n"
            "      \"calibrated_joints\": 3,\n      \"notes\": \"r\\u00e9gl\\u00e9\",\n      \"serial_given\": \"SN 001\",\n      \"not_carried\": []\n    },\n"
            "    {\n      \"serial\": \"b\",\n      \"master_version\": 1,\n      \"updated\": \"\",\n"
            "      \"calibrated_joints\": 0,\n      \"notes\": \"\",\n      \"serial_given\": \"\",\n      \"not_carried\": []\n    }\n  ]\n}");
  Fleet back = Fleet::load(tmp.path(), "other name");
  EXPECT_EQ(back.master_name, "arm");  // the stored name wins
  EXPECT_EQ(back.units, fleet.units);
  EXPECT_NE(back.get("SN_001"), nullptr);
  EXPECT_EQ(back.get("SN 001"), nullptr);
  EXPECT_EQ(back.get("sn_001"), nullptr);
  EXPECT_EQ(back.unit_dir("SN 001"), tmp.path() / "units" / "SN_001");

  tmp.write("fleet.json", R"({"schema": "old", "units": [{"serial": 42, "master_version": 3.7}, {"serial": "x", "master_version": " 3 "}, {"serial": "y"}]})");
  const Fleet hand = Fleet::load(tmp.path(), "arm");
  EXPECT_EQ(hand.master_name, "arm");
  EXPECT_EQ(hand.units, (std::vector<UnitRecord>{{"42", 3}, {"x", 3}, {"y", 1}}));
  tmp.write("fleet.json", R"({"units": [{"master_version": 1}]})");
  EXPECT_THROW(Fleet::load(tmp.path()), design_sync::MissingKeyError);
  tmp.write("fleet.json", R"({"units": [{"serial": "z", "calibrated_joints": "many"}]})");
  EXPECT_THROW(Fleet::load(tmp.path()), std::invalid_argument);
}

TEST(FleetRegistry, NoFileIsAnEmptyFleetAndNothingIsWritten) {
  const TempDir tmp;
  EXPECT_EQ(Fleet::load(tmp.path(), "arm").master_name, "arm");
  EXPECT_EQ(Fleet::load(tmp.path()).master_name, "");
  fs::create_directories(tmp.path() / "fleet.json");  // a folder of that name
  EXPECT_TRUE(Fleet::load(tmp.path(), "arm").units.empty());
  EXPECT_THROW((Fleet{tmp.path() / "missing", "arm"}.save()), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
}

// A project "arm" whose master has two rows, and a fake export that records
// its calls and writes a URDF naming the document's robot.
struct UnitProject {
  TempDir tmp;
  fs::path dir = design_sync::testing::make_project(
      tmp, {inferred_row("base", "upper", "revolute", models::Vec3::UnitZ(), {0, 0, 0.1}),
            inferred_row("upper", "fore", "revolute", models::Vec3::UnitY(), {0, 0, 0.4})});
  std::vector<std::pair<fs::path, fs::path>> exports;
  bool fail_export = false;

  UnitExport exporter() {
    return [this](const fs::path& review, const fs::path& out, const pipeline::PipelineOptions& options) {
      EXPECT_FALSE(options.write_review);
      exports.emplace_back(review, out);
      if (fail_export) throw std::runtime_error("the CAD source is gone");
      const review::ReviewDocument doc = review::load(review);
      models::ConversionResult r;
      r.robot_name = doc.robot_name;
      r.urdf_path = out / (doc.robot_name + ".urdf");
      util::write_text_file(r.urdf_path, "<robot name=\"" + doc.robot_name + "\"/>");
      return r;
    };
  }

  fs::path calibration(const std::string& name, const std::string& json) const {
    return tmp.write("cal/" + name + ".json", json);
  }
};

TEST(BuildUnit, WritesTheUnitAndRegistersIt) {
  UnitProject p;
  const fs::path cal = p.calibration("a", R"({"unit_id": "SN-7", "notes": "rig 3", "joints": {"upper": {"zero_offset": 0.1}}})");
  pipeline::PipelineOptions options;
  options.export_sdf = true;
  const UnitBuild b = build_unit(p.dir, cal, {std::nullopt, &options, true}, p.exporter());
  EXPECT_EQ(b.serial, "SN-7");
  EXPECT_EQ(b.directory, p.dir / "units" / "SN-7");
  EXPECT_EQ(b.review_path, b.directory / "arm_SN-7.review.json");
  EXPECT_EQ(b.urdf_path, b.directory / "arm_SN-7.urdf");
  EXPECT_EQ(b.applied, std::vector<std::string>{"base->upper: zero_offset=+0.1"});
  EXPECT_EQ(b.summary(), "unit SN-7: 1 calibrated joint(s) -> arm_SN-7.urdf");
  EXPECT_FALSE(options.write_review);  // the caller's own record
  EXPECT_TRUE(options.export_sdf);
  ASSERT_EQ(p.exports.size(), 1u);
  EXPECT_EQ(p.exports[0], (std::pair{b.review_path, b.directory}));
  const review::ReviewDocument unit = review::load(b.review_path);
  EXPECT_EQ(unit.robot_name, "arm_SN-7");
  EXPECT_EQ(unit.joints[0].limits_source, "calibration:SN-7");
  EXPECT_EQ(UnitCalibration::load(b.directory / "calibration.json").notes, "rig 3");
  EXPECT_EQ(load_unit_review(p.dir, "SN-7").robot_name, "arm_SN-7");

  const Fleet fleet = Fleet::load(p.dir);
  ASSERT_EQ(fleet.units.size(), 1u);
  const UnitRecord& r = fleet.units[0];
  EXPECT_EQ((std::tuple{r.serial, r.master_version, r.calibrated_joints, r.notes, r.serial_given}),
            (std::tuple{std::string("SN-7"), std::int64_t{1}, std::int64_t{1}, std::string("rig 3"), std::string("SN-7")}));
  EXPECT_EQ(r.updated.size(), 20u);
  EXPECT_EQ(fleet.master_name, "arm");
  EXPECT_EQ(review::load(p.dir / "arm.review.json").joints[0].limits_source, std::nullopt);  // the master stays
}

TEST(BuildUnit, SerialsRecordsAndExportOff) {
  UnitProject p;
  // A given serial wins; the stored calibration keeps its own id.
  const fs::path cal = p.calibration("a", R"({"unit_id": "from-file", "joints": {"nothing": {"zero_offset": 1}}})");
  const UnitBuild given = build_unit(p.dir, cal, {"Bench unit/2", nullptr, false}, p.exporter());
  EXPECT_EQ(given.serial, "Bench_unit_2");
  EXPECT_EQ(given.urdf_path, std::nullopt);
  EXPECT_EQ(given.summary(), "unit Bench_unit_2: 0 calibrated joint(s) -> (no urdf)");
  EXPECT_TRUE(p.exports.empty());
  EXPECT_EQ(UnitCalibration::load(given.directory / "calibration.json").unit_id, "from-file");

  // A record with no id and no serial is "unit", and says so in its file.
  UnitCalibration anonymous{""};
  anonymous.links.set("upper", {1.5});
  const UnitBuild unit = build_unit(p.dir, anonymous, {std::nullopt, nullptr, false}, p.exporter());
  EXPECT_EQ(unit.serial, "unit");
  EXPECT_EQ(anonymous.unit_id, "unit");
  EXPECT_EQ(UnitCalibration::load(unit.directory / "calibration.json").unit_id, "unit");
  // Links only: the unit's document is the master's but for its name.
  review::ReviewDocument doc = review::load(unit.review_path);
  doc.robot_name = "arm";
  EXPECT_EQ(doc, review::load(p.dir / "arm.review.json"));

  // Built again: one entry, at its place, with the new values.
  const fs::path again = p.calibration("b", R"({"unit_id": "from-file", "notes": "n2", "joints": {"fore": {"zero_offset": 1}}})");
  build_unit(p.dir, again, {"Bench unit/2", nullptr, false}, p.exporter());
  const Fleet fleet = Fleet::load(p.dir);
  ASSERT_EQ(fleet.units.size(), 2u);
  EXPECT_EQ(fleet.units[0].serial, "Bench_unit_2");
  EXPECT_EQ(fleet.units[0].calibrated_joints, 1);
  EXPECT_EQ(fleet.units[0].notes, "n2");
  EXPECT_EQ(fleet.units[1].serial, "unit");
}

TEST(BuildUnit, ASerialOfAnotherUnitsSafeFormIsRefused) {
  UnitProject p;
  const fs::path first = p.calibration("a", R"({"unit_id": "SN 001", "notes": "first"})");
  const fs::path second = p.calibration("b", R"({"unit_id": "SN/001", "notes": "second"})");
  build_unit(p.dir, first, {std::nullopt, nullptr, false}, p.exporter());
  const std::string before = util::read_text_file(p.dir / "units/SN_001/calibration.json");
  EXPECT_EQ(test_support::error_of([&] { build_unit(p.dir, second, {std::nullopt, nullptr, false}, p.exporter()); }),
            "serial 'SN/001' would overwrite unit 'SN 001' (both stored as SN_001)");
  EXPECT_EQ(util::read_text_file(p.dir / "units/SN_001/calibration.json"), before);
  // Its own serial again, or its stored name, is the same unit.
  build_unit(p.dir, first, {std::nullopt, nullptr, false}, p.exporter());
  build_unit(p.dir, first, {"SN_001", nullptr, false}, p.exporter());
  const Fleet fleet = Fleet::load(p.dir);
  ASSERT_EQ(fleet.units.size(), 1u);
  EXPECT_EQ(fleet.units[0].serial_given, "SN 001");
}

TEST(BuildUnit, AFailedExportLeavesTheRegistryAsItWas) {
  UnitProject p;
  const fs::path cal = p.calibration("a", R"({"unit_id": "SN-1", "joints": {"upper": {"zero_offset": 0.1}}})");
  p.fail_export = true;
  EXPECT_THROW(build_unit(p.dir, cal, {}, p.exporter()), std::runtime_error);
  EXPECT_FALSE(fs::exists(p.dir / "fleet.json"));
  EXPECT_TRUE(fs::exists(p.dir / "units/SN-1/calibration.json"));  // a unit's state is its files, no entry
  EXPECT_TRUE(fs::exists(p.dir / "units/SN-1/arm_SN-1.review.json"));
  p.fail_export = false;
  build_unit(p.dir, cal, {}, p.exporter());
  const std::string registered = util::read_text_file(p.dir / "fleet.json");
  p.fail_export = true;
  EXPECT_THROW(build_unit(p.dir, cal, {}, p.exporter()), std::runtime_error);
  EXPECT_EQ(util::read_text_file(p.dir / "fleet.json"), registered);

  const TempDir elsewhere;
  EXPECT_THROW(build_unit(elsewhere.path(), cal, {}, p.exporter()), design_sync::ProjectNotFoundError);
  EXPECT_THROW(build_unit(p.dir, p.tmp.path() / "missing.json", {}, p.exporter()), fs::filesystem_error);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(RebuildUnits, TakesUpTheMasterWithEachUnitsCalibration) {
  UnitProject p;
  EXPECT_TRUE(rebuild_units(p.dir, nullptr, false, p.exporter()).empty());
  build_unit(p.dir, p.calibration("a", R"({"unit_id": "A", "joints": {"upper": {"zero_offset": 0.1}}})"), {}, p.exporter());
  build_unit(p.dir, p.calibration("b", R"({"unit_id": "B"})"), {}, p.exporter());
  build_unit(p.dir, p.calibration("c", R"({"unit_id": "C", "joints": {"fore": {"limits": [-1, 1]}}})"), {}, p.exporter());
  fs::remove(p.dir / "units/B/calibration.json");
  // The master changes and moves on a version.
  auto proj = design_sync::SyncProject::load(p.dir);
  review::ReviewDocument master = proj.review_doc();
  master.joints[0].limits = std::vector<double>{-2.0, 2.0};
  review::save(master, proj.review_path());
  proj.record_sync("", "edited", 0, 0);
  EXPECT_EQ(stale_units(p.dir).size(), 3u);

  std::vector<std::string> skipped;
  pipeline::PipelineOptions options;
  const auto builds =
      rebuild_units(p.dir, &options, true, p.exporter(), [&](const UnitRecord& r) { skipped.push_back(r.serial); });
  ASSERT_EQ(builds.size(), 2u);
  EXPECT_EQ(builds[0].serial, "A");
  EXPECT_EQ(builds[1].serial, "C");
  EXPECT_EQ(skipped, std::vector<std::string>{"B"});
  EXPECT_EQ(review::load(builds[0].review_path).joints[0].limits, (std::vector<double>{-1.9, 2.1}));
  std::vector<std::string> stale;
  for (const UnitRecord& r : stale_units(p.dir)) stale.push_back(r.serial);
  EXPECT_EQ(stale, std::vector<std::string>{"B"});  // skipped, so still stale
  EXPECT_FALSE(options.write_review);

  // The first failure stops the walk; the builds before it stay.
  p.fail_export = true;
  EXPECT_THROW(rebuild_units(p.dir, nullptr, true, p.exporter()), std::runtime_error);
}

// A calibration naming 100,000 joints is read and folded in time linear in
// its entries (a loose bound for a busy machine; bench/fleet_wide_bench.cpp
// has the figure); the unit's document takes its CAD source absolute.
TEST(BuildUnit, AWideCalibrationIsLinear) {
  UnitProject p;
  std::string joints;
  for (int i = 0; i < 100'000; ++i) joints += "\"j" + std::to_string(i) + "\": {\"zero_offset\": 0.001}, ";
  const fs::path cal =
      p.calibration("wide", "{\"unit_id\": \"SN-W\", \"joints\": {" + joints + "\"fore\": {\"zero_offset\": 0.25}}}");
  const auto start = std::chrono::steady_clock::now();
  const UnitBuild b = build_unit(p.dir, cal, {std::nullopt, nullptr, false}, p.exporter());
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  EXPECT_EQ(b.applied, std::vector<std::string>{"upper->fore: zero_offset=+0.25"});
  EXPECT_EQ(UnitCalibration::load(b.directory / "calibration.json").joints.size(), 100'001u);
  EXPECT_TRUE(fs::path(review::load(b.review_path).source_input).is_absolute());
}

TEST(StaleUnits, OnlyBelowTheProjectsVersion) {
  UnitProject p;
  auto proj = design_sync::SyncProject::load(p.dir);
  proj.record_sync("", "v2", 0, 0);
  Fleet fleet{proj.directory, "arm", {{"one", 1}, {"two", 2}, {"three", 3}}};
  fleet.save();
  const auto stale = stale_units(p.dir);
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0].serial, "one");
}

TEST(LoadUnitReview, TheFirstReviewFileOrNotFound) {
  UnitProject p;
  EXPECT_EQ(test_support::error_of([&] { load_unit_review(p.dir, "SN 9"); }),
            "no review document for unit SN 9 in " + (p.dir / "units" / "SN_9").string());
  review::ReviewDocument doc = design_sync::testing::document("b_second", "x.glb", {});
  review::save(doc, p.dir / "units/SN_9/b.review.json");
  doc.robot_name = "a_first";
  review::save(doc, p.dir / "units/SN_9/a.review.json");
  EXPECT_EQ(load_unit_review(p.dir, "SN 9").robot_name, "a_first");
  EXPECT_THROW(load_unit_review(p.dir, "SN 8"), NotFoundError);
}

}  // namespace
}  // namespace vantorel::fleet
