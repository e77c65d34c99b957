// An interrupted command: the staging folder goes at once, the earlier
// output stays as it was, and the process ends of the signal, saying so.

#include "vantorel/cli/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>

#include "test_support/test_child.h"
#include "test_support/test_support.h"
#include "vantorel/cli/apply_command.h"
#include "vantorel/cli/parser.h"
#include "vantorel/cli/progress.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

fs::path sample() { return test_support::source_dir() / "examples/arm/arm.glb"; }

pipeline::PipelineOptions quiet() {
  pipeline::PipelineOptions options;
  options.log_dataset = false;
  return options;
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[e.path().lexically_relative(root).generic_string()] =
        e.is_regular_file() ? util::read_text_file(e.path()) : std::string("<dir>");
  }
  return out;
}

// The other half of the interrupt test: converts into VANTOREL_INTERRUPT_OUT
// under the guard, and the process is sent SIGINT while the conversion
// works in its staging folder. With VANTOREL_INTERRUPT_KEEP_WRITING the
// converting thread goes on writing, making the folders it writes into as a
// package writer does, so a removal that does not first stop it leaves the
// folder made again. Skipped when run on its own.
TEST(InterruptGuard, InterruptedChild) {
  const auto out = util::get_env("VANTOREL_INTERRUPT_OUT");
  if (!out) GTEST_SKIP() << "runs only as the child of the interrupt test";
  const bool keep_writing = util::get_env("VANTOREL_INTERRUPT_KEEP_WRITING").has_value();
  const InterruptGuard guard(std::cerr);
  pipeline::Stages stages = pipeline::default_stages();
  stages.on_step = [&](std::string_view step) {
    if (step != "joint derivation") return;
    fs::path staging;
    for (const auto& e : fs::directory_iterator(fs::path(*out).parent_path())) {
      if (e.path().filename().string().starts_with(".vantorel-staging-")) staging = e.path();
    }
    ASSERT_FALSE(staging.empty()) << "no staging folder beside " << *out;
    ::kill(::getpid(), SIGINT);
    // The guard's thread ends the process; this one waits for nothing else,
    // or makes the folder it writes into again the moment it is gone.
    for (;;) {
      if (!keep_writing) {
        ::pause();
        continue;
      }
      std::error_code ec;
      if (!fs::exists(staging, ec)) fs::create_directories(staging / "robot_description" / "urdf", ec);
    }
  };
  pipeline::PipelineOptions options = quiet();
  options.material = "steel";  // a run that would change every file
  pipeline::convert(sample(), *out, options, stages);
  ADD_FAILURE() << "the conversion was not interrupted";
}

TEST(InterruptGuard, AnInterruptedConversionLeavesNothingAndEndsOfTheSignal) {
  enum class Before { kEarlierOutput, kEmptyFolder, kNothing };
  struct Case {
    const char* what;
    std::vector<std::string> env;
    Before before;
    const char* out;  // below the test's folder
  };
  const Case cases[] = {
      {"the converting thread waits", {}, Before::kEarlierOutput, "out"},
      {"the converting thread writes on", {"VANTOREL_INTERRUPT_KEEP_WRITING=1"}, Before::kEarlierOutput, "out"},
      {"an empty output folder", {}, Before::kEmptyFolder, "out"},
      {"a new output folder", {}, Before::kNothing, "out"},
      {"a new output folder in new folders", {}, Before::kNothing, "a/b/out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir tmp;
    const fs::path out = tmp.path() / c.out;
    if (c.before == Before::kEarlierOutput) pipeline::convert(sample(), out, quiet());
    if (c.before == Before::kEmptyFolder) fs::create_directories(out);
    const auto before = snapshot(tmp.path());
    std::vector<std::string> env = c.env;
    env.push_back("VANTOREL_INTERRUPT_OUT=" + out.string());
    EXPECT_EQ(test_support::run_test_in_child("InterruptGuard.InterruptedChild", env), SIGINT);
    // No hidden staging folder waits for the next run, no folder the run
    // made stays empty, and what was there is as it was.
    EXPECT_EQ(snapshot(tmp.path()), before);
  }
}

// The apply's half: `apply VANTOREL_INTERRUPT_REVIEW -o VANTOREL_INTERRUPT_OUT`
// as the command runs it, sent SIGINT once it holds the output folder's
// lock and derives the joints again. Skipped when run on its own.
TEST(InterruptGuard, InterruptedApplyChild) {
  const auto review = util::get_env("VANTOREL_INTERRUPT_REVIEW");
  const auto out = util::get_env("VANTOREL_INTERRUPT_OUT");
  if (!review || !out) GTEST_SKIP() << "runs only as the child of the interrupt test";
  const InterruptGuard guard(std::cerr);
  pipeline::Stages stages = pipeline::default_stages();
  stages.on_step = [&](std::string_view step) {
    if (step != "joint derivation") return;
    ASSERT_TRUE(fs::exists(fs::path(*out) / pipeline::APPLY_LOCK)) << "the apply holds no lock in " << *out;
    ::kill(::getpid(), SIGINT);
    for (;;) ::pause();
  };
  ParseOutcome parsed = parse_command_line(build_parser(), std::vector<std::string>{"apply", *review, "-o", *out});
  ASSERT_TRUE(std::holds_alternative<Args>(parsed));
  Progress quiet_progress(ProgressMode::Off, std::cerr);
  run_apply(std::get<Args>(parsed), stages, std::cout, std::cerr, quiet_progress);
  ADD_FAILURE() << "the apply was not interrupted";
}

// An apply stopped while it works leaves its output folder as it was: a
// folder it made goes with its lock file, and in a folder that was there
// the lock file goes as its release would take it.
TEST(InterruptGuard, AnInterruptedApplyLeavesNoFolderOrLockOfItsOwn) {
  struct Case {
    const char* what;
    const char* out;  // below the test's folder
    bool made_before;
  };
  const Case cases[] = {
      {"a new output folder", "new", false},
      {"a new output folder in new folders", "a/b/new", false},
      {"an empty output folder", "empty", true},
      {"the conversion's own folder", "conv", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir tmp;
    pipeline::convert(sample(), tmp.path() / "conv", quiet());
    const fs::path out = tmp.path() / c.out;
    if (c.made_before) fs::create_directories(out);
    // What is there, by name: the fault is what the run leaves, not what
    // it wrote into a file.
    const auto names = [&] {
      std::vector<std::string> all;
      for (const auto& [name, text] : snapshot(tmp.path())) all.push_back(name);
      return all;
    };
    const std::vector<std::string> before = names();
    EXPECT_EQ(test_support::run_test_in_child("InterruptGuard.InterruptedApplyChild",
                                              {"VANTOREL_INTERRUPT_REVIEW=" + (tmp.path() / "conv/arm.review.json").string(),
                                               "VANTOREL_INTERRUPT_OUT=" + out.string()}),
              SIGINT);
    EXPECT_EQ(names(), before);
  }
}

TEST(InterruptGuard, TheLineSaysTheRunWasInterrupted) {
  struct Case {
    int signal;
    bool published;
    const char* line;
  };
  const Case cases[] = {
      {SIGINT, false, "error: interrupted by SIGINT; nothing of this run was written, the output folder is as it was"},
      {SIGTERM, false, "error: interrupted by SIGTERM; nothing of this run was written, the output folder is as it was"},
      {SIGHUP, true, "error: interrupted by SIGHUP after the output was moved into place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(interrupted_line(c.signal, c.published), c.line);
  }
}

}  // namespace
}  // namespace vantorel::cli
