#include "vantorel/ingest/segment/boundary_paint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::ingest::segment {
namespace {

using mesh::TriMesh;
using mesh::Vec3;
using Labels = std::vector<std::int64_t>;

std::vector<std::string> names_of(const std::vector<models::AssemblyPart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.mesh.name);
  return out;
}

Json plane(const Vec3& point, const Vec3& normal) {
  return Json{{"point", {point.x(), point.y(), point.z()}}, {"normal", {normal.x(), normal.y(), normal.z()}}};
}

// Disjoint closed cubes side by side along x.
TriMesh cubes(int n) {
  std::vector<TriMesh> all;
  for (int i = 0; i < n; ++i) all.push_back(test_support::box_mesh(Vec3::Ones(), Vec3(3.0 * i, 0, 0)));
  return mesh::concatenate(all);
}

TEST(SplitMeshByLabels, GroupsFacesByLabelAndReindexesTheirVertices) {
  // Ten vertices; label 4's faces use only 9, 2 and 5.
  models::Vertices v(10, 3);
  for (int i = 0; i < 10; ++i) v.row(i) = Vec3(i, i * i, 0).transpose();
  models::Faces f(3, 3);
  f << 5, 2, 9, 0, 1, 3, 9, 5, 2;
  const auto split = split_mesh_by_labels(v, f, {4, -1, 4});
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(split[0].label, 4);
  ASSERT_EQ(split[0].vertices.rows(), 3);
  EXPECT_EQ(split[0].vertices.row(0), v.row(2));
  EXPECT_EQ(split[0].vertices.row(1), v.row(5));
  EXPECT_EQ(split[0].vertices.row(2), v.row(9));
  models::Faces expected(2, 3);
  expected << 1, 0, 2, 2, 1, 0;
  EXPECT_EQ(split[0].faces, expected);
  EXPECT_TRUE(split_mesh_by_labels(v, f, {-1, -1, -1}).empty());
}

TEST(SplitMeshByLabels, RefusesLabelsThatDoNotFitTheFaces) {
  const TriMesh box = test_support::box_mesh();
  try {
    split_mesh_by_labels(box.vertices, box.faces, Labels(11, 0));
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "labels length 11 != face count 12");
  }
  models::Faces bad = box.faces;
  bad(3, 1) = 8;
  EXPECT_THROW(split_mesh_by_labels(box.vertices, bad, Labels(12, 0)), std::invalid_argument);
  bad(3, 1) = -1;
  EXPECT_THROW(split_mesh_by_labels(box.vertices, bad, Labels(12, 0)), std::invalid_argument);
}

TEST(SplitMeshByLabels, ALabelPerFaceOfALargeMeshIsOneSort) {
  // Every face its own label, in reverse order: one part per face, the
  // labels ascending.
  const TriMesh big = test_support::subdivided_box_mesh(Vec3::Ones(), 40);  // 19,200 faces
  Labels labels(static_cast<std::size_t>(big.num_faces()));
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<std::int64_t>(labels.size() - i) * 7;
  const auto split = split_mesh_by_labels(big.vertices, big.faces, labels);
  ASSERT_EQ(split.size(), labels.size());
  EXPECT_EQ(split.front().label, 7);
  EXPECT_EQ(split.front().faces.rows(), 1);
  EXPECT_EQ(split.front().vertices.row(split.front().faces(0, 0)), big.vertices.row(big.faces(big.num_faces() - 1, 0)));
}

TEST(LabelsFromNumbers, TruncatesTowardZeroAndRefusesWhatIsNoLabel) {
  EXPECT_EQ(labels_from_numbers({2.9, -0.5, -1.0, 7.0}), (Labels{2, 0, -1, 7}));
  EXPECT_EQ(labels_from_json(Json::parse("[3, 2.9, -0.5, -4]")), (Labels{3, 2, 0, -4}));
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e19}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(labels_from_numbers({0.0, bad}), std::invalid_argument);
  }
  EXPECT_THROW(labels_from_json(Json::parse("[1, \"2\"]")), std::invalid_argument);
  EXPECT_THROW(labels_from_json(Json::parse("[1, null]")), std::invalid_argument);
  EXPECT_THROW(labels_from_json(Json::parse("{}")), std::invalid_argument);
}

