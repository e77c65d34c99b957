// Output a user can trust: a conversion interrupted or killed at any step
// leaves an earlier output exactly as it was, a failed one leaves no folder,
// links in the output folder are refused, a folder holds one robot, and a
// fixed SOURCE_DATE_EPOCH gives the same bytes twice. Real stages on the
// bundled sample.

#include "vantorel/finish/staging.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <map>
#include <sstream>

#include "test_support/test_child.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/errors.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"

namespace vantorel::finish {
namespace {

namespace fs = std::filesystem;
using pipeline::convert;
using pipeline::default_stages;
using pipeline::Stages;

fs::path sample() { return test_support::source_dir() / "examples/arm/arm.glb"; }

// Every entry below `root` (links as their target text) with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string key = e.path().lexically_relative(root).generic_string();
    if (e.is_symlink()) {
      out[key] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      out[key] = util::read_text_file(e.path());
    } else {
      out[key] = "<dir>";
    }
  }
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Quiet options: no logs, so every file of a run is a file of the package.
PipelineOptions quiet() {
  PipelineOptions o;
  o.log_dataset = false;
  return o;
}

// The default stages, but the finish is cut short by `signal` once the URDF
// and the meshes of the new robot are on disk (in the staging folder).
Stages killed_inside_the_finish(int signal) {
  Stages stages = default_stages();
  stages.finalize = [signal](const std::string& name, Parts& parts, Joints& joints, const fs::path& out,
                             const PipelineOptions& options, const Joints& loops,
                             const std::vector<models::PortFrame>&, const InputRecord&) {
    FinishServices services = default_finish_services();
    services.build_simspec = [signal](const Parts&, const Joints&) -> Json {
      ::raise(signal);
      return Json::object();
    };
    return finalize(name, parts, joints, out, options, loops, std::nullopt, services);
  };
  return stages;
}

// The other half of the kill test: run in a child process of this test
// program, it converts into VANTOREL_KILL_OUT and raises VANTOREL_KILL_SIGNAL
// on entering VANTOREL_KILL_STEP. Skipped when run on its own.
TEST(OutputStaging, KilledChild) {
  const auto out = util::get_env("VANTOREL_KILL_OUT");
  if (!out) GTEST_SKIP() << "runs only as the child of the kill test";
  const std::string step = util::get_env_or("VANTOREL_KILL_STEP", "");
  const int signal = std::stoi(util::get_env_or("VANTOREL_KILL_SIGNAL", "9"));
  PipelineOptions options = quiet();
  options.robot_name = "arm";
  options.material = "steel";  // every file of the new run differs
  Stages stages = step == "inside the finish" ? killed_inside_the_finish(signal) : default_stages();
  if (step != "inside the finish") {
    stages.on_step = [step, signal](std::string_view now) {
      if (now == step) ::raise(signal);
    };
  }
  convert(sample(), *out, options, stages);
  ADD_FAILURE() << "the conversion was not killed at " << step;
}

// Runs KilledChild in a fresh process of this program; how it ended.
int run_killed_child(const fs::path& out, const std::string& step, int signal) {
  return test_support::run_test_in_child("OutputStaging.KilledChild",
                                         {"VANTOREL_KILL_OUT=" + out.string(), "VANTOREL_KILL_STEP=" + step,
                                          "VANTOREL_KILL_SIGNAL=" + std::to_string(signal)});
}

// A new package staged over `out`: the robot's mesh folder and two files
// replace earlier ones, a mesh folder and a file are new.
void stage_new_package(const OutputStaging& staging) {
  const fs::path dir = staging.dir();
  fs::create_directories(dir / "meshes/arm");
  fs::create_directories(dir / "meshes/arm_tool");
  util::write_text_file(dir / "meshes/arm/base.stl", "new base");
  util::write_text_file(dir / "meshes/arm_tool/tip.stl", "new tip");
  util::write_text_file(dir / "arm.sdf", "new sdf");
  util::write_text_file(dir / "arm.zip", "new zip");
  util::write_text_file(dir / "arm.urdf", "new urdf");
}

void write_earlier_package(const fs::path& out) {
  fs::create_directories(out / "meshes/arm");
  fs::create_directories(out / "meshes/other");
  util::write_text_file(out / "meshes/arm/base.stl", "old base");
  util::write_text_file(out / "meshes/arm/gone.stl", "old gone");
  util::write_text_file(out / "meshes/other/x.stl", "another robot's");
  util::write_text_file(out / "arm.zip", "old zip");
  util::write_text_file(out / "arm.urdf", "old urdf");
  util::write_text_file(out / "arm.world.sdf", "old world");
}

// meshes/arm, meshes/arm_tool, the earlier arm.world.sdf out, arm.sdf, arm.zip, arm.urdf
constexpr int kPackageMoves = 6;

// An earlier output besides the robot's own: another robot's package
// folder, mesh folder and description, a link, and names that are no plain
// entry of the folder.
void write_earlier_outputs(const fs::path& out) {
  write_earlier_package(out);
  fs::create_directories(out / "old_moveit_config");
  fs::create_directories(out / "meshes/old");
  util::write_text_file(out / "old_moveit_config/package.xml", "old moveit");
  util::write_text_file(out / "meshes/old/a.stl", "old mesh");
  util::write_text_file(out / "old.urdf", "old urdf");
  fs::create_symlink("old.urdf", out / "old_link.urdf");
}

const std::vector<std::string> kEarlierEntries = {"old_moveit_config/", "meshes/old/", "old.urdf", "old_link.urdf",
                                                  "../x",               "meshes/../arm.urdf", "dataset/", ""};
// meshes/arm, meshes/arm_tool, the three earlier entries out, arm.sdf, arm.zip, arm.urdf
constexpr int kRetiringMoves = 8;

// The other half of the mid-move kill tests: stages a new package over
// VANTOREL_MOVE_OUT and is killed after VANTOREL_MOVE_AFTER of its renames;
// the earlier entries owned with VANTOREL_MOVE_EARLIER, else the robot's
// descriptions.
TEST(OutputStaging, KilledMidMoveChild) {
  const auto out = util::get_env("VANTOREL_MOVE_OUT");
  if (!out) GTEST_SKIP() << "runs only as the child of the mid-move kill test";
  const int after = std::stoi(util::get_env_or("VANTOREL_MOVE_AFTER", "1"));
  OutputStaging staging(*out);
  stage_new_package(staging);
  int moved = 0;
  staging.set_move_observer([&](const std::string&) {
    if (++moved == after) ::raise(SIGKILL);
  });
  staging.commit(util::get_env("VANTOREL_MOVE_EARLIER") ? kEarlierEntries : description_file_names("arm"));
  ADD_FAILURE() << "the move was not killed";
}

// KilledMidMoveChild killed after each of the `moves` renames but the last
// (the earlier entries owned when `earlier`): the kill leaves part of the new
// package in place, and the next staging beside `out` puts the earlier
// output back byte for byte, leaving no staging folder.
void expect_every_kill_undone(const fs::path& out, int moves, bool earlier) {
  const auto before = snapshot(out);
  for (int after = 1; after < moves; ++after) {
    SCOPED_TRACE("killed after " + std::to_string(after) + " rename(s)");
    std::vector<std::string> env = {"VANTOREL_MOVE_OUT=" + out.string(), "VANTOREL_MOVE_AFTER=" + std::to_string(after)};
    if (earlier) env.push_back("VANTOREL_MOVE_EARLIER=1");
    EXPECT_EQ(test_support::run_test_in_child("OutputStaging.KilledMidMoveChild", env), SIGKILL);
    EXPECT_NE(snapshot(out), before);
    { const OutputStaging next(out); }
    EXPECT_EQ(snapshot(out), before);
    EXPECT_EQ(names_in(out.parent_path()), std::vector<std::string>{"out"});
  }
}

TEST(OutputStaging, AKillHalfwayThroughTheMoveIsUndoneBeforeTheNextRunWrites) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "out";
  write_earlier_package(out);
  expect_every_kill_undone(out, kPackageMoves, false);
  // A finished move is never undone.
  {
    OutputStaging staging(out);
    stage_new_package(staging);
    staging.commit(description_file_names("arm"));
  }
  const auto after_move = snapshot(out);
  EXPECT_EQ(after_move.at("arm.urdf"), "new urdf");
  EXPECT_FALSE(after_move.contains("arm.world.sdf"));  // the earlier run's, not written by this one
  EXPECT_FALSE(after_move.contains("meshes/arm/gone.stl"));
  EXPECT_EQ(after_move.at("meshes/other/x.stl"), "another robot's");
  { const OutputStaging next(out); }
  EXPECT_EQ(snapshot(out), after_move);
}

