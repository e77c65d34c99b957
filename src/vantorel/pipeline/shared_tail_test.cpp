/*
 * Checks the tail's helpers one by one: where the review document goes, which calibration its gate
 * gets, how the upload corpus is offered, and whether lines appended from several threads stay
 * whole. The calibration and upload tests build their own Stages holding just the one function
 * under test, so no real conversion runs. Files live in a temporary folder made afresh by each
 * test that needs one.
 */
#include "vantorel/pipeline/shared_tail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/util/jsonl.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(ReviewPath, KeepsTheNameAndStaysInTheDirectory) {
  EXPECT_EQ(review_path_for("out", "arm"), fs::path("out/arm.review.json"));
  // The suffix is appended to the name as text; replacing an extension instead would drop ".rev2".
  EXPECT_EQ(review_path_for("out", "arm.rev2"), fs::path("out/arm.rev2.review.json"));
  EXPECT_THROW(review_path_for("out", "../arm"), std::invalid_argument);
  // Joining an absolute path to "out" discards "out" altogether, so this name has to be refused
  // just like the one that climbs with "..".
  EXPECT_THROW(review_path_for("out", "/tmp/arm"), std::invalid_argument);
}

TEST(ReviewCalibration, PriorMergedWithTheLearnedFile) {
  TempDir tmp;
  // Calls without an output folder look for the learned file relative to the working directory, so
  // without this they would read whatever lies where the tests were started.
  const test_support::ScopedCwd cwd(tmp.path());
  // A package data folder that ships no calibration.
  const test_support::ScopedEnv data("VANTOREL_DATA_DIR", (tmp.path() / "data").string());
  Stages stages;
  int prior_calls = 0;
  stages.prior_calibration = [&] {
    ++prior_calls;
    return Calibration{{{"brep:coaxial-pair", 0.7}, {"ml:tier1", 0.6}}, {}, {}};
  };
  const Calibration prior = stages.prior_calibration();
  // The call above only fetched the value to compare with; the counter restarts so that it counts
  // the calls review_calibration makes.
  prior_calls = 0;

  PipelineOptions off;
  off.calibrate_confidence = false;
  // Written before the switched-off call, so that nullopt there comes from the option and not from
  // a missing file.
  tmp.write("dataset/calibration.json", R"({"reliability": {"ml:tier1": 0.1}})");
  EXPECT_EQ(review_calibration(off, stages), std::nullopt);
  EXPECT_EQ(prior_calls, 0);

  // Default file in the working directory: the learned source wins alone.
  const auto from_default = review_calibration(PipelineOptions{}, stages);
  ASSERT_TRUE(from_default);
  // 0.7 comes from the prior, which the file does not mention; 0.1 from the file replaces the
  // prior's 0.6.
  EXPECT_EQ(from_default->reliability,
            (std::map<std::string, double>{{"brep:coaxial-pair", 0.7}, {"ml:tier1", 0.1}}));

  // With an output folder the default file is that folder's, as the joint
  // stage reads it, not the working directory's.
  tmp.write("out/dataset/calibration.json", R"({"reliability": {"ml:tier1": 0.3}})");
  const auto from_out = review_calibration(PipelineOptions{}, stages, tmp.path() / "out");
  ASSERT_TRUE(from_out);
  EXPECT_EQ(from_out->reliability,
            (std::map<std::string, double>{{"brep:coaxial-pair", 0.7}, {"ml:tier1", 0.3}}));
  // A folder without a learned file gives the bare prior: there is no fallback to the working
  // directory's file, which would have shown 0.1.
  EXPECT_EQ(review_calibration(PipelineOptions{}, stages, tmp.path() / "elsewhere"), prior);

  // An empty path falls back to the default file; a named one is used.
  PipelineOptions empty_path;
  empty_path.calibration_path = "";
  EXPECT_EQ(review_calibration(empty_path, stages), from_default);
  PipelineOptions own;
  own.calibration_path = tmp.write("mine.json", R"({"reliability": {"brep:coaxial-pair": 0.9, "new": 0.5},
                                                    "totals": {"new": 4}, "corrected": {"new": 2}})").string();
  const auto learned = review_calibration(own, stages);
  ASSERT_TRUE(learned);
  EXPECT_EQ(learned->reliability, (std::map<std::string, double>{
                                      {"brep:coaxial-pair", 0.9}, {"ml:tier1", 0.6}, {"new", 0.5}}));
  EXPECT_EQ(learned->totals, (std::map<std::string, std::int64_t>{{"new", 4}}));

  // Missing, unreadable or malformed files give the prior alone.
  for (const std::string text : {"not json", "[1, 2]", ""}) {
    own.calibration_path = tmp.write("bad.json", text).string();
    EXPECT_EQ(review_calibration(own, stages), prior) << text;
  }
  own.calibration_path = (tmp.path() / "absent.json").string();
  EXPECT_EQ(review_calibration(own, stages), prior);
  own.calibration_path = tmp.path().string();  // a directory
  EXPECT_EQ(review_calibration(own, stages), prior);

  // The shipped calibration's curves come between the prior and the learned
  // file, so the gate reads the same calibration the joint stage applied.
  tmp.write("data/joints/confidence_calibration.json", R"({"curves": {"ml:tier1|rotary": [[0.5, 0.7]]}})");
  const auto with_shipped = review_calibration(PipelineOptions{}, stages);
  ASSERT_TRUE(with_shipped);
  EXPECT_EQ(with_shipped->curves.size(), 1u);
  // Curves are added beside the reliabilities: the working directory's file still sets ml:tier1 to
  // 0.1.
  EXPECT_EQ(with_shipped->reliability, from_default->reliability);
  // A source with a curve keeps the cutoff it is asked about, so 0.85 comes back unchanged despite
  // the reliability of 0.1.
  EXPECT_EQ(with_shipped->gate_threshold_for("ml:tier1", 0.85), 0.85);
}

