// The module order of docs/architecture.md, checked against the includes of
// every library source: a module includes only modules on earlier lines of
// that order, so the dependency graph stays a ladder without cycles.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/test_support.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBegin = "<!-- module order: begin -->";
constexpr std::string_view kEnd = "<!-- module order: end -->";

// Module name to its line in the order (0 = lowest). Each line between the
// markers names its modules in backticks; lines without a backtick are prose.
std::map<std::string, int> parse_order(const std::string& doc) {
  std::map<std::string, int> rank;
  const std::size_t begin = doc.find(kBegin);
  const std::size_t end = doc.find(kEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return rank;
  std::istringstream lines(doc.substr(begin + kBegin.size(), end - begin - kBegin.size()));
  int line_rank = 0;
  for (std::string line; std::getline(lines, line);) {
    bool named = false;
    for (std::size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open + 1)) {
      const std::size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      rank.emplace(line.substr(open + 1, close - open - 1), line_rank);
      named = true;
      open = close;
    }
    line_rank += named ? 1 : 0;
  }
  return rank;
}

// The module of a path relative to src/vantorel ("ingest/step/mates.cpp",
// "models.h", "vantorel/parts/wheels.h" without the prefix): the longest
// listed folder prefix, else the first folder, else the file's stem without
// "_test".
std::string module_of(const std::string& relative, const std::map<std::string, int>& rank) {
  for (std::size_t slash = relative.rfind('/'); slash != std::string::npos && slash > 0;
       slash = relative.rfind('/', slash - 1)) {
    const std::string folder = relative.substr(0, slash);
    if (rank.count(folder) != 0 || folder.find('/') == std::string::npos) return folder;
  }
  std::string stem = relative.substr(0, relative.find('.'));
  if (stem.size() > 5 && stem.ends_with("_test")) stem.resize(stem.size() - 5);
  return stem;
}

// The "vantorel/..." includes of a source text, in order.
std::vector<std::string> vantorel_includes(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  constexpr std::string_view kPrefix = "#include \"vantorel/";
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(kPrefix)) continue;
    const std::size_t close = line.find('"', kPrefix.size());
    if (close != std::string::npos) out.push_back(line.substr(kPrefix.size(), close - kPrefix.size()));
  }
  return out;
}

// One message per include that reaches sideways or up, and per module that
// the order does not list.
std::vector<std::string> violations(const std::string& relative, const std::string& text,
                                    const std::map<std::string, int>& rank) {
  std::vector<std::string> out;
  const std::string from = module_of(relative, rank);
  const auto from_rank = rank.find(from);
  if (from_rank == rank.end()) {
    out.push_back(relative + ": module '" + from + "' is not in the module order of docs/architecture.md");
    return out;
  }
  for (const std::string& include : vantorel_includes(text)) {
    const std::string to = module_of(include, rank);
    if (to == from) continue;
    const auto to_rank = rank.find(to);
    if (to_rank == rank.end()) {
      out.push_back(relative + ": includes " + include + " of module '" + to + "', which the order does not list");
    } else if (to_rank->second >= from_rank->second) {
      out.push_back(relative + ": '" + from + "' includes " + include + ", but '" + to + "' is not below it");
    }
  }
  return out;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Layering, CheckerFlagsUpwardSidewaysAndUnlistedModules) {
  const auto rank = parse_order(std::string("x\n") + std::string(kBegin) +
                                "\nLowest first.\n1. `util`\n2. `models`, `errors`\n3. `ingest/step`\n"
                                "4. `ingest`, `joints`\n" + std::string(kEnd) + "\n5. `after_the_end`\n");
  EXPECT_EQ(rank, (std::map<std::string, int>{
                      {"util", 0}, {"models", 1}, {"errors", 1}, {"ingest/step", 2}, {"ingest", 3}, {"joints", 3}}));
  struct Case {
    std::string file, text;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {"models.cpp", "#include \"vantorel/util/regex.h\"\n#include \"vantorel/models.h\"\n", 0},
      {"util/regex.cpp", "#include \"vantorel/models.h\"\n", 1},                  // upward
      {"errors_test.cpp", "#include \"vantorel/models.h\"\n", 1},                 // sideways
      {"ingest/step/mates.cpp", "#include \"vantorel/ingest/loader.h\"\n", 1},    // up into the parent folder
      {"ingest/loader.cpp", "#include \"vantorel/ingest/step/mates.h\"\n", 0},    // down into a sub-module
      {"joints/a.cpp", "#include \"vantorel/collision/hull.h\"\n", 1},            // an unlisted target
      {"collision/hull.cpp", "#include \"vantorel/util/regex.h\"\n", 1},          // an unlisted module
      {"joints/a.cpp", "// #include \"vantorel/ingest/loader.h\"\n", 0},          // not an include line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " / " + c.text);
    EXPECT_EQ(violations(c.file, c.text, rank).size(), c.expected);
  }
}

TEST(Layering, LibraryIncludesFollowTheDocumentedOrder) {
  const fs::path source = test_support::source_dir();
  const auto rank = parse_order(read_text(source / "docs" / "architecture.md"));
  ASSERT_FALSE(rank.empty()) << "docs/architecture.md has no module order between its markers";
  const fs::path root = source / "src" / "vantorel";
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    // Tests may reach up for fixtures; the library itself may not.
    if (relative.ends_with("_test.cpp")) continue;
    for (auto& v : violations(relative, read_text(entry.path()), rank)) found.push_back(std::move(v));
  }
  std::sort(found.begin(), found.end());
  std::string report;
  for (const auto& v : found) report += v + "\n";
  EXPECT_TRUE(found.empty()) << report;
}

// The map is read first by everyone, so it stays short enough to be read whole;
// detail belongs in the module headers it points to.
TEST(Layering, MapStaysShortEnoughToReadWhole) {
  const std::string map = read_text(test_support::source_dir() / "docs" / "architecture.md");
  EXPECT_LT(map.size(), 15000u) << "docs/architecture.md has " << map.size() << " characters";
}

}  // namespace
}  // namespace vantorel