// The journal of the stale staging folder beside `out` rewritten in the
// first form a build wrote: no head line, no logs, no "<replaces>".
void rewrite_journal_in_first_form(const fs::path& out) {
  const std::vector<fs::path> stale = stale_staging_folders(out.parent_path());
  ASSERT_EQ(stale.size(), 1u);
  const fs::path journal = stale.front() / ".vantorel-moves";
  std::vector<std::string> lines;
  std::istringstream in(util::read_text_file(journal));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 4u);
  ASSERT_EQ(lines[3].substr(0, 2), "0 ");  // no logs
  std::string text = lines[1] + "\n" + lines[2] + "\n";
  for (std::size_t i = 4; i < lines.size(); ++i) text += lines[i].substr(0, 2) + lines[i].substr(4) + "\n";
  util::write_text_file(journal, text);
}

// A killed move whose journal an earlier build wrote, without a head line,
// is undone as that build undid it (its staging folder held the only copy
// of the earlier output and was removed unread); one killed once every
// entry stood in place is taken as finished, its clean-up maybe begun. A
// journal of a form this build does not know leaves the folder and its
// copies where they are.
TEST(OutputStaging, AJournalOfAnotherFormIsUndoneOrKeptNeverDropped) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "out";
  write_earlier_package(out);
  const auto before = snapshot(out);
  const auto kill_after = [&](int after) {
    return test_support::run_test_in_child(
        "OutputStaging.KilledMidMoveChild", {"VANTOREL_MOVE_OUT=" + out.string(), "VANTOREL_MOVE_AFTER=" + std::to_string(after)});
  };
  for (int after = 1; after < kPackageMoves; ++after) {
    SCOPED_TRACE("killed after " + std::to_string(after) + " rename(s)");
    ASSERT_EQ(kill_after(after), SIGKILL);
    rewrite_journal_in_first_form(out);
    { const OutputStaging next(out); }
    EXPECT_EQ(snapshot(out), before);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
  }
  ASSERT_EQ(kill_after(2), SIGKILL);
  const auto half = snapshot(out);
  const fs::path stale = stale_staging_folders(tmp.path()).at(0);
  util::write_text_file(stale / ".vantorel-moves",
                        "vantorel-moves 9\n" + util::read_text_file(stale / ".vantorel-moves"));
  { const OutputStaging next(out); }
  EXPECT_EQ(snapshot(out), half);
  EXPECT_TRUE(fs::is_directory(stale / "meshes/arm"));  // the earlier mesh folder, kept
  fs::remove_all(stale);
  fs::remove_all(out);
  write_earlier_package(out);
  ASSERT_EQ(kill_after(kPackageMoves), SIGKILL);
  const auto moved = snapshot(out);
  EXPECT_EQ(moved.at("arm.urdf"), "new urdf");
  rewrite_journal_in_first_form(out);
  { const OutputStaging next(out); }
  EXPECT_EQ(snapshot(out), moved);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
}

