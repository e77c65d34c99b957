/*
 * Checks safe_join and resolve_lenient against a real directory tree with symbolic links, built
 * anew for each test. The fixture's join helper turns a result or a PathRefused into one string,
 * so a single table can list accepted and refused joins side by side. Any other exception passes
 * through the helper and fails the test that called it. The last test compares the resolution with
 * what a Python process prints for the same paths.
 */
#include "vantorel/security/paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/test_support.h"

namespace vantorel::security {
namespace {

namespace fs = std::filesystem;
using Parts = std::vector<std::optional<std::string>>;

// A small tree: base "out" with a file, links inside and out, a loop, a
// sibling "out2" and a link standing for the base itself.
class SafeJoin : public ::testing::Test {
 protected:
  SafeJoin() {
    // Results come back with links resolved, so the root must be canonical too; otherwise a
    // temporary directory reached through a link would make each relative result start with "..".
    root_ = fs::canonical(dir_.path());
    fs::create_directories(root_ / "out" / "meshes");
    fs::create_directories(root_ / "out2");
    std::ofstream(root_ / "out" / "meshes" / "a.stl") << "solid";
    fs::create_directory_symlink(root_ / "out" / "meshes", root_ / "out" / "inside");
    // A relative target is read from the directory holding the link, so "../out2" here names out2
    // beside out.
    fs::create_directory_symlink("../out2", root_ / "out" / "to_sibling");
    fs::create_directory_symlink("/etc", root_ / "out" / "to_etc");
    // The link names itself, so following it never reaches a file.
    fs::create_symlink("loop", root_ / "out" / "loop");
    fs::create_directory_symlink(root_ / "out", root_ / "base_link");
  }
  // The result relative to the tree's root, or the refusal's message.
  std::string join(const fs::path& base, const Parts& parts) {
    try {
      // lexically_relative works on the text alone, so results that do not exist on disk can be
      // compared too.
      return "ok:" + safe_join(base, parts).lexically_relative(root_).string();
    } catch (const PathRefused& refused) {
      return std::string("refused:") + refused.what();
    }
  }

  test_support::TempDir dir_;
  fs::path root_;
};

TEST_F(SafeJoin, TableOfJoins) {
  const fs::path out = root_ / "out";
  struct Case {
    Parts parts;
    std::string expected;
  };
  // An absolute part is refused before any escape is judged: {"..", "/x"} reports '/x' although
  // ".." comes first. The NUL case gives its length, 3, because a plain literal would end at the
  // NUL and pass as "a".
  const std::vector<Case> cases = {
      {{}, "ok:out"},
      {{"", "."}, "ok:out"},
      {{std::nullopt, "meshes", std::nullopt, "a.stl"}, "ok:out/meshes/a.stl"},
      {{"meshes/../x"}, "ok:out/x"},
      {{"not/there/x"}, "ok:out/not/there/x"},
      {{"inside/a.stl"}, "ok:out/meshes/a.stl"},  // a link inside: its target
      {{".."}, "refused:path escapes the base directory"},
      {{"meshes/../../../etc/x"}, "refused:path escapes the base directory"},
      {{"a/../../b"}, "refused:path escapes the base directory"},
      {{"to_sibling"}, "refused:path escapes the base directory"},  // /w/out2 is not below /w/out
      {{"to_etc/passwd"}, "refused:path escapes the base directory"},
      {{"/etc/x"}, "refused:absolute path component not allowed: '/etc/x'"},
      {{out.string() + "/meshes"}, "refused:absolute path component not allowed: '" + out.string() + "/meshes'"},
      {{"..", "/x"}, "refused:absolute path component not allowed: '/x'"},
      {{"/x", ".."}, "refused:absolute path component not allowed: '/x'"},
      {{"/"}, "refused:absolute path component not allowed: '/'"},
      {{std::string("a\0b", 3)}, "refused:NUL byte not allowed in a path component: 'a\\x00b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(join(out, c.parts), c.expected);
  }
}

TEST_F(SafeJoin, LinkedBaseIsJudgedByItsTarget) {
  EXPECT_EQ(join(root_ / "base_link", {"meshes", "a.stl"}), "ok:out/meshes/a.stl");
  // From the link's target, out, the part leads to out2 beside it, which is outside.
  EXPECT_EQ(join(root_ / "base_link", {"../out2"}), "refused:path escapes the base directory");
}

TEST_F(SafeJoin, RootBaseKeepsParentAtRootAndRelativeBaseUsesCwd) {
  EXPECT_EQ(safe_join("/", {"..", ".."}), fs::path("/"));
  // The relative base "out" is resolved against this directory, so the guard must be in place
  // before the call.
  const test_support::ScopedCwd cwd(root_);
  EXPECT_EQ(safe_join("out", {"meshes"}), root_ / "out" / "meshes");
}

TEST_F(SafeJoin, LinkLoopIsAnErrorNotARefusal) {
  try {
    safe_join(root_ / "out", {"loop", "x"});
    FAIL() << "no error";
  } catch (const PathRefused&) {
    FAIL() << "a loop was taken for a refusal";
  } catch (const SymlinkLoopError& error) {
    EXPECT_NE(std::string(error.what()).find("Symlink loop from '"), std::string::npos) << error.what();
  }
}

// Python's own os.path.realpath as the oracle of the lenient resolution.
TEST_F(SafeJoin, ResolutionMatchesPythonRealpath) {
  // ".." applies after a link is followed: out/to_sibling/../out/meshes goes to out2, up to the
  // root, then to out/meshes. Cancelling names as text would give out/out/meshes instead.
  const std::vector<std::string> paths = {
      "out/inside/../x",         "out/to_sibling/../out/meshes", "out/nope/../meshes/./a.stl", "out//meshes///",
      "out/inside/../../out2/y", "base_link/inside/a.stl",       "out/to_etc/../tmp",
  };
  for (const std::string& relative : paths) {
    SCOPED_TRACE(relative);
    const fs::path path = root_ / relative;
    // The script writes no newline, so its output can be compared byte for byte. The single quotes
    // keep the path one shell argument as long as it contains no single quote.
    const std::string command =
        "python3 -c 'import os,sys; sys.stdout.write(os.path.realpath(sys.argv[1]))' '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    // fread goes on until the buffer is full or the pipe ends, so one call takes the whole path up
    // to 4096 bytes.
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe);
    ::pclose(pipe);
    EXPECT_EQ(resolve_lenient(path).string(), std::string(buffer, n));
  }
}

}  // namespace
}  // namespace vantorel::security
