#include "vantorel/ingest/segment/segment.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support/fused_shapes.h"
#include "test_support/meshes.h"
#include "vantorel/ingest/segment/components.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::ingest::segment {
namespace {

using mesh::TriMesh;
using mesh::Vec3;
using test_support::box_mesh;

// A box between two corners.
TriMesh box_between(const Vec3& lo, const Vec3& hi) { return box_mesh(hi - lo, (lo + hi) / 2.0); }

// One triangle with the given corners.
TriMesh triangle(const Vec3& a, const Vec3& b, const Vec3& c) {
  TriMesh t;
  t.vertices.resize(3, 3);
  t.vertices << a.transpose(), b.transpose(), c.transpose();
  t.faces.resize(1, 3);
  t.faces << 0, 1, 2;
  return t;
}

// A fragmenter handing out fixed fragments, counting its calls.
struct FixedFragments {
  std::vector<TriMesh> fragments;
  int calls = 0;
  Fragmenter fragmenter() {
    return [this](const TriMesh&) {
      ++calls;
      return fragments;
    };
  }
};

// An input whose box diagonal is exactly 100, so the contact band is 1.
TriMesh input_of_diagonal_100() { return triangle(Vec3(0, 0, 0), Vec3(0, 60, 0), Vec3(0, 60, 80)); }

TEST(BboxNear, BandIsInclusiveOnEveryAxis) {
  const TriMesh a = box_between(Vec3(0, 0, 0), Vec3(1, 1, 1));
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axis);
    Vec3 shift = Vec3::Zero();
    shift[axis] = 1.5;  // a gap of exactly 0.5
    const TriMesh b = box_between(shift, shift + Vec3::Ones());
    EXPECT_TRUE(bbox_near(a, b, 0.5));
    EXPECT_TRUE(bbox_near(b, a, 0.5));
    EXPECT_FALSE(bbox_near(a, b, 0.4999));
  }
  // Overlapping boxes always pass.
  EXPECT_TRUE(bbox_near(a, box_between(Vec3::Constant(0.5), Vec3::Constant(2)), 0.0));
}

TEST(InterfaceArea, CountsTrianglesWithinTheBandInclusive) {
  // Centroid (1, 1, 0); the other fragment's surface lies 0.5 above it, its
  // corners far off.
  const TriMesh frag = triangle(Vec3(0, 0, 0), Vec3(3, 0, 0), Vec3(0, 3, 0));
  const mesh::MeshBvh tree(triangle(Vec3(-9, -9, 0.5), Vec3(20, -9, 0.5), Vec3(-9, 20, 0.5)));
  EXPECT_DOUBLE_EQ(interface_area(frag, tree, 0.5), 4.5);
  EXPECT_DOUBLE_EQ(interface_area(frag, tree, 0.4999), 0.0);
  // A failure (a face out of range) counts as no interface.
  TriMesh broken = frag;
  broken.faces(0, 2) = 7;
  EXPECT_DOUBLE_EQ(interface_area(broken, tree, 10.0), 0.0);
}

TEST(SegmentMonolithDeterministic, FewerThanTwoFragmentsKeepTheShell) {
  for (std::size_t n : {0u, 1u}) {
    SCOPED_TRACE(n);
    FixedFragments maker;
    for (std::size_t i = 0; i < n; ++i) maker.fragments.push_back(box_mesh());
    EXPECT_TRUE(segment_monolith_deterministic(box_mesh(), maker.fragmenter()).bodies.empty());
  }
  const Fragmenter failing = [](const TriMesh&) -> std::vector<TriMesh> { throw std::runtime_error("no"); };
  EXPECT_TRUE(segment_monolith_deterministic(box_mesh(), failing).bodies.empty());
  // Fragments that touch nowhere make no edge: the shell stays whole.
  FixedFragments apart;
  apart.fragments = {box_mesh(), box_mesh(Vec3::Ones(), Vec3(9, 0, 0))};
  EXPECT_TRUE(segment_monolith_deterministic(box_between(Vec3(-1, -1, -1), Vec3(10, 1, 1)), apart.fragmenter())
                  .bodies.empty());
}

