/*
 * Builds a small dataset repository in a temporary folder, runs materialize_retrieved on a robot
 * description in it and checks the written URDF, the meshes folder beside it and the error texts.
 * Each test lays out its source files first, since the call reads them from disk, and passes an
 * index row made from their paths. The output folder lives as long as the test, so a second call
 * into it meets the files of the first. The naming and search helpers behind the call are also
 * checked directly.
 */
#include "vantorel/retrieval/materialize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;

// A dataset repository as the file index lays it out:
// <tmp>/datasets/src/repo/pkg/{urdf,meshes}.
struct Repo {
  // Must stay the first member: the paths below are initialised from it in declaration order.
  test_support::TempDir tmp;
  fs::path repo = tmp.path() / "datasets" / "src" / "repo";
  fs::path pkg = repo / "pkg";
  fs::path out = tmp.path() / "out";

  Repo() {
    fs::create_directories(pkg / "urdf");
    fs::create_directories(pkg / "meshes");
  }
  fs::path file(const std::string& rel, const std::string& text) {
    const fs::path p = repo / rel;
    fs::create_directories(p.parent_path());
    util::write_text_file(p, text);
    return p;
  }
  // path is relative to the temporary folder and so begins with datasets/src/repo, while
  // resolved_path is the file as given. fs::relative accepts a file that does not exist, which the
  // missing-file case needs. Without a name the member is left out, not set to null.
  Json row(const fs::path& urdf, const std::optional<std::string>& name = std::nullopt) const {
    Json r = {{"path", fs::relative(urdf, tmp.path()).string()}, {"resolved_path", urdf.string()}};
    if (name) r["name"] = *name;
    return r;
  }
};

std::string robot(const std::string& body) { return "<robot name=\"r\">" + body + "</robot>"; }
std::string mesh_link(const std::string& name, const std::string& ref) {
  return "<link name=\"" + name + "\"><visual><geometry><mesh filename=\"" + ref +
         "\"/></geometry></visual></link>";
}
// A binary STL needs no more than a header and a count for the copy.
const std::string kStl = std::string(80, 'S') + std::string(4, '\0');

TEST(MaterializeSearchPaths, SevenRootsAsSpelt) {
  // The parent of / is / again, so a shallow path is padded: one folder, then the root six times.
  EXPECT_EQ(search_paths("/a/b.urdf"),
            (std::vector<fs::path>{"/a", "/", "/", "/", "/", "/", "/"}));
  EXPECT_EQ(search_paths("/data/datasets/src/repo/pkg/urdf/arm.urdf"),
            (std::vector<fs::path>{"/data/datasets/src/repo/pkg/urdf", "/data/datasets/src/repo/pkg",
                                   "/data/datasets/src/repo", "/data/datasets/src", "/data/datasets", "/data", "/"}));
}

