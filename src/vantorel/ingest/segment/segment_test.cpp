#include "vantorel/ingest/segment/segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

#include "test_support/fused_shapes.h"
#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/segment/components.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/ml/gnn_checkpoint_test.h"
#include "vantorel/ml/segment_checkpoint_test.h"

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

// Fragment A: a right triangle of legs 8 x `leg` lying 0.9 above the top of
// the flat box B = [0, 16]^2 x [0, 1.375] (area exactly 600), and a far
// flat triangle of area 400 that gives A a box and a width. A's interface
// with B is that triangle's area; no triangle centroid of B lies within the
// band of A. Across the contact (along z) A is 218 wide and B 256, so the
// interface of 36 is a narrow enough neck for both.
std::vector<TriMesh> interface_pair(double leg) {
  const Vec3 p(16.75, 17, 2.275);
  TriMesh a = mesh::concatenate(std::vector<TriMesh>{
      triangle(p, p - Vec3(8, 0, 0), p - Vec3(0, leg, 0)),
      triangle(Vec3(30, 0, 0), Vec3(50, 0, 0), Vec3(30, 40, 0))});
  return {a, box_between(Vec3::Zero(), Vec3(16, 16, 1.375))};
}

TEST(SegmentMonolithDeterministic, AnInterfaceRatioOfExactlyTheThresholdJoins) {
  struct Case {
    double leg;
    std::size_t bodies;
  };
  // 36 / 600 is exactly 0.06: one body, kept whole. Just under: two bodies
  // (B holds 9% of the box volume, enough to count).
  for (const Case c : {Case{9.0, 0}, Case{8.99, 2}}) {
    SCOPED_TRACE(c.leg);
    FixedFragments maker;
    maker.fragments = interface_pair(c.leg);
    const ShellSplit split = segment_monolith_deterministic(input_of_diagonal_100(), maker.fragmenter());
    EXPECT_EQ(split.bodies.size(), c.bodies);
    EXPECT_EQ(maker.calls, 1);
  }
}

// Boxes of section 1 x 1 along x with gaps of 2 between them (beyond the
// band of about 1), so none touches another, and the first box given twice:
// that copy is the only touching pair, which joins the two into one body.
// Bodies that touch nothing hang by no neck at all.
std::vector<TriMesh> boxes_apart(const std::vector<double>& lengths) {
  std::vector<TriMesh> boxes;
  double x = 0.0;
  for (double length : lengths) {
    boxes.push_back(box_between(Vec3(x, 0, 0), Vec3(x + length, 1, 1)));
    x += length + 2.0;
  }
  boxes.push_back(boxes.front());
  return boxes;
}

TEST(SegmentMonolithDeterministic, SmallBodiesAreLeftOutAndReported) {
  // 60 %, 38 %, 2 % of the box volume: the two large bodies, largest first.
  FixedFragments three;
  three.fragments = boxes_apart({38, 60, 2});
  const TriMesh input = box_between(Vec3::Zero(), Vec3(104, 1, 1));
  const ShellSplit split = segment_monolith_deterministic(input, three.fragmenter());
  ASSERT_EQ(split.bodies.size(), 2u);
  EXPECT_DOUBLE_EQ(bbox_volume(split.bodies[0]), 60.0);
  EXPECT_DOUBLE_EQ(bbox_volume(split.bodies[1]), 38.0);
  // Built from the fragments' own triangles.
  EXPECT_EQ(split.bodies[0].num_faces(), 12);
  EXPECT_EQ(split.bodies[1].num_faces(), 24);
  ASSERT_EQ(split.dropped.size(), 1u);
  EXPECT_EQ(split.dropped[0].faces, 12);
  EXPECT_NEAR(split.dropped[0].volume_share, 0.02, 1e-12);

  // 97 % and 3 %: one body is too few, the shell stays whole.
  FixedFragments two;
  two.fragments = boxes_apart({97, 3});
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
  // corner), and a smaller box apart from both.
  FixedFragments maker;
  maker.fragments = {box_between(Vec3(0, 0, 0), Vec3(1, 1, 1)), box_between(Vec3(1, 0, 0), Vec3(2, 1, 1)),
                     box_between(Vec3(2.5, 0, 0), Vec3(3.5, 1, 0.5))};
  const ShellSplit split =
      segment_monolith_deterministic(box_between(Vec3::Zero(), Vec3(3.5, 1, 1)), maker.fragmenter());
  ASSERT_EQ(split.bodies.size(), 2u);
  EXPECT_EQ(split.bodies[0].num_faces(), 24);
  EXPECT_NEAR(bbox_volume(split.bodies[0]), 2.0, 1e-12);
}