// Fragment A: a right triangle of legs 8 x `leg` whose centroid lies about
// 0.5 from the corner (10, 10, 10) of the cube B = [0, 10]^3 (area 600),
// and a far triangle of area 200 that gives A a box. A's interface with B is
// that triangle's area; no triangle centroid of B lies within the band of A.
std::vector<TriMesh> interface_pair(double leg) {
  const Vec3 p(12.75, 13, 10.5);
  TriMesh a = mesh::concatenate(std::vector<TriMesh>{
      triangle(p, p - Vec3(8, 0, 0), p - Vec3(0, leg, 0)),
      triangle(Vec3(20, 0, 0), Vec3(30, 0, 0), Vec3(20, 0, 40))});
  return {a, box_between(Vec3::Zero(), Vec3::Constant(10))};
}

TEST(SegmentMonolithDeterministic, AnInterfaceRatioOfExactlyTheThresholdJoins) {
  struct Case {
    double leg;
    std::size_t bodies;
  };
  // 36 / 600 is exactly 0.06: one body, kept whole. Just under: two bodies
  // (B holds 7% of the box volume, enough to count).
  for (const Case c : {Case{9.0, 0}, Case{8.99, 2}}) {
    SCOPED_TRACE(c.leg);
    FixedFragments maker;
    maker.fragments = interface_pair(c.leg);
    const ShellSplit split = segment_monolith_deterministic(input_of_diagonal_100(), maker.fragmenter());
    EXPECT_EQ(split.bodies.size(), c.bodies);
    EXPECT_EQ(maker.calls, 1);
  }
}

// Boxes end to end along x, touching: each pair shares a small end cap, far
// below the join ratio, so every box is a body of its own.
std::vector<TriMesh> boxes_end_to_end(const std::vector<double>& lengths) {
  std::vector<TriMesh> boxes;
  double x = 0.0;
  for (double length : lengths) {
    boxes.push_back(box_between(Vec3(x, 0, 0), Vec3(x + length, 1, 1)));
    x += length;
  }
  return boxes;
}

TEST(SegmentMonolithDeterministic, SmallBodiesAreLeftOutAndReported) {
  // 60 %, 38 %, 2 % of the box volume: the two large bodies, largest first.
  FixedFragments three;
  three.fragments = boxes_end_to_end({38, 60, 2});
  const TriMesh input = box_between(Vec3::Zero(), Vec3(100, 1, 1));
  const ShellSplit split = segment_monolith_deterministic(input, three.fragmenter());
  ASSERT_EQ(split.bodies.size(), 2u);
  EXPECT_DOUBLE_EQ(bbox_volume(split.bodies[0]), 60.0);
  EXPECT_DOUBLE_EQ(bbox_volume(split.bodies[1]), 38.0);
  // Built from the fragments' own triangles.
  EXPECT_EQ(split.bodies[0].num_faces(), 12);
  ASSERT_EQ(split.dropped.size(), 1u);
  EXPECT_EQ(split.dropped[0].faces, 12);
  EXPECT_NEAR(split.dropped[0].volume_share, 0.02, 1e-12);

  // 97 % and 3 %: one body is too few, the shell stays whole.
  FixedFragments two;
  two.fragments = boxes_end_to_end({97, 3});
  const ShellSplit whole = segment_monolith_deterministic(input, two.fragmenter());
  EXPECT_TRUE(whole.bodies.empty());
  EXPECT_TRUE(whole.dropped.empty());
}

