// The change gate over a fake audit and screen: one table of diff kind,
// lint, screen and auto-approval against status, decisions and blockers;
// the current description; refusals that write nothing; approval and
// rejection by status; promotion from the bytes kept at gate time, and its
// refusal once the project has moved on.
#include "vantorel/fleet/change_gate.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/design_sync/store.h"
#include "vantorel/fleet/gate_fixtures_test.h"
#include "vantorel/util/files.h"
#include "vantorel/util/sha256.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using testing::FakeChecks;
using Lint = FakeChecks::Lint;
using Sim = FakeChecks::Sim;

std::vector<std::string> actions(const ChangeRequest& cr) {
  std::vector<std::string> out;
  for (const Json& d : cr.decisions) out.push_back(d.at("action").get<std::string>() + "/" + d.at("who").get<std::string>());
  return out;
}

const std::string kNoMotionBlocker = "sim: upper \u2014 no-motion: joint produces no child movement";
const std::string kLintBlocker = "lint: dangling_joint on shoulder \u2014 child missing";
const std::string kSkippedMissing = "sim: sim validation skipped (mujoco-missing)";
const std::string kSkippedCrash = "sim: sim validation skipped (mujoco): physics worker crashed: signal 11";
const std::string kSkippedOff = "sim: not run (--no-sim)";
const std::string kSkippedLint = std::string("lint: ") + LINT_UNAVAILABLE;

