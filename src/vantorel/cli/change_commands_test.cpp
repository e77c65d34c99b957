// version-diff, change-gate, change-approve and change-list as the command
// line runs them, over the small arm project and a fake audit and screen:
// their lines, padding, exit statuses and error lines.
#include "vantorel/cli/change_commands.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/cli/parser.h"
#include "vantorel/fleet/gate_fixtures_test.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using fleet::testing::FakeChecks;
using test_support::TempDir;

// What one command leaves behind: its exit status and the text of each stream, kept apart so that
// a test can check that one of them stayed empty.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Parses `argv` as the command line would, then calls the run_ function named by its first word
// with string streams. A usage error throws from parsed() before any command runs. Without
// `checks` the gate gets a default FakeChecks, which lives in this function until the command has
// returned.
Outcome run(std::vector<std::string> argv, FakeChecks* checks = nullptr) {
  Args args = testing_cli::parsed(argv);
  std::ostringstream out, err;
  FakeChecks none;
  int status = 0;
  if (argv[0] == "version-diff") status = run_version_diff(args, out, err);
  if (argv[0] == "change-gate") status = run_change_gate(args, (checks ? *checks : none).services(), out, err);
  if (argv[0] == "change-approve") status = run_change_approve(args, out, err);
  if (argv[0] == "change-list") status = run_change_list(args, out, err);
  return {status, out.str(), err.str()};
}