TEST(SegmentMonolithDeterministic, JoinsBodiesInFragmentOrderAndBreaksTiesByGroup) {
  // Two equal boxes, each of two fragments that overlap a little (most of
  // their triangles lie within the band of 1 of the other's corners); the
  // two boxes lie 2 apart, beyond the band.
  FixedFragments maker;
  maker.fragments = {box_between(Vec3(0, 0, 0), Vec3(1, 1, 1)), box_between(Vec3(3, 0, 0), Vec3(4, 1, 1)),
                     box_between(Vec3(0, 0, 0.999), Vec3(1, 1, 2)), box_between(Vec3(3, 0, 0.999), Vec3(4, 1, 2))};
  const ShellSplit split = segment_monolith_deterministic(input_of_diagonal_100(), maker.fragmenter());
  ASSERT_EQ(split.bodies.size(), 2u);
  // Fragments 0 and 2 form the first group, so its body comes first.
  EXPECT_EQ(split.bodies[0].num_faces(), 24);
  EXPECT_DOUBLE_EQ(split.bodies[0].vertices.col(0).maxCoeff(), 1.0);
  EXPECT_DOUBLE_EQ(split.bodies[1].vertices.col(0).minCoeff(), 3.0);
}

TEST(SegmentMonolithDeterministic, FragmentsSharingACutFaceAreOneBody) {
  // A box cut in two halves (their shared face's triangles lie far from any
  // corner), and a thin plate touching the second half edge-on.
  FixedFragments maker;
  maker.fragments = {box_between(Vec3(0, 0, 0), Vec3(1, 1, 1)), box_between(Vec3(1, 0, 0), Vec3(2, 1, 1)),
                     box_between(Vec3(2, 0.45, 0), Vec3(3, 0.55, 1))};
  const ShellSplit split = segment_monolith_deterministic(box_between(Vec3::Zero(), Vec3(3, 1, 1)), maker.fragmenter());
  ASSERT_EQ(split.bodies.size(), 2u);
  EXPECT_EQ(split.bodies[0].num_faces(), 24);
  EXPECT_NEAR(bbox_volume(split.bodies[0]), 2.0, 1e-12);
}

TEST(SegmentMonolithDeterministic, CutsADumbbellAtItsBar) {
  const TriMesh shell = test_support::dumbbell_shell(1.0, 4.0, 0.25, 0.1);
  ASSERT_EQ(mesh::body_count(shell), 1);
  const ShellSplit split = segment_monolith_deterministic(shell);
  ASSERT_GE(split.bodies.size(), 2u);
  // The two balls are the largest bodies, one on each side.
  EXPECT_LT(split.bodies[0].vertices.col(0).maxCoeff() * split.bodies[1].vertices.col(0).maxCoeff(), 0.0);
}

// ---------------------------------------------------------------------------

// Small equal tetrahedra with centres along x.
std::vector<TriMesh> tetras_at(const std::vector<double>& xs) {
  std::vector<TriMesh> out;
  for (double x : xs) out.push_back(test_support::tetra_mesh(0.5, Vec3(x, 0, 0)));
  return out;
}

// A network that records what it was asked and answers fixed scores.
struct FakeNetwork {
  bool available = true;
  PairScores scores;
  std::vector<std::optional<std::filesystem::path>> probe_dirs;
  std::vector<std::optional<std::filesystem::path>> score_dirs;
  FragmentEdges edges;
  std::vector<std::string> names;

  SegmentNetwork network() {
    SegmentNetwork n;
    n.available = [this](const std::optional<std::filesystem::path>& dir) {
      probe_dirs.push_back(dir);
      return available;
    };
    n.predict_same_part = [this](const std::vector<models::AssemblyPart>& parts, const FragmentEdges& e,
                                 const std::optional<std::filesystem::path>& dir) {
      score_dirs.push_back(dir);
      edges = e;
      for (const auto& p : parts) names.push_back(p.mesh.name);
      return scores;
    };
    return n;
  }
};

TEST(SegmentMonolith, WithoutANetworkNothingIsCutAndNoFragmentIsMade) {
  FixedFragments maker;
  maker.fragments = tetras_at({0, 1});
  EXPECT_TRUE(segment_monolith(box_mesh(), std::nullopt, default_segment_network(), maker.fragmenter(), 0.6).empty());
  FakeNetwork fake;
  fake.available = false;
  EXPECT_TRUE(segment_monolith(box_mesh(), std::nullopt, fake.network(), maker.fragmenter(), 0.6).empty());
  EXPECT_EQ(maker.calls, 0);
}

