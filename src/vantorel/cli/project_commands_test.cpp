// project-init and sync as the command line runs them, over conversions
// without a pipeline: their reports line by line, their refusals and errors.
#include "vantorel/cli/project_commands.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/cli/parser.h"
#include "vantorel/design_sync/sync_fixtures_test.h"
#include "vantorel/design_sync/project.h"
#include "vantorel/fleet/gate_fixtures_test.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using design_sync::testing::FakeCad;
using design_sync::testing::inferred_row;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(std::vector<std::string> argv, FakeCad& cad) {
  Args args = testing_cli::parsed(argv);
  std::ostringstream out, err;
  const int status = argv[0] == "sync" ? run_sync(args, cad.services(), out, err)
                                       : run_project_init(args, cad.services(), out, err);
  return {status, out.str(), err.str()};
}

TEST(ProjectInitCommand, ConvertsRegistersAndReports) {
  const test_support::TempDir tmp;
  FakeCad cad;
  cad.revisions["cad/arm.glb"] = {"arm", {inferred_row("base", "upper")}};
  const std::string dir = (tmp.path() / "proj").string();
  const Outcome o = run({"project-init", "cad/arm.glb", "-o", dir, "--class", "robot arm", "--sdf"}, cad);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "[OK] DudareDere project 'arm' initialized (v1)\n"
            "  dir:    " + dir + "\n"
            "  source: " + design_sync::recorded_source("cad/arm.glb") + "\n"  // absolute: a sync runs from anywhere
            "  review: arm.review.json  (edit limits/intent, then re-run 'sync')\n");
  EXPECT_EQ(o.err, "");
  ASSERT_EQ(cad.convert_options.size(), 1u);
  EXPECT_EQ(cad.convert_options[0].robot_class, "robot arm");
  EXPECT_TRUE(cad.convert_options[0].export_sdf);
  EXPECT_FALSE(cad.convert_options[0].export_mjcf);
  EXPECT_TRUE(cad.convert_options[0].write_review);
  EXPECT_EQ(design_sync::SyncProject::load(dir).versions(), std::vector<std::int64_t>{1});

  // A folder that holds a project is refused before anything converts.
  const Outcome again = run({"project-init", "cad/arm.glb", "-o", dir}, cad);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "error: project init failed: " + dir + " already holds project 'arm' (v1)\n");
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(cad.convert_options.size(), 1u);
}

// A project whose conversion or re-export was asked for an MJCF its export
// failed to write stands, but the report is headed as convert heads it and
// the status is 1, with why on standard error.
TEST(ProjectInitCommand, AnMjcfAskedForAndNotWrittenFailsInitAndSync) {
  const test_support::TempDir tmp;
  FakeCad cad;
  cad.revisions["arm.glb"] = {"arm", {inferred_row("base", "upper")}};
  const std::string dir = (tmp.path() / "proj").string();
  const Outcome clean = run({"project-init", "arm.glb", "-o", dir, "--mjcf"}, cad);
  EXPECT_EQ(clean.status, 0) << clean.err;
  cad.warnings = {"[WARNING] MJCF export failed: physics worker ended at start-up"};
  const std::string err = "error: mjcf was asked for and not written: physics worker ended at start-up\n";
  const Outcome synced = run({"sync", dir, "arm.glb", "--mjcf"}, cad);
  EXPECT_EQ(synced.status, 1);
  EXPECT_TRUE(synced.out.starts_with("[FAIL] ")) << synced.out << synced.err;
  EXPECT_NE(synced.out.find(" (mjcf not written)\n"), std::string::npos) << synced.out;
  const std::string again = (tmp.path() / "again").string();
  const Outcome init = run({"project-init", "arm.glb", "-o", again, "--mjcf"}, cad);
  EXPECT_EQ(init.status, 1);
  EXPECT_TRUE(init.out.starts_with("[FAIL] DudareDere project 'arm' initialized (v1) (mjcf not written)\n")) << init.out;
  EXPECT_EQ(init.err, err);
  EXPECT_EQ(design_sync::SyncProject::load(again).versions(), std::vector<std::int64_t>{1});
}

