/*
 * Runs the mesh steps of a package export on small file trees in temporary folders and checks the
 * names, the copied contents and the rewritten URDF. Most tests go through one helper that
 * performs the steps in export order, while others call name assignment, extraction, resolution or
 * the name search directly. Expected lists are compared in order, because claim order is part of
 * the behaviour.
 */
#include "vantorel/export/package_meshes.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::exporters {
namespace {

namespace fs = std::filesystem;

// The URI goes in unescaped and each element ends in a line feed, so expected texts can be built
// by joining elements and compared as a whole.
std::string mesh_element(const std::string& uri) { return "<visual><geometry><mesh filename=\"" + uri + "\"/></geometry></visual>\n"; }

// A package export's mesh steps on `urdf_text`, as the writer runs them.
struct Packaged {
  MeshPlan plan;
  MeshCopies copies;
  std::string text;
  ClaimedMeshes claimed;
};
Packaged package(const std::string& urdf_text, const fs::path& mesh_dir, const fs::path& urdf_path,
                 const fs::path& out_dir, const fs::path& dest) {
  Packaged p;
  const MeshRoots roots = package_mesh_roots(mesh_dir, urdf_path, out_dir);
  MeshNameSearch by_name(roots.by_name);
  // Planning fills p.claimed before the sweep adds to it, so files named by the URDF come first in
  // the copied list and get first choice of names.
  p.plan = plan_mesh_copies(urdf_text, roots, by_name, p.claimed);
  claim_mesh_folder(mesh_dir, p.claimed);
  // copy_file creates no folders, so the destination has to exist before the copy step.
  fs::create_directories(dest);
  p.copies = copy_planned_meshes(p.claimed, dest);
  p.text = rewrite_mesh_uris(urdf_text, "bot_description", p.plan.uri_to_dest);
  return p;
}

TEST(PackageMeshes, DestinationNamesAreUniqueAndReused) {
  ClaimedMeshes claimed;
  // The order of the cases matters, as each name depends on those already claimed. For
  // /o/collision/Base.dae the names Base.dae, collision_Base.dae and collision_1_Base.dae are
  // taken, which leaves collision_2_Base.dae.
  const std::pair<const char*, const char*> cases[] = {
      {"/m/visual/Base.dae", "Base.dae"},
      {"/m/collision/Base.dae", "collision_Base.dae"},
      {"/n/collision/Base.dae", "collision_1_Base.dae"},
      {"/m/visual/Base.dae", "Base.dae"},
      {"/m/collision/Base.dae", "collision_Base.dae"},
      {"/o/collision/Base.dae", "collision_2_Base.dae"},
      {"/a/x.stl", "x.stl"},
      {"/x.stl", "1_x.stl"},  // no parent name to put in front
  };
  for (const auto& [src, name] : cases) {
    SCOPED_TRACE(src);
    EXPECT_EQ(claimed.assign(src), name);
  }
  // Eight calls, two of them repeats that return the earlier name without adding an entry.
  EXPECT_EQ(claimed.entries().size(), 6u);
}

TEST(PackageMeshes, FilenamesOfMeshElementsOnly) {
  // Left out are the plugin, the single-quoted c.stl, the capitalised Mesh element and xfilename,
  // where no word boundary precedes "filename". The second a.stl is a duplicate.
  const std::string text = "<mesh filename=\"a.stl\"/><mesh scale=\"1 1 1\" filename=\"b.dae\"/>"
                           "<plugin filename=\"libgazebo_ros2_control.so\"/><mesh filename='c.stl'/>"
                           "<mesh filename=\"a.stl\"/><Mesh filename=\"d.stl\"/><mesh xfilename=\"e.stl\"/>";
  EXPECT_EQ(mesh_filenames(text), (std::vector<std::string>{"a.stl", "b.dae"}));
}

// The common robot layout: a link's visual and collision meshes share a file
// name in sibling folders; a third file of that name elsewhere gets a number.
TEST(PackageMeshes, SiblingFoldersGetOneCopyEach) {
  test_support::TempDir tmp;
  tmp.write("bot/meshes/visual/Base.dae", "visual");
  tmp.write("bot/meshes/collision/Base.dae", "collision");
  tmp.write("bot/urdf/extra/collision/Base.dae", "third");
  const fs::path urdf = tmp.write("bot/urdf/bot.urdf", "");
  // The package URIs lose "bot/" and are joined to the URDF folder's parent, while the third
  // reference is joined to the URDF folder itself.
  const std::string text = mesh_element("package://bot/meshes/visual/Base.dae") +
                           mesh_element("package://bot/meshes/collision/Base.dae") +
                           mesh_element("extra/collision/Base.dae") + mesh_element("package://bot/meshes/visual/Base.dae");
  const fs::path dest = tmp.path() / "out/bot_description/meshes";
  // The mesh folder "none" does not exist, so the sweep adds nothing and all copies stem from the
  // URDF.
  const Packaged p = package(text, tmp.path() / "none", urdf, tmp.path() / "out", dest);
  // Claim order, with the fourth reference reusing the first copy.
  EXPECT_EQ(p.copies.copied, (std::vector<std::string>{"Base.dae", "collision_Base.dae", "collision_1_Base.dae"}));
  EXPECT_EQ(util::read_text_file(dest / "Base.dae"), "visual");
  EXPECT_EQ(util::read_text_file(dest / "collision_Base.dae"), "collision");
  EXPECT_EQ(util::read_text_file(dest / "collision_1_Base.dae"), "third");
  EXPECT_EQ(p.text, mesh_element("package://bot_description/meshes/Base.dae") +
                        mesh_element("package://bot_description/meshes/collision_Base.dae") +
                        mesh_element("package://bot_description/meshes/collision_1_Base.dae") +
                        mesh_element("package://bot_description/meshes/Base.dae"));
}

TEST(PackageMeshes, OneFileNamedTwiceIsCopiedOnce) {
  test_support::TempDir tmp;
  const fs::path file = tmp.write("job/meshes/bot/arm.stl", "arm");
  const fs::path urdf = tmp.write("job/bot.urdf", "");
  // Relative, absolute, padded with blanks, and through "..": one file.
  const std::string text = mesh_element("meshes/bot/arm.stl") + mesh_element(file.string()) +
                           mesh_element("  meshes/bot/arm.stl\n") + mesh_element("meshes/bot/../bot/arm.stl") +
                           "<gazebo><plugin filename=\"libgazebo_ros2_control.so\" name=\"x\"/></gazebo>\n";
  const fs::path dest = tmp.path() / "job/bot_description/meshes";
  // The mesh folder holds arm.stl itself, so the sweep reaches the same file a fifth time and must
  // not add a copy either.
  const Packaged p = package(text, tmp.path() / "job/meshes/bot", urdf, tmp.path() / "job", dest);
  EXPECT_EQ(p.copies.copied, std::vector<std::string>{"arm.stl"});
  EXPECT_TRUE(p.plan.unresolved.empty());
  const std::string uri = mesh_element("package://bot_description/meshes/arm.stl");
  EXPECT_EQ(p.text, uri + uri + uri + uri + "<gazebo><plugin filename=\"libgazebo_ros2_control.so\" name=\"x\"/></gazebo>\n");
}

// Files of the mesh folder travel whether or not the URDF names them; only
// the folder's own files with a mesh suffix, sub-folders only when named.
TEST(PackageMeshes, MeshFolderIsSweptForMeshFiles) {
  test_support::TempDir tmp;
  // Each file contains its own name.
  for (const char* name : {"part.STL", "part.mtl", "notes.txt", "sub/x.stl", "sub/y.stl"}) {
    tmp.write(std::string("job/meshes/bot/") + name, name);
  }
  const fs::path urdf = tmp.write("job/bot.urdf", "");
  const fs::path dest = tmp.path() / "job/bot_description/meshes";
  const Packaged p = package(mesh_element("meshes/bot/sub/x.stl"), tmp.path() / "job/meshes/bot", urdf,
                             tmp.path() / "job", dest);
  // x.stl leads because the plan claimed it. The sweep follows in code-point order, where "S"
  // sorts before "m", so part.STL precedes part.mtl.
  EXPECT_EQ(p.copies.copied, (std::vector<std::string>{"x.stl", "part.STL", "part.mtl"}));
  EXPECT_FALSE(fs::exists(dest / "notes.txt"));
  EXPECT_FALSE(fs::exists(dest / "y.stl"));
  // A mesh folder that is missing or a file sweeps nothing.
  for (const fs::path& mesh_dir : {tmp.path() / "gone", tmp.path() / "job/meshes/bot/notes.txt"}) {
    ClaimedMeshes claimed;
    claim_mesh_folder(mesh_dir, claimed);
    EXPECT_TRUE(claimed.entries().empty());
  }
}

// Exporting with the package's own meshes/ as the mesh folder copies nothing
// onto itself; a stale copy from an earlier export, or a link left at the
// target, is replaced (never written through).
TEST(PackageMeshes, CopiesReplaceWhatIsThereButNeverTheSourceItself) {
  test_support::TempDir tmp;
  const fs::path dest = tmp.path() / "out/bot_description/meshes";
  const fs::path own = tmp.write("out/bot_description/meshes/own.stl", "own");
  const fs::path urdf = tmp.write("out/bot.urdf", "");
  tmp.write("out/meshes/bot/fresh.stl", "fresh");
  tmp.write("out/bot_description/meshes/fresh.stl", "stale");
  const fs::path victim = tmp.write("elsewhere/victim.stl", "victim");
  tmp.write("out/meshes/bot/linked.stl", "new");
  // Following this link while copying would change victim.stl; its content is checked after the
  // export.
  fs::create_symlink(victim, dest / "linked.stl");
  const std::string text = mesh_element("meshes/bot/fresh.stl") + mesh_element("meshes/bot/linked.stl");
  const Packaged p = package(text, tmp.path() / "out/meshes/bot", urdf, tmp.path() / "out", dest);
  EXPECT_TRUE(p.copies.failed.empty());
  EXPECT_EQ(util::read_text_file(dest / "fresh.stl"), "fresh");
  EXPECT_FALSE(fs::is_symlink(dest / "linked.stl"));
  EXPECT_EQ(util::read_text_file(dest / "linked.stl"), "new");
  EXPECT_EQ(util::read_text_file(victim), "victim");

  // The mesh folder and the destination are now the same. No join root has meshes/own.stl, so the
  // file is found by name, and the sweep then adds the two files the first export left. That
  // linked.stl is among them depends on the link having been replaced by a regular file.
  const Packaged self = package(mesh_element("meshes/own.stl"), dest, urdf, tmp.path() / "out", dest);
  // Files that already are their own target are still reported as copied.
  EXPECT_EQ(self.copies.copied, (std::vector<std::string>{"own.stl", "fresh.stl", "linked.stl"}));
  EXPECT_TRUE(self.copies.failed.empty());
  EXPECT_EQ(util::read_text_file(own), "own");
}

TEST(PackageMeshes, AFailedCopyIsSkipped) {
  test_support::TempDir tmp;
  tmp.write("job/meshes/a.stl", "a");
  tmp.write("job/meshes/b.stl", "b");
  const fs::path urdf = tmp.write("job/bot.urdf", "");
  const fs::path dest = tmp.path() / "pkg/meshes";
  // The folder is empty, so a plain remove would succeed; the copy step has to refuse it
  // explicitly.
  fs::create_directories(dest / "a.stl");  // a folder in the way
  const Packaged p = package(mesh_element("meshes/a.stl") + mesh_element("meshes/b.stl"), tmp.path() / "none", urdf,
                             tmp.path() / "job", dest);
  // The failure of a.stl is recorded and the loop carries on to b.stl.
  EXPECT_EQ(p.copies.copied, std::vector<std::string>{"b.stl"});
  ASSERT_EQ(p.copies.failed.size(), 1u);
  EXPECT_EQ(p.copies.failed[0].first, "a.stl");
  // The reference still points at its package copy.
  EXPECT_NE(p.text.find("package://bot_description/meshes/a.stl"), std::string::npos);
}

// Resolution stays inside its roots: every reference below names a real
// file, none of which may enter the package; the URI stays as written.
TEST(PackageMeshes, ResolutionStaysInsideItsRoots) {
  test_support::TempDir tmp;
  const fs::path secret = tmp.write("outside/secret.stl", "secret");
  tmp.write("outside/id_rsa", "key");
  tmp.write("outside/deep/deep.stl", "deep");
  tmp.write("jobs/other/only_parent.stl", "other job");
  // A copy inside the mesh folder, so only the suffix check keeps the name search from returning
  // it.
  tmp.write("jobs/job/meshes/bot/sub/id_rsa", "key copy");
  const fs::path ok = tmp.write("jobs/job/meshes/bot/ok.stl", "ok");
  const fs::path urdf = tmp.write("jobs/job/bot.urdf", "");
  const fs::path mesh_dir = tmp.path() / "jobs/job/meshes/bot";
  fs::create_symlink(secret, mesh_dir / "link.stl");
  // The name search must not enter this linked folder, or deep.stl would be found.
  fs::create_symlink(tmp.path() / "outside/deep", mesh_dir / "linkdir");
  // Join roots are the mesh folder, jobs/job and jobs; names are searched under the first two
  // only. That is why only_parent.stl, which lies in jobs/other, stays unresolved.
  const MeshRoots roots = package_mesh_roots(mesh_dir, urdf, tmp.path() / "jobs/job");
  struct Case {
    std::string label, uri;
    std::optional<fs::path> found;
  };
  // "../../outside/secret.stl" joined to jobs/job does reach the real file and fails on
  // containment alone; the name search then finds no secret.stl under its roots.
  const Case cases[] = {
      {"absolute, outside", secret.string(), std::nullopt},
      {"absolute system file", "/etc/passwd", std::nullopt},
      {"../ out of the root", "../../outside/secret.stl", std::nullopt},
      {"../ deeper out of the root", "meshes/bot/../../../../outside/secret.stl", std::nullopt},
      {"a link out of the root", "meshes/bot/link.stl", std::nullopt},
      {"a link out of the root, by name", "link.stl", std::nullopt},
      {"a folder link out of the root, by name", "deep.stl", std::nullopt},
      {"a non-mesh name", (tmp.path() / "outside/id_rsa").string(), std::nullopt},
      {"a name only under the parent", "package://x/only_parent.stl", std::nullopt},
      {"package name and nothing after the slash", "package://bot/", std::nullopt},
      {"relative inside", "meshes/bot/ok.stl", ok},
      {"absolute inside", ok.string(), ok},
      {"../ that comes back inside", "../job/meshes/bot/ok.stl", ok},
      {"by name", "file:///nowhere/ok.stl", ok},
      {"package URI joined to the URDF folder's parent", "package://bot/job/meshes/bot/ok.stl", ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh search for each case, so that no index carries over.
    MeshNameSearch by_name(roots.by_name);
    const auto found = resolve_mesh_file(c.uri, roots, by_name);
    ASSERT_EQ(found.has_value(), c.found.has_value()) << (found ? found->string() : "");
    if (found) {
      // Compared as files, not as text, because a found path may still contain "..".
      EXPECT_TRUE(fs::equivalent(*found, *c.found));
    }
    if (!c.found) {
      // The same URI through all the steps: it is listed as unresolved and its element comes out
      // unchanged, even though the sweep still copies ok.stl.
      const Packaged p = package(mesh_element(c.uri), mesh_dir, urdf, tmp.path() / "jobs/job", tmp.path() / "pkg");
      EXPECT_EQ(p.plan.unresolved, std::vector<std::string>{c.uri});
      EXPECT_EQ(p.text, mesh_element(c.uri));
    }
  }
  // The sweep takes no link out of the mesh folder either.
  const Packaged p = package("", mesh_dir, urdf, tmp.path() / "jobs/job", tmp.path() / "pkg2");
  // The URDF text is empty, so this comes from the sweep alone. link.stl leads outside, and
  // linkdir and sub are not files.
  EXPECT_EQ(p.copies.copied, std::vector<std::string>{"ok.stl"});
}

// The name search looks at a bounded number of entries per root, nearest
// folders first.
TEST(PackageMeshes, NameSearchIsBreadthFirstAndBounded) {
  test_support::TempDir tmp;
  // Sorts ahead of z by name but lies one level deeper. The walk lists root, then a and z, and
  // reaches a/b only after z/target.stl has taken the name.
  tmp.write("root/a/b/target.stl", "deep");
  const fs::path shallow = tmp.write("root/z/target.stl", "shallow");
  MeshNameSearch search({tmp.path() / "root"});
  const auto found = search.find("target.stl");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, shallow);
  // Refused for its suffix, without a look at the index.
  EXPECT_FALSE(search.find("target.txt"));
  EXPECT_TRUE(search.truncated().empty());
}

}  // namespace
}  // namespace vantorel::exporters