// A run that staged inside the output folder (its parent unwritable then)
// and was killed halfway through its move is undone, and its folder
// removed, by the next run, though that one stages beside the folder.
TEST(OutputStaging, AKilledRunThatStagedInsideIsUndoneByOneStagingBeside) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "out";
  write_earlier_package(out);
  const auto before = snapshot(out);
  EXPECT_EQ(test_support::run_test_in_child("OutputStaging.KilledMidMoveChild",
                                            {"VANTOREL_MOVE_OUT=" + out.string(), "VANTOREL_MOVE_AFTER=2"}),
            SIGKILL);
  const std::vector<fs::path> left = stale_staging_folders(tmp.path());
  ASSERT_EQ(left.size(), 1u);
  // Where a run that could not write the parent stages.
  fs::rename(left[0], out / left[0].filename());
  ASSERT_NE(snapshot(out), before);
  { const OutputStaging next(out); }
  EXPECT_EQ(snapshot(out), before);
  EXPECT_TRUE(stale_staging_folders(out).empty());
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
}

// Owned entries the run did not stage leave with the move, folders and mesh
// folders included; a link, and a name that is no plain entry, stay. A kill
// halfway puts every one back before the next run writes.
TEST(OutputStaging, EarlierEntriesLeaveWithTheMoveAndComeBackWhenItIsUndone) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "out";
  write_earlier_outputs(out);
  expect_every_kill_undone(out, kRetiringMoves, true);
  {
    OutputStaging staging(out);
    stage_new_package(staging);
    staging.commit(kEarlierEntries);
  }
  const auto after_move = snapshot(out);
  for (const char* gone : {"old_moveit_config", "meshes/old", "old.urdf"}) EXPECT_FALSE(after_move.contains(gone)) << gone;
  EXPECT_EQ(after_move.at("old_link.urdf"), "-> old.urdf");
  EXPECT_EQ(after_move.at("meshes/other/x.stl"), "another robot's");
  EXPECT_EQ(after_move.at("arm.world.sdf"), "old world");  // not owned here
  EXPECT_EQ(after_move.at("arm.urdf"), "new urdf");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});

  // A mesh folder left empty by what leaves goes too.
  const fs::path lone = tmp.path() / "lone";
  fs::create_directories(lone / "meshes/old");
  util::write_text_file(lone / "meshes/old/a.stl", "old mesh");
  util::write_text_file(lone / "old.urdf", "old urdf");
  {
    OutputStaging staging(lone);
    util::write_text_file(staging.dir() / "new.urdf", "<robot name=\"new\"/>");
    staging.commit({"meshes/old/", "old.urdf"});
  }
  EXPECT_EQ(names_in(lone), std::vector<std::string>{"new.urdf"});
}

