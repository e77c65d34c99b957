#include "vantorel/ingest/segment/components.h"

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::ingest::segment {
namespace {

using mesh::Index;
using mesh::TriMesh;
using mesh::Vec3;
using test_support::box_mesh;

TriMesh joined(const std::vector<TriMesh>& parts) { return mesh::concatenate(parts); }

// Three faces of a tetrahedron: an open, connected sliver.
TriMesh three_face_stray(const Vec3& at) {
  TriMesh t = test_support::tetra_mesh(0.1, at);
  t.faces.conservativeResize(3, 3);
  return t;
}

// Four triangles in the z = 0 plane: a flat, connected component.
TriMesh flat_strip(const Vec3& at) {
  TriMesh m;
  m.vertices.resize(6, 3);
  m.vertices << 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0;
  m.vertices.rowwise() += at.transpose();
  m.faces.resize(4, 3);
  m.faces << 0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4;
  return m;
}

std::vector<double> volumes(const ComponentSplit& split) {
  std::vector<double> out;
  for (const TriMesh& b : split.bodies) out.push_back(bbox_volume(b));
  return out;
}

TEST(SplitConnectedComponents, KeepsOneBodyAsItIs) {
  const TriMesh cube = box_mesh();
  const ComponentSplit one = split_connected_components(cube);
  EXPECT_TRUE(one.unchanged);
  EXPECT_TRUE(one.bodies.empty());
  EXPECT_EQ(one.size(), 1u);
  EXPECT_TRUE(split_connected_components(TriMesh{}).unchanged);
  // A large body with a three-face stray: the whole mesh, stray included.
  EXPECT_TRUE(split_connected_components(joined({cube, three_face_stray(Vec3(3, 0, 0))})).unchanged);
  // A split that fails leaves the mesh as it is.
  TriMesh broken = joined({cube, box_mesh(Vec3::Ones(), Vec3(3, 0, 0))});
  broken.faces(20, 1) = 99;
  EXPECT_TRUE(split_connected_components(broken).unchanged);
}

TEST(SplitConnectedComponents, ReturnsDisjointCubesLargestFirst) {
  // The small cube comes first in the file; the larger box volume wins.
  const TriMesh input = joined({box_mesh(Vec3::Ones(), Vec3(5, 0, 0)), box_mesh(Vec3::Constant(2.0))});
  const TriMesh before = input;
  const ComponentSplit split = split_connected_components(input);
  ASSERT_FALSE(split.unchanged);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(volumes(split), (std::vector<double>{8.0, 1.0}));
  for (const TriMesh& body : split.bodies) {
    EXPECT_EQ(body.num_faces(), 12);
    EXPECT_EQ(body.num_vertices(), 8);
    EXPECT_TRUE(mesh::is_watertight(body));
  }
  EXPECT_TRUE(split.bodies[0].vertices == box_mesh(Vec3::Constant(2.0)).vertices);
  EXPECT_TRUE(input.vertices == before.vertices && input.faces == before.faces);
}

TEST(SplitConnectedComponents, DropsStraysBySizeAndByVolume) {
  // Box volumes: 100 x 10 x 10 = 10000, so the least body volume is exactly 1.
  const TriMesh large = box_mesh(Vec3(100, 10, 10), Vec3(50, 5, 5));
  const TriMesh medium = box_mesh(Vec3(10, 10, 10), Vec3(300, 5, 5));
  const TriMesh at_threshold = box_mesh(Vec3(1, 1, 1), Vec3(200.5, 0.5, 0.5));
  const TriMesh below = box_mesh(Vec3(1, 1, 0.5), Vec3(400.5, 0.5, 0.25));
  const TriMesh stray = three_face_stray(Vec3(500, 0, 0));
  const ComponentSplit split = split_connected_components(joined({stray, below, at_threshold, medium, large}));
  ASSERT_FALSE(split.unchanged);
  EXPECT_EQ(volumes(split), (std::vector<double>{10000.0, 1000.0, 1.0}));
  // What was left out is counted, so it can be told.
  EXPECT_EQ(split.strays, 1u);
  EXPECT_EQ(split.stray_faces, 3u);
  EXPECT_EQ(split.specks, 1u);
  EXPECT_EQ(split.speck_faces, 12u);
  // Two bodies and a three-face stray: the stray is gone.
  const ComponentSplit two = split_connected_components(joined({large, stray, medium}));
  EXPECT_EQ(volumes(two), (std::vector<double>{10000.0, 1000.0}));
  EXPECT_EQ(two.strays + two.specks, 1u);
  // Nothing left out, nothing counted.
  const ComponentSplit clean = split_connected_components(joined({large, medium}));
  EXPECT_EQ(clean.strays + clean.stray_faces + clean.specks + clean.speck_faces, 0u);
}

// Taking the bodies out in place regroups the faces and frees them as it
// goes; the bodies must still be exactly the submeshes of their faces, in
// volume order. The fixture interleaves the pieces' faces, reverses the
// vertex order (so each body's vertices are picked and sorted), puts the
// smaller body's face first (so file order and volume order differ) and lets
// the two bodies share a welded corner (one vertex in both bodies), with a
// stray and a speck among them.
TEST(TakeConnectedComponents, BuildsTheSubmeshesOfInterleavedBodies) {
  const std::vector<TriMesh> pieces = {box_mesh(Vec3::Ones(), Vec3(2.5, 1.5, 1.5)), three_face_stray(Vec3(10, 0, 0)),
                                       box_mesh(Vec3(4, 2, 2)), box_mesh(Vec3::Constant(0.01), Vec3(-9, 0, 0))};
  const TriMesh joined_pieces = joined(pieces);
  std::vector<int> source;  // the piece of each face of joined_pieces
  for (std::size_t p = 0; p < pieces.size(); ++p) source.insert(source.end(), pieces[p].num_faces(), static_cast<int>(p));
  const Index nf = joined_pieces.num_faces();
  const Index nv = joined_pieces.num_vertices();
  ASSERT_EQ(nf, 39);  // the stride below must be prime to it
  TriMesh input;
  input.vertices = joined_pieces.vertices.colwise().reverse();
  input.faces.resize(nf, 3);
  std::vector<std::vector<Index>> faces_of(pieces.size());
  for (Index i = 0; i < nf; ++i) {
    const Index from = (7 * i) % nf;
    for (int k = 0; k < 3; ++k) input.faces(i, k) = nv - 1 - joined_pieces.faces(from, k);
    faces_of[static_cast<std::size_t>(source[static_cast<std::size_t>(from)])].push_back(i);
  }
  mesh::merge_vertices(input);
  ASSERT_LT(input.num_vertices(), nv);  // the boxes' corner at (2, 1, 1) is one vertex
  const std::vector<TriMesh> expected = {mesh::submesh(input, faces_of[2]), mesh::submesh(input, faces_of[0])};
  const TriMesh copy = input;
  const ComponentSplit taken = take_connected_components(input);
  ASSERT_FALSE(taken.unchanged);
  ASSERT_EQ(taken.bodies.size(), expected.size());
  for (std::size_t b = 0; b < expected.size(); ++b) {
    SCOPED_TRACE(b);
    EXPECT_TRUE(taken.bodies[b].vertices == expected[b].vertices);
    EXPECT_TRUE(taken.bodies[b].faces == expected[b].faces);
  }
  EXPECT_EQ(taken.strays, 1u);
  EXPECT_EQ(taken.stray_faces, 3u);
  EXPECT_EQ(taken.specks, 1u);
  EXPECT_EQ(taken.speck_faces, 12u);
  EXPECT_EQ(input.num_faces() + input.num_vertices(), 0);
  // The copying split of the same mesh agrees and leaves its input alone.
  const ComponentSplit split = split_connected_components(copy);
  ASSERT_EQ(split.bodies.size(), expected.size());
  for (std::size_t b = 0; b < expected.size(); ++b) EXPECT_TRUE(split.bodies[b].faces == expected[b].faces);
}

TEST(TakeConnectedComponents, LeavesAMeshItDoesNotSplitAsItIs) {
  TriMesh broken = joined({box_mesh(), box_mesh(Vec3::Ones(), Vec3(3, 0, 0))});
  broken.faces(20, 1) = 99;
  struct Case {
    const char* name;
    TriMesh mesh;
  };
  const Case cases[] = {
      {"one body", box_mesh()},
      {"one body and a stray", joined({box_mesh(), three_face_stray(Vec3(3, 0, 0))})},
      {"a face index out of range", broken},
      {"no faces", TriMesh{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriMesh m = c.mesh;
    EXPECT_TRUE(take_connected_components(m).unchanged);
    EXPECT_TRUE(m.vertices == c.mesh.vertices && m.faces == c.mesh.faces);
  }
}

TEST(LoosePieces, OnlyStraysMakeDebris) {
  std::vector<TriMesh> triangles;
  for (int i = 0; i < 50; ++i) triangles.push_back(test_support::lone_triangle(Vec3(3.0 * i, 0, 0)));
  struct Case {
    const char* name;
    TriMesh mesh;
    std::optional<LoosePieces> loose;
  };
  // Every face twice, once each way: no edge is shared by just two faces,
  // yet the surface is one.
  TriMesh doubled = box_mesh();
  doubled.faces.conservativeResize(24, 3);
  doubled.faces.bottomRows(12) = doubled.faces.topRows(12).rowwise().reverse().eval();
  const Case cases[] = {
      {"loose triangles", joined(triangles), LoosePieces{50, 50}},
      {"three-face slivers", joined({three_face_stray(Vec3::Zero()), three_face_stray(Vec3(3, 0, 0))}),
       LoosePieces{6, 2}},
      {"a closed box", box_mesh(), std::nullopt},
      {"an open connected surface", flat_strip(Vec3::Zero()), std::nullopt},
      {"a box of doubled faces", doubled, std::nullopt},
      // One real piece among the loose ones: the part is no debris.
      {"a box among loose triangles", joined({joined(triangles), box_mesh(Vec3::Ones(), Vec3(0, 5, 0))}), std::nullopt},
      {"no faces", TriMesh{}, std::nullopt},
      {"one lone triangle", test_support::lone_triangle(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loose = loose_pieces(c.mesh);
    ASSERT_EQ(loose.has_value(), c.loose.has_value());
    if (!loose) continue;
    EXPECT_EQ(loose->faces, c.loose->faces);
    EXPECT_EQ(loose->pieces, c.loose->pieces);
  }
}

TEST(SplitConnectedComponents, TreatsFlatComponents) {
  // Beside solids, a flat component has box volume 0 and is dropped.
  const ComponentSplit mixed = split_connected_components(
      joined({flat_strip(Vec3(-5, 0, 0)), box_mesh(), box_mesh(Vec3::Ones(), Vec3(3, 0, 0))}));
  EXPECT_EQ(volumes(mixed), (std::vector<double>{1.0, 1.0}));
  // All flat: nothing is dropped for volume, and the split's order stays.
  const ComponentSplit flat = split_connected_components(
      joined({flat_strip(Vec3(0, 0, 0)), flat_strip(Vec3(10, 0, 0)), flat_strip(Vec3(20, 0, 0))}));
  ASSERT_EQ(flat.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(flat.bodies[i].vertices(0, 0), 10.0 * static_cast<double>(i));
}

TEST(SplitConnectedComponents, KeepsTheSplitOrderForEqualVolumes) {
  const ComponentSplit split = split_connected_components(
      joined({box_mesh(Vec3::Ones(), Vec3(7, 0, 0)), box_mesh(Vec3::Ones(), Vec3(-7, 0, 0))}));
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split.bodies[0].vertices(0, 0), 6.5);
  EXPECT_EQ(split.bodies[1].vertices(0, 0), -7.5);
}

TEST(BboxVolume, MeasuresTheBoxOfUsedVertices) {
  TriMesh box = box_mesh(Vec3(1, 2, 3));
  box.vertices.conservativeResize(9, 3);
  box.vertices.row(8) << 100, 100, 100;
  EXPECT_DOUBLE_EQ(bbox_volume(box), 6.0);
  EXPECT_EQ(bbox_volume(TriMesh{}), 0.0);
  EXPECT_EQ(bbox_volume(flat_strip(Vec3::Zero())), 0.0);
}

}  // namespace
}  // namespace vantorel::ingest::segment
