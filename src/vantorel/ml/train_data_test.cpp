#include "vantorel/ml/train_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "test_support/test_support.h"
#include "test_support/tier1_examples.h"

namespace vantorel::ml {
namespace {

using test_support::example_line;

const std::vector<std::string> kPlain = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};

TEST(Tier1Examples, BlankLinesAndEveryLineBreakGiveTheSameRows) {
  test_support::TempDir dir;
  const std::string a = example_line("r1", "revolute", "+Z", kPlain);
  const std::string b = example_line("r2", "fixed", std::nullopt, kPlain);
  const std::string c = example_line("r1", "prismatic", "-X", kPlain);
  const auto plain = load_examples(dir.write("plain.jsonl", a + "\n" + b + "\n" + c + "\n"));
  const auto spaced = load_examples(
      dir.write("spaced.jsonl", "\n  \t\n" + a + "\r\n\r\n" + b + "\xe2\x80\xa8   \x0c" + c + "\r \n\n"));
  EXPECT_EQ(plain.types, (std::vector<std::string>{"revolute", "fixed", "prismatic"}));
  EXPECT_EQ(spaced.types, plain.types);
  EXPECT_EQ(spaced.groups, (std::vector<std::string>{"r1", "r2", "r1"}));
  EXPECT_EQ(spaced.axes, (std::vector<std::optional<std::string>>{"+Z", std::nullopt, "-X"}));
  EXPECT_EQ(spaced.X, plain.X);
  ASSERT_EQ(plain.X.size(), 3 * N_FEATURES);
  EXPECT_EQ(plain.X[9], 10.0);
}

TEST(Tier1Examples, NonFiniteAndNullCellsBecomeZeroAndFeatureOrderIsFixed) {
  test_support::TempDir dir;
  // Extra names and a map in another order: the columns follow FEATURE_NAMES.
  const std::string shuffled =
      R"({"robot": "r", "type": "fixed", "features": {"interface_offset": 10, "coaxial_with_parent": 9,)"
      R"( "extra": 99, "max_cyl_area_frac": 8, "num_planes": 7, "num_cylinders": 6, "inertia_gap_min": 5,)"
      R"( "extent_ratio_min": 4, "extent_ratio_mid": 3, "compactness": 2, "log_volume": 1}})";
  const auto table = load_examples(dir.write(
      "t.jsonl", example_line("r", "fixed", std::nullopt, {"null", "NaN", "Infinity", "-Infinity", "5", "6", "7",
                                                            "8", "9", "10"}) +
                     "\n" + shuffled + "\n"));
  const std::vector<double> expected = {0, 0, 0, 0, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(table.X, expected);
  EXPECT_EQ(table.axes[1], std::nullopt);  // no "axis_canonical" key at all
}

TEST(Tier1Examples, BadRowsStopTheLoadNamingTheLine) {
  struct Case {
    const char* what;
    std::string line;
    const char* message;
  };
  const Case cases[] = {
      {"no features", R"({"robot": "r", "type": "fixed"})", "line 2: missing key \"features\""},
      {"no robot key", example_line("r", "fixed", std::nullopt, kPlain).replace(2, 5, "rabot"), "line 2: missing key \"robot\""},
      {"missing feature", example_line("r", "fixed", std::nullopt, {"1", "2"}), "missing feature \"extent_ratio_mid\""},
      {"not json", "{\"robot\": ", "line 2:"},
      {"text feature", example_line("r", "fixed", std::nullopt, {"\"x\"", "2", "3", "4", "5", "6", "7", "8", "9", "10"}),
       "feature \"log_volume\" is not a number"},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.write("bad.jsonl", example_line("r", "fixed", std::nullopt, kPlain) + "\n" + c.line + "\n");
    try {
      load_examples(path);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(load_examples(dir.path() / "missing.jsonl"), std::runtime_error);
  EXPECT_THROW(load_examples(dir.write("latin1.jsonl", "{\"robot\": \"\xe9\"}\n")), std::runtime_error);
}

std::vector<std::string> robots_column(int robots, int rows_each) {
  std::vector<std::string> groups;
  // Scattered: robot of row i is i mod robots.
  for (int i = 0; i < robots * rows_each; ++i) groups.push_back("robot_" + std::to_string(i % robots));
  return groups;
}

TEST(Tier1Split, WholeRobotsAreHeldOutAndTheCountIsTheCeilingOfAQuarter) {
  struct Case {
    int robots;
    std::size_t held_out;
  };
  for (const Case c : {Case{2, 1}, Case{3, 1}, Case{4, 1}, Case{5, 2}, Case{8, 2}, Case{100, 25}}) {
    SCOPED_TRACE(c.robots);
    const auto groups = robots_column(c.robots, 3);
    const GroupSplit split = group_split(groups);
    std::set<std::string> train, test;
    for (const auto i : split.train) train.insert(groups[static_cast<std::size_t>(i)]);
    for (const auto i : split.test) test.insert(groups[static_cast<std::size_t>(i)]);
    EXPECT_EQ(test.size(), c.held_out);
    EXPECT_EQ(train.size(), static_cast<std::size_t>(c.robots) - c.held_out);
    for (const auto& robot : test) EXPECT_FALSE(train.contains(robot)) << robot;
    EXPECT_TRUE(std::is_sorted(split.train.begin(), split.train.end()));
    EXPECT_TRUE(std::is_sorted(split.test.begin(), split.test.end()));
    EXPECT_EQ(split.train.size() + split.test.size(), groups.size());
    const GroupSplit again = group_split(groups);
    EXPECT_EQ(again.train, split.train);
    EXPECT_EQ(again.test, split.test);
  }
}

TEST(Tier1Split, FewerThanTwoRobotsAreRefused) {
  EXPECT_THROW(group_split({}), std::invalid_argument);
  EXPECT_THROW(group_split({"solo", "solo", "solo"}), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::ml