TEST(SegmentMonolithDeterministic, OnlyBodiesHangingByANarrowNeckAreCut) {
  // A block of 8 x 8 x 8 and, touching its +x face end on, a `side` x `side`
  // bar along x, then optionally a second block: each pair's interface is
  // small beside the larger fragment's surface, so the pair rule alone
  // keeps them apart.
  struct Case {
    const char* name;
    double side, length;
    bool second_block;
    std::size_t bodies, dropped;
  };
  const Case cases[] = {
      // The bar meets the block across its whole section: a stub of one
      // part, however long.
      {"a bar ending on the block", 2.0, 20.0, false, 0, 0},
      // Two blocks held by a thin bar (too small to count itself): each
      // block meets the rest across 1/1600 of its width.
      {"blocks held by a thin neck", 0.2, 2.0, true, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double lo = 4.0 - c.side / 2.0, hi = 4.0 + c.side / 2.0;
    FixedFragments maker;
    maker.fragments = {box_between(Vec3(0, 0, 0), Vec3(8, 8, 8)),
                       box_between(Vec3(8, lo, lo), Vec3(8 + c.length, hi, hi))};
    if (c.second_block) maker.fragments.push_back(box_between(Vec3(8 + c.length, 0, 0), Vec3(16 + c.length, 8, 8)));
    const double end = c.second_block ? 16 + c.length : 8 + c.length;
    const ShellSplit split =
        segment_monolith_deterministic(box_between(Vec3::Zero(), Vec3(end, 8, 8)), maker.fragmenter());
    EXPECT_EQ(split.bodies.size(), c.bodies);
    EXPECT_EQ(split.dropped.size(), c.dropped);
  }
}

TEST(SegmentMonolithDeterministic, CutsADumbbellAtItsBar) {
  const TriMesh shell = test_support::dumbbell_shell(1.0, 4.0, 0.25, 0.1);
  ASSERT_EQ(mesh::body_count(shell), 1);
  const ShellSplit split = segment_monolith_deterministic(shell);
  ASSERT_GE(split.bodies.size(), 2u);
  // The two balls are the largest bodies, one on each side.
  EXPECT_LT(split.bodies[0].vertices.col(0).maxCoeff() * split.bodies[1].vertices.col(0).maxCoeff(), 0.0);
}

TEST(SegmentMonolithDeterministic, KeepsOnePartsBendsAndHandlesWhole) {
  // Shapes of one rigid part whose long convex fragments meet across their
  // full section, as in the single robot links the pair rule alone cuts: a
  // bent bar; a hammer, a block on a handle.
  const auto bent = [](const Vec3& p) {
    const bool arm_x = p.x() >= 0 && p.x() <= 8 && p.y() >= 0 && p.y() <= 1 && p.z() >= 0 && p.z() <= 1;
    const bool arm_y = p.x() >= 0 && p.x() <= 1 && p.y() >= 0 && p.y() <= 8 && p.z() >= 0 && p.z() <= 1;
    return arm_x || arm_y;
  };
  const auto hammer = [](const Vec3& p) {
    const bool head = std::abs(p.x()) <= 0.6 && std::abs(p.y()) <= 1.5 && std::abs(p.z()) <= 0.6;
    return head || (p.x() >= 0 && p.x() <= 4 && std::hypot(p.y(), p.z()) <= 0.4);
  };
  struct Case {
    const char* name;
    std::function<bool(const Vec3&)> inside;
    Vec3 lo, hi;
  };
  const Case cases[] = {
      {"bent bar", bent, Vec3(-0.2, -0.2, -0.2), Vec3(8.2, 8.2, 1.2)},
      {"hammer", hammer, Vec3(-0.8, -1.7, -0.8), Vec3(4.2, 1.7, 0.8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TriMesh shell = test_support::voxel_shell(c.inside, c.lo, c.hi, 0.1);
    ASSERT_EQ(mesh::body_count(shell), 1);
    EXPECT_TRUE(segment_monolith_deterministic(shell).bodies.empty());
  }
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

// The trained network behind the default seam: a checkpoint that calls every
// pair one body keeps the shell whole; one that calls none cuts every
// fragment apart; a directory without one leaves the fragmenter uncalled.
TEST(SegmentMonolith, TheDefaultNetworkReadsTheModelDirectory) {
  const vt_torch_api* api = ml::testing::gnn_plugin();
  if (api == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel";
  test_support::TempDir empty, joins, splits;
  ml::testing::write_segment_gnn(*api, joins.path(), 8, 3, 0, 5.0F);
  ml::testing::write_segment_gnn(*api, splits.path(), 8, 3, 0, -5.0F);
  FixedFragments maker;
  maker.fragments = tetras_at({0, 1, 3});
  EXPECT_TRUE(segment_monolith(box_mesh(), empty.path(), default_segment_network(), maker.fragmenter(), 0.6).empty());
  EXPECT_EQ(maker.calls, 0);
  EXPECT_TRUE(segment_monolith(box_mesh(), joins.path(), default_segment_network(), maker.fragmenter(), 0.6).empty());
  EXPECT_EQ(segment_monolith(box_mesh(), splits.path(), default_segment_network(), maker.fragmenter(), 0.6).size(), 3U);
  EXPECT_EQ(maker.calls, 2);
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