TEST(LabelsFromPlanes, RegionCodesNumberedDensely) {
  const TriMesh cube = test_support::box_mesh(Vec3::Constant(2.0));
  const mesh::Points c = mesh::face_centroids(cube);
  // One plane through the centre, normal +z: below 0, above 1.
  const Labels halves = labels_from_planes(c, {plane(Vec3::Zero(), Vec3::UnitZ())});
  for (mesh::Index f = 0; f < c.rows(); ++f) {
    // A centroid exactly on the plane goes with the upper side.
    EXPECT_EQ(halves[static_cast<std::size_t>(f)], c(f, 2) >= 0.0 ? 1 : 0) << f;
  }
  // A zero normal cuts nothing; no planes either.
  EXPECT_EQ(labels_from_planes(c, {plane(Vec3::Zero(), Vec3::Zero())}), Labels(12, 0));
  EXPECT_EQ(labels_from_planes(c, {}), Labels(12, 0));
  // The normal's length does not matter.
  EXPECT_EQ(labels_from_planes(c, {plane(Vec3::Zero(), Vec3(0, 0, 5))}), halves);

  // Two crossing planes, one quadrant empty: three dense labels in code
  // order (code 0 -> 0, code 1 -> 1, code 3 -> 2).
  mesh::Points three(3, 3);
  three << -1, -1, 0, 1, -1, 0, 1, 1, 0;
  EXPECT_EQ(labels_from_planes(three, {plane(Vec3::Zero(), Vec3::UnitX()), plane(Vec3::Zero(), Vec3::UnitY())}),
            (Labels{0, 1, 2}));
}

TEST(LabelsFromPlanes, RefusesTooManyOrMalformedPlanes) {
  mesh::Points c(1, 3);
  c << 0, 0, 0;
  std::vector<Json> planes(62, plane(Vec3::Zero(), Vec3::UnitX()));
  EXPECT_EQ(labels_from_planes(c, planes), Labels{0});
  planes.push_back(plane(Vec3::Zero(), Vec3::UnitX()));
  EXPECT_THROW(labels_from_planes(c, planes), std::invalid_argument);
  for (const char* bad : {R"({"normal": [0, 0, 1]})", R"({"point": [0, 0], "normal": [0, 0, 1]})",
                          R"({"point": [0, 0, "a"], "normal": [0, 0, 1]})", R"([1, 2])"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(labels_from_planes(c, {Json::parse(bad)}), std::invalid_argument);
  }
  try {
    labels_from_planes(c, {Json::parse(R"({"point": [0, 0, 0]})")});
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "cut plane 0 has no 'normal'");
  }
}

TEST(PartsFromLabels, NamesByPositionPaddedToTheLastIndex) {
  const TriMesh two = cubes(2);
  Labels labels(24, 3);
  std::fill(labels.begin() + 12, labels.end(), 7);
  EXPECT_EQ(names_of(parts_from_labels("arm", two.vertices, two.faces, labels)),
            (std::vector<std::string>{"arm_part_0", "arm_part_1"}));
  struct Case {
    int groups;
    const char* first;
    const char* last;
  };
  for (const Case c : {Case{10, "s_part_0", "s_part_9"}, Case{11, "s_part_00", "s_part_10"}}) {
    SCOPED_TRACE(c.groups);
    const TriMesh m = cubes(c.groups);
    Labels per_cube(static_cast<std::size_t>(m.num_faces()));
    for (std::size_t f = 0; f < per_cube.size(); ++f) per_cube[f] = static_cast<std::int64_t>(f / 12);
    const auto parts = parts_from_labels("s", m.vertices, m.faces, per_cube);
    ASSERT_EQ(parts.size(), static_cast<std::size_t>(c.groups));
    EXPECT_EQ(parts.front().mesh.name, c.first);
    EXPECT_EQ(parts.back().mesh.name, c.last);
  }
  // Given names where they are non-empty.
  const TriMesh three = cubes(3);
  Labels per_cube(36);
  for (std::size_t f = 0; f < 36; ++f) per_cube[f] = static_cast<std::int64_t>(f / 12);
  EXPECT_EQ(names_of(parts_from_labels("s", three.vertices, three.faces, per_cube, {"base", ""})),
            (std::vector<std::string>{"base", "s_part_1", "s_part_2"}));
  try {
    parts_from_labels("s", three.vertices, three.faces, Labels(36, -1));
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "no labelled faces; nothing to segment");
  }
}