// The other half of the every-step kill test: stages a new package over
// VANTOREL_STEP_OUT and is killed at the VANTOREL_STEP_AT-th step of its
// commit (the journal, each rename, the end mark, each removal after it).
// A run that has fewer steps ends normally.
TEST(OutputStaging, KilledAtStepChild) {
  const auto out = util::get_env("VANTOREL_STEP_OUT");
  if (!out) GTEST_SKIP() << "runs only as the child of the every-step kill test";
  const int at = std::stoi(util::get_env_or("VANTOREL_STEP_AT", "1"));
  OutputStaging staging(*out);
  stage_new_package(staging);
  int steps = 0;
  const auto count = [&](const std::string&) {
    if (++steps == at) ::raise(SIGKILL);
  };
  staging.set_move_observer(count);
  staging.set_step_observer(count);
  staging.commit(description_file_names("arm"));
}

// A run killed at any step of its move, then a run beside it in the same
// parent folder: the earlier output comes back byte for byte when the move
// had not finished, and a finished move stays as published, whatever step
// of its clean-up the kill cut short.
TEST(OutputStaging, AKillAtEveryStepOfTheMoveThenASiblingRunKeepsTheOutputWhole) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "out";
  write_earlier_package(out);
  const auto before = snapshot(out);
  // What a finished move publishes, from a run that was not killed.
  const fs::path reference = tmp.path() / "reference";
  write_earlier_package(reference);
  {
    OutputStaging staging(reference);
    stage_new_package(staging);
    staging.commit(description_file_names("arm"));
  }
  const auto published = snapshot(reference);
  fs::remove_all(reference);
  bool finished = false;
  for (int at = 1; at < 40 && !finished; ++at) {
    SCOPED_TRACE("killed at step " + std::to_string(at));
    const int end = test_support::run_test_in_child(
        "OutputStaging.KilledAtStepChild", {"VANTOREL_STEP_OUT=" + out.string(), "VANTOREL_STEP_AT=" + std::to_string(at)});
    finished = end != SIGKILL;
    if (finished) {
      EXPECT_EQ(end, 0);
    }
    // The journal, the renames, then the end mark: from there on the move
    // is published.
    const bool moved = finished || at >= 1 + kPackageMoves + 1;
    { const OutputStaging sibling(tmp.path() / "sibling"); }
    fs::remove_all(tmp.path() / "sibling");
    EXPECT_EQ(snapshot(out), moved ? published : before);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
    // Back to the earlier output for the next step.
    fs::remove_all(out);
    write_earlier_package(out);
  }
  EXPECT_TRUE(finished);
}

// The other half of the full-disk test: stages a new package and a line for
// each of the folder's two logs over VANTOREL_FULL_OUT, then commits under a
// file-size cap of VANTOREL_FULL_CAP bytes, which the longer log reaches
// partway through its line, as a disk filling up would. Ends 0 once the
// commit has refused.
TEST(OutputStaging, FullDiskChild) {
  const auto out = util::get_env("VANTOREL_FULL_OUT");
  if (!out) GTEST_SKIP() << "runs only as the child of the full-disk test";
  OutputStaging staging(*out);
  stage_new_package(staging);
  fs::create_directories(staging.dir() / "dataset");
  for (const char* log : {"conversions.jsonl", "upload_corpus.jsonl"}) {
    util::write_text_file(staging.dir() / "dataset" / log, "{\"run\": \"new\", \"pad\": \"" + std::string(40, 'x') + "\"}\n");
  }
  ::signal(SIGXFSZ, SIG_IGN);
  const rlim_t cap = std::stoul(util::get_env_or("VANTOREL_FULL_CAP", "0"));
  const rlimit limit{cap, cap};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  EXPECT_THROW(staging.commit(description_file_names("arm")), std::system_error);
}

