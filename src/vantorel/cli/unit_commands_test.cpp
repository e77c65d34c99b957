// unit-create, unit-list and unit-rebuild as the command line runs them,
// over a small project and a fake export: their lines, padding, markers,
// the options they pass and their error lines.
#include "vantorel/cli/unit_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/cli/parser.h"
#include "vantorel/design_sync/sync_fixtures_test.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using design_sync::testing::inferred_row;
using test_support::TempDir;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

struct UnitCli {
  TempDir tmp;
  std::string dir = design_sync::testing::make_project(tmp, {inferred_row("base", "upper"), inferred_row("upper", "fore")}).string();
  std::vector<pipeline::PipelineOptions> exported;
  // The validation lines every export leaves.
  std::vector<std::string> warnings;

  Outcome run(std::vector<std::string> argv) {
    Args args = testing_cli::parsed(argv);
    const fleet::UnitExport exporter = [this](const fs::path& review, const fs::path& out,
                                              const pipeline::PipelineOptions& options) {
      exported.push_back(options);
      models::ConversionResult r;
      r.robot_name = review::load(review).robot_name;
      r.urdf_path = out / (r.robot_name + ".urdf");
      r.validation_warnings = warnings;
      return r;
    };
    std::ostringstream out, err;
    int status = 0;
    if (argv[0] == "unit-create") status = run_unit_create(args, exporter, out, err);
    if (argv[0] == "unit-list") status = run_unit_list(args, out, err);
    if (argv[0] == "unit-rebuild") status = run_unit_rebuild(args, exporter, out, err);
    return {status, std::regex_replace(out.str(), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ"), "<T>"),
            err.str()};
  }

  std::string calibration(const std::string& name, const std::string& json) {
    return tmp.write("cal/" + name + ".json", json).string();
  }
};

TEST(UnitCreateCommand, ReportsTheBuild) {
  UnitCli c;
  // An entry under a name the robot lacks ("j_uper") is said by its key.
  // A measured mass is kept with the unit, and said not to reach its URDF.
  // One beside the pair of its joint ("upper->fore" and "fore") is said
  // with the entry read instead.
  const Outcome o = c.run({"unit-create", c.dir, c.calibration("a", R"({"unit_id": "SN-7", "joints": {"upper": {"zero_offset": 0.1}, "j_uper": {"zero_offset": 0.2}, "fore": {"zero_offset": 0.3}, "upper->fore": {"limits": [-1, 1]}}, "links": {"fore": {"mass": 1.25}}})"), "--mjcf"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "[OK] unit SN-7: 2 calibrated joint(s) -> arm_SN-7.urdf\n"
                   "  dir:    " + c.dir + "/units/SN-7\n"
                   "  review: arm_SN-7.review.json\n"
                   "  calibrated base->upper: zero_offset=+0.1\n"
                   "  calibrated upper->fore: measured limits\n"
                   "  note: calibration entry 'j_uper' matched no joint in the master: not applied\n"
                   "  note: calibration entry 'fore' is for the joint of entry 'upper->fore', which is the one read: not "
                   "applied\n"
                   "  note: the calibration's link entries ('fore') are kept with the unit but not applied: its URDF "
                   "carries the master's masses\n");
  ASSERT_EQ(c.exported.size(), 1u);
  EXPECT_TRUE(c.exported[0].export_mjcf);
  EXPECT_FALSE(c.exported[0].export_sdf);
  EXPECT_FALSE(c.exported[0].write_review);
  EXPECT_FALSE(c.exported[0].log_dataset);

  const Outcome none = c.run({"unit-create", c.dir, c.calibration("b", R"({"unit_id": "x", "joints": {"nope": {"zero_offset": 1}}})"),
                              "--serial", "Bench 2", "--no-export"});
  EXPECT_EQ(none.out, "[OK] unit Bench_2: 0 calibrated joint(s) -> (no urdf)\n"
                      "  dir:    " + c.dir + "/units/Bench_2\n"
                      "  review: arm_Bench_2.review.json\n"
                      "  note: calibration entry 'nope' matched no joint in the master: not applied\n"
                      "  note: the calibration matched no joint in the master (check the 'joints' keys: 'parent->child' "
                      "or the child link name).\n");
  EXPECT_EQ(c.exported.size(), 1u);

  const struct {
    std::vector<std::string> argv;
    std::string err;
  } failures[] = {
      {{"unit-create", c.tmp.path().string(), c.calibration("c", "{}")},
       "error: unit-create failed: no DudareDere project (*.dudaredere.json) in " + c.tmp.path().string() + "\n"},
      {{"unit-create", c.dir, c.calibration("d", R"({"unit_id": "Bench/2"})")},
       "error: unit-create failed: serial 'Bench/2' would overwrite unit 'Bench 2' (both stored as Bench_2)\n"},
      {{"unit-create", c.dir, c.calibration("e", R"({"joints": {"a": {"zero_offset": "nan"}}})")},
       "error: unit-create failed: joints entry 'a': 'zero_offset' is not a finite number: 'nan'\n"},
  };
  for (const auto& f : failures) {
    const Outcome o = c.run(f.argv);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, f.err);
    EXPECT_EQ(o.out, "");
  }
}

// A field typed under a name no joint entry has is said by its entry and
// key, beside what the entry's other fields did; an entry holding nothing
// but such a field is not taken for a key the robot lacks, and one under
// such a key still draws the advice on the keys.
TEST(UnitCreateCommand, SaysTheFieldsOfAnEntryItCannotRead) {
  UnitCli c;
  const std::string fields = "(the fields: zero_offset, origin_xyz_offset, limits, axis)\n";
  const std::string keys =
      "  note: the calibration matched no joint in the master (check the 'joints' keys: 'parent->child' or the child "
      "link name).\n";
  const struct {
    const char* label;
    std::string json;
    std::string tail;
  } cases[] = {
      {"beside a field read", R"({"unit_id": "A", "joints": {"fore": {"zero_offset": 0.1, "ofset": 2}}})",
       "  calibrated upper->fore: zero_offset=+0.1\n"
       "  note: calibration entry 'fore' holds 'ofset', no field of a joint entry: it was not read " + fields},
      {"alone", R"({"unit_id": "B", "joints": {"upper": {"offset": 0.001, "Limits": [0, 1]}}})",
       "  note: calibration entry 'upper' holds 'offset', no field of a joint entry: it was not read " + fields +
           "  note: calibration entry 'upper' holds 'Limits', no field of a joint entry: it was not read " + fields},
      // Neither the key nor the field is one the robot answers to: nothing
      // matched, and the advice on the keys is given beside both lines.
      {"under a key no joint has", R"({"unit_id": "C", "joints": {"uper": {"ofset": 0.1}}})",
       "  note: calibration entry 'uper' matched no joint in the master: not applied\n"
       "  note: calibration entry 'uper' holds 'ofset', no field of a joint entry: it was not read " + fields +
           keys},
      // One key matched (its field unread), another did not: the keys are
      // not all wrong, so no advice on them.
      {"beside a key that matched", R"({"unit_id": "D", "joints": {"upper": {"ofset": 0.1}, "nope": {"zero_offset": 1}}})",
       "  note: calibration entry 'nope' matched no joint in the master: not applied\n"
       "  note: calibration entry 'upper' holds 'ofset', no field of a joint entry: it was not read " + fields},
      // A key that matched with nothing to apply: no advice to check it.
      {"matched with nothing to apply", R"({"unit_id": "E", "joints": {"upper": {"zero_offset": 0}}})", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    const Outcome o = c.run({"unit-create", c.dir, c.calibration(k.label, k.json), "--no-export"});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::size_t review = o.out.find(".review.json\n");
    ASSERT_NE(review, std::string::npos) << o.out;
    EXPECT_EQ(o.out.substr(review + 13), k.tail);
  }
}

TEST(UnitListCommand, PadsSerialsAndMarksStaleUnits) {
  UnitCli c;
  EXPECT_EQ(c.run({"unit-list", c.dir}).out, "No units registered for 'arm' (v1). Add one with 'unit-create'.\n");
  auto proj = design_sync::SyncProject::load(c.dir);
  proj.record_sync("", "v2", 0, 0);
  fleet::Fleet registry{proj.directory, "arm",
                        {{"SN-01", 1, "2026-01-31T09:05:00Z", 2, "", "SN-01"},
                         {"\u6a5f\u4f53-7", 2, "2026-01-31T09:06:00Z", 0, "", ""},
                         {"a-twenty-char-serial", 3, "2026-01-31T09:07:00Z", 1, "", ""}}};
  registry.save();
  const Outcome o = c.run({"unit-list", c.dir});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "Fleet of 'arm' \u2014 master v2, 3 unit(s):\n"
                   "  SN-01            from master v1  2 calibrated joint(s)  <T> STALE (run 'unit-rebuild')\n"
                   "  \u6a5f\u4f53-7             from master v2  0 calibrated joint(s)  <T>\n"
                   "  a-twenty-char-serial from master v3  1 calibrated joint(s)  <T>\n");
  const Outcome bad = c.run({"unit-list", c.tmp.path().string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "error: no DudareDere project (*.dudaredere.json) in " + c.tmp.path().string() + "\n");
}

TEST(UnitRebuildCommand, RebuildsAndNamesWhatItPassesOver) {
  UnitCli c;
  EXPECT_EQ(c.run({"unit-rebuild", c.dir}).out, "No units to rebuild.\n");
  c.run({"unit-create", c.dir, c.calibration("a", R"({"unit_id": "A", "joints": {"upper": {"zero_offset": 0.1}}})")});
  c.run({"unit-create", c.dir, c.calibration("b", R"({"unit_id": "B"})"), "--no-export"});
  c.run({"unit-create", c.dir, c.calibration("c", R"({"unit_id": "C"})")});
  fs::remove(fs::path(c.dir) / "units/C/calibration.json");
  design_sync::SyncProject::load(c.dir).record_sync("", "v2", 0, 0);
  const Outcome o = c.run({"unit-rebuild", c.dir, "--no-export", "--sdf"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "[OK] rebuilt 2 unit(s) from the current master:\n"
                   "  unit A: 1 calibrated joint(s) -> (no urdf)\n"
                   "  unit B: 0 calibrated joint(s) -> (no urdf)\n"
                   "  skipped C: no calibration.json\n");
  EXPECT_NE(c.run({"unit-list", c.dir}).out.find("  C                from master v1  0 calibrated joint(s)  <T> STALE"),
            std::string::npos);
  fs::remove(fs::path(c.dir) / "units/A/calibration.json");
  fs::remove(fs::path(c.dir) / "units/B/calibration.json");
  EXPECT_EQ(c.run({"unit-rebuild", c.dir}).out,
            "No units to rebuild.\n  skipped A: no calibration.json\n  skipped B: no calibration.json\n"
            "  skipped C: no calibration.json\n");
  const Outcome bad = c.run({"unit-rebuild", c.tmp.path().string()});
  EXPECT_EQ(bad.err, "error: unit-rebuild failed: no DudareDere project (*.dudaredere.json) in " + c.tmp.path().string() + "\n");
}

// A unit whose export was asked for an MJCF its export failed to write is
// registered, but its report is headed [FAIL] with why and the status is 1,
// as convert says of the same robot; so is a rebuild that holds one.
TEST(UnitRebuildCommand, AnMjcfAskedForAndNotWrittenFailsTheUnit) {
  UnitCli c;
  c.warnings = {"[WARNING] MJCF export failed: physics worker ended at start-up"};
  const Outcome created = c.run({"unit-create", c.dir, c.calibration("a", R"({"unit_id": "A"})"), "--mjcf"});
  EXPECT_EQ(created.status, 1);
  EXPECT_TRUE(created.out.starts_with("[FAIL] unit A: 0 calibrated joint(s) -> arm_A.urdf (mjcf not written)\n"))
      << created.out;
  EXPECT_NE(c.run({"unit-list", c.dir}).out.find("  A "), std::string::npos);
  const Outcome rebuilt = c.run({"unit-rebuild", c.dir, "--mjcf"});
  EXPECT_EQ(rebuilt.status, 1);
  EXPECT_TRUE(rebuilt.out.starts_with("[FAIL] rebuilt 1 unit(s) from the current master (1 not a success):\n"
                                      "  unit A: 0 calibrated joint(s) -> arm_A.urdf (mjcf not written)\n"))
      << rebuilt.out;
  c.warnings.clear();
  const Outcome clean = c.run({"unit-rebuild", c.dir, "--mjcf"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_TRUE(clean.out.starts_with("[OK] rebuilt 1 unit(s) from the current master:\n")) << clean.out;
}

// A unit whose stored calibration cannot be read stops the rebuild: the
// error names the unit and the file, and the units rebuilt before it are
// said (they keep their new files), not reported as a success; the units
// after it are not touched.
TEST(UnitRebuildCommand, AnUnreadableCalibrationIsNamedWithWhatWasRebuilt) {
  UnitCli c;
  for (const char* serial : {"A", "B", "C"}) {
    const std::string name(serial);
    ASSERT_EQ(c.run({"unit-create", c.dir, c.calibration(name, R"({"unit_id": ")" + name + R"("})"), "--no-export"})
                  .status,
              0);
  }
  const fs::path broken = fs::path(c.dir) / "units/B/calibration.json";
  const std::pair<std::string, std::string> cases[] = {
      {"{\"unit_id\": ", "[json.exception.parse_error"},  // cut short
      {"\xff\xfe", broken.string() + " is not valid UTF-8"},
  };
  for (const auto& [text, cause] : cases) {
    SCOPED_TRACE(cause);
    util::write_text_file(broken, text);
    design_sync::SyncProject::load(c.dir).record_sync("", "next", 0, 0);
    const Outcome o = c.run({"unit-rebuild", c.dir, "--no-export"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "rebuilt 1 unit(s) from the current master before the failure:\n"
                     "  unit A: 0 calibrated joint(s) -> (no urdf)\n");
    EXPECT_TRUE(o.err.starts_with("error: unit-rebuild failed: unit B: cannot read " + broken.string() + ": " + cause))
        << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // A was rebuilt from the current master; B and C were not.
    const std::string listed = c.run({"unit-list", c.dir}).out;
    const auto line_of = [&](const std::string& serial) {
      const std::size_t at = listed.find("\n  " + serial + " ") + 1;
      return listed.substr(at, listed.find('\n', at) - at);
    };
    EXPECT_EQ(line_of("A").find("STALE"), std::string::npos) << listed;
    EXPECT_NE(line_of("B").find("STALE"), std::string::npos) << listed;
    EXPECT_NE(line_of("C").find("STALE"), std::string::npos) << listed;
  }
}

}  // namespace
}  // namespace vantorel::cli
