#include "vantorel/corpus/mesh_resolver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_support/test_support.h"

namespace vantorel::corpus {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The result as text relative to `base`, "none", or the absolute text.
std::string shown(const std::optional<fs::path>& hit, const fs::path& base) {
  if (!hit) return "none";
  const std::string text = hit->string();
  const std::string prefix = base.string() + "/";
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

TEST(MeshResolver, ResolvesReferencesAsTheDoctorNeeds) {
  TempDir tmp;
  const fs::path base = tmp.path();
  tmp.write("arm_description/urdf/arm.urdf", "<robot/>");
  tmp.write("arm_description/meshes/base.stl", "solid");
  tmp.write("arm_description/meshes/deep/a.stl", "solid");
  tmp.write("arm_description/urdf/arm", "a file named like the package");
  tmp.write("arm_description/meshes/wheel.dae", "<COLLADA/>");
  tmp.write("arm_description/urdf/visual/shared.stl", "near");
  tmp.write("extra/visual/shared.stl", "far");
  tmp.write("extra/only_extra.stl", "solid");
  tmp.write("extra/exact/pos.stl", "exact");
  tmp.write("arm_description/urdf/sub/exact/pos.stl", "deeper by name");
  fs::create_directories(base / "arm_description/meshes/dirname.stl");
  const fs::path absolute = tmp.write("elsewhere/abs.stl", "solid");
  const MeshResolver resolver(base / "arm_description/urdf", {base / "extra", base / "missing_root"});

  struct Case {
    std::optional<std::string> uri;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "none"},
      {"", "none"},
      {"  \t ", "none"},
      {"package://", "none"},
      {"package://arm/", "none"},
      {"package://arm_description/meshes/base.stl", "arm_description/meshes/base.stl"},
      {"  package://arm_description/meshes/base.stl \n", "arm_description/meshes/base.stl"},
      {"package://arm", "arm_description/urdf/arm"},
      {"PACKAGE://arm/meshes/a.stl", "arm_description/meshes/deep/a.stl"},
      {"model://rover/meshes/wheel.dae", "arm_description/meshes/wheel.dae"},
      {"file:///data/meshes/a.stl", "arm_description/meshes/deep/a.stl"},
      {absolute.string(), "elsewhere/abs.stl"},
      {"/nowhere/base.stl", "arm_description/meshes/base.stl"},
      {"visual/shared.stl", "arm_description/urdf/visual/shared.stl"},
      {"only_extra.stl", "extra/only_extra.stl"},
      {"exact/pos.stl", "extra/exact/pos.stl"},
      {"meshes/dirname.stl", "arm_description/meshes/dirname.stl"},
      {"gone/dirname.stl", "arm_description/meshes/dirname.stl"},
      {"meshes//./base.stl", "arm_description/meshes/base.stl"},
      {"no_such.stl", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri.value_or("<none>"));
    EXPECT_EQ(shown(resolver.resolve(c.uri), base), c.expected);
  }
}

TEST(MeshResolver, SearchRootsAndRelativeFolders) {
  EXPECT_EQ(MeshResolver("a/b", {"x", "x"}).search_roots(), (std::vector<fs::path>{"a/b", "a", "x", "x"}));
  EXPECT_EQ(MeshResolver("a").search_roots(), (std::vector<fs::path>{"a", "."}));
  EXPECT_EQ(MeshResolver(".").search_roots(), (std::vector<fs::path>{".", "."}));
  EXPECT_EQ(MeshResolver("/").search_roots(), (std::vector<fs::path>{"/", "/"}));
  EXPECT_EQ(MeshResolver("up/urdf", {"x"}, true).search_roots(), (std::vector<fs::path>{"up/urdf", "x"}));

  TempDir tmp;
  tmp.write("robot/urdf/meshes/a.stl", "solid");
  tmp.write("robot/meshes/b.stl", "solid");
  const test_support::ScopedCwd cwd(tmp.path());
  const MeshResolver relative("robot/urdf");
  EXPECT_EQ(relative.resolve("package://robot/meshes/a.stl"), fs::path("robot/urdf/meshes/a.stl"));
  EXPECT_EQ(relative.resolve("package://robot/meshes/b.stl"), fs::path("robot/meshes/b.stl"));
  EXPECT_EQ(relative.resolve("b.stl"), fs::path("robot/meshes/b.stl"));
}

// An upload's references reach nothing outside its own folders.
TEST(MeshResolver, ConfinedModeKeepsToTheUpload) {
  TempDir tmp;
  const fs::path job = tmp.path() / "jobs/one";
  tmp.write("jobs/one/robot.urdf", "<robot/>");
  tmp.write("jobs/one/meshes/a.stl", "solid");
  tmp.write("jobs/other_job/a.stl", "someone else's");
  tmp.write("jobs/other_job/secret.stl", "someone else's");
  tmp.write("jobs/parent_only.stl", "beside the job");
  fs::create_symlink("/etc/hostname", job / "meshes/evil.stl");
  fs::create_symlink(tmp.path() / "jobs/other_job", job / "linked");
  const MeshResolver upload(job, {}, true);
  struct Case {
    std::string uri;
    std::string expected;
  };
  const Case cases[] = {
      {"meshes/a.stl", "meshes/a.stl"},
      {"package://robot/meshes/a.stl", "meshes/a.stl"},
      {"/home/someone/cad/a.stl", "meshes/a.stl"},
      {"/etc/hostname", "none"},
      {"../other_job/a.stl", "meshes/a.stl"},
      {"../other_job/secret.stl", "none"},
      {"meshes/evil.stl", "none"},
      {"evil.stl", "none"},
      {"linked/secret.stl", "none"},
      {"parent_only.stl", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(shown(upload.resolve(c.uri), job), c.expected);
  }
  // Unconfined, the same references reach outside.
  const MeshResolver open(job);
  EXPECT_EQ(open.resolve("/etc/hostname"), fs::path("/etc/hostname"));
  EXPECT_EQ(shown(open.resolve("../other_job/secret.stl"), job), "../other_job/secret.stl");
}

}  // namespace
}  // namespace vantorel::corpus
