/*
 * Runs the reader on small archives written to a temporary directory and checks both the meshes it
 * returns and the messages it refuses with. The geometry tests compare raw counts and rows first,
 * then clean the mesh up and measure its volume, which also shows whether the winding is right.
 * The refusal tests look for a piece of the expected message, so that a file turned down for some
 * other reason does not pass. The last test covers the limits on a product that is tiny on disk
 * and huge once placed.
 */
#include "vantorel/mesh/threedxml.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "test_support/threedxml_fixtures.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::mesh {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::cube_rep_strips_and_fans;
using test_support::cube_rep_triangles;
using test_support::polygonal_rep;
using test_support::product_document;
using test_support::rep_document;
using test_support::write_3dxml;

// Each call with the same directory writes to the same file name, so a returned path should be
// read before the next call. The member is called Part.3DRep because the product document refers
// to a part's mesh by the part's name with that ending.
fs::path one_part(const TempDir& dir, const std::string& rep, const std::string& format = "TESSELLATED") {
  const fs::path path = dir.path() / "part.3dxml";
  write_3dxml(path, {{"Product.3dxml", product_document({{"Part", ""}}, format)}, {"Part.3DRep", rep}});
  return path;
}

TEST(ThreeDXml, CubeAsTrianglesAndAsStripsAndFans) {
  TempDir dir;
  for (const auto& [name, rep] : {std::pair{"triangles", cube_rep_triangles(1000.0)},
                                  std::pair{"strips and fans", cube_rep_strips_and_fans(1000.0)}}) {
    SCOPED_TRACE(name);
    TriMesh cube = read_3dxml(one_part(dir, rep));
    // Counted before process() touches the mesh, so this is the reader's own output: 8 corners and
    // two triangles for each of the 6 sides, whichever way the faces were written.
    EXPECT_EQ(cube.vertices.rows(), 8);
    ASSERT_EQ(cube.faces.rows(), 12);
    process(cube);
    EXPECT_TRUE(is_watertight(cube));  // outward and consistent, whichever way it was written
    // 1000 cubed is 1e9. The sign matters as well, since a cube wound inward would give a negative
    // volume.
    EXPECT_NEAR(signed_volume(cube), 1e9, 1e-3);  // millimetres, as the file holds them
    EXPECT_TRUE(Vec3(cube.vertices.colwise().maxCoeff()).isApprox(Vec3(1000, 1000, 1000)));
  }
}

TEST(ThreeDXml, TwoInstancesPlacedByTheirMatrices) {
  TempDir dir;
  const fs::path path = dir.path() / "two.3dxml";
  // The second instance is turned a quarter turn about z (its x axis along
  // world y) and moved 2000 mm along x.
  write_3dxml(path, {{"Product.3dxml", product_document({{"Cube", "1 0 0 0 1 0 0 0 1 0 0 0"},
                                                          {"Cube", "0 1 0 -1 0 0 0 0 1 2000 0 0"}})},
                     {"Cube.3DRep", cube_rep_triangles(1000.0)}});
  const TriMesh both = read_3dxml(path);
  ASSERT_EQ(both.vertices.rows(), 16);
  ASSERT_EQ(both.faces.rows(), 24);
  // The first matrix is the identity, so the corner keeps the coordinates it has in the
  // representation.
  EXPECT_TRUE(Vec3(both.vertices.row(1)).isApprox(Vec3(1000, 0, 0)));
  // The second copy's rows begin after the first 8. The corner turns to (0,1000,0) and then moves
  // by 2000 along x.
  EXPECT_TRUE(Vec3(both.vertices.row(8 + 1)).isApprox(Vec3(2000, 1000, 0)));  // corner (1000, 0, 0) turned, moved
  // Face 12 is the first face of the second copy, shifted by 8. Its corners keep their order
  // because a quarter turn has determinant +1; a mirroring matrix would swap the last two.
  EXPECT_EQ(both.faces.row(12), (Eigen::RowVector3<std::int64_t>(8 + 0, 8 + 2, 8 + 1)));
  // A copy is taken because process() changes the mesh it is given.
  TriMesh welded = both;
  process(welded);
  // The turned cube spans x from 1000 to 2000, so it only touches the first one and the two
  // volumes add up.
  EXPECT_NEAR(signed_volume(welded), 2e9, 1e-3);
}