TEST(MaterializeSafeName, Table) {
  // A run of other characters becomes one underscore, then dots and underscores are cut from both
  // ends; an empty result becomes robot. In the first case the blank and the bracket give one
  // underscore, and the closing bracket's is cut. The umlaut is a literal of its own because its
  // hex escape would otherwise take in the letters b and e.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Arm 6 (mk II)", "Arm_6_mk_II"}, {"rover/base", "rover_base"}, {"\xC3\xBC" "ber-arm", "ber-arm"},
      {"_.hidden_", "hidden"},         {"-x-", "-x-"},               {"...", "robot"},
      {"", "robot"},                   {"../../etc/passwd", "etc_passwd"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(safe_name(in), want) << in;
}

TEST(MaterializeRetrieved, ErrorTexts) {
  Repo r;
  const fs::path missing = r.pkg / "urdf" / "gone.urdf";
  try {
    materialize_retrieved(r.row(missing), r.out);
    FAIL();
  } catch (const MaterializeError& e) {
    // rfind with start 0 matches at the beginning only. The rest of the text, the reason of the
    // failed read, is left open.
    EXPECT_EQ(std::string(e.what()).rfind("xacro expand failed for " + missing.string() + ": could not read " +
                                              missing.string() + ": ", 0),
              0u)
        << e.what();
  }
  // The output folder is there even though the source could not be read.
  EXPECT_TRUE(fs::is_directory(r.out));

  // The end tag of robot meets the open link. Columns count from 0: 7 characters for the robot
  // tag, 6 for the link tag and 2 for the opening of the end tag put its name at 15.
  const fs::path broken = r.file("pkg/urdf/broken.urdf", "<robot><link></robot>");
  try {
    materialize_retrieved(r.row(broken), r.out);
    FAIL();
  } catch (const MaterializeError& e) {
    EXPECT_EQ(std::string(e.what()), broken.string() + " does not parse as URDF: mismatched tag: line 1, column 15");
    // The parser's error travels nested inside the MaterializeError; rethrow_if_nested brings it
    // out, and would throw nothing if none were nested.
    EXPECT_THROW(std::rethrow_if_nested(e), xml::ParseError);
  }

  // The box in link a is geometry but no mesh, so it does not save the call.
  const fs::path boxes = r.file("pkg/urdf/boxes.urdf",
                                robot("<link name=\"a\"><collision><geometry><box size=\"1 1 1\"/></geometry>"
                                      "</collision></link>" + mesh_link("b", "") + mesh_link("c", "gone.stl") +
                                      mesh_link("d", "gone.stl")));
  try {
    materialize_retrieved(r.row(boxes), r.out);
    FAIL();
  } catch (const MaterializeError& e) {
    EXPECT_EQ(std::string(e.what()), "no meshes resolved for " + boxes.string() +
                                         " (2 refs unresolved) -- would render as a bare skeleton");
  }
  EXPECT_FALSE(fs::exists(r.out / "meshes"));
}

TEST(MaterializeRetrieved, OneCopyPerCanonicalFileAndNumberedNames) {
  Repo r;
  r.file("pkg/meshes/base.stl", kStl);
  r.file("pkg/meshes/b/base.stl", kStl + "b");
  r.file("pkg/meshes/c/base.stl", kStl + "c");
  r.file("pkg/meshes/hull", "h1");
  r.file("pkg/meshes/d/hull", "h2");
  fs::create_symlink(r.pkg / "meshes" / "base.stl", r.pkg / "meshes" / "alias.stl");
  const std::string body =
      "<link name=\"base\"><visual><geometry><mesh filename=\"package://pkg/meshes/base.stl\" scale=\"2 2 2\"/>"
      "</geometry></visual><collision><geometry><mesh filename=\"../meshes/base.stl\"/></geometry></collision>"
      "</link>" +
      mesh_link("alias", "../meshes/alias.stl") + mesh_link("b", "../meshes/b/base.stl") +
      mesh_link("c", "package://pkg/meshes/c/base.stl") + mesh_link("h", "../meshes/hull") +
      mesh_link("h2", "../meshes/d/hull") + mesh_link("lost", "../meshes/lost.stl");
  const fs::path urdf = r.file("pkg/urdf/arm.urdf", robot(body));
  const Materialized m = materialize_retrieved(r.row(urdf, "Arm 6"), r.out);
  EXPECT_EQ(m.urdf, r.out / "Arm_6.urdf");
  // Counts files, not references: base.stl with its three references, b/base.stl and c/base.stl.
  // The hull files and the lost one add nothing.
  EXPECT_EQ(m.meshes, 3u);
  const std::string text = util::read_text_file(m.urdf);
  // Numbers follow the order of the links, so b gets base_1 and c gets base_2. References that
  // were not copied stay as written, and beside resolved ones they do not fail the call.
  for (const std::string ref : {"meshes/base.stl\" scale=\"2 2 2\"", "meshes/base_1.stl", "meshes/base_2.stl",
                                "\"../meshes/hull\"", "\"../meshes/lost.stl\""}) {
    EXPECT_NE(text.find(ref), std::string::npos) << ref;
  }
  std::size_t same = 0;  // visual, collision and the linked alias share one copy
  for (std::size_t at = text.find("\"meshes/base.stl\""); at != std::string::npos;
       at = text.find("\"meshes/base.stl\"", at + 1)) {
    ++same;
  }
  EXPECT_EQ(same, 3u);
  EXPECT_EQ(util::read_text_file(r.out / "meshes" / "base_2.stl"), kStl + "c");
  EXPECT_EQ(std::distance(fs::directory_iterator(r.out / "meshes"), fs::directory_iterator()), 3);

  // Again into the same folder: the first copies are not the sources, so
  // the copies go on under numbered names; the count stays.
  const Materialized again = materialize_retrieved(r.row(urdf, "Arm 6"), r.out);
  EXPECT_EQ(again.meshes, 3u);
  EXPECT_TRUE(fs::exists(r.out / "meshes" / "base_3.stl"));
  EXPECT_NE(util::read_text_file(again.urdf).find("meshes/base_3.stl\" scale"), std::string::npos);
}

// A file without a suffix is no mesh reference (above), but the numbering
// holds for such names too.
TEST(MaterializeRetrieved, CopyNamesNumberFromOne) {
  test_support::TempDir tmp;
  util::write_text_file(tmp.path() / "hull", "mine");
  util::write_text_file(tmp.path() / "base.stl", "mine");
  util::write_text_file(tmp.path() / "base_1.stl", "mine");
  // The arguments are the folder, the source and the source's real path. Without a suffix the
  // number goes at the end; in the next case it goes before the suffix and skips the taken base_1.
  EXPECT_EQ(copy_destination(tmp.path(), "/src/d/hull", "/src/d/hull"), tmp.path() / "hull_1");
  EXPECT_EQ(copy_destination(tmp.path(), "/src/c/base.stl", "/src/c/base.stl"), tmp.path() / "base_2.stl");
  EXPECT_EQ(copy_destination(tmp.path(), "/src/a.tar.gz", "/src/a.tar.gz"), tmp.path() / "a.tar.gz");
  // The temporary folder may itself lie behind a link, so the real path is asked for. A taken name
  // is kept when the file there is the source itself.
  const std::string own = *util::real_path(tmp.path() / "base.stl");
  EXPECT_EQ(copy_destination(tmp.path(), tmp.path() / "base.stl", own), tmp.path() / "base.stl");
}

TEST(MaterializeRetrieved, OnlyRegularMeshFilesInsideTheRepositoryAreCopied) {
  Repo r;
  r.file("pkg/meshes/ok.stl", kStl);
  r.file("pkg/meshes/notes.txt", "x");
  fs::create_directories(r.pkg / "meshes" / "folder.stl");
  // A readable mesh in a neighbouring repository. Links f and g both lead to it, one by climbing
  // three folders from pkg/urdf, the other through a symlink inside the package.
  const fs::path other = r.tmp.path() / "datasets" / "src" / "other" / "secret.stl";
  fs::create_directories(other.parent_path());
  util::write_text_file(other, kStl);
  fs::create_symlink(other, r.pkg / "meshes" / "link_out.stl");
  // Of the rest, b and c lie outside the repository, d has no mesh suffix and e is a folder. h
  // names the file of a once more, so the count stays 1.
  const fs::path urdf = r.file(
      "pkg/urdf/arm.urdf",
      robot(mesh_link("a", "../meshes/ok.stl") + mesh_link("b", "/etc/hostname") + mesh_link("c", "/etc/passwd.stl") +
            mesh_link("d", "../meshes/notes.txt") + mesh_link("e", "../meshes/folder.stl") +
            mesh_link("f", "../../../other/secret.stl") + mesh_link("g", "../meshes/link_out.stl") +
            mesh_link("h", "file://" + (r.pkg / "meshes" / "ok.stl").string())));
  const Materialized m = materialize_retrieved(r.row(urdf), r.out);
  EXPECT_EQ(m.meshes, 1u);
  EXPECT_EQ(m.urdf, r.out / "arm.urdf");
  EXPECT_EQ(std::distance(fs::directory_iterator(r.out / "meshes"), fs::directory_iterator()), 1);

  // Without a "path" the datasets folder bounds the search.
  Json row = {{"resolved_path", urdf.string()}};
  // With a path the bound is narrower, the repository folder itself, which puts the neighbouring
  // repository out of reach.
  EXPECT_EQ(repository_folder(row), r.tmp.path() / "datasets");
  EXPECT_EQ(repository_folder(r.row(urdf)), r.repo);
}

TEST(MaterializeRetrieved, SourceAlreadyInTheOutputCountsWithoutACopy) {
  Repo r;
  r.out = r.pkg;  // the package is its own output
  const fs::path stl = r.file("pkg/meshes/a.stl", kStl);
  const fs::path urdf = r.file("pkg/urdf/arm.urdf", robot(mesh_link("a", "../meshes/a.stl")));
  const Materialized m = materialize_retrieved(r.row(urdf, "..."), r.out);
  EXPECT_EQ(m.urdf, r.pkg / "robot.urdf");
  EXPECT_EQ(m.meshes, 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(r.pkg / "meshes"), fs::directory_iterator()), 1);
  EXPECT_NE(util::read_text_file(m.urdf).find("\"meshes/a.stl\""), std::string::npos);
}