TEST(ProjectInitCommand, DefaultsToOutAndReportsAFailedConversion) {
  const test_support::TempDir tmp;
  const test_support::ScopedCwd cwd(tmp.path());
  FakeCad cad;
  cad.revisions["arm.glb"] = {"arm", {inferred_row("base", "upper")}};
  const Outcome o = run({"project-init", "arm.glb"}, cad);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("\n  dir:    out\n"), std::string::npos);
  EXPECT_FALSE(cad.convert_options[0].robot_class.has_value());

  cad.fail_at = "convert";
  const Outcome failed = run({"project-init", "arm.glb", "-o", "other"}, cad);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "error: project init failed: the CAD file cannot be read\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "other"));
}

TEST(SyncCommand, ReportsWhatTheRevisionChanged) {
  const test_support::TempDir tmp;
  const fs::path dir = design_sync::testing::make_project(tmp, design_sync::testing::corrected_rows());
  FakeCad cad;
  // The elbow's fresh inference gains limits and actuation; a laser joint
  // appears.
  auto rows = design_sync::testing::revised_rows();
  rows[1].limits = std::vector<double>{-2, 2};
  rows[1].actuated = true;
  rows.push_back(inferred_row("fore", "laser", "fixed", models::Vec3::UnitZ(), {0, 0.3, 0.9}));
  cad.revisions["arm_v2.glb"] = {"arm", rows};
  const Outcome o = run({"sync", dir.string(), "arm_v2.glb", "--mjcf"}, cad);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "[OK] sync v2: 1 added, 1 removed, 2 modified joint(s); 2 review decision(s) carried, 1 dropped\n"
            "  + added   fore->laser (fixed)\n"
            "  - removed fore->hand (fixed)\n"
            "  ~ changed upper->forearm: limits, actuated\n"
            "  ~ changed fore->tool: origin_xyz\n"
            "  ! 1 review decision(s) dropped (the revision has no place for them):\n"
            "      fore->hand: kind, axis\n");
  EXPECT_TRUE(cad.convert_options[0].export_mjcf);
  EXPECT_FALSE(cad.convert_options[0].robot_class.has_value());

  // Nothing changed, nothing carried: the summary line alone.
  const test_support::TempDir plain;
  const fs::path bare = design_sync::testing::make_project(plain, {inferred_row("base", "upper")});
  cad.revisions["arm_v1.glb"] = {"arm", {inferred_row("base", "upper")}};
  EXPECT_EQ(run({"sync", bare.string()}, cad).out,
            "[OK] sync v2: 0 added, 0 removed, 0 modified joint(s); 0 review decision(s) carried, 0 dropped\n");
}

// What the re-export of the carried document left undone is said, each
// with why, and the sync fails as an apply of that document would.
TEST(SyncCommand, SaysWhatTheReExportDidNotDo) {
  const std::string summary = "sync v2: 0 added, 0 removed, 0 modified joint(s); 0 review decision(s) carried, 0 dropped";
  const struct {
    const char* what;
    std::vector<pipeline::UnappliedRow> unapplied;
    std::vector<std::string> unsplit, unmerged;
    std::string out;
  } cases[] = {
      {"a row naming a link the input lacks", {{"base", "ghost", "ghost"}}, {}, {},
       "[FAIL] " + summary + " (1 review row(s) not applied)\n"
       "  ! not applied base->ghost: names link 'ghost', which the re-ingested input does not have\n"},
      {"a body that stays merged", {}, {"bolt"}, {},
       "[FAIL] " + summary + " (1 merged body(ies) not split)\n"
       "  ! not split   bolt: marked to split, it stays merged (the re-exported robot has no link of that name)\n"},
      {"a body not merged as listed", {}, {}, {"nut"},
       "[FAIL] " + summary + " (1 merged body(ies) not merged as listed)\n"
       "  ! not merged  nut: not merged into the link the review lists (the re-export makes no merge its "
       "conversion did not)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::TempDir tmp;
    const fs::path dir = design_sync::testing::make_project(tmp, {inferred_row("base", "upper")});
    FakeCad cad;
    cad.revisions["arm_v1.glb"] = {"arm", {inferred_row("base", "upper")}};
    cad.unapplied = c.unapplied;
    cad.unsplit = c.unsplit;
    cad.unmerged = c.unmerged;
    const Outcome o = run({"sync", dir.string()}, cad);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, c.out);
  }
}