// Each file here is refused with a message naming the file and the reason.
TEST(ThreeDXml, MalformedFilesAreRefused) {
  TempDir dir;
  // Eight points, all at the origin: these cases depend on how many vertices there are, not on
  // where they lie. Index 8 is therefore the first one out of range.
  const std::string cube = test_support::positions_text(TriMesh{Vertices::Zero(8, 3), Faces(0, 3)});
  // `expected` is a fragment of the message, specific enough to tell which check fired. For
  // instance, "0 1 2,3 4" splits into runs of three and two, and the second is refused; "0 0 0,1
  // 0" counts as five numbers because commas separate like blanks.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> members;
    const char* expected;
  } cases[] = {
      {"an index past the vertices",
       {{"Product.3dxml", product_document({{"P", ""}})}, {"P.3DRep", rep_document(polygonal_rep(cube, "triangles=\"0 1 8\""))}},
       "P.3DRep triangles holds index 8 of a representation with 8 vertices"},
      {"a partial triangle",
       {{"Product.3dxml", product_document({{"P", ""}})}, {"P.3DRep", rep_document(polygonal_rep(cube, "triangles=\"0 1\""))}},
       "not whole triangles"},
      {"a strip of two",
       {{"Product.3dxml", product_document({{"P", ""}})}, {"P.3DRep", rep_document(polygonal_rep(cube, "strips=\"0 1 2,3 4\""))}},
       "P.3DRep strips holds a run of 2 indices"},
      {"positions that are not whole points",
       {{"Product.3dxml", product_document({{"P", ""}})}, {"P.3DRep", rep_document(polygonal_rep("0 0 0,1 0", ""))}},
       "P.3DRep Positions holds 5 numbers, not whole points"},
      {"a non-finite coordinate",
       {{"Product.3dxml", product_document({{"P", ""}})}, {"P.3DRep", rep_document(polygonal_rep("0 0 nan", ""))}},
       "holds 'nan', not a finite number"},
      {"another representation type",
       {{"Product.3dxml", product_document({{"P", ""}})},
        {"P.3DRep", rep_document(polygonal_rep(cube, "", "SurfaceRepType"))}},
       "P.3DRep holds a SurfaceRepType, not a tessellated one"},
      {"an exact representation",
       {{"Product.3dxml", product_document({{"P", ""}}, "UVR")}, {"P.3DRep", cube_rep_triangles(1.0)}},
       "is UVR, not tessellated"},
      {"a missing member", {{"Product.3dxml", product_document({{"P", ""}})}}, "the archive has no member 'P.3DRep'"},
      {"malformed XML", {{"Product.3dxml", "<Model_3dxml><ProductStructure>"}}, "Product.3dxml: no element found"},
      {"a matrix of eleven numbers",
       {{"Product.3dxml", product_document({{"P", "1 0 0 0 1 0 0 0 1 0 0"}})}, {"P.3DRep", cube_rep_triangles(1.0)}},
       "holds 11 numbers, not 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / "bad.3dxml";
    write_3dxml(path, c.members);
    try {
      read_3dxml(path);
      // Without this, a file that was read without complaint would pass the test.
      ADD_FAILURE() << "read";
    } catch (const MeshError& e) {
      const std::string what = e.what();
      // rfind with position 0 only looks at the start, so this checks for a prefix.
      EXPECT_EQ(what.rfind("cannot read 3D XML file 'bad.3dxml': ", 0), 0u) << what;
      EXPECT_NE(what.find(c.expected), std::string::npos) << what;
    }
  }
}

TEST(ThreeDXml, TruncatedArchiveAndCycleAndCapsAreRefused) {
  TempDir dir;
  const fs::path path = one_part(dir, cube_rep_triangles(1000.0));
  // Besides the expected text, it checks that the message does not contain the directory of the
  // file, since only the file name should appear.
  const auto refused = [](const fs::path& file, const ReaderLimits& limits, const std::string& expected) {
    try {
      read_3dxml(file, limits);
      ADD_FAILURE() << "read " << expected;
    } catch (const MeshError& e) {
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(file.parent_path().string()), std::string::npos) << "names its folder";
    }
  };
  refused(path, ReaderLimits{.max_zip_entry_mb = 0}, "above the cap of 0");
  // Even one cube needs more than zero bytes, and the comparison is made in bytes, so a cap of 0
  // refuses it.
  refused(path, ReaderLimits{.memory_mb = 0}, "above the cap of 0 MiB");
  // The part sits one level below the root, which is just enough to exceed a cap of 0.
  refused(path, ReaderLimits{.max_node_depth = 0}, "instances nest 1 deep, above the cap of 0");

  const fs::path cut = dir.path() / "cut.3dxml";
  fs::copy_file(path, cut);
  // A ZIP archive keeps its central directory at the end, so cutting the file in half removes it.
  fs::resize_file(cut, fs::file_size(cut) / 2);
  refused(cut, ReaderLimits{}, "cut.3dxml");

  // A part that instances the assembly it sits in.
  std::string product = product_document({{"P", ""}});
  // Replacing zero characters inserts the new node before the closing tag. The walk goes from the
  // assembly to the part and back to the assembly, which is still open on the path.
  product.replace(product.find("</ProductStructure>"), 0,
                  "<Instance3D id=\"9\"><IsAggregatedBy>ref_P</IsAggregatedBy><IsInstanceOf>1</IsInstanceOf></Instance3D>");
  const fs::path cycle = dir.path() / "cycle.3dxml";
  write_3dxml(cycle, {{"Product.3dxml", product}, {"P.3DRep", cube_rep_triangles(1.0)}});
  refused(cycle, ReaderLimits{}, "instances itself");
}

