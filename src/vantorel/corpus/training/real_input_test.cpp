// The training-table builders over the shared robot folders, walked as one
// datasets root (its "robots" and "corpus" folders are two top folders).

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/corpus/training/build_examples.h"
#include "vantorel/corpus/training/build_pointclouds.h"
#include "vantorel/util/files.h"
#include "vantorel/util/npz.h"

namespace vantorel::corpus::training {
namespace {

TEST(TrainingTablesRealInput, ExamplesAndCloudsFromTheSharedRobots) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const test_support::TempDir out;
  const ExampleStats stats = build_examples(data, out.path());
  // Two small descriptions (a pan-tilt head and a quadrotor) carry geometry
  // on fewer than two links; every other robot gives rows.
  EXPECT_EQ(stats.robots_failed, 2);
  EXPECT_GE(stats.robots, 50);
  EXPECT_GE(stats.examples, 500);
  std::istringstream rows(util::read_text_file(out.path() / "examples.jsonl"));
  long count = 0;
  for (std::string line; std::getline(rows, line); ++count) {
    const Json row = Json::parse(line);
    for (const auto& [name, value] : row["features"].items()) ASSERT_TRUE(std::isfinite(value.get<double>())) << line;
  }
  EXPECT_EQ(count, stats.examples);

  const Json summary = build_pointclouds(data, out.path());
  EXPECT_EQ(summary["n_examples"].get<long>(), stats.examples);
  const util::npz::Members members = util::npz::read_npz(out.path() / "pointclouds.npz");
  const std::vector<double> points = util::npz::as_doubles(members[0].second);
  for (const double v : points) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace vantorel::corpus::training