// A log that cannot take its line once the files are in place (the disk
// full) undoes the move: the earlier output, its logs byte for byte, is as
// it was, and no staging folder stays.
TEST(OutputStaging, ALogTheDiskCannotGrowPutsTheEarlierOutputBack) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "out";
  write_earlier_package(out);
  fs::create_directories(out / "dataset");
  util::write_text_file(out / "dataset/conversions.jsonl", "{\"run\": \"earlier\"}\n");
  util::write_text_file(out / "dataset/upload_corpus.jsonl", "{\"run\": \"earlier\", \"pad\": \"" + std::string(1000, 'y') + "\"}\n");
  const auto before = snapshot(out);
  const std::size_t cap = fs::file_size(out / "dataset/upload_corpus.jsonl") + 20;
  EXPECT_EQ(test_support::run_test_in_child("OutputStaging.FullDiskChild",
                                            {"VANTOREL_FULL_OUT=" + out.string(), "VANTOREL_FULL_CAP=" + std::to_string(cap)}),
            0);
  EXPECT_EQ(snapshot(out), before);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
}

// The other half of the kill-after-the-logs test: stages a new package and
// a line for each of the folder's two logs over VANTOREL_LOGGED_OUT, and is
// killed once both logs took their lines, before the move is marked done.
TEST(OutputStaging, KilledOnceTheLogsTookTheirLinesChild) {
  const auto out = util::get_env("VANTOREL_LOGGED_OUT");
  if (!out) GTEST_SKIP() << "runs only as the child of the kill-after-the-logs test";
  OutputStaging staging(*out);
  stage_new_package(staging);
  fs::create_directories(staging.dir() / "dataset");
  for (const char* log : {"conversions.jsonl", "upload_corpus.jsonl"}) {
    util::write_text_file(staging.dir() / "dataset" / log, "{\"run\": \"new\"}\n\n{\"run\": \"new\", \"line\": 2}");
  }
  staging.set_step_observer([](const std::string& step) {
    if (step == "appended upload_corpus.jsonl") ::raise(SIGKILL);
  });
  staging.commit(description_file_names("arm"));
  ADD_FAILURE() << "the move was not killed";
}

// A run killed after its logs took their lines but before its move counted
// as done: the next run beside it puts the earlier output back, and the logs
// with it, cut back to their lengths before, or gone (with their folder)
// when the killed run made them. A log appends line by line, so a kill can
// also leave it holding only the first of the run's lines, or part of one:
// it is cut back alike. A journal an earlier version wrote, which holds no
// lengths of the logs, is still undone, the logs left with the lines.
TEST(OutputStaging, AKillOnceTheLogsTookTheirLinesLeavesThemAsTheyWere) {
  const std::string earlier = "{\"run\": \"earlier\"}\n";
  const std::string first_line = "{\"run\": \"new\"}\n";
  const struct {
    const char* what;
    std::size_t kept;  // bytes of the run's lines a log keeps; all of them when 0
    bool older_journal = false;
  } cuts[] = {{"every line appended", 0},
              {"killed between two lines", first_line.size()},
              {"killed within a line", 5},
              {"a journal without the logs' lengths", 0, true}};
  for (const bool logged_before : {true, false}) {
    for (const auto& cut : cuts) {
      if (cut.older_journal && !logged_before) continue;
      SCOPED_TRACE(std::string(logged_before ? "logs there before, " : "no logs before, ") + cut.what);
      test_support::TempDir tmp;
      const fs::path out = tmp.path() / "out";
      write_earlier_package(out);
      if (logged_before) {
        fs::create_directories(out / "dataset");
        util::write_text_file(out / "dataset/conversions.jsonl", earlier);
        util::write_text_file(out / "dataset/upload_corpus.jsonl", "");
      }
      const auto before = snapshot(out);
      EXPECT_EQ(test_support::run_test_in_child("OutputStaging.KilledOnceTheLogsTookTheirLinesChild",
                                                {"VANTOREL_LOGGED_OUT=" + out.string()}),
                SIGKILL);
      // The killed run's lines are there until a run beside it recovers.
      EXPECT_NE(util::read_text_file(out / "dataset/conversions.jsonl").find("\"new\""), std::string::npos);
      if (cut.kept != 0) {
        fs::resize_file(out / "dataset/conversions.jsonl", (logged_before ? earlier.size() : 0) + cut.kept);
        fs::resize_file(out / "dataset/upload_corpus.jsonl", cut.kept);
      }
      auto expected = before;
      if (cut.older_journal) {
        // The journal as the earlier version wrote it: its own head, and no
        // count nor lengths of logs after the folder's lines.
        const auto stale = stale_staging_folders(tmp.path());
        ASSERT_EQ(stale.size(), 1u);
        std::ifstream in(stale[0] / ".vantorel-moves");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_GE(lines.size(), 6u);
        ASSERT_EQ(lines[0], "vantorel-moves 3");
        ASSERT_EQ(lines[3], "2 1");
        std::string older = "vantorel-moves 2\n" + lines[1] + "\n" + lines[2] + "\n";
        for (std::size_t i = 6; i < lines.size(); ++i) older += lines[i] + "\n";
        util::write_text_file(stale[0] / ".vantorel-moves", older);
        for (const char* log : {"dataset/conversions.jsonl", "dataset/upload_corpus.jsonl"}) {
          expected[log] = util::read_text_file(out / log);
        }
      }
      { const OutputStaging sibling(tmp.path() / "sibling"); }
      fs::remove_all(tmp.path() / "sibling");
      EXPECT_EQ(snapshot(out), expected);
      EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
    }
  }
}

