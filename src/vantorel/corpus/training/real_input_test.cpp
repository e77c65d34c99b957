// The training-table builders over the shared robot folders, walked as one
// datasets root (its "robots" and "corpus" folders are two top folders).

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/corpus/training/build_examples.h"
#include "vantorel/corpus/training/build_graphs.h"
#include "vantorel/corpus/training/build_pointclouds.h"
#include "vantorel/util/files.h"
#include "vantorel/util/npz.h"
#include "vantorel/util/npz_records.h"

namespace vantorel::corpus::training {
namespace {

TEST(TrainingTablesRealInput, ExamplesAndCloudsFromTheSharedRobots) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const test_support::TempDir out;
  const ExampleStats stats = build_examples(data, out.path());
  // Two small descriptions (a pan-tilt head and a quadrotor) carry geometry
  // on fewer than two links; every other robot gives rows.
  EXPECT_EQ(stats.robots_failed, 2);
  // The robot and example counts are floors, so a larger shared data set still passes, while the
  // failure count above must match exactly.
  EXPECT_GE(stats.robots, 50);
  EXPECT_GE(stats.examples, 500);
  std::istringstream rows(util::read_text_file(out.path() / "examples.jsonl"));
  long count = 0;
  // getline gives no extra empty line after the final newline, so count ends as the number of rows
  // written and can be compared with the builder's own total.
  for (std::string line; std::getline(rows, line); ++count) {
    const Json row = Json::parse(line);
    // The assertion stops the test at the first value that is not finite and prints the whole row,
    // which names the robot and joint at fault.
    for (const auto& [name, value] : row["features"].items()) ASSERT_TRUE(std::isfinite(value.get<double>())) << line;
  }
  EXPECT_EQ(count, stats.examples);

  const Json summary = build_pointclouds(data, out.path());
  EXPECT_EQ(summary["n_examples"].get<long>(), stats.examples);
  const util::npz::Members members = util::npz::read_npz(out.path() / "pointclouds.npz");
  // The array is taken by position, so this check depends on the points being the first member the
  // builder writes into the archive.
  const std::vector<double> points = util::npz::as_doubles(members[0].second);
  for (const double v : points) ASSERT_TRUE(std::isfinite(v));
}

TEST(TrainingTablesRealInput, GraphsFromTheSharedRobots) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const test_support::TempDir out;
  const Json summary = build_graphs(data, out.path());
  EXPECT_EQ(summary["robots_failed"].get<long>(), 2);
  EXPECT_GE(summary["n_graphs"].get<long>(), 50);
  const auto records = util::npz::read_records(out.path() / "graphs.npz");
  // This has to hold before the loop, which then expects each record's robot_id to equal its
  // position in the file.
  ASSERT_EQ(static_cast<long>(records.size()), summary["n_graphs"].get<long>());
  long candidates = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    EXPECT_EQ(r.fields["robot_id"].get<std::size_t>(), i);
    const auto nodes = r.find("node_points")->shape[0];
    for (const double v : util::npz::as_doubles(*r.find("node_points"))) ASSERT_TRUE(std::isfinite(v)) << i;
    // Edge entries index rows of node_points: with 5 nodes, 0 to 4 pass and 5 fails.
    for (const double v : util::npz::as_doubles(*r.find("edges"))) ASSERT_TRUE(v >= 0 && v < static_cast<double>(nodes)) << i;
    candidates += r.find("edges")->shape[0];
  }
  EXPECT_EQ(candidates, summary["n_candidates"].get<long>());
}

}  // namespace
}  // namespace vantorel::corpus::training
