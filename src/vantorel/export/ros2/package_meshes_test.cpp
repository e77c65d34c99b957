#include "vantorel/export/ros2/package_meshes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/paths.h"

namespace vantorel::exporters {
namespace {

namespace fs = std::filesystem;

std::string mesh_element(const std::string& uri) { return "<visual><geometry><mesh filename=\"" + uri + "\"/></geometry></visual>\n"; }

// A package export's mesh steps on `urdf_text`, as the writer runs them.
struct Packaged {
  MeshPlan plan;
  MeshCopies copies;
  std::string text;
  ClaimedMeshes claimed;
  std::vector<std::string> textures_left_out;
};
Packaged package(const std::string& urdf_text, const fs::path& mesh_dir, const fs::path& urdf_path,
                 const fs::path& out_dir, const fs::path& dest) {
  Packaged p;
  const MeshRoots roots = package_mesh_roots(mesh_dir, urdf_path, out_dir);
  MeshNameSearch by_name(roots.by_name);
  p.plan = plan_mesh_copies(urdf_text, roots, by_name, p.claimed);
  claim_mesh_folder(mesh_dir, p.claimed);
  p.textures_left_out = claim_mesh_textures(p.claimed);
  fs::create_directories(dest);
  p.copies = copy_planned_meshes(p.claimed, dest);
  p.text = rewrite_mesh_uris(urdf_text, "bot_description", p.plan.uri_to_dest);
  return p;
}

TEST(PackageMeshes, DestinationNamesAreUniqueAndReused) {
  ClaimedMeshes claimed;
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
  EXPECT_EQ(claimed.entries().size(), 6u);
}

// The plan joins its references on the pool: on every core it names and
// finds what one thread does, sibling files of one name, files only the
// search by name finds, references named twice and ones never found alike.
TEST(PackageMeshes, ThePlanIsTheSameOnOneThreadAndOnEvery) {
  test_support::TempDir dir;
  std::string urdf;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    dir.write("job/meshes/bot/visual/p" + n + ".stl", "v" + n);
    dir.write("job/meshes/bot/collision/p" + n + ".stl", "c" + n);
    dir.write("job/meshes/bot/sub/deeper/q" + n + ".stl", "q" + n);
    for (const std::string& uri : {"meshes/bot/visual/p" + n + ".stl", "meshes/bot/collision/p" + n + ".stl",
                                  "package://other/deep/q" + n + ".stl", "missing" + n + ".stl",
                                  "meshes/bot/visual/p" + std::to_string(i / 2) + ".stl"}) {
      urdf += mesh_element(uri);
    }
  }
  const fs::path urdf_path = dir.write("job/bot.urdf", "<robot>" + urdf + "</robot>");
  const MeshRoots roots = package_mesh_roots(dir.path() / "job/meshes/bot", urdf_path, dir.path() / "job");
  const auto plan = [&] {
    MeshNameSearch by_name(roots.by_name);
    ClaimedMeshes claimed;
    MeshPlan made = plan_mesh_copies(urdf, roots, by_name, claimed);
    return std::make_tuple(made.uri_to_dest, made.unresolved, claimed.entries());
  };
  const auto every = plan();
  {
    util::ConcurrencyLimit one(1);
    EXPECT_EQ(plan(), every);
  }
  const auto& [uri_to_dest, unresolved, entries] = every;
  EXPECT_EQ(uri_to_dest.size(), 900u);
  EXPECT_EQ(unresolved.size(), 300u);
  EXPECT_EQ(entries.size(), 900u);
  EXPECT_EQ(uri_to_dest.at("meshes/bot/collision/p7.stl"), "collision_p7.stl");
  EXPECT_EQ(uri_to_dest.at("package://other/deep/q7.stl"), "q7.stl");
}

TEST(PackageMeshes, FilenamesOfMeshElementsOnly) {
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
  const std::string text = mesh_element("package://bot/meshes/visual/Base.dae") +
                           mesh_element("package://bot/meshes/collision/Base.dae") +
                           mesh_element("extra/collision/Base.dae") + mesh_element("package://bot/meshes/visual/Base.dae");
  const fs::path dest = tmp.path() / "out/bot_description/meshes";
  // The package's meshes/ is the mesh folder: the export reaches no further
  // up than the folders it was given.
  const Packaged p = package(text, tmp.path() / "bot/meshes", urdf, tmp.path() / "out", dest);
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
  for (const char* name : {"part.STL", "part.mtl", "notes.txt", "sub/x.stl", "sub/y.stl"}) {
    tmp.write(std::string("job/meshes/bot/") + name, name);
  }
  const fs::path urdf = tmp.write("job/bot.urdf", "");
  const fs::path dest = tmp.path() / "job/bot_description/meshes";
  const Packaged p = package(mesh_element("meshes/bot/sub/x.stl"), tmp.path() / "job/meshes/bot", urdf,
                             tmp.path() / "job", dest);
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
// Every source is its real path, whether a reference or the folder sweep
// found it, a linked mesh folder between: the file named by the URDF is not
// claimed a second time by the sweep, and a link to a sibling is that
// sibling.
TEST(PackageMeshes, SourcesAreRealPathsThroughALinkedMeshFolder) {
  test_support::TempDir tmp;
  tmp.write("real/meshes/a.stl", "a");
  tmp.write("real/meshes/b.stl", "b");
  fs::create_directory_symlink(tmp.path() / "real/meshes", tmp.path() / "linked");
  fs::create_symlink("b.stl", tmp.path() / "real/meshes/c.stl");
  const fs::path urdf = tmp.write("job/bot.urdf", "");
  const fs::path real = fs::path(*util::real_path(tmp.path())) / "real/meshes";
  const Packaged p = package(mesh_element("a.stl"), tmp.path() / "linked", urdf, tmp.path() / "out",
                             tmp.path() / "out/meshes");
  EXPECT_EQ(p.claimed.entries(), (std::vector<std::pair<std::string, fs::path>>{{"a.stl", real / "a.stl"},
                                                                                {"b.stl", real / "b.stl"}}));
  EXPECT_EQ(p.plan.uri_to_dest, (std::map<std::string, std::string>{{"a.stl", "a.stl"}}));
  EXPECT_TRUE(p.copies.failed.empty());
}

TEST(PackageMeshes, CopiesReplaceWhatIsThereButNeverTheSourceItself) {
  test_support::TempDir tmp;
  const fs::path dest = tmp.path() / "out/bot_description/meshes";
  const fs::path own = tmp.write("out/bot_description/meshes/own.stl", "own");
  const fs::path urdf = tmp.write("out/bot.urdf", "");
  tmp.write("out/meshes/bot/fresh.stl", "fresh");
  tmp.write("out/bot_description/meshes/fresh.stl", "stale");
  const fs::path victim = tmp.write("elsewhere/victim.stl", "victim");
  tmp.write("out/meshes/bot/linked.stl", "new");
  fs::create_symlink(victim, dest / "linked.stl");
  const std::string text = mesh_element("meshes/bot/fresh.stl") + mesh_element("meshes/bot/linked.stl");
  const Packaged p = package(text, tmp.path() / "out/meshes/bot", urdf, tmp.path() / "out", dest);
  EXPECT_TRUE(p.copies.failed.empty());
  EXPECT_EQ(util::read_text_file(dest / "fresh.stl"), "fresh");
  EXPECT_FALSE(fs::is_symlink(dest / "linked.stl"));
  EXPECT_EQ(util::read_text_file(dest / "linked.stl"), "new");
  EXPECT_EQ(util::read_text_file(victim), "victim");

  const Packaged self = package(mesh_element("meshes/own.stl"), dest, urdf, tmp.path() / "out", dest);
  EXPECT_EQ(self.copies.copied, (std::vector<std::string>{"own.stl", "fresh.stl", "linked.stl"}));
  EXPECT_TRUE(self.copies.failed.empty());
  EXPECT_EQ(util::read_text_file(own), "own");
}

// A Collada file's images travel with it, at the path it names them by
// beside its copy; images it names out of its folder, or that are missing,
// are told, never searched for elsewhere.
TEST(PackageMeshes, ColladaTexturesTravelBesideTheirMesh) {
  test_support::TempDir tmp;
  const auto dae = [](const std::string& images) {
    return "<COLLADA><library_images>" + images + "</library_images><library_effects><surface><init_from>skin"
           "</init_from></surface></library_effects></COLLADA>";
  };
  tmp.write("bot/meshes/body.dae",
            dae("<image><init_from>skin.png</init_from></image><image><init_from>./tex/a%20b.JPG</init_from></image>"
                "<image><init_from>../secret.png</init_from></image><image><init_from>gone.png</init_from></image>"));
  tmp.write("bot/meshes/skin.png", "skin");
  tmp.write("bot/meshes/tex/a b.JPG", "ab");
  tmp.write("bot/secret.png", "secret");
  // Another folder's mesh names its own "skin.png": that place is taken.
  tmp.write("bot/other/leg.dae", dae("<image><init_from>skin.png</init_from></image>"));
  tmp.write("bot/other/skin.png", "other skin");
  const fs::path urdf = tmp.write("bot/urdf/bot.urdf", "");
  const fs::path dest = tmp.path() / "out/bot_description/meshes";
  const Packaged p = package(mesh_element("package://bot/meshes/body.dae") + mesh_element("../other/leg.dae"),
                             tmp.path() / "bot/meshes", urdf, tmp.path() / "out", dest);
  EXPECT_TRUE(p.copies.failed.empty());
  EXPECT_EQ(util::read_text_file(dest / "skin.png"), "skin");
  EXPECT_EQ(util::read_text_file(dest / "tex/a b.JPG"), "ab");
  EXPECT_FALSE(fs::exists(dest.parent_path() / "secret.png"));
  EXPECT_EQ(p.textures_left_out,
            (std::vector<std::string>{"texture '../secret.png' of mesh 'body.dae' lies outside the mesh's folder; not packaged",
                                      "texture 'gone.png' of mesh 'body.dae' was not found; not packaged"}));
}

// The real robot whose Collada meshes carry their colours as images.
TEST(PackageMeshes, AnymalKeepsEveryImageItsMeshesName) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const fs::path robot = data / "robots/anymal_c_simple_description";
  test_support::TempDir tmp;
  const fs::path urdf = robot / "urdf/anymal.urdf";
  const fs::path dest = tmp.path() / "anymal_description/meshes";
  const Packaged p = package(util::read_text_file(urdf), robot / "meshes", urdf, tmp.path(), dest);
  EXPECT_TRUE(p.textures_left_out.empty()) << p.textures_left_out.front();
  EXPECT_TRUE(p.copies.failed.empty());
  std::set<std::string> named;
  for (const auto& entry : fs::directory_iterator(robot / "meshes")) {
    if (entry.path().extension() != ".dae") continue;
    for (const std::string& ref : collada_image_references(util::read_text_file(entry.path()))) named.insert(ref);
  }
  EXPECT_GE(named.size(), 17u);
  for (const std::string& image : named) {
    EXPECT_EQ(util::read_text_file(dest / image), util::read_text_file(robot / "meshes" / image)) << image;
  }
}

TEST(PackageMeshes, AFailedCopyIsSkipped) {
  test_support::TempDir tmp;
  tmp.write("job/meshes/a.stl", "a");
  tmp.write("job/meshes/b.stl", "b");
  const fs::path urdf = tmp.write("job/bot.urdf", "");
  const fs::path dest = tmp.path() / "pkg/meshes";
  fs::create_directories(dest / "a.stl");  // a folder in the way
  const Packaged p = package(mesh_element("meshes/a.stl") + mesh_element("meshes/b.stl"), tmp.path() / "none", urdf,
                             tmp.path() / "job", dest);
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
  tmp.write("jobs/job/meshes/bot/sub/id_rsa", "key copy");
  const fs::path parent_key = tmp.write("jobs/.ssh/id_rsa", "key beside the job");
  const fs::path ok = tmp.write("jobs/job/meshes/bot/ok.stl", "ok");
  const fs::path urdf = tmp.write("jobs/job/bot.urdf", "");
  const fs::path mesh_dir = tmp.path() / "jobs/job/meshes/bot";
  fs::create_symlink(secret, mesh_dir / "link.stl");
  fs::create_symlink(tmp.path() / "outside/deep", mesh_dir / "linkdir");
  const MeshRoots roots = package_mesh_roots(mesh_dir, urdf, tmp.path() / "jobs/job");
  struct Case {
    std::string label, uri;
    std::optional<fs::path> found;
  };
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
      {"a non-mesh file inside the mesh folder", "meshes/bot/sub/id_rsa", std::nullopt},
      {"a non-mesh file under the URDF folder's parent", "../.ssh/id_rsa", std::nullopt},
      {"a non-mesh file under the parent, joined there", "package://bot/.ssh/id_rsa", std::nullopt},
      {"a non-mesh file under the parent, absolute", parent_key.string(), std::nullopt},
      {"package name and nothing after the slash", "package://bot/", std::nullopt},
      {"relative inside", "meshes/bot/ok.stl", ok},
      {"absolute inside", ok.string(), ok},
      {"../ that comes back inside", "../job/meshes/bot/ok.stl", ok},
      {"by name", "file:///nowhere/ok.stl", ok},
      {"another job's mesh through the URDF folder's parent", "package://bot/other/only_parent.stl", std::nullopt},
      {"another job's mesh, relative", "other/only_parent.stl", std::nullopt},
      {"package URI naming a path below the job", "package://bot/job/meshes/bot/ok.stl", ok},
      {"package URI whose tail lies in the mesh folder", "package://bot/meshes/ok.stl", ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MeshNameSearch by_name(roots.by_name);
    const auto found = resolve_mesh_file(c.uri, roots, by_name);
    ASSERT_EQ(found.has_value(), c.found.has_value()) << (found ? found->string() : "");
    if (found) {
      EXPECT_TRUE(fs::equivalent(*found, *c.found));
    }
    if (!c.found) {
      const Packaged p = package(mesh_element(c.uri), mesh_dir, urdf, tmp.path() / "jobs/job", tmp.path() / "pkg");
      EXPECT_EQ(p.plan.unresolved, std::vector<std::string>{c.uri});
      EXPECT_EQ(p.text, mesh_element(c.uri));
    }
  }
  // The sweep takes no link out of the mesh folder either.
  const Packaged p = package("", mesh_dir, urdf, tmp.path() / "jobs/job", tmp.path() / "pkg2");
  EXPECT_EQ(p.copies.copied, std::vector<std::string>{"ok.stl"});
}

// The name search looks at a bounded number of entries per root, nearest
// folders first.
TEST(PackageMeshes, NameSearchIsBreadthFirstAndBounded) {
  test_support::TempDir tmp;
  tmp.write("root/a/b/target.stl", "deep");
  const fs::path shallow = tmp.write("root/z/target.stl", "shallow");
  MeshNameSearch search({tmp.path() / "root"});
  const auto found = search.find("target.stl");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, shallow);
  EXPECT_FALSE(search.find("target.txt"));
  EXPECT_TRUE(search.truncated().empty());
}

}  // namespace
}  // namespace vantorel::exporters
