#include "vantorel/collision/rest_clearance.h"

#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/convex_overlap.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/files.h"
#include "vantorel/util/parallel.h"

namespace vantorel::collision {
namespace {

namespace fs = std::filesystem;
using models::Vec3;
using test_support::box_mesh;
using test_support::TempDir;

class RestClearance : public ::testing::Test {
 protected:
  // A part whose one collision piece is a box written as `file` in `folder`.
  models::AssemblyPart part(const std::string& name, const Vec3& size, const Vec3& centre,
                            const fs::path& folder) const {
    models::AssemblyPart p;
    p.mesh.name = name;
    const mesh::TriMesh box = box_mesh(size, centre);
    p.mesh.vertices = box.vertices;
    p.mesh.faces = box.faces;
    fs::create_directories(folder);
    const fs::path file = folder / (name + "_collision.stl");
    mesh::export_stl(box, file);
    p.mesh.collision_paths = {file};
    return p;
  }

  static mesh::TriMesh piece(const models::AssemblyPart& p) { return mesh::load_mesh(p.mesh.collision_paths.at(0)); }

  // Root group 0; the others hang from it, spared contact with it when
  // `filtered`.
  static CollisionGroups siblings(int n, bool filtered, std::optional<Vec3> axis = std::nullopt) {
    CollisionGroups g;
    g.joint.push_back({});
    for (int i = 0; i < n; ++i) {
      g.group.push_back(i);
      if (i > 0) g.joint.push_back(GroupJoint{.parent = 0, .filtered = filtered, .axis = axis});
    }
    return g;
  }