TEST(SegmentMonolith, CandidatePairsAreTheNearestOthersListedOnce) {
  struct Case {
    std::vector<double> xs;
    FragmentEdges edges;
  };
  const Case cases[] = {
      {{0, 1}, {{0, 1}}},
      {{0, 1, 3}, {{0, 1}, {0, 2}, {1, 2}}},
      // Six fragments: each proposes its four nearest; only 0 and 5 never
      // meet.
      {{0, 1, 3, 7, 12, 20},
       {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 3}, {2, 4}, {2, 5}, {3, 4}, {3, 5}, {4, 5}}},
      // Coinciding centres: no pair of a fragment with itself.
      {{0, 0}, {{0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xs.size());
    FixedFragments maker;
    maker.fragments = tetras_at(c.xs);
    FakeNetwork fake;
    fake.scores = {{{0, 1}, 0.1}};
    segment_monolith(box_mesh(), std::nullopt, fake.network(), maker.fragmenter(), 0.6);
    EXPECT_EQ(fake.edges, c.edges);
    ASSERT_EQ(fake.names.size(), c.xs.size());
    EXPECT_EQ(fake.names.back(), "frag_" + std::to_string(c.xs.size() - 1));
  }
}

TEST(SegmentMonolith, ScoresAtTheThresholdJoinAndMissingScoresCountZero) {
  FixedFragments maker;
  maker.fragments = tetras_at({0, 1, 3});
  struct Case {
    const char* name;
    PairScores scores;
    double threshold;
    std::size_t bodies;
  };
  const Case cases[] = {
      {"at the threshold", {{{0, 1}, 0.6}, {{0, 2}, 0.59}}, 0.6, 2},  // (1, 2) missing: apart
      {"everything joins", {{{0, 1}, 0.9}, {{1, 2}, 0.9}}, 0.6, 0},
      {"a missing score joins at 0", {{{0, 1}, 0.1}}, 0.0, 0},
      {"nothing joins", {{{0, 1}, 1.0}}, 1.5, 3},
      {"no scores at all", {}, 0.6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNetwork fake;
    fake.scores = c.scores;
    const auto bodies = segment_monolith(box_mesh(), std::nullopt, fake.network(), maker.fragmenter(), c.threshold);
    EXPECT_EQ(bodies.size(), c.bodies);
  }
}

TEST(SegmentMonolith, PassesTheModelDirectoryOnAsGiven) {
  FixedFragments maker;
  maker.fragments = tetras_at({0, 1});
  for (const std::optional<std::filesystem::path>& dir :
       {std::optional<std::filesystem::path>{}, std::optional<std::filesystem::path>{"/models/seg"}}) {
    FakeNetwork fake;
    fake.scores = {{{0, 1}, 0.0}};
    const auto bodies = segment_monolith(box_mesh(), dir, fake.network(), maker.fragmenter(), 0.6);
    EXPECT_EQ(fake.probe_dirs, (std::vector<std::optional<std::filesystem::path>>{dir}));
    EXPECT_EQ(fake.score_dirs, (std::vector<std::optional<std::filesystem::path>>{dir}));
    // Two bodies of equal box volume: the lower fragment's first.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_LT(bodies[0].vertices.col(0).maxCoeff(), bodies[1].vertices.col(0).minCoeff());
  }
}

TEST(SameThreshold, ReadsTheVariableAsANumber) {
  EXPECT_DOUBLE_EQ(parse_same_threshold(std::nullopt), 0.6);
  EXPECT_DOUBLE_EQ(parse_same_threshold("0.8"), 0.8);
  EXPECT_DOUBLE_EQ(parse_same_threshold(" 1e-1 "), 0.1);
  for (const char* bad : {"", "high", "0,8"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_same_threshold(std::string(bad)), std::invalid_argument);
  }
}

}  // namespace
}  // namespace vantorel::ingest::segment