TEST(GateChange, DecidesTheStatusFromDiffChecksAndApproval) {
  const struct {
    const char* candidate;  // "same", "mass" or "limit"
    Lint lint;
    Sim sim;
    bool run_sim, auto_approve;
    const char* status;
    std::vector<std::string> decisions;
    std::vector<std::string> blockers;
    std::int64_t version_after;
    std::vector<std::string> skipped = {};
  } cases[] = {
      {"same", Lint::Clean, Sim::Pass, true, true, "no_change", {}, {}, 1},
      // No change wins over blockers, which are still recorded.
      {"same", Lint::Error, Sim::NoMotion, true, true, "no_change", {}, {kLintBlocker, kNoMotionBlocker}, 1},
      {"mass", Lint::Clean, Sim::Pass, true, true, "approved", {"auto-approved/ci", "promoted/ci"}, {}, 2},
      // An engine missing on this machine lets the change through, and says so.
      {"mass", Lint::Warning, Sim::Missing, true, true, "approved", {"auto-approved/ci", "promoted/ci"}, {}, 2,
       {kSkippedMissing}},
      {"mass", Lint::Clean, Sim::OldMissing, true, true, "approved", {"auto-approved/ci", "promoted/ci"}, {}, 2,
       {"sim: sim validation skipped (pybullet-missing)"}},
      // An engine that was there but could not screen the candidate: a person looks.
      {"mass", Lint::Clean, Sim::Crashed, true, true, "needs_approval", {}, {}, 1, {kSkippedCrash}},
      {"mass", Lint::Clean, Sim::Pass, false, true, "approved", {"auto-approved/ci", "promoted/ci"}, {}, 2, {kSkippedOff}},
      {"mass", Lint::Clean, Sim::Pass, true, false, "needs_approval", {}, {}, 1},
      // A change the audit did not check waits for a person.
      {"mass", Lint::NotRun, Sim::Pass, true, true, "needs_approval", {}, {}, 1, {kSkippedLint}},
      {"mass", Lint::NotRun, Sim::Missing, true, true, "needs_approval", {}, {}, 1, {kSkippedLint, kSkippedMissing}},
      {"mass", Lint::Error, Sim::Pass, true, true, "blocked", {}, {kLintBlocker}, 1},
      {"mass", Lint::Clean, Sim::NoMotion, true, true, "blocked", {}, {kNoMotionBlocker}, 1},
      {"mass", Lint::Clean, Sim::NoMotion, false, true, "approved", {"auto-approved/ci", "promoted/ci"}, {}, 2,
       {kSkippedOff}},
      {"limit", Lint::Clean, Sim::Pass, true, true, "needs_approval", {}, {}, 1},
      {"limit", Lint::Clean, Sim::Missing, true, false, "needs_approval", {}, {}, 1, {kSkippedMissing}},
      {"limit", Lint::Error, Sim::NoMotion, true, true, "blocked", {}, {kLintBlocker, kNoMotionBlocker}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.candidate) + " " + std::to_string(int(c.lint)) + " " + std::to_string(int(c.sim)) +
                 (c.run_sim ? " sim" : " no-sim") + (c.auto_approve ? " auto" : " manual"));
    const TempDir tmp;
    const fs::path dir = testing::make_arm_project(tmp);
    const std::string text = std::string(c.candidate) == "same"    ? testing::kArmUrdf
                             : std::string(c.candidate) == "mass" ? testing::mass_edit()
                                                                   : testing::limit_edit();
    const fs::path candidate = tmp.write("cand.urdf", text);
    FakeChecks checks{c.lint, c.sim};
    const ChangeRequest cr = gate_change(dir, candidate, {"t", "a", c.run_sim, c.auto_approve}, checks.services());
    EXPECT_EQ(cr.change_id, "c0001");
    EXPECT_EQ(cr.status, c.status);
    EXPECT_EQ(actions(cr), c.decisions);
    EXPECT_EQ(cr.blockers, c.blockers);
    EXPECT_EQ(checks.lint_calls, 1);
    EXPECT_EQ(checks.sim_calls, c.run_sim ? 1 : 0);
    EXPECT_EQ(cr.skipped, c.skipped);
    if (!c.run_sim) {
      EXPECT_EQ(cr.sim, (Json{{"summary", "not run (--no-sim)"}}));
    } else if (c.sim == Sim::Pass || c.sim == Sim::NoMotion) {
      EXPECT_EQ(cr.sim.at("summary"), checks.services().simulate({candidate, text, dir}).summary());
    } else {
      // A screen that did not run says why, in its summary as in the skips.
      EXPECT_EQ("sim: " + cr.sim.at("summary").get<std::string>(), c.skipped.back());
    }
    EXPECT_EQ(cr.lint_warnings, c.lint == Lint::Clean || c.lint == Lint::NotRun ? 0 : 1);
    EXPECT_EQ(cr.lint_errors.size(), c.lint == Lint::Error ? 1u : 0u);
    EXPECT_EQ(cr.lint_summary, c.lint == Lint::NotRun ? LINT_UNAVAILABLE : "");
    const auto proj = design_sync::SyncProject::load(dir);
    EXPECT_EQ(proj.version, c.version_after);
    // What was saved is what was returned.
    EXPECT_EQ(load_change(dir, "c0001").json_text(), ChangeRequest::from_dict(cr.to_dict()).json_text());
    if (c.version_after == 2) {
      EXPECT_EQ(util::read_text_file(dir / "arm.urdf"), text);
      EXPECT_EQ(util::read_text_file(proj.version_dir(2) / "robot.urdf"), text);
      EXPECT_EQ(proj.history.back().diff_summary, "change c0001: " + cr.diff->summary());
      EXPECT_EQ(cr.decisions.back().at("note"), "now v2");
      // Never "all checks passed" after a check that did not run.
      std::string note = AUTO_APPROVE_NOTE;
      if (!c.skipped.empty()) note = AUTO_APPROVE_SKIPPED_NOTE + c.skipped.front();
      EXPECT_EQ(cr.decisions.front().at("note"), note);
      EXPECT_NE(util::read_text_file(dir / "changes/c0001.md").find(c.skipped.empty() ? "" : "- skipped: " + c.skipped.front()),
                std::string::npos);
    } else {
      EXPECT_EQ(util::read_text_file(dir / "arm.urdf"), testing::kArmUrdf);
      EXPECT_EQ(proj.versions(), std::vector<std::int64_t>{1});
    }
  }
}