TEST(PartsFromLabels, WatertightWhenEveryEdgeIsSharedByTwoFaces) {
  const TriMesh box = test_support::box_mesh();
  const auto whole = parts_from_labels("b", box.vertices, box.faces, Labels(12, 0));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].mesh.is_watertight, std::optional<bool>(true));
  EXPECT_EQ(whole[0].parent_index, -1);
  Labels half(12, 0);
  std::fill(half.begin() + 6, half.end(), 1);
  for (const auto& part : parts_from_labels("b", box.vertices, box.faces, half)) {
    EXPECT_EQ(part.mesh.is_watertight, std::optional<bool>(false));
  }
}

TEST(PartsFromPlanes, CutsAShellIntoRegions) {
  const TriMesh bar = test_support::subdivided_box_mesh(Vec3(4, 1, 1), 4);
  const auto parts = parts_from_planes("bar", bar, {plane(Vec3(0.5, 0, 0), Vec3(-3, 0, 0))});
  ASSERT_EQ(parts.size(), 2u);
  // The normal points to -x: the +x side is the negative side, label 0.
  EXPECT_GE(parts[0].mesh.vertices.col(0).minCoeff(), 0.0);
  EXPECT_LE(parts[1].mesh.vertices.col(0).maxCoeff(), 1.0);
  EXPECT_EQ(parts[0].mesh.faces->rows() + parts[1].mesh.faces->rows(), bar.num_faces());
}

TEST(SuggestSeedLabels, ComponentsFirstThenSharpEdgeRegions) {
  // Two cubes: the cube holding face 0 gets 0.
  const Labels two = suggest_seed_labels(cubes(2));
  EXPECT_EQ(two, [] {
    Labels l(24, 0);
    std::fill(l.begin() + 12, l.end(), 1);
    return l;
  }());
  // Twelve bodies keep all their labels, whatever max_regions.
  const Labels twelve = suggest_seed_labels(cubes(12), 8);
  EXPECT_EQ(*std::max_element(twelve.begin(), twelve.end()), 11);

  // One cube: its six sides, each two faces, numbered by lowest face.
  const TriMesh cube = test_support::box_mesh();
  const Labels sides = suggest_seed_labels(cube);
  EXPECT_EQ(*std::max_element(sides.begin(), sides.end()), 5);
  EXPECT_EQ(sides[0], 0);
  for (int label = 0; label < 6; ++label) EXPECT_EQ(std::count(sides.begin(), sides.end(), label), 2);
  const Labels four = suggest_seed_labels(cube, 4);
  EXPECT_EQ(std::count(four.begin(), four.end(), -1), 4);
  for (int label = 0; label < 4; ++label) EXPECT_EQ(std::count(four.begin(), four.end(), label), 2);
  EXPECT_EQ(suggest_seed_labels(cube, 0), Labels(12, -1));

  // Stored as a soup, nothing is adjacent: twelve components.
  const Labels soup = suggest_seed_labels(test_support::triangle_soup(cube));
  for (std::size_t f = 0; f < 12; ++f) EXPECT_EQ(soup[f], static_cast<std::int64_t>(f));
  // A smooth closed shape is one region; nothing at all gives nothing.
  EXPECT_EQ(suggest_seed_labels(test_support::torus_mesh(1.0, 0.3, 48, 24)), Labels(48 * 24 * 2, 0));
  EXPECT_TRUE(suggest_seed_labels(TriMesh{}).empty());
}

TEST(SuggestSeedLabels, ThirtyDegreesIsASharpEdge) {
  // Two triangles hinged along x, the second turned by `angle` degrees.
  for (const auto& [angle, regions] : std::vector<std::pair<double, std::int64_t>>{{29.99, 1}, {30.01, 2}}) {
    SCOPED_TRACE(angle);
    const double a = angle * std::numbers::pi / 180.0;
    TriMesh hinge;
    hinge.vertices.resize(4, 3);
    hinge.vertices << 0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0.5, -std::cos(a), std::sin(a);
    hinge.faces.resize(2, 3);
    hinge.faces << 0, 1, 2, 1, 0, 3;
    const Labels labels = suggest_seed_labels(hinge);
    EXPECT_EQ(*std::max_element(labels.begin(), labels.end()) + 1, regions);
  }
}

}  // namespace
}  // namespace vantorel::ingest::segment