  TempDir tmp_;
  fs::path own() const { return tmp_.path() / "meshes"; }
};

TEST_F(RestClearance, OverlappingLinksAreTrimmedApart) {
  // Two links hung from a third, 1 cm into each other along x.
  std::vector<models::AssemblyPart> parts = {part("hub", Vec3(0.02, 0.02, 0.02), Vec3(0, 0, 1), own()),
                                             part("left", Vec3(0.2, 0.1, 0.1), Vec3(0, 0, 0), own()),
                                             part("right", Vec3(0.2, 0.1, 0.1), Vec3(0.19, 0, 0), own())};
  CollisionGroups groups = siblings(3, true);
  const ClearanceResult r = clear_rest_overlaps(parts, groups, own());
  EXPECT_TRUE(r.excluded.empty());
  EXPECT_EQ(r.trimmed_pairs, 1);
  EXPECT_EQ(r.rewritten.size(), 2u);  // cut through the middle of the overlap
  const mesh::TriMesh left = piece(parts[1]), right = piece(parts[2]);
  EXPECT_FALSE(mesh::hulls_intersect(left.vertices, right.vertices));
  EXPECT_NEAR(left.vertices.col(0).maxCoeff(), 0.095 - 0.5 * kClearance, 1e-6);
  EXPECT_NEAR(right.vertices.col(0).minCoeff(), 0.095 + 0.5 * kClearance, 1e-6);
}

TEST_F(RestClearance, LinksTheSimulatorSparesAreLeftAlone) {
  std::vector<models::AssemblyPart> parts = {part("base", Vec3(0.2, 0.1, 0.1), Vec3(0, 0, 0), own()),
                                             part("arm", Vec3(0.2, 0.1, 0.1), Vec3(0.19, 0, 0), own())};
  const ClearanceResult r = clear_rest_overlaps(parts, siblings(2, true), own());
  EXPECT_EQ(r.trimmed_pairs, 0);
  EXPECT_TRUE(r.rewritten.empty());
  // One rigid group: never.
  CollisionGroups one{{0, 0}, {GroupJoint{}}};
  EXPECT_EQ(clear_rest_overlaps(parts, one, own()).trimmed_pairs, 0);
}

TEST_F(RestClearance, AHingesTwoSidesAreCutAcrossItsAxis) {
  // An arm on a hinge about y, overlapping its base (which the simulator
  // does not spare): the cut is normal to y, so turning the hinge keeps the
  // two apart, even though x is the shallower way out.
  std::vector<models::AssemblyPart> parts = {part("base", Vec3(0.2, 0.2, 0.2), Vec3(0, 0, 0), own()),
                                             part("arm", Vec3(0.1, 0.1, 0.3), Vec3(0.14, 0.12, 0), own())};
  const ClearanceResult r = clear_rest_overlaps(parts, siblings(2, false, Vec3::UnitY()), own());
  EXPECT_TRUE(r.excluded.empty());
  EXPECT_TRUE(r.against_motion.empty());
  const mesh::TriMesh base = piece(parts[0]), arm = piece(parts[1]);
  EXPECT_LT(base.vertices.col(1).maxCoeff(), arm.vertices.col(1).minCoeff());
}

TEST_F(RestClearance, TwoLinksAJointElsewhereMovesAgainstEachOtherAreCutAcrossItsAxis) {
  // Two links hung from a hub, moved against each other by a hinge about y
  // elsewhere: where they come nearer than the joint gap, the cut is normal
  // to y, with that gap, whatever the shallower way out; clear of each other
  // at rest with no such cut to make, they are left as they are, and named
  // as a pair that joint runs into.
  struct Case {
    const char* label;
    Vec3 right;  // the right link's centre; the left one spans |x| <= 0.1, |y| <= 0.05
    bool cut;
  };
  const Case cases[] = {
      {"overlapping", Vec3(0.19, 0.09, 0), true},
      {"a millimetre apart across the axis", Vec3(0.19, 0.101, 0), true},
      {"a millimetre apart along x, side by side across the axis", Vec3(0.201, 0, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TempDir tmp;
    const fs::path folder = tmp.path() / "meshes";
    std::vector<models::AssemblyPart> parts = {part("hub", Vec3(0.02, 0.02, 0.02), Vec3(0, 0, 1), folder),
                                               part("left", Vec3(0.2, 0.1, 0.1), Vec3(0, 0, 0), folder),
                                               part("right", Vec3(0.2, 0.1, 0.1), c.right, folder)};
    // Without the joint elsewhere, the pair a millimetre apart is no overlap.
    if (c.right.y() > 0.1) {
      EXPECT_EQ(clear_rest_overlaps(parts, siblings(3, true), folder).trimmed_pairs, 0);
    }
    CollisionGroups groups = siblings(3, true);
    groups.moved.push_back({.a = 1, .b = 2, .axis = Vec3::UnitY()});
    const ClearanceResult r = clear_rest_overlaps(parts, groups, folder);
    EXPECT_TRUE(r.excluded.empty());
    EXPECT_TRUE(r.against_motion.empty());
    EXPECT_EQ(r.trimmed_pairs, c.cut ? 1 : 0);
    using Names = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(r.moved_uncut, c.cut ? Names() : Names({{"left", "right"}}));
    const mesh::TriMesh left = piece(parts[1]), right = piece(parts[2]);
    if (c.cut) {
      EXPECT_GE(right.vertices.col(1).minCoeff() - left.vertices.col(1).maxCoeff(), kJointClearance - 1e-9);
    }
  }
}

TEST_F(RestClearance, WhatCannotBeCutIsExcluded) {
  // A fitted primitive is never cut; nor is a file of the caller's.
  std::vector<models::AssemblyPart> parts = {part("hub", Vec3(0.02, 0.02, 0.02), Vec3(0, 0, 1), own()),
                                             part("plate", Vec3(0.2, 0.2, 0.02), Vec3(0, 0, 0), own()),
                                             part("boss", Vec3(0.05, 0.05, 0.05), Vec3(0, 0, 0.02), tmp_.path() / "input")};
  parts[1].mesh.collision_paths.clear();
  parts[1].mesh.collision_primitives = {models::PrimitiveCollision{.shape = "box", .dims = {0.2, 0.2, 0.02}}};
  const std::string before = util::read_text_file(parts[2].mesh.collision_paths.at(0));
  const ClearanceResult r = clear_rest_overlaps(parts, siblings(3, true), own());
  ASSERT_EQ(r.excluded.size(), 1u);
  EXPECT_EQ(r.excluded[0], (std::pair<std::string, std::string>{"plate", "boss"}));
  EXPECT_TRUE(r.rewritten.empty());
  EXPECT_EQ(util::read_text_file(parts[2].mesh.collision_paths.at(0)), before);
}

TEST_F(RestClearance, ADeeplyBuriedPieceIsExcludedNotGutted) {
  // Cutting the small cube out of the big one, or the big one back, would
  // take more than half of a link.
  std::vector<models::AssemblyPart> parts = {part("hub", Vec3(0.02, 0.02, 0.02), Vec3(0, 0, 1), own()),
                                             part("shell", Vec3(0.1, 0.1, 0.1), Vec3(0, 0, 0), own()),
                                             part("core", Vec3(0.09, 0.09, 0.09), Vec3(0, 0, 0), own())};
  const ClearanceResult r = clear_rest_overlaps(parts, siblings(3, true), own());
  ASSERT_EQ(r.excluded.size(), 1u);
  EXPECT_EQ(r.excluded[0], (std::pair<std::string, std::string>{"shell", "core"}));
  EXPECT_EQ(r.trimmed_pairs, 0);
}

TEST_F(RestClearance, SliversAreDropped) {
  std::vector<models::AssemblyPart> parts = {part("base", Vec3(0.2, 0.2, 0.2), Vec3(0, 0, 0), own()),
                                             part("foil", Vec3(0.1, 0.1, 0.0002), Vec3(1, 0, 0), own())};
  const ClearanceResult r = clear_rest_overlaps(parts, siblings(2, true), own());
  ASSERT_EQ(r.dropped.size(), 1u);
  EXPECT_EQ(r.dropped[0], parts[1].mesh.collision_paths.at(0).string());
}

TEST_F(RestClearance, OneFileNamedTwoWaysIsLeftWithTheLaterPartsCut) {
  // "a" and "b" name one file, spelt two ways, and are cut at opposite ends,
  // each by a link the simulator spares the other: the file is left holding
  // the later part's piece whole, as a write in order would leave it.
  std::vector<models::AssemblyPart> parts = {part("hub", Vec3(0.02, 0.02, 0.02), Vec3(0, 0, 1), own()),
                                             part("a", Vec3(0.2, 0.1, 0.1), Vec3(0, 0, 0), own()),
                                             part("left", Vec3(0.1, 0.1, 0.1), Vec3(-0.14, 0, 0), own()),
                                             part("right", Vec3(0.1, 0.1, 0.1), Vec3(0.14, 0, 0), own())};
  models::AssemblyPart b = parts[1];
  b.mesh.name = "b";
  b.mesh.collision_paths = {own() / "." / "a_collision.stl"};
  parts.push_back(b);
  CollisionGroups groups;
  groups.group = {0, 1, 2, 3, 4};
  groups.joint = {GroupJoint{}, GroupJoint{.parent = 0}, GroupJoint{.parent = 4, .filtered = true},
                  GroupJoint{.parent = 1, .filtered = true}, GroupJoint{.parent = 0}};
  const ClearanceResult r = clear_rest_overlaps(parts, groups, own());
  EXPECT_EQ(r.trimmed_pairs, 2);
  // b's piece: whole at -x, cut back at +x from 0.1 by at least half the
  // 1 cm overlap ("a"'s would be the other way round).
  const mesh::TriMesh left_in_file = piece(parts[1]);
  EXPECT_NEAR(left_in_file.vertices.col(0).minCoeff(), -0.1, 1e-6);
  EXPECT_LT(left_in_file.vertices.col(0).maxCoeff(), 0.095);
}

TEST_F(RestClearance, ARowOfOverlapsIsTrimmedPieceByPieceAtAnyThreadCount) {
  // Four boxes in a row, each 1 cm into the next: the middle two are cut on
  // both ends, the second cut from what the first left. The same files at
  // one thread and on every core.
  std::map<std::size_t, std::string> written[2];
  for (const std::size_t threads : {std::size_t{1}, std::size_t{0}}) {
    SCOPED_TRACE(threads == 1 ? "one thread" : "every core");
    std::optional<util::ConcurrencyLimit> limit;
    if (threads == 1) limit.emplace(1);
    const fs::path folder = own() / std::to_string(threads);
    std::vector<models::AssemblyPart> parts = {part("hub", Vec3(0.02, 0.02, 0.02), Vec3(0, 0, 1), folder)};
    for (int k = 0; k < 4; ++k) {
      parts.push_back(part("box" + std::to_string(k), Vec3(0.2, 0.1, 0.1), Vec3(0.19 * k, 0, 0), folder));
    }
    const ClearanceResult r = clear_rest_overlaps(parts, siblings(5, true), folder);
    EXPECT_TRUE(r.excluded.empty());
    EXPECT_EQ(r.trimmed_pairs, 3);
    for (int k = 0; k < 4; ++k) {
      const mesh::TriMesh box = piece(parts[static_cast<std::size_t>(k + 1)]);
      const double lo = k == 0 ? -0.1 : 0.19 * k - 0.095 + 0.5 * kClearance;
      const double hi = k == 3 ? 0.19 * k + 0.1 : 0.19 * k + 0.095 - 0.5 * kClearance;
      EXPECT_NEAR(box.vertices.col(0).minCoeff(), lo, 1e-6) << "box" << k;
      EXPECT_NEAR(box.vertices.col(0).maxCoeff(), hi, 1e-6) << "box" << k;
      written[threads == 1 ? 0 : 1][static_cast<std::size_t>(k)] =
          util::read_text_file(parts[static_cast<std::size_t>(k + 1)].mesh.collision_paths.at(0));
    }
  }
  EXPECT_EQ(written[0], written[1]);
}

TEST_F(RestClearance, GroupsMustMatchTheParts) {
  std::vector<models::AssemblyPart> parts = {part("base", Vec3(0.2, 0.2, 0.2), Vec3(0, 0, 0), own())};
  EXPECT_THROW(clear_rest_overlaps(parts, siblings(2, true), own()), std::invalid_argument);
  EXPECT_THROW(clear_rest_overlaps(parts, CollisionGroups{{3}, {GroupJoint{}}}, own()), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::collision

namespace vantorel::collision {
namespace {

// Clearing from the same files again, for the same groups or for others,
// with the memo of earlier clearances gives what a fresh clearance gives:
// the same result and the same files, byte for byte.
TEST_F(RestClearance, AMemoOfEarlierClearancesChangesNothing) {
  std::vector<models::AssemblyPart> parts = {part("hub", Vec3(0.02, 0.02, 0.02), Vec3(0, 0, 1), own()),
                                             part("left", Vec3(0.2, 0.1, 0.1), Vec3(0, 0, 0), own()),
                                             part("right", Vec3(0.2, 0.1, 0.1), Vec3(0.19, 0, 0), own()),
                                             part("top", Vec3(0.1, 0.1, 0.1), Vec3(0.1, 0, 0.09), own())};
  std::map<fs::path, std::string> files;
  for (const auto& p : parts) files[p.mesh.collision_paths.at(0)] = util::read_text_file(p.mesh.collision_paths.at(0));
  const auto restore = [&] {
    for (const auto& [path, bytes] : files) util::write_text_file(path, bytes);
  };
  const auto written = [&] {
    std::map<fs::path, std::string> now;
    for (const auto& [path, bytes] : files) now[path] = util::read_text_file(path);
    return now;
  };
  const auto same = [](const ClearanceResult& a, const ClearanceResult& b) {
    return a.excluded == b.excluded && a.against_motion == b.against_motion && a.trimmed_pairs == b.trimmed_pairs &&
           a.rewritten == b.rewritten && a.dropped == b.dropped;
  };
  // Every link its own group, then the top welded to the right one (a
  // guess written fixed joins two groups), then each along a hinge.
  CollisionGroups apart = siblings(4, true);
  CollisionGroups welded = apart;
  welded.group = {0, 1, 2, 2};
  CollisionGroups hinged = siblings(4, false, Vec3::UnitZ());
  // The right link hinged to the left one, the top to the right one, about
  // other axes: the same pieces, other cuts.
  CollisionGroups chained = siblings(4, false);
  chained.joint[2] = GroupJoint{.parent = 1, .filtered = false, .axis = Vec3::UnitZ()};
  chained.joint[3] = GroupJoint{.parent = 2, .filtered = false, .axis = Vec3::UnitX()};
  CollisionGroups turned = chained;
  turned.joint[2].axis = Vec3::UnitX();
  ClearanceMemo memo;
  for (const CollisionGroups* groups : {&apart, &welded, &apart, &hinged, &chained, &turned, &welded, &chained}) {
    restore();
    const ClearanceResult fresh = clear_rest_overlaps(parts, *groups, own());
    const auto fresh_files = written();
    restore();
    const ClearanceResult remembered = clear_rest_overlaps(parts, *groups, own(), &memo);
    EXPECT_TRUE(same(remembered, fresh));
    EXPECT_EQ(written(), fresh_files);
  }
  EXPECT_GT(memo.hits(), 0u);
}

}  // namespace
}  // namespace vantorel::collision
