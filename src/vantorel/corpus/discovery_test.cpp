#include "vantorel/corpus/discovery.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::corpus {
namespace {

using test_support::ScopedCwd;
using test_support::TempDir;
namespace fs = std::filesystem;

TEST(FindUrdfFiles, SuffixRulesAndComponentOrder) {
  TempDir dir;
  for (const char* name : {"a-b/y.urdf", "a/x.urdf", "a/robot.URDF", "a/Arm.Urdf", "a/r.urdf.xacro", "a/r.urdf~",
                           "a/.urdf", ".hidden/h.urdf"}) {
    dir.write(name, "<robot/>");
  }
  fs::create_directories(dir.path() / "d.urdf");
  fs::create_symlink(dir.path() / "a", dir.path() / "z_link");
  fs::create_symlink(dir.path() / "a/x.urdf", dir.path() / "l.urdf");
  fs::create_symlink(dir.path() / "gone", dir.path() / "broken.urdf");
  std::vector<std::string> found;
  for (const fs::path& p : find_urdf_files(dir.path())) found.push_back(p.lexically_relative(dir.path()).string());
  // Hidden folders hold caches and version control, never a corpus robot.
  EXPECT_EQ(found, (std::vector<std::string>{"a/Arm.Urdf", "a/robot.URDF", "a/x.urdf", "a-b/y.urdf", "l.urdf"}));
  EXPECT_TRUE(find_urdf_files(dir.path() / "nope").empty());
}

TEST(ResolveMesh, CandidateOrder) {
  EXPECT_EQ(mesh_candidates("/data/arm/urdf/arm.urdf", "package://arm/meshes/l1.stl"),
            (std::vector<std::string>{
                "/data/arm/urdf/meshes/l1.stl", "/data/arm/urdf/arm/meshes/l1.stl", "/data/arm/arm/meshes/l1.stl",
                "/data/arm/meshes/l1.stl", "/data/arm/arm/meshes/l1.stl", "/data/arm/meshes/l1.stl",
                "/data/meshes/l1.stl", "/data/arm/meshes/l1.stl", "/arm/meshes/l1.stl", "/meshes/l1.stl",
                "/arm/meshes/l1.stl", "/arm/meshes/l1.stl"}));
  EXPECT_EQ(mesh_candidates("/data/arm/urdf/arm.urdf", "/meshes/l1.stl"),
            (std::vector<std::string>{"/data/arm/urdf/meshes/l1.stl", "/data/arm/meshes/l1.stl", "/data/meshes/l1.stl",
                                      "/meshes/l1.stl"}));
  EXPECT_EQ(mesh_candidates("arm.urdf", "./m//x.stl"), (std::vector<std::string>{"m/x.stl"}));
  EXPECT_EQ(mesh_candidates("a/b/c/d/e/f/g/h/r.urdf", "m.stl").size(), 7u);
  EXPECT_EQ(mesh_candidates("u/r.urdf", "package:///m.stl"), (std::vector<std::string>{"u/package:/m.stl", "package:/m.stl"}));
  EXPECT_EQ(mesh_candidates("u/r.urdf", "meshes\\l1.stl")[0], "u/meshes\\l1.stl");
}

TEST(ResolveMesh, FindsFirstRegularFile) {
  TempDir dir;
  dir.write("pkg/urdf/r.urdf", "");
  dir.write("pkg/meshes/a.stl", "x");
  dir.write("pkg/urdf/meshes/a.stl", "near");
  fs::create_directories(dir.path() / "pkg/meshes/dir.stl");
  const ScopedCwd cwd(dir.path());
  EXPECT_EQ(resolve_mesh("pkg/urdf/r.urdf", "package://pkg/meshes/a.stl"), fs::path("pkg/urdf/meshes/a.stl"));
  EXPECT_EQ(resolve_mesh("pkg/urdf/r.urdf", "package://other/meshes/a.stl"), fs::path("pkg/urdf/meshes/a.stl"));
  fs::remove(dir.path() / "pkg/urdf/meshes/a.stl");
  EXPECT_EQ(resolve_mesh("pkg/urdf/r.urdf", "package://pkg/meshes/a.stl"), fs::path("pkg/meshes/a.stl"));
  EXPECT_EQ(resolve_mesh("pkg/urdf/r.urdf", "meshes/dir.stl"), std::nullopt);
  EXPECT_EQ(resolve_mesh("pkg/urdf/r.urdf", "/"), std::nullopt);
  EXPECT_EQ(resolve_mesh("pkg/urdf/r.urdf", ""), std::nullopt);
  EXPECT_EQ(resolve_mesh("pkg/urdf/r.urdf", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace vantorel::corpus