// A file of a few kilobytes whose references each instance the next one
// twice: 2^22 cubes, 33.5 million vertices once placed. The vertex budget
// refuses it from the counts alone, before any array is made (the memory cap
// alone let it build 3 GB in the caller).
TEST(ThreeDXml, InstancesThatFanOutPastTheVertexBudgetAreRefusedUnbuilt) {
  TempDir dir;
  constexpr int kLevels = 22;
  std::string structure;
  // The bound is inclusive: 22 levels of instancing need 23 references, r0 to r22.
  for (int level = 0; level <= kLevels; ++level) {
    structure += "<Reference3D id=\"r" + std::to_string(level) + "\" name=\"level\"/>";
  }
  int id = 1000;
  // The last reference instances nothing, so the loop stops one short. Two instances on each of 22
  // levels make 44 nodes, while the number of placed leaves doubles per level.
  for (int level = 0; level < kLevels; ++level) {
    for (int copy = 0; copy < 2; ++copy) {
      structure += "<Instance3D id=\"" + std::to_string(id++) + "\"><IsAggregatedBy>r" + std::to_string(level) +
                   "</IsAggregatedBy><IsInstanceOf>r" + std::to_string(level + 1) + "</IsInstanceOf></Instance3D>";
    }
  }
  // The cube hangs on the last reference only, so all the vertices come from the 2^22 leaves.
  structure += "<ReferenceRep id=\"cube\" format=\"TESSELLATED\" associatedFile=\"urn:3DXML:Cube.3DRep\"/>";
  structure += "<InstanceRep id=\"" + std::to_string(id) + "\"><IsAggregatedBy>r" + std::to_string(kLevels) +
               "</IsAggregatedBy><IsInstanceOf>cube</IsInstanceOf></InstanceRep>";
  const std::string product =
      "<?xml version=\"1.0\"?><Model_3dxml xmlns=\"http://www.3ds.com/xsd/3DXML\"><ProductStructure root=\"r0\">" +
      structure + "</ProductStructure></Model_3dxml>";
  const fs::path bomb = dir.path() / "bomb.3dxml";
  write_3dxml(bomb, {{"Product.3dxml", product}, {"Cube.3DRep", cube_rep_triangles(1.0)}});
  ASSERT_LT(fs::file_size(bomb), 8192u);
  try {
    read_3dxml(bomb);
    ADD_FAILURE() << "built";
  } catch (const MeshError& e) {
    // 8 * 2^22 = 33554432. Finding the exact number shows that the count was carried through all
    // levels. The reader checks depth before vertices, so the default depth cap has to admit 22
    // levels for this message to appear.
    EXPECT_NE(std::string(e.what()).find("33554432 vertices"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("above the budget"), std::string::npos) << e.what();
  }
  // The budget is the caller's to set: one cube fits in eight vertices, not seven.
  const fs::path one = one_part(dir, cube_rep_triangles(1.0));
  // A total equal to the limit is accepted, as the reader refuses only what exceeds it.
  EXPECT_EQ(read_3dxml(one, ReaderLimits{.max_vertices = 8}).vertices.rows(), 8);
  EXPECT_THROW(read_3dxml(one, ReaderLimits{.max_vertices = 7}), MeshError);
  // The cube has 12 faces, so a limit of 11 is the largest that refuses it.
  EXPECT_THROW(read_3dxml(one, ReaderLimits{.max_faces = 11}), MeshError);
}

}  // namespace
}  // namespace vantorel::mesh