TEST(MaterializeRetrieved, XacroSourceKeepsItsStemAndRobotName) {
  Repo r;
  r.file("pkg/meshes/a.stl", kStl);
  const fs::path src = r.file("pkg/urdf/arm.urdf.xacro", robot(mesh_link("a", "../meshes/a.stl")));
  XacroSeam seam;
  seam.engine = {.available = [] { return true; },
                 .process_file = [](const fs::path& f, const std::string&, const dataset::PackageMap&) {
                   return util::read_text_file(f);
                 }};
  const Materialized m = materialize_retrieved(r.row(src), r.out, seam);
  // Only the last suffix is dropped: arm.urdf.xacro has the stem arm.urdf, and .urdf is added to
  // that.
  EXPECT_EQ(m.urdf, r.out / "arm.urdf.urdf");
  EXPECT_NE(util::read_text_file(m.urdf).find("<robot name=\"r\">"), std::string::npos);
}

// The file text: declaration, two blanks a level, short empty tags with a
// blank before the slash, comments gone, other text kept, no final line feed.
TEST(MaterializeRetrieved, WriterGolden) {
  Repo r;
  r.file("pkg/meshes/a.stl", kStl);
  const fs::path urdf = r.file("pkg/urdf/arm.urdf",
                               "<?xml version='1.0' encoding='utf-8'?>\n<!-- made by hand -->\n"
                               "<robot name=\"r\">  <!-- x --><link name=\"a\">\n<visual><geometry>"
                               "<mesh filename=\"../meshes/a.stl\" scale=\"1 1 1\"></mesh></geometry></visual>"
                               "</link><gazebo><plugin filename=\"libgz.so\">  keep me  </plugin></gazebo>"
                               "<material name=\"m&amp;&lt;\"/></robot>\n");
  const Materialized m = materialize_retrieved(r.row(urdf), r.out);
  // Blank text between elements gives way to the indent, but the plugin text keeps its own blanks.
  // The escapes in the material name survive the round trip, and the plugin's filename is left
  // alone.
  EXPECT_EQ(util::read_text_file(m.urdf),
            "<?xml version=\"1.0\"?>\n"
            "<robot name=\"r\">\n"
            "  <link name=\"a\">\n"
            "    <visual>\n"
            "      <geometry>\n"
            "        <mesh filename=\"meshes/a.stl\" scale=\"1 1 1\" />\n"
            "      </geometry>\n"
            "    </visual>\n"
            "  </link>\n"
            "  <gazebo>\n"
            "    <plugin filename=\"libgz.so\">  keep me  </plugin>\n"
            "  </gazebo>\n"
            "  <material name=\"m&amp;&lt;\" />\n"
            "</robot>");
}

}  // namespace
}  // namespace vantorel::retrieval