TEST(OutputStaging, ALinkThatAppearsDuringTheMoveUndoesIt) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "out";
  write_earlier_package(out);
  const auto before = snapshot(out);
  OutputStaging staging(out);
  stage_new_package(staging);
  staging.set_move_observer([&](const std::string& name) {
    if (name == "arm.sdf") {
      fs::remove(out / "arm.zip");
      fs::create_symlink(tmp.path() / "elsewhere", out / "arm.zip");
    }
  });
  EXPECT_THROW(staging.commit(), errors::OutputRefusedError);
  auto expected = before;
  expected["arm.zip"] = "-> " + (tmp.path() / "elsewhere").string();
  EXPECT_EQ(snapshot(out), expected);
}

TEST(OutputStaging, AKillAtAnyStepLeavesTheEarlierOutputAsItWas) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "out";
  // A good earlier output of the same robot: every target of the killed
  // runs exists.
  convert(sample(), out, quiet());
  const auto before = snapshot(out);
  for (const int signal : {SIGINT, SIGKILL}) {
    for (const char* step : {"preflight", "loading", "preparing parts", "joint derivation", "finish",
                             "inside the finish", "moving the output into place"}) {
      SCOPED_TRACE(std::string(step) + (signal == SIGINT ? " SIGINT" : " SIGKILL"));
      EXPECT_EQ(run_killed_child(out, step, signal), signal);
      EXPECT_EQ(snapshot(out), before);
    }
  }
  // The staging folders the killed runs left beside the output are cleared
  // by the next conversion that stages there.
  EXPECT_FALSE(stale_staging_folders(tmp.path()).empty());
  PipelineOptions other = quiet();
  other.material = "steel";
  convert(sample(), out, other);
  EXPECT_TRUE(stale_staging_folders(tmp.path()).empty());
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
  EXPECT_NE(snapshot(out), before);
}