// The gate's own lint is the URDF doctor's audit of the gated text: its
// errors block in audit order, its warnings are counted, its info findings
// dropped, and a clean non-kinematic change approves itself.
TEST(GateLint, TheDoctorsAuditBlocksOnErrorsOnly) {
  const std::string box = R"(<visual><geometry><box size="0.1 0.1 0.1"/></geometry></visual>)";
  const struct {
    const char* name;
    std::string text;
    const char* status;
    std::vector<std::string> blocker_starts;
  } cases[] = {
      {"mass", testing::mass_edit(), "approved", {}},
      // Geometry with a zero mass: a non-kinematic change the audit stops.
      {"massless", testing::edited(R"(<link name="upper"><inertial><mass value="1.0"/>)",
                                   "<link name=\"upper\">" + box + R"(<inertial><mass value="0"/>)"),
       "blocked", {"lint: bad_mass on upper \u2014 "}},
      {"inverted", testing::edited(R"(lower="-1.5" upper="1.5")", R"(lower="2" upper="1.5")"), "blocked",
       {"lint: inverted_limit on shoulder \u2014 "}},
      {"two", testing::edited(R"(<axis xyz="0 0 1"/>)", R"(<axis xyz="0 0 0"/>)",
                              testing::edited(R"(lower="-1.5" upper="1.5")", R"(lower="2" upper="1.5")")),
       "blocked", {"lint: zero_axis on shoulder \u2014 ", "lint: inverted_limit on shoulder \u2014 "}},
      // A revolute joint without a <limit>: urdfdom refuses the file.
      {"unlimited", testing::edited(R"(<limit lower="-1.5" upper="1.5" effort="10" velocity="1"/>)", ""), "blocked",
       {"lint: missing_limit on shoulder \u2014 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir tmp;
    const fs::path dir = testing::make_arm_project(tmp);
    const fs::path candidate = tmp.write(std::string(c.name) + ".urdf", c.text);
    GateOptions options;
    options.run_sim = false;
    const ChangeRequest cr = gate_change(dir, candidate, options);
    EXPECT_EQ(cr.status, c.status);
    EXPECT_EQ(cr.lint_summary, "");
    ASSERT_EQ(cr.blockers.size(), c.blocker_starts.size());
    ASSERT_EQ(cr.lint_errors.size(), c.blocker_starts.size());
    for (std::size_t i = 0; i < cr.blockers.size(); ++i) {
      EXPECT_EQ(cr.blockers[i].rfind(c.blocker_starts[i], 0), 0u) << cr.blockers[i];
      EXPECT_EQ(cr.lint_errors[i].at("severity"), "error");
      EXPECT_EQ(cr.blockers[i], "lint: " + cr.lint_errors[i].at("code").get<std::string>() + " on " +
                                    cr.lint_errors[i].at("target").get<std::string>() + " \u2014 " +
                                    cr.lint_errors[i].at("message").get<std::string>());
    }
    // The arm has no ros2_control block: a warning, counted, never blocking.
    const LintReport lint = lint_candidate({candidate, c.text, dir});
    EXPECT_TRUE(lint.ran);
    std::int64_t warnings = 0;
    bool has_info = false;
    for (const Json& f : lint.findings) {
      warnings += f.at("severity") == "warning";
      has_info = has_info || f.at("severity") == "info";
      EXPECT_EQ(f.size(), 5u);
    }
    EXPECT_GE(warnings, 1);
    EXPECT_EQ(cr.lint_warnings, warnings);
    (void)has_info;
  }
}

// A mass no simulator can take is the audit's error, and the gate blocks on
// it: such a candidate never approves itself or becomes a version.
TEST(GateLint, ANonFiniteMassIsBlocked) {
  for (const std::string& mass : std::vector<std::string>{"nan", "inf", "-inf", "1e400", std::string(5001, '9')}) {
    SCOPED_TRACE(mass.substr(0, 8));
    const TempDir tmp;
    const fs::path dir = testing::make_arm_project(tmp);
    const fs::path candidate =
        tmp.write("cand.urdf", testing::edited(R"(<mass value="1.0"/>)", "<mass value=\"" + mass + "\"/>"));
    GateOptions options;
    options.run_sim = false;
    const ChangeRequest cr = gate_change(dir, candidate, options);
    EXPECT_EQ(cr.status, BLOCKED);
    ASSERT_FALSE(cr.lint_errors.empty());
    EXPECT_EQ(cr.lint_errors.front().at("target"), "upper");
    EXPECT_TRUE(cr.decisions.empty());
    EXPECT_EQ(test_support::error_of([&] { approve_change(dir, cr.change_id); }).rfind("change c0001 is blocked by ", 0), 0u);
    EXPECT_EQ(design_sync::SyncProject::load(dir).version, 1);
  }
}

// The audit reads the text it is given, not the file under the path.
TEST(GateLint, AuditsTheGivenTextNotTheFile) {
  const TempDir tmp;
  const fs::path candidate = tmp.write("cand.urdf", testing::kArmUrdf);
  const std::string inverted = testing::edited(R"(lower="-1.5" upper="1.5")", R"(lower="2" upper="1.5")");
  std::size_t errors = 0;
  for (const Json& f : lint_candidate({candidate, inverted, tmp.path()}).findings) errors += f.at("severity") == "error";
  EXPECT_EQ(errors, 1u);
  for (const Json& f : lint_candidate({"cand.urdf", testing::kArmUrdf, tmp.path()}).findings) {
    EXPECT_NE(f.at("severity"), "error");
  }
  EXPECT_ANY_THROW(lint_candidate({candidate, "<robot", tmp.path()}));
}

TEST(GateChange, KeepsTheCandidateAndTheBaseByContent) {
  const TempDir tmp;
  const fs::path dir = testing::make_arm_project(tmp);
  // Line ends are written as the promotion will write them.
  std::string crlf = testing::limit_edit();
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  const fs::path candidate = tmp.write("cand.urdf", crlf);
  FakeChecks checks;
  const ChangeRequest cr = gate_change(dir, candidate, {}, checks.services());
  EXPECT_EQ(cr.candidate_sha256, util::sha256_hex(testing::limit_edit()));
  EXPECT_EQ(cr.base_sha256, util::sha256_hex(util::read_text_file(dir / "versions/v1/robot.urdf")));
  EXPECT_EQ(design_sync::ObjectStore(dir).get(cr.candidate_sha256), testing::limit_edit());
  EXPECT_EQ(cr.candidate, candidate.string());
  EXPECT_EQ(cr.base_version, 1);
  EXPECT_EQ(cr.project, "arm");
}

TEST(CurrentDescription, TheNewestSnapshotWithAUrdfElseTheLiveFile) {
  const TempDir tmp;
  const fs::path dir = testing::make_arm_project(tmp);
  fs::create_directories(dir / "versions/v2");  // no URDF copy: skipped
  auto proj = design_sync::SyncProject::load(dir);
  proj.version = 7;
  EXPECT_EQ(current_description(proj).version, 1);
  EXPECT_EQ(current_description(proj).file, dir / "versions/v1/robot.urdf");
  fs::remove_all(dir / "versions");
  EXPECT_EQ(current_description(proj).version, 7);
  EXPECT_EQ(current_description(proj).description.robot_name, "arm");
  fs::remove(dir / "arm.urdf");
  EXPECT_EQ(test_support::error_of([&] { current_description(proj); }),
            "project 'arm' has no current URDF to compare against (no version snapshot and no arm.urdf)");
}

TEST(GateChange, RefusalsWriteNothing) {
  const TempDir tmp;
  const fs::path dir = testing::make_arm_project(tmp);
  FakeChecks checks;
  EXPECT_EQ(test_support::error_of([&] { gate_change(dir, tmp.path() / "none.urdf", {}, checks.services()); }),
            "candidate URDF not found: " + (tmp.path() / "none.urdf").string());
  EXPECT_THROW(gate_change(dir, tmp.path(), {}, checks.services()), NotFoundError);  // a folder is no candidate
  const fs::path broken = tmp.write("broken.urdf", "<robot><link name='a'></robot>");
  EXPECT_THROW(gate_change(dir, broken, {}, checks.services()), xml::ParseError);
  const fs::path bad_number = tmp.write("bad.urdf", R"(<robot><link name="a"><inertial><mass value="x"/></inertial></link></robot>)");
  EXPECT_THROW(gate_change(dir, bad_number, {}, checks.services()), std::invalid_argument);
  EXPECT_THROW(gate_change(tmp.path(), bad_number, {}, checks.services()), design_sync::ProjectNotFoundError);
  EXPECT_FALSE(fs::exists(dir / "changes"));  // no id was taken
  EXPECT_EQ(checks.lint_calls + checks.sim_calls, 0);
}

// A project with changes of every status: c0001 needs approval (limit),
// c0002 is blocked by three blockers, c0003 rejected, c0004 no change.
struct StatusProject {
  TempDir tmp;
  fs::path dir = testing::make_arm_project(tmp);
  FakeChecks checks;

  ChangeRequest gate(const std::string& text, Lint lint = Lint::Clean, Sim sim = Sim::Pass) {
    checks.lint = lint;
    checks.sim = sim;
    return gate_change(dir, tmp.write("cand_" + std::to_string(counter++) + ".urdf", text), {}, checks.services());
  }
  int counter = 0;
};

TEST(ApproveChange, ByStatus) {
  StatusProject p;
  p.gate(testing::limit_edit());
  ChangeRequest blocked = p.gate(testing::mass_edit(), Lint::Error, Sim::NoMotion);
  blocked.blockers.push_back("sim: another");
  save_change(design_sync::SyncProject::load(p.dir), blocked);
  p.gate(testing::limit_edit());
  reject_change(p.dir, "c0003", "bo", "no");
  p.gate(testing::kArmUrdf);

  EXPECT_EQ(test_support::error_of([&] { approve_change(p.dir, "c0002"); }),
            "change c0002 is blocked by 3 failing check(s); fix the candidate and re-run the gate");
  EXPECT_EQ(test_support::error_of([&] { approve_change(p.dir, "c0003"); }), "change c0003 was rejected");
  EXPECT_EQ(test_support::error_of([&] { approve_change(p.dir, "c0099"); }),
            "no change 'c0099' in " + (p.dir / "changes").string());
  EXPECT_EQ(load_change(p.dir, "c0002").status, "blocked");  // nothing written

  // Without promotion: approved, one decision, the project untouched.
  const ChangeRequest held = approve_change(p.dir, "c0001", "ana", "fine", false);
  EXPECT_EQ(held.status, "approved");
  EXPECT_EQ(actions(held), std::vector<std::string>{"approved/ana"});
  EXPECT_EQ(held.decisions.back().at("note"), "fine");
  EXPECT_EQ(design_sync::SyncProject::load(p.dir).version, 1);

  // Promoted, the promotion by "ci" when no one is named.
  const ChangeRequest promoted = approve_change(p.dir, "c0001");
  EXPECT_EQ(actions(promoted), (std::vector<std::string>{"approved/ana", "approved/", "promoted/ci"}));
  const auto proj = design_sync::SyncProject::load(p.dir);
  EXPECT_EQ(proj.version, 2);
  EXPECT_EQ(proj.history.back().source_input, (p.tmp.path() / "cand_0.urdf").string());
  EXPECT_EQ(proj.source_input, design_sync::recorded_source("arm.step"));  // the project's CAD source stays
  EXPECT_EQ(util::read_text_file(proj.version_dir(2) / "robot.urdf"), testing::limit_edit());
  EXPECT_EQ(util::read_text_file(proj.version_dir(2) / "review.json"), util::read_text_file(p.dir / "arm.review.json"));
  EXPECT_EQ(load_change(p.dir, "c0001").json_text(), promoted.json_text());
  EXPECT_FALSE(fs::exists(p.dir / "versions/.v2.tmp"));
  EXPECT_FALSE(fs::exists(p.dir / design_sync::JOURNAL_FILE_NAME));

  // Rejection accepts every status and undoes nothing.
  for (const char* id : {"c0001", "c0002", "c0003", "c0004"}) EXPECT_EQ(reject_change(p.dir, id).status, "rejected");
  EXPECT_EQ(actions(load_change(p.dir, "c0003")), (std::vector<std::string>{"rejected/bo", "rejected/"}));
  EXPECT_EQ(design_sync::SyncProject::load(p.dir).version, 2);
}

TEST(ApproveChange, APromotionRefusesOnceTheProjectHasMovedOn) {
  StatusProject p;
  p.gate(testing::limit_edit());
  p.gate(testing::edited(R"(<axis xyz="0 0 1"/>)", R"(<axis xyz="0 1 0"/>)"));
  p.gate(testing::kArmUrdf);  // c0003: no change
  approve_change(p.dir, "c0002");
  const std::string moved = "change c0001 was gated against v1; the project has moved on, re-run the gate";
  EXPECT_EQ(test_support::error_of([&] { approve_change(p.dir, "c0001"); }), moved);
  EXPECT_EQ(test_support::error_of([&] { approve_change(p.dir, "c0002"); }),
            "change c0002 was gated against v1; the project has moved on, re-run the gate");
  EXPECT_EQ(design_sync::SyncProject::load(p.dir).version, 2);
  EXPECT_EQ(load_change(p.dir, "c0001").status, "needs_approval");
  // Recording an approval without promoting still works.
  EXPECT_EQ(approve_change(p.dir, "c0001", "", "", false).status, "approved");
  // The same bytes gated again are a fresh change against v2.
  const ChangeRequest again = p.gate(testing::limit_edit());
  EXPECT_EQ(again.base_version, 2);
  EXPECT_EQ(approve_change(p.dir, again.change_id).decisions.back().at("note"), "now v3");
}

TEST(ApproveChange, PromotesTheCandidateAsGated) {
  StatusProject p;
  const fs::path candidate = p.tmp.write("edited_later.urdf", testing::limit_edit());
  const ChangeRequest cr = gate_change(p.dir, candidate, {}, p.checks.services());
  util::write_text_file(candidate, "<robot name='tampered'/>");
  approve_change(p.dir, cr.change_id);
  EXPECT_EQ(util::read_text_file(p.dir / "arm.urdf"), testing::limit_edit());
  fs::remove(candidate);  // gone entirely: the kept bytes still promote
  const ChangeRequest no_change = p.gate(testing::limit_edit());
  EXPECT_EQ(no_change.status, "no_change");
  EXPECT_EQ(approve_change(p.dir, no_change.change_id).decisions.back().at("note"), "now v3");

  // A record from before the bytes were kept promotes from its path, and
  // a path that no longer resolves changes nothing.
  const std::string heavier = testing::edited(R"(<mass value="1.0"/>)", R"(<mass value="1.2"/>)", testing::limit_edit());
  ASSERT_EQ(p.gate(heavier).status, "approved");
  ChangeRequest old = gate_change(p.dir, p.tmp.write("old.urdf", testing::limit_edit()), {"", "", true, false},
                                  p.checks.services());
  old.candidate_sha256.clear();
  old.base_sha256.clear();
  old.candidate = "missing/cand.urdf";
  save_change(design_sync::SyncProject::load(p.dir), old);
  EXPECT_THROW(approve_change(p.dir, old.change_id), std::filesystem::filesystem_error);
  EXPECT_EQ(design_sync::SyncProject::load(p.dir).version, 4);
  EXPECT_EQ(load_change(p.dir, old.change_id).status, "needs_approval");
}

TEST(ApproveChange, AVersionFolderInTheWayIsReplacedFileByFile) {
  StatusProject p;
  const ChangeRequest cr = p.gate(testing::limit_edit());
  p.tmp.write("proj/versions/v2/stray.txt", "left by hand");
  approve_change(p.dir, cr.change_id);
  EXPECT_EQ(util::read_text_file(p.dir / "versions/v2/robot.urdf"), testing::limit_edit());
  EXPECT_TRUE(fs::exists(p.dir / "versions/v2/stray.txt"));
}

}  // namespace
}  // namespace vantorel::fleet