// An arm project whose mass edit went through the gate and was approved:
// the change lives in the live URDF alone.
fs::path arm_with_an_approved_mass(const test_support::TempDir& tmp) {
  const fs::path dir = fleet::testing::make_arm_project(tmp);
  fleet::testing::FakeChecks checks;
  fleet::GateOptions gate;
  gate.auto_approve_safe = false;
  const fleet::ChangeRequest cr =
      fleet::gate_change(dir, tmp.write("cand.urdf", fleet::testing::mass_edit()), gate, checks.services());
  fleet::approve_change(dir, cr.change_id, "ana");
  return dir;
}

// A mass approved through the gate lives in the live URDF alone: the sync
// re-exports from the CAD and the review document, and says the change is
// gone, once (the sync's own version is the next one's base).
TEST(SyncCommand, SaysAnApprovedChangeItDoesNotCarry) {
  const test_support::TempDir tmp;
  const fs::path dir = arm_with_an_approved_mass(tmp);
  FakeCad cad;
  cad.revisions["arm.step"] = {"arm", {inferred_row("base", "upper")}};
  const std::string summary = "0 added, 0 removed, 0 modified joint(s); 0 review decision(s) carried, 0 dropped\n";
  const Outcome o = run({"sync", dir.string()}, cad);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "[OK] sync v3: 1 added, 0 removed, 0 modified joint(s); 0 review decision(s) carried, 0 dropped\n"
                   "  + added   base->upper (revolute)\n"
                   "  ! 1 approved change(s) of the master not carried: link upper: mass\n");
  EXPECT_EQ(run({"sync", dir.string()}, cad).out, "[OK] sync v4: " + summary);
}

// A base snapshot the promotion is read against that is no URDF cannot
// say what was left uncarried: the sync goes on and says it could not tell,
// rather than nothing, which would read as nothing left behind.
TEST(SyncCommand, SaysWhenWhatIsLeftUncarriedCannotBeTold) {
  const test_support::TempDir tmp;
  const fs::path dir = arm_with_an_approved_mass(tmp);
  const fs::path base = design_sync::SyncProject::load(dir).version_dir(1) / design_sync::SNAPSHOT_URDF;
  ASSERT_TRUE(fs::is_regular_file(base));
  util::write_text_file(base, R"(<sdf version="1.9"><model name="arm"><link name="base"/></model></sdf>)");
  FakeCad cad;
  cad.revisions["arm.step"] = {"arm", {inferred_row("base", "upper")}};
  const Outcome o = run({"sync", dir.string()}, cad);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "[OK] sync v3: 1 added, 0 removed, 0 modified joint(s); 0 review decision(s) carried, 0 dropped\n"
                   "  + added   base->upper (revolute)\n"
                   "  ! what the promotion left uncarried could not be told: " +
                       base.string() + " is not a URDF: its root element is <sdf>, where a URDF has <robot>\n");
}

TEST(SyncCommand, ReportsAFailedSync) {
  const test_support::TempDir tmp;
  FakeCad cad;
  const Outcome o = run({"sync", tmp.path().string()}, cad);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "error: sync failed: no DudareDere project (*.dudaredere.json) in " + tmp.path().string() + "\n");
  EXPECT_EQ(o.out, "");

  const fs::path dir = design_sync::testing::make_project(tmp, {inferred_row("base", "upper")});
  cad.revisions["arm_v1.glb"] = {"arm", {inferred_row("base", "upper")}};
  cad.fail_at = "reexport";
  const Outcome failed = run({"sync", dir.string()}, cad);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "error: sync failed: the re-export failed\n");
}

}  // namespace
}  // namespace vantorel::cli