// Timestamps vary; the lines around them do not.
std::string without_times(const std::string& text) {
  // Matches stamps in whole seconds that end in Z. A stamp in another form would stay in the text
  // and fail the comparison.
  return std::regex_replace(text, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ"), "<T>");
}

TEST(VersionDiffCommand, PrintsTheHeaderAndEveryChangeAndWritesMarkdown) {
  const TempDir tmp;
  const std::string dir = fleet::testing::make_arm_project(tmp).string();
  // The edits are chained, each applied to the text from the one before, starting from the mass
  // edit. Renaming a link has no line of its own in the diff: it shows as "root" added and "base"
  // removed.
  std::string revised = fleet::testing::edited(R"(<link name="base">)", R"(<link name="root">)",
                                               fleet::testing::mass_edit());
  // Only the upper bound changes, yet the report prints the limits as a pair, from [-1.5, 1.5] to
  // [-1.5, 1.2].
  revised = fleet::testing::edited(R"(upper="1.5")", R"(upper="1.2")", revised);
  revised = fleet::testing::edited("</robot>", R"(<joint name="wrist" type="fixed"/></robot>)", revised);
  const fs::path candidate = tmp.write("cand.urdf", revised);
  FakeChecks checks;
  // Going through the gate and the approval is what makes v2: the project starts with v1 alone,
  // and approving c0001 promotes the candidate. Both steps are asserted, since the diff below
  // means nothing without a second version.
  ASSERT_EQ(run({"change-gate", dir, candidate.string()}, &checks).status, 0);
  ASSERT_EQ(run({"change-approve", dir, "c0001"}).status, 0);

  // Neither reports nor reports/new exists yet, so this also checks that the command creates the
  // missing parent folders.
  const std::string markdown = (tmp.path() / "reports/new/diff.md").string();
  // With no bounds given, the diff runs from v1 to v2.
  const Outcome o = run({"version-diff", dir, "--markdown", markdown});
  EXPECT_EQ(o.status, 0) << o.err;
  // The upper link's mass goes from 1.0 to 1.2, which moves the total from 3.0 to 3.2. The renamed
  // link accounts for the one added and the one removed.
  const std::string summary =
      "1 link(s) added, 1 removed, 1 changed; 1 joint(s) added, 0 removed, 1 changed; mass 3.0000 -> 3.2000 kg";
  EXPECT_EQ(o.out, "arm: v1 -> v2: " + summary + "\n"
                   "  + link  root\n"
                   "  - link  base\n"
                   "  ~ link  upper mass: 1.0 -> 1.2\n"
                   "  + joint wrist\n"
                   "  ~ joint shoulder limits: [-1.5, 1.5] -> [-1.5, 1.2]\n"
                   "  markdown -> " + markdown + "\n");
  // The title line takes 15 characters, the two newlines 2 and "1 link(s" 8, which makes 25.
  EXPECT_EQ(util::read_text_file(markdown).substr(0, 25), "# arm: v1 -> v2\n\n1 link(s");

  // Reversed by both bounds; the same version with itself.
  EXPECT_EQ(run({"version-diff", dir, "--from", "2", "--to", "1"}).out.substr(0, 44), "arm: v2 -> v1: 1 link(s) added, 1 removed, 1");
  // Comparing a version with itself is not an error: all counts are zero and the header is the
  // only line, since every list is empty.
  EXPECT_EQ(run({"version-diff", dir, "--from", "1", "--to", "1"}).out,
            "arm: v1 -> v1: 0 link(s) added, 0 removed, 0 changed; 0 joint(s) added, 0 removed, 0 changed; "
            "mass 3.0000 -> 3.0000 kg\n");
}

TEST(VersionDiffCommand, FailuresAreOneLineWithStatusOne) {
  const TempDir tmp;
  const std::string dir = fleet::testing::make_arm_project(tmp).string();
  // The fresh project has a snapshot of v1 only, so leaving out both bounds, or just --from, fails
  // for want of a second version. With both bounds given, the failure names the version whose file
  // is missing. The two markdown cases diff v1 with itself, which would succeed without the bad
  // path.
  const struct {
    std::vector<std::string> argv;
    std::string err;
  } cases[] = {
      {{"version-diff", dir}, "error: version-diff failed: need two snapshotted versions to diff (have [1])\n"},
      {{"version-diff", dir, "--to", "1"}, "error: version-diff failed: need two snapshotted versions to diff (have [1])\n"},
      {{"version-diff", dir, "--from", "1", "--to", "4"},
       "error: version-diff failed: version v4 has no snapshot URDF (" + dir + "/versions/v4/robot.urdf); it predates "
       "version snapshots or was exported without a URDF\n"},
      {{"version-diff", tmp.path().string()},
       "error: version-diff failed: no DudareDere project (*.dudaredere.json) in " + tmp.path().string() + "\n"},
      // A folder, or a path that ends as one, cannot take the markdown file:
      // refused before the report, not after it as a file-system error.
      {{"version-diff", dir, "--from", "1", "--to", "1", "--markdown", tmp.path().string()},
       "error: version-diff failed: --markdown " + tmp.path().string() +
           " is a folder: give the path of a file to write the markdown into\n"},
      {{"version-diff", dir, "--from", "1", "--to", "1", "--markdown", (tmp.path() / "reports").string() + "/"},
       "error: version-diff failed: --markdown " + (tmp.path() / "reports").string() +
           "/ is a folder: give the path of a file to write the markdown into\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.argv);
    EXPECT_EQ(o.status, 1);
    // The whole of `err` is compared, so a second line, or a missing newline at the end, would
    // fail too.
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
  // The path ending in a slash must leave no folder behind, which holds because the refusal comes
  // before create_directories.
  EXPECT_FALSE(fs::exists(tmp.path() / "reports"));
}

// A snapshot that is an SDF or an MJCF parses as XML too; read as a URDF it
// would give a diff of nothing (or of every link). Either side is refused by
// name, and nothing is printed on standard output.
TEST(VersionDiffCommand, ASnapshotInAnotherFormatIsRefused) {
  // `root` is the element the error must name, and `side` is the version whose snapshot is
  // replaced by `text`; the other version keeps a proper URDF.
  const struct {
    std::string root;
    std::string text;
    std::string side;
  } cases[] = {
      {"sdf", R"(<sdf version="1.9"><model name="arm"><link name="base"/></model></sdf>)", "v2"},
      {"mujoco", R"(<mujoco model="arm"><worldbody/></mujoco>)", "v2"},
      {"sdf", R"(<sdf version="1.9"><model name="arm"/></sdf>)", "v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + " as " + c.side);
    const TempDir tmp;
    const fs::path dir = fleet::testing::make_arm_project(tmp);
    // v2 is made by hand, without the gate; a folder with a robot.urdf in it is enough for
    // version-diff to take it as a version.
    fs::create_directories(dir / "versions/v2");
    const fs::path other = dir / "versions" / c.side / "robot.urdf";
    // The copy has to come before the write below. Written first, a v1 replacement would be copied
    // into v2 as well, and a v2 replacement would make copy_file fail because its target exists.
    fs::copy_file(dir / "versions/v1/robot.urdf", dir / "versions/v2/robot.urdf");
    util::write_text_file(other, c.text);
    const Outcome o = run({"version-diff", dir.string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "error: version-diff failed: " + other.string() + " is not a URDF: its root element is <" +
                         c.root + ">, where a URDF has <robot>\n");
  }
}

TEST(ChangeGateCommand, ReportsEachOutcome) {
  const TempDir tmp;
  // All cases share this one project, so the change ids count up from c0001 in table order;
  // adding, removing or moving a case means renumbering those after it. The base stays v1
  // throughout, as no case before the last is approved.
  const std::string dir = fleet::testing::make_arm_project(tmp).string();
  // The limit edit changes a joint and is reported as kinematic; the mass edit changes only a link
  // and is not. The unedited text serves for the no_change case.
  const std::string limit = tmp.write("limit.urdf", fleet::testing::limit_edit()).string();
  const std::string mass = tmp.write("mass.urdf", fleet::testing::mass_edit()).string();
  const std::string same = tmp.write("same.urdf", fleet::testing::kArmUrdf).string();
  const std::string limit_summary =
      "0 link(s) added, 0 removed, 0 changed; 0 joint(s) added, 0 removed, 1 changed; mass 3.0000 -> 3.0000 kg";
  const std::string mass_summary =
      "0 link(s) added, 0 removed, 1 changed; 0 joint(s) added, 0 removed, 0 changed; mass 3.0000 -> 3.2000 kg";
  const std::string screened = "  sim:  sim validation (mujoco): 1/1 movable joint(s) physically valid, 0 flagged\n";
  // The mass edit is approved at once when the lint passes, even with the simulator missing, but
  // waits for a decision when --require-approval is given or the audit did not run. A lint error
  // blocks the change, the one case with status 1. With nothing changed, a failing screen still
  // prints its blocker, yet the status stays no_change and the exit 0.
  const struct {
    std::vector<std::string> argv;
    FakeChecks checks;
    int status;
    std::string out;
  } cases[] = {
      {{"change-gate", dir, limit, "--title", "t"}, {FakeChecks::Lint::Warning}, 0,
       "Change c0001 vs v1: needs_approval\n  diff: " + limit_summary + "\n  kinematic change: yes\n"
       "  lint: 0 error(s), 1 warning(s)\n" + screened + "  -> approve with: orvanel-urdf change-approve " + dir + " c0001\n"},
      {{"change-gate", dir, mass, "--no-sim", "--require-approval"}, {}, 0,
       "Change c0002 vs v1: needs_approval\n  diff: " + mass_summary + "\n  kinematic change: no\n"
       "  lint: 0 error(s), 0 warning(s)\n  sim:  not run (--no-sim)\n"
       "  -> approve with: orvanel-urdf change-approve " + dir + " c0002\n"},
      {{"change-gate", dir, mass}, {FakeChecks::Lint::NotRun}, 0,
       "Change c0003 vs v1: needs_approval\n  diff: " + mass_summary + "\n  kinematic change: no\n"
       "  lint: not run (the URDF audit is not available in this build)\n" + screened +
       "  -> approve with: orvanel-urdf change-approve " + dir + " c0003\n"},
      {{"change-gate", dir, limit}, {FakeChecks::Lint::Error, FakeChecks::Sim::NoMotion}, 1,
       "Change c0004 vs v1: blocked\n  diff: " + limit_summary + "\n  kinematic change: yes\n"
       "  lint: 1 error(s), 1 warning(s)\n"
       "  sim:  sim validation (mujoco): 0/1 movable joint(s) physically valid, 1 flagged\n"
       "  BLOCKER: lint: dangling_joint on shoulder \u2014 child missing\n"
       "  BLOCKER: sim: upper \u2014 no-motion: joint produces no child movement\n"},
      {{"change-gate", dir, same}, {FakeChecks::Lint::Clean, FakeChecks::Sim::NoMotion}, 0,
       "Change c0005 vs v1: no_change\n  diff: 0 link(s) added, 0 removed, 0 changed; 0 joint(s) added, 0 removed, "
       "0 changed; mass 3.0000 -> 3.0000 kg\n  kinematic change: no\n  lint: 0 error(s), 0 warning(s)\n"
       "  sim:  sim validation (mujoco): 0/1 movable joint(s) physically valid, 1 flagged\n"
       "  BLOCKER: sim: upper \u2014 no-motion: joint produces no child movement\n"},
      {{"change-gate", dir, mass}, {FakeChecks::Lint::Clean, FakeChecks::Sim::Missing}, 0,
       "Change c0006 vs v1: approved\n  diff: " + mass_summary + "\n  kinematic change: no\n"
       "  lint: 0 error(s), 0 warning(s)\n  sim:  sim validation skipped (mujoco-missing)\n"},
  };
  // Each case is copied because the table is const and run() takes a pointer to a FakeChecks it
  // may change.
  for (auto c : cases) {
    const Outcome o = run(c.argv, &c.checks);
    // The expected text is added to the message to show which case failed.
    EXPECT_EQ(o.status, c.status) << c.out;
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }
  // A candidate that does not exist fails inside gate_change, so no report is printed, only the
  // error line with the command's name in it.
  const Outcome missing = run({"change-gate", dir, "nowhere.urdf"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "error: change-gate failed: candidate URDF not found: nowhere.urdf\n");
}

TEST(ChangeApproveAndListCommands, DecisionsAndTheTable) {
  const TempDir tmp;
  const std::string dir = fleet::testing::make_arm_project(tmp).string();
  // A project without changes gets a sentence on standard output instead of an empty table.
  EXPECT_EQ(run({"change-list", dir}).out, "No proposed changes recorded.\n");
  FakeChecks clean;
  // A lint error makes the gate block whatever it is given, here the second change.
  FakeChecks blocking{FakeChecks::Lint::Error};
  // Three changes in a fixed order: c0001 waits for approval because of the limit edit, c0002 is
  // blocked, and c0003 has no difference from v1. The checks below rely on these ids.
  run({"change-gate", dir, tmp.write("a.urdf", fleet::testing::limit_edit()).string()}, &clean);
  run({"change-gate", dir, tmp.write("b.urdf", fleet::testing::mass_edit()).string(), "--title", "heavier arm",
       "--author", "ana"}, &blocking);
  run({"change-gate", dir, tmp.write("c.urdf", fleet::testing::kArmUrdf).string()}, &clean);

  // Without --who the approval is shown as made by "unknown", while the promotion that follows is
  // recorded under "ci". These are the two decisions the command prints.
  const Outcome approved = run({"change-approve", dir, "c0001"});
  EXPECT_EQ(approved.status, 0);
  EXPECT_EQ(without_times(approved.out), "[OK] change c0001 -> approved\n  <T> approved by unknown\n  <T> promoted by ci\n");
  // --no-promote has no effect on a rejection. This change has a single decision, so only one line
  // follows the header.
  const Outcome rejected = run({"change-approve", dir, "c0003", "--reject", "--no-promote", "--who", "bo"});
  EXPECT_EQ(without_times(rejected.out), "[OK] change c0003 -> rejected\n  <T> rejected by bo\n");
  // A blocked change cannot be approved, and the error gives the number of failing checks. It can
  // still be rejected, as the call after this shows.
  const Outcome blocked = run({"change-approve", dir, "c0002"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err, "error: change c0002 is blocked by 1 failing check(s); fix the candidate and re-run the gate\n");
  EXPECT_EQ(run({"change-approve", dir, "c0002", "--reject"}).status, 0);
  EXPECT_EQ(run({"change-approve", dir, "c0009"}).err, "error: no change 'c0009' in " + dir + "/changes\n");

  // Valid JSON, but an array where a change record is an object. The file lies in the project's
  // own changes folder, so change-list comes across it with the real records.
  tmp.write("proj/changes/c0004.json", "[1, 2]");
  const Outcome list = run({"change-list", dir});
  EXPECT_EQ(list.status, 0);
  // One unusable file does not hide the others or change the status. "approved" and "rejected" are
  // padded from 8 to 14 characters, and an empty title or author shows its placeholder.
  EXPECT_EQ(list.out,
            "  c0001  approved       base v1  (no title)  [unknown]\n"
            "  c0002  rejected       base v1  heavier arm  [ana]\n"
            "  c0003  rejected       base v1  (no title)  [unknown]\n");
  EXPECT_EQ(list.err, "skipped " + dir + "/changes/c0004.json: " + dir +
                          "/changes/c0004.json does not hold a JSON object\n");
  // A folder that is no project ends the command through the exception path, unlike the bad file
  // above, which is only skipped.
  EXPECT_EQ(run({"change-list", tmp.path().string()}).err,
            "error: no DudareDere project (*.dudaredere.json) in " + tmp.path().string() + "\n");
}

}  // namespace
}  // namespace vantorel::cli
