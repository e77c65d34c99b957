/*
 * Checks the review proposal against small shapes whose measures are known: key order, rounding,
 * preview files, the unit scale, the monolith flag and the cut planes. Most tests build parts in
 * memory and read the returned JSON, while those about previews write into a temporary directory
 * and load the files back. Some comparisons use dumped JSON text, so they pin down number
 * formatting and key order as well as values.
 */
#include "vantorel/ingest/segment/segmentation_review.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/fused_shapes.h"
#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/segment/cut_proposals.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ingest::segment {
namespace {

namespace fs = std::filesystem;
using mesh::TriMesh;
using mesh::Vec3;
using models::AssemblyPart;
using test_support::make_part;

// Follows the object's iteration order, so comparing the result checks the order of the keys as
// well as their presence.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  return keys;
}

// One triangle per pair of given corners lo, hi (a box's diagonal), and one
// vertex no face uses, far away.
AssemblyPart part_spanning(const std::string& name, double lo, double hi) {
  AssemblyPart part = make_part(name, test_support::box_mesh(Vec3::Constant(hi - lo), Vec3::Constant((lo + hi) / 2)));
  // conservativeResize keeps the existing rows but leaves the new one uninitialised, so it has to
  // be filled straight away.
  part.mesh.vertices.conservativeResize(part.mesh.vertices.rows() + 1, 3);
  part.mesh.vertices.row(part.mesh.vertices.rows() - 1) = Vec3::Constant(100).transpose();
  return part;
}

TEST(ProposeSegmentation, KeysOrderRoundingAndPreviews) {
  test_support::TempDir dir;
  // Neither "a" nor "segmentation" exists yet, so the call has to create the parents as well.
  const fs::path previews = dir.path() / "a" / "segmentation";
  std::vector<AssemblyPart> parts = {part_spanning("base", 0.0, 1.23456789),
                                     make_part("arm", test_support::box_mesh(Vec3::Ones(), Vec3(5, 0, 0)))};
  const Json proposal = propose_segmentation(parts, previews);
  EXPECT_EQ(keys_of(proposal), (std::vector<std::string>{"parts", "num_parts", "suggested_unit_scale",
                                                          "suggested_up_axis", "is_monolith", "suggested_cut_planes"}));
  const Json& base = proposal["parts"][0];
  EXPECT_EQ(keys_of(base), (std::vector<std::string>{"index", "name", "num_faces", "num_vertices", "bbox_min",
                                                      "bbox_max", "extents", "centroid", "preview"}));
  EXPECT_EQ(base["name"], "base");
  EXPECT_EQ(base["num_faces"], 12);
  EXPECT_EQ(base["num_vertices"], 9);  // the unused vertex counts here
  EXPECT_EQ(util::json_dumps(base["bbox_max"]), "[1.234568, 1.234568, 1.234568]");  // but not in the box
  // Half of 1.23456789 is 0.617283945, which rounds to 0.617284. The far vertex has no pull
  // because the centroid is taken from triangles.
  EXPECT_EQ(util::json_dumps(base["centroid"]), "[0.617284, 0.617284, 0.617284]");
  EXPECT_EQ(proposal["parts"][1]["preview"], "segmentation/part_1.stl");
  EXPECT_EQ(proposal["num_parts"], 2);
  EXPECT_EQ(proposal["suggested_up_axis"], "z");
  // Two parts are never one shell, even touching.
  EXPECT_FALSE(proposal["is_monolith"].get<bool>());
  EXPECT_TRUE(proposal["suggested_cut_planes"].empty());
  // The previews are the parts' meshes as stored.
  ASSERT_TRUE(fs::exists(previews / "part_0.stl"));
  EXPECT_EQ(mesh::load_mesh(previews / "part_1.stl").num_faces(), 12);
}

TEST(PartSummary, ExtentsFromTheUnroundedBox) {
  // The corners, 0.0000006 and 0.0000014, both round to 1e-06, so their rounded difference would
  // be 0. The true side of 0.0000008 rounds to 1e-06 instead.
  AssemblyPart tiny = part_spanning("tiny", 0.0000006, 0.0000014);
  const Json summary = part_summary(3, tiny);
  EXPECT_EQ(util::json_dumps(summary["bbox_min"]), "[1e-06, 1e-06, 1e-06]");
  EXPECT_EQ(util::json_dumps(summary["bbox_max"]), "[1e-06, 1e-06, 1e-06]");
  EXPECT_EQ(util::json_dumps(summary["extents"]), "[1e-06, 1e-06, 1e-06]");
  EXPECT_EQ(summary["preview"], "segmentation/part_3.stl");
  // Triangles without area: the plain mean of their centres.
  TriMesh flat;
  flat.vertices.resize(3, 3);
  flat.vertices << 0, 0, 0, 1, 0, 0, 2, 0, 0;
  flat.faces.resize(2, 3);
  // The first triangle's corners lie on one line with their centre at x = 1; the second repeats
  // vertex 0, with its centre at x = 0. Both areas are 0, so the plain mean gives 0.5.
  flat.faces << 0, 1, 2, 0, 0, 0;
  EXPECT_EQ(util::json_dumps(part_summary(0, make_part("flat", flat))["centroid"]), "[0.5, 0.0, 0.0]");
  EXPECT_THROW(part_summary(0, make_part("none", TriMesh{})), std::invalid_argument);
}