TEST(OutputStaging, FailuresWriteNothingAndCreateNoFolder) {
  test_support::TempDir tmp;
  const fs::path fresh = tmp.path() / "new" / "deeper";
  const fs::path out = tmp.path() / "out";
  convert(sample(), out, quiet());
  const auto before = snapshot(out);
  struct Case {
    const char* label;
    std::function<void(PipelineOptions&, Stages&)> set;
    std::string code;
    std::string message_start;
  };
  const Case cases[] = {
      {"a name too long for a file", [](PipelineOptions& o, Stages&) { o.robot_name = std::string(240, 'n'); },
       "output_refused", "the robot name is 240 bytes long"},
      {"an exporter this build lacks",
       [](PipelineOptions& o, Stages& s) {
         o.export_sdf = true;
         s.unavailable_requests = [](const PipelineOptions& options) {
           FinishServices none;
           none.export_sdf = {};
           return unavailable_requests(options, none);
         };
       },
       "not_available", "the SDF exporter (export_sdf, --sdf) is not available in this build"},
      {"several at once",
       [](PipelineOptions& o, Stages& s) {
         o.export_drake = true;
         o.verify_roundtrip = true;
         s.unavailable_requests = [](const PipelineOptions& options) {
           return unavailable_requests(options, FinishServices{});
         };
       },
       "not_available", "the Drake exporter (export_drake, --drake), the export round-trip check"},
      {"a failure late in the run",
       [](PipelineOptions&, Stages& s) {
         s.finalize = [](const std::string&, Parts& parts, Joints&, const fs::path& dir, const PipelineOptions&,
                         const Joints&, const std::vector<models::PortFrame>&, const InputRecord&) -> models::ConversionResult {
           std::ofstream(dir / "arm.urdf") << "half";
           throw FinishStepError("collision geometry", parts.front().mesh.name, "qhull: flat input");
         };
       },
       "conversion_failed", "'arm.glb': collision geometry failed for part 'base': qhull: flat input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PipelineOptions options = quiet();
    Stages stages = default_stages();
    c.set(options, stages);
    for (const fs::path& target : {out, fresh}) {
      try {
        convert(sample(), target, options, stages);
        ADD_FAILURE() << "converted";
      } catch (const errors::VantorelError& e) {
        EXPECT_EQ(e.code(), c.code);
        EXPECT_TRUE(e.message().starts_with(c.message_start)) << e.message();
      }
    }
    EXPECT_EQ(snapshot(out), before);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
  }
}

TEST(OutputStaging, LinksWhereOutputsGoAreRefused) {
  test_support::TempDir tmp;
  const fs::path outside = tmp.write("outside/precious.txt", "precious");
  for (const char* planted : {"arm.urdf", "arm.zip", "meshes", "meshes/arm", "dataset", "arm.provenance.json"}) {
    SCOPED_TRACE(planted);
    const fs::path out = tmp.path() / ("out_" + std::to_string(std::hash<std::string>{}(planted) % 1000));
    fs::create_directories((out / planted).parent_path());
    fs::create_symlink(std::string(planted).find('.') == std::string::npos ? outside.parent_path() : outside,
                       out / planted);
    const auto before = snapshot(out);
    EXPECT_THROW(convert(sample(), out, quiet()), errors::OutputRefusedError);
    EXPECT_EQ(snapshot(out), before);
    EXPECT_EQ(util::read_text_file(outside), "precious");
    EXPECT_EQ(names_in(outside.parent_path()), std::vector<std::string>{"precious.txt"});
  }
}

// An input that is a link in the folder it is converted into is read, not
// written: the conversion goes ahead, leaving the link and what it points
// at as they were, and a link where an output goes is still refused.
TEST(OutputStaging, ALinkedInputConvertsInItsOwnFolder) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "models";
  fs::create_directories(out);
  fs::copy_file(sample(), tmp.path() / "arm_v3.glb");
  fs::create_symlink("../arm_v3.glb", out / "arm.glb");
  const std::string original = util::read_text_file(sample());
  {
    const test_support::ScopedCwd here(out);
    const auto result = convert("arm.glb", ".", quiet());
    EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(out / "arm.urdf")), "");
    EXPECT_EQ(result.robot_name, "arm");
  }
  EXPECT_TRUE(fs::is_symlink(out / "arm.glb"));
  EXPECT_EQ(util::read_text_file(tmp.path() / "arm_v3.glb"), original);
  fs::remove(out / "arm.zip");
  fs::create_symlink("../arm_v3.glb", out / "arm.zip");
  EXPECT_THROW(convert(out / "arm.glb", out, quiet()), errors::OutputRefusedError);
  EXPECT_EQ(util::read_text_file(tmp.path() / "arm_v3.glb"), original);
}

// A folder holds one conversion: a second robot converted into it replaces
// the first, whose files the first run's record names, and loads; the mesh
// folder of a robot named in no record (put there by hand) stays.
TEST(OutputStaging, ASecondRobotInTheFolderReplacesTheFirst) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "out";
  PipelineOptions first = quiet();
  PipelineOptions second = quiet();
  second.robot_name = "twin";
  second.material = "steel";
  convert(sample(), out, first);
  tmp.write("out/meshes/by_hand/part.stl", "solid x\nendsolid x\n");
  const auto b = convert(sample(), out, second);
  EXPECT_EQ(names_in(out / "meshes"), (std::vector<std::string>{"by_hand", "twin"}));
  EXPECT_FALSE(fs::exists(out / "arm.urdf"));
  EXPECT_FALSE(fs::exists(out / "arm.run.json"));
  EXPECT_EQ(b.urdf_path, out / "twin.urdf");
  EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(b.urdf_path)), "");
  EXPECT_EQ(test_support::mujoco_run_error(b.urdf_path), "");
  // And back: the first again replaces the second.
  convert(sample(), out, first);
  EXPECT_EQ(names_in(out / "meshes"), (std::vector<std::string>{"arm", "by_hand"}));
  EXPECT_FALSE(fs::exists(out / "twin.urdf"));
}