TEST(CollectUploads, WritesUnderTheOutputDirectoryAndNeverFails) {
  TempDir tmp;
  Stages stages;
  std::vector<std::string> seen;
  stages.record_upload = [&](const std::string& input, const std::string& robot, const Parts&, const Joints&,
                             const fs::path& corpus) {
    seen = {input, robot, corpus.string()};
    return 0;
  };
  collect_uploads(fs::path("in") / "arm.stl", "arm", {}, {}, tmp.path(), stages);
  EXPECT_EQ(seen, (std::vector<std::string>{"in/arm.stl", "arm",
                                            (tmp.path() / "dataset" / "upload_corpus.jsonl").string()}));

  // The return type is spelled out because a lambda that only throws would otherwise be deduced to
  // return void.
  stages.record_upload = [](const std::string&, const std::string&, const Parts&, const Joints&,
                            const fs::path&) -> int { throw std::runtime_error("features failed"); };
  EXPECT_NO_THROW(collect_uploads("arm.stl", "arm", {}, {}, tmp.path(), stages));
  // An empty Stages has no corpus writer; the lookup sits inside the try block of collect_uploads,
  // so that error is swallowed too.
  EXPECT_NO_THROW(collect_uploads("arm.stl", "arm", {}, {}, tmp.path(), Stages{}));
}

TEST(AppendLine, ConcurrentWritersNeverInterleaveLines) {
  TempDir tmp;
  // The dataset folder does not exist yet, so the writers also compete to create it.
  const fs::path log = tmp.path() / "dataset" / "log.jsonl";
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The writer number is captured by value because the loop goes on changing it while threads
    // start.
    threads.emplace_back([&, t] {
      // Each writer pads with its own letter, 'd' for writer 3, so a line mixed from two writers
      // fails to parse or shows a foreign letter.
      const std::string line = "{\"writer\": " + std::to_string(t) + ", \"pad\": \"" + std::string(5000, 'a' + t) +
                               "\"}";
      for (int i = 0; i < kLines; ++i) util::append_line(log, line);
    });
  }
  for (auto& thread : threads) thread.join();
  std::ifstream in(log);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    const Json j = Json::parse(line);
    const int writer = j["writer"].get<int>();
    EXPECT_EQ(j["pad"].get<std::string>(), std::string(5000, 'a' + writer));
    ++count;
  }
  // 8 writers times 200 lines: 1600 whole lines, which also catches a line that was lost.
  EXPECT_EQ(count, kThreads * kLines);
  // A line break inside the text would turn one record into two, so it is refused.
  EXPECT_THROW(util::append_line(log, "two\nlines"), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::pipeline