TEST(ProposeSegmentation, SuggestedUnitScaleByDiagonal) {
  // A segment of the given length along x as the whole assembly.
  const auto unit_scale_for = [](double diagonal) {
    TriMesh m;
    m.vertices.resize(3, 3);
    // The third corner repeats the first, so the triangle is a bare segment and the box diagonal
    // is exactly the given length. It still counts as a face, which part_summary requires.
    m.vertices << 0, 0, 0, diagonal, 0, 0, 0, 0, 0;
    m.faces.resize(1, 3);
    m.faces << 0, 1, 2;
    return propose_segmentation({make_part("p", m)})["suggested_unit_scale"].get<double>();
  };
  // Large diagonals are brought down to about half a unit: 500 x 0.001 and 50 x 0.01 give 0.5, and
  // 20 x 0.0254 gives 0.508. Small ones, even 0.01, are not scaled up.
  const std::pair<double, double> table[] = {{2.0, 1.0},  {0.05, 1.0},    {5.0, 1.0},  {500.0, 0.001},
                                             {50.0, 0.01}, {20.0, 0.0254}, {0.01, 1.0}};
  for (const auto& [diagonal, scale] : table) {
    SCOPED_TRACE(diagonal);
    EXPECT_DOUBLE_EQ(unit_scale_for(diagonal), scale);
  }
  // An empty proposal is a valid answer, not an error, and still carries the full set of keys.
  const Json empty = propose_segmentation({});
  EXPECT_EQ(util::json_dumps(empty),
            R"({"parts": [], "num_parts": 0, "suggested_unit_scale": 1.0, "suggested_up_axis": "z", )"
            R"("is_monolith": false, "suggested_cut_planes": []})");
}

TEST(CombinedShell, TheMonolithTest) {
  const TriMesh cube = test_support::box_mesh();
  struct Case {
    const char* name;
    std::vector<AssemblyPart> parts;
    bool monolith;
  };
  // Two shells sharing only a vertex (the corner (0.5, 0.5, 0.5)).
  const TriMesh corner_pair = mesh::concatenate(std::vector<TriMesh>{cube, test_support::box_mesh(Vec3::Ones(), Vec3::Ones())});
  TriMesh shared_vertex = corner_pair;
  // Faces 12 to 23 belong to the second cube, as concatenate puts the first cube's 12 in front.
  for (mesh::Index f = 12; f < 24; ++f) {
    for (int k = 0; k < 3; ++k) {
      // Exact comparison works because the second cube, centred at (1, 1, 1), has its low corner
      // at 1 - 0.5, which a double holds exactly.
      if (shared_vertex.vertices.row(shared_vertex.faces(f, k)) == Vec3::Constant(0.5).transpose()) {
        shared_vertex.faces(f, k) = 7;  // the first cube's (0.5, 0.5, 0.5)
      }
    }
  }
  // Guards the index 7 written above: should box_mesh order its corners differently, the test
  // stops here instead of checking a wrongly joined shape.
  ASSERT_EQ(cube.vertices.row(7), Vec3::Constant(0.5).transpose());
  // Pieces are connected through edges, so a shared vertex still leaves two. A faceless part is
  // dropped before the count, and touching parts stay apart because nothing is welded.
  const Case cases[] = {
      {"one shell", {make_part("a", cube)}, true},
      {"one shell and a faceless part", {make_part("a", cube), make_part("b", TriMesh{})}, true},
      {"two touching parts", {make_part("a", cube), make_part("b", test_support::box_mesh(Vec3::Ones(), Vec3(1, 0, 0)))}, false},
      {"two shells in one part", {make_part("a", corner_pair)}, false},
      {"two shells sharing a vertex", {make_part("a", shared_vertex)}, false},
      {"no part", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(combined_shell(c.parts).second, c.monolith);
  }
}

TEST(ProposeSegmentation, AMonolithGetsTheCutProposalsOfItsShell) {
  const TriMesh dumbbell = test_support::lathe_dumbbell(1.0, 4.0, 0.2, 24, 48);
  const Json proposal = propose_segmentation({make_part("db", dumbbell)});
  EXPECT_TRUE(proposal["is_monolith"].get<bool>());
  // The 6 has to equal kReviewMaxCuts, the limit propose_segmentation uses, for the two lists to
  // be comparable.
  const std::vector<Json> expected = propose_cut_planes(dumbbell, 6);
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(proposal["suggested_cut_planes"], Json(expected));
  // The faceless part drops out of the combined shell, so the planes are the same as for the
  // dumbbell alone.
  EXPECT_EQ(suggested_cut_planes({make_part("db", dumbbell), make_part("none", TriMesh{})}, 6), expected);
  EXPECT_TRUE(suggested_cut_planes({make_part("db", dumbbell)}, 0).empty());
}

TEST(ProposeSegmentation, PreviewFilesReplaceTheirNamesakesOnly) {
  test_support::TempDir dir;
  const fs::path previews = dir.path() / "segmentation";
  const fs::path other = dir.write("segmentation/notes.txt", "keep");
  // The text "old" is no mesh, so loading 12 faces from this path afterwards proves that the file
  // was replaced. The directory also exists beforehand, which must not count as a failure.
  dir.write("segmentation/part_0.stl", "old");
  propose_segmentation({make_part("a", test_support::box_mesh())}, previews);
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(mesh::load_mesh(previews / "part_0.stl").num_faces(), 12);
}

}  // namespace
}  // namespace vantorel::ingest::segment
