#include "vantorel/util/paths.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::util {
namespace {

TEST(ContainedPath, KeepsNamesInsideTheirDirectory) {
  const std::filesystem::path root = "/out";
  for (const char* name : {"arm.urdf", "meshes/base.stl", "a/../b.stl", "arm.rev2.review.json", "./x"}) {
    SCOPED_TRACE(name);
    const auto path = contained_path(root, name);
    EXPECT_EQ(path, root / name);
  }
  for (const std::string& name : std::vector<std::string>{"", "..", ".", "../x", "a/../../x", "/etc/passwd", "meshes/", "a/..",
                                 std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(contained_path(root, name), std::invalid_argument);
  }
  try {
    contained_path(root, "../up");
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "'../up' would be written outside '/out'");
  }
}

TEST(PurePathText, AsPythonPrintsAPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"./out//a/", "out/a"}, {"out", "out"}, {"", "."}, {".", "."}, {"./", "."}, {"/", "/"},
      {"/tmp/./x", "/tmp/x"}, {"../up/./x", "../up/x"}, {"a/../b", "a/../b"},
  };
  for (const auto& [given, text] : cases) EXPECT_EQ(pure_path_text(given), text) << given;
}

TEST(RealPath, ResolvesLinksAndAnswersNothingForMissingPaths) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vantorel-real-path-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "inner");
  std::ofstream(dir / "inner" / "file.txt") << "x";
  fs::create_symlink(dir / "inner" / "file.txt", dir / "link.txt");
  const auto target = real_path(dir / "inner" / "file.txt");
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(real_path(dir / "link.txt"), target);
  EXPECT_EQ(real_path(dir / "inner" / ".." / "inner" / "file.txt"), target);
  EXPECT_EQ(real_path(dir / "missing.txt"), std::nullopt);

  // Inside means strictly below, links resolved on both sides.
  fs::create_symlink(dir / "inner", dir / "inner_link");
  fs::create_directories(dir / "innerx");
  std::ofstream(dir / "innerx" / "f.txt") << "x";
  EXPECT_TRUE(resolves_inside(dir / "link.txt", dir / "inner"));
  EXPECT_TRUE(resolves_inside(dir / "inner" / "file.txt", dir / "inner_link"));
  EXPECT_FALSE(resolves_inside(dir / "inner", dir / "inner"));
  EXPECT_FALSE(resolves_inside(dir / "innerx" / "f.txt", dir / "inner"));  // a sibling sharing the prefix
  EXPECT_FALSE(resolves_inside(dir / "missing.txt", dir));
  EXPECT_TRUE(resolves_inside(dir / "inner" / "file.txt", "/"));
  fs::remove_all(dir);
}

TEST(PurePaths, ParentNameAndPathOrder) {
  const struct {
    std::string path, parent, name;
  } cases[] = {
      {"a", ".", "a"}, {"./a//b/", "a", "b"}, {".", ".", ""}, {"/", "/", ""}, {"/x", "/", "x"}, {"", ".", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pure_parent_text(c.path), c.parent);
    EXPECT_EQ(pure_name(c.path), c.name);
  }
  // Component by component: a folder's contents come before a longer sibling
  // name, upper case before lower case.
  std::vector<std::filesystem::path> paths = {"a.b.urdf", "a/x.urdf", "a", "Zeta", "alpha"};
  std::sort(paths.begin(), paths.end(), path_order_less);
  EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"Zeta", "a", "a/x.urdf", "a.b.urdf", "alpha"}));
}

}  // namespace
}  // namespace vantorel::util
