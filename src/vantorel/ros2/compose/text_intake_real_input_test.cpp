// The robot kinds the shared data's READMEs name (the robots table and the
// corpus table), read as a user would describe them: each through
// spec_from_text without a key, then validated and composed, the file read
// by urdfdom. The table of readings is printed for the record.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/ros2/compose/composer.h"
#include "vantorel/ros2/compose/text_intake.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::compose {
namespace {

namespace fs = std::filesystem;

// The cells of column `column` (0-based) of every table row under the
// header row that starts with `first_header`.
std::vector<std::string> table_column(const fs::path& readme, const std::string& first_header, std::size_t column) {
  std::vector<std::string> out;
  bool inside = false;
  for (std::string_view line : util::py_splitlines(util::read_text_file(readme))) {
    if (line.starts_with("| " + first_header + " |")) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (!line.starts_with("|")) break;
    if (line.starts_with("|---")) continue;
    std::vector<std::string> cells;
    std::size_t at = 1;
    while (at < line.size()) {
      const std::size_t bar = line.find('|', at);
      if (bar == std::string_view::npos) break;
      cells.emplace_back(util::py_strip(line.substr(at, bar - at)));
      at = bar + 1;
    }
    if (cells.size() > column) out.push_back(cells[column]);
  }
  return out;
}

TEST(ComposeRealInput, TheSharedRobotKindsReadAndCompose) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const test_support::ScopedEnv no_key("ANTHROPIC_API_KEY", std::nullopt);
  std::vector<std::string> kinds = table_column(shared / "robots" / "README.md", "robot", 1);
  const std::vector<std::string> corpus = table_column(shared / "corpus" / "README.md", "folder", 2);
  kinds.insert(kinds.end(), corpus.begin(), corpus.end());
  ASSERT_EQ(kinds.size(), 51u);

  test_support::TempDir dir;
  std::map<std::string, int> by_class;
  int confident = 0;
  int index = 0;
  std::printf("| kind | class | confident | source |\n|---|---|---|---|\n");
  for (const std::string& kind : kinds) {
    const TextSpec r = spec_from_text(kind);
    EXPECT_EQ(r.source, "heuristic") << kind;
    const auto [spec, sure] = heuristic_spec(kind);
    EXPECT_EQ(spec, r.spec) << kind;
    const std::string cls = r.spec["robot"]["class"].get<std::string>();
    ++by_class[cls];
    confident += sure;
    std::printf("| %s | %s | %s | %s |\n", kind.c_str(), cls.c_str(), sure ? "true" : "false", r.source.c_str());
    const ComposeResult composed =
        compose_from_mission(schema::validate_mission_spec(r.spec), dir.path() / std::to_string(index++));
    EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(composed.urdf_path)), "") << kind;
  }
  std::printf("confident %d of %zu;", confident, kinds.size());
  for (const auto& [cls, n] : by_class) std::printf(" %s %d", cls.c_str(), n);
  std::printf("\n");

  // Readings the keyword rules fix, whatever the tables hold.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"7-DOF arm + gripper", "arm"}, {"quadruped", "legged"}, {"biped", "humanoid"},
      {"quadrotor", "drone"},         {"wheeled mobile robot", "diff_drive"},
      {"mechanism (cart-pole)", "ackermann"},  // "car" inside "cart"
      {"humanoid (wheeled)", "humanoid"},      {"3-DOF finger", "arm"},
  };
  for (const auto& [kind, cls] : expected) {
    ASSERT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
    EXPECT_EQ(heuristic_spec(kind).first["robot"]["class"], cls) << kind;
  }
}

}  // namespace
}  // namespace vantorel::ros2::compose
