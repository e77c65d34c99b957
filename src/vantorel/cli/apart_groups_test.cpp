// Two copies of a robot side by side, touching nowhere, come out as one tree
// whose second copy hangs from the first on a joint nothing measured: the
// console and the report say so, naming both groups, the gap and the guess.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

// An OBJ of axis-aligned boxes, one object each.
std::string boxes_obj(const std::vector<std::pair<std::string, std::array<double, 6>>>& boxes) {
  std::string text;
  int base = 0;
  for (const auto& [name, b] : boxes) {
    text += "o " + name + "\n";
    for (int k = 0; k < 8; ++k) {
      text += "v " + std::to_string(b[(k & 1) ? 3 : 0]) + " " + std::to_string(b[(k & 2) ? 4 : 1]) + " " +
              std::to_string(b[(k & 4) ? 5 : 2]) + "\n";
    }
    for (const auto& f : {std::array{1, 3, 2}, {2, 3, 4}, {5, 6, 7}, {6, 8, 7}, {1, 2, 5}, {2, 6, 5},
                          {3, 7, 4}, {4, 7, 8}, {1, 5, 3}, {3, 5, 7}, {2, 4, 6}, {4, 8, 6}}) {
      text += "f " + std::to_string(base + f[0]) + " " + std::to_string(base + f[1]) + " " +
              std::to_string(base + f[2]) + "\n";
    }
    base += 8;
  }
  return text;
}

TEST(ApartGroups, AJoinAcrossAGapIsSaidOnTheConsoleAndInTheReport) {
  test_support::TempDir dir;
  std::vector<std::pair<std::string, std::array<double, 6>>> boxes;
  for (const auto& [suffix, x] : {std::pair{"_1", 0.0}, {"_2", 0.22}}) {
    boxes.push_back({std::string("base") + suffix, {x, 0.0, 0.0, x + 0.1, 0.1, 0.05}});
    boxes.push_back({std::string("upper") + suffix, {x + 0.03, 0.03, 0.05, x + 0.07, 0.07, 0.25}});
  }
  util::write_file_atomic(dir.path() / "twins.obj", boxes_obj(boxes));
  util::SpawnOptions options;
  options.program = util::program_beside_library("orvanel-urdf", "VANTOREL_TEST_NO_OVERRIDE");
  options.args = {"convert", "twins.obj", "-o", "out", "--no-zip", "--no-collision"};
  options.environment = util::environment_with({{"VANTOREL_USE_ML", "0"}});
  options.working_dir = dir.path();
  options.stdout_file = dir.path() / "stdout.txt";
  options.stderr_file = dir.path() / "stderr.txt";
  const int status = util::exit_code(util::reap(util::spawn_process(options)));
  const std::string out = util::read_text_file(options.stdout_file);
  ASSERT_EQ(status, 0) << out << util::read_text_file(options.stderr_file);
  const std::string head = "[WARNING] parts that touch nowhere were joined: 'base_2' and 'base_1' on a "
                           "guessed joint (in review), their boxes 0.120 m apart";
  EXPECT_NE(out.find("    - " + head), std::string::npos) << out;
  const std::string report = util::read_text_file(dir.path() / "out" / "twins.report.txt");
  EXPECT_NE(report.find(head + "; the group of 'base_2': base_2, upper_2; of 'base_1': base_1, upper_1\n"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace vantorel::cli