// A description an earlier conversion of the robot wrote and this one did
// not (its flag not given again) leaves the output: it describes the older
// robot and names meshes that are gone. Files that are not one of the
// robot's descriptions stay.
TEST(OutputStaging, AReconversionLeavesOnlyTheDescriptionsItWrote) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "out";
  PipelineOptions all = quiet();
  all.export_sdf = all.export_world = all.export_drake = all.export_mjcf = true;
  convert(sample(), out, all);
  const std::vector<std::string> earlier = {"arm.sdf", "arm.world.sdf", "arm.dmd.yaml", "arm.mjcf.xml"};
  for (const std::string& name : earlier) ASSERT_TRUE(fs::is_regular_file(out / name)) << name;
  const std::vector<std::string> strangers = {"arm.notes.txt", "arm_sdf", "other.sdf", "arm.usd.bak"};
  for (const std::string& name : strangers) util::write_text_file(out / name, "kept");

  PipelineOptions plain = quiet();
  plain.material = "steel";  // a different robot than the one the earlier files describe
  const auto result = convert(sample(), out, plain);
  EXPECT_FALSE(result.sdf_path || result.world_path || result.drake_path || result.mjcf_path);
  for (const std::string& name : earlier) EXPECT_FALSE(fs::exists(out / name)) << name;
  for (const std::string& name : strangers) EXPECT_EQ(util::read_text_file(out / name), "kept") << name;
  // The package and its meshes are this run's alone.
  EXPECT_NO_THROW(referenced_mesh_files(out, result.urdf_path, "arm"));
  EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(result.urdf_path)), "");

  // Asked for again, the SDF comes back; the other two stay away.
  PipelineOptions sdf = plain;
  sdf.export_sdf = true;
  convert(sample(), out, sdf);
  EXPECT_TRUE(fs::is_regular_file(out / "arm.sdf"));
  EXPECT_FALSE(fs::exists(out / "arm.dmd.yaml"));
}

TEST(OutputStaging, NoLogMeansNoLogAndLogsNameTheFileNotItsPath) {
  test_support::TempDir tmp;
  convert(sample(), tmp.path() / "quiet", quiet());
  EXPECT_FALSE(fs::exists(tmp.path() / "quiet" / "dataset"));
  convert(sample(), tmp.path() / "logged", PipelineOptions{});
  const fs::path corpus = tmp.path() / "logged" / "dataset" / "upload_corpus.jsonl";
  ASSERT_TRUE(fs::is_regular_file(corpus));
  const std::string text = util::read_text_file(corpus);
  EXPECT_NE(text.find("\"source_input\": \"arm.glb\""), std::string::npos) << text.substr(0, 200);
  EXPECT_EQ(text.find(sample().parent_path().string()), std::string::npos);
}

TEST(OutputStaging, SourceDateEpochGivesTheSameBytesTwice) {
  test_support::TempDir tmp;
  const test_support::ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
  // With the logs on, so their lines are compared too.
  convert(sample(), tmp.path() / "one", PipelineOptions{});
  convert(sample(), tmp.path() / "two", PipelineOptions{});
  const auto one = snapshot(tmp.path() / "one");
  EXPECT_EQ(snapshot(tmp.path() / "two"), one);
  EXPECT_NE(one.at("arm.urdf").find("  Date: 2023-11-14 22:13:20\n"), std::string::npos);
  EXPECT_TRUE(one.contains("dataset/upload_corpus.jsonl"));
}

TEST(OutputStaging, FinalPathsAreTheCallersAndStaleFoldersOnlyOursOfDeadRuns) {
  test_support::TempDir tmp;
  {
    OutputStaging staging(tmp.path() / "a" / "b");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "a"));
    EXPECT_EQ(staging.final_path(staging.dir() / "x.urdf"), tmp.path() / "a" / "b" / "x.urdf");
    EXPECT_EQ(staging.final_path("/elsewhere/x"), "/elsewhere/x");
  }
  // Not committed: neither the staging folder nor the parents it made stay.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
  fs::create_directories(tmp.path() / ".vantorel-staging-otherhost-1-abcdef");
  EXPECT_TRUE(stale_staging_folders(tmp.path()).empty());
}

}  // namespace
}  // namespace vantorel::finish
