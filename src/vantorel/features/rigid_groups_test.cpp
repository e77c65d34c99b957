#include "vantorel/features/rigid_groups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_support/body_fixtures.h"
#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/features/contact.h"
#include "vantorel/features/rigid_shell.h"

namespace vantorel::features {
namespace {

using models::Vec3;
using test_support::box_mesh;

// The two halves of a box split by material, each keeping the eight seam
// vertices of the cut, and an arm a gap off the blue end.
std::pair<mesh::TriMesh, mesh::TriMesh> split_box() {
  const auto parts = test_support::split_mesh_and_arm().parts;
  return {{parts[0].mesh.vertices, *parts[0].mesh.faces}, {parts[1].mesh.vertices, *parts[1].mesh.faces}};
}

// An open strip of triangles in the z = 0 plane between the x axis and y =
// `width` (negative: the other side), its vertices on the axis at x = 0,
// 0.1, 0.2, 0.3 lifted by `lift` each.
mesh::TriMesh strip(double width, const std::vector<double>& lift, double shift = 0.0) {
  mesh::TriMesh m;
  m.vertices.resize(8, 3);
  for (int k = 0; k < 4; ++k) {
    m.vertices.row(k) << 0.1 * k + shift, 0.0, lift[static_cast<std::size_t>(k)];
    m.vertices.row(4 + k) << 0.1 * k, width, 0.0;
  }
  m.faces.resize(6, 3);
  for (int k = 0; k < 3; ++k) {
    m.faces.row(2 * k) << k, k + 1, 4 + k;
    m.faces.row(2 * k + 1) << k + 1, 5 + k, 4 + k;
  }
  return m;
}

Graph touching(int n, const std::vector<std::pair<int, int>>& pairs) {
  Graph g(n);
  for (const auto& [a, b] : pairs) g.add_edge(a, b, {0.0, 10.0, Vec3::Zero(), ContactReading::kSeat});
  return g;
}

TEST(SharedVertices, CountsSeamPositionsOnceAndTellsALineFromAPlane) {
  const auto [left, right] = split_box();
  // Two closed boxes meeting along one edge, as the link meshes of one CAD
  // export can at a joint: no open edge, no seam.
  const mesh::TriMesh a = box_mesh(Vec3(0.1, 0.1, 0.1), Vec3(0, 0, 0));
  const mesh::TriMesh b = box_mesh(Vec3(0.1, 0.1, 0.1), Vec3(0.1, 0.1, 0));
  // A soup of the right half repeats each position once per face: welded by
  // position, only its cut is open.
  const mesh::TriMesh soup = test_support::triangle_soup(right);
  // Two open triangles that share one edge: a hinge line.
  mesh::TriMesh t1;
  t1.vertices = (mesh::Vertices(3, 3) << 0, 0, 0, 1, 0, 0, 0, 1, 0).finished();
  t1.faces = (mesh::Faces(1, 3) << 0, 1, 2).finished();
  mesh::TriMesh t2;
  t2.vertices = (mesh::Vertices(3, 3) << 1, 0, 0, 0, 0, 0, 0, -1, 0).finished();
  t2.faces = (mesh::Faces(1, 3) << 0, 1, 2).finished();
  const mesh::MeshRefs meshes{left, right, a, b, soup, t1, t2};
  const Graph g = touching(7, {{0, 1}, {2, 3}, {0, 4}, {5, 6}});
  const auto shared = shared_vertices(meshes, g);
  ASSERT_TRUE(shared.contains({0, 1}));
  // The cut of a 2 x 2 subdivided box: a ring of eight seam vertices.
  EXPECT_EQ(shared.at({0, 1}), (SharedVertices{8, true}));
  EXPECT_EQ(shared.at({0, 4}), (SharedVertices{8, true}));
  EXPECT_FALSE(shared.contains({2, 3}));
  ASSERT_TRUE(shared.contains({5, 6}));
  EXPECT_EQ(shared.at({5, 6}), (SharedVertices{2, false}));
  // The two halves of one box share nothing with a body they do not touch.
  EXPECT_FALSE(shared.contains({1, 4}));
}

TEST(SharedVertices, ReadsZeroAndMinusZeroAlike) {
  auto [left, right] = split_box();
  // The cut lies at x = 0.
  for (Eigen::Index r = 0; r < right.vertices.rows(); ++r) {
    if (right.vertices(r, 0) == 0.0) right.vertices(r, 0) = -0.0;
  }
  const Graph g = touching(2, {{0, 1}});
  EXPECT_EQ(shared_vertices({left, right}, g).at({0, 1}), (SharedVertices{8, true}));
}

TEST(RigidGroups, SeamsMarkRigidContactsAndGroupTheirBodies) {
  const auto [left, right] = split_box();
  // A third body hinged on the right half's end, touching without a seam.
  const mesh::TriMesh arm = box_mesh(Vec3(0.05, 0.05, 0.3), Vec3(0.13, 0, 0.2));
  Graph g = touching(3, {{0, 1}, {1, 2}});
  const std::vector<int> groups = mark_rigid_groups(g, {left, right, arm});
  EXPECT_EQ(groups, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(g.edge(0, 1).reading, ContactReading::kRigid);
  EXPECT_EQ(g.edge(0, 1).rigid, RigidEvidence::kSeam);
  EXPECT_EQ(g.edge(1, 2).reading, ContactReading::kSeat);
  EXPECT_EQ(rigid_evidence_key(RigidEvidence::kSeam), "seam");
}

// What two touching bodies show, from the meshes alone: a cut kept to the
// bit or to within a hair, a cover lying along a block, against the
// contacts of two links at a hinge.
TEST(RigidGroups, EachEvidenceJoinsBodiesOfOneLinkAndNoneJoinsAHinge) {
  const auto [left, right] = split_box();
  const mesh::TriMesh block = box_mesh(Vec3(0.1, 0.1, 0.1), Vec3(0, 0, 0));
  struct Case {
    const char* name;
    mesh::TriMesh a;
    mesh::TriMesh b;
    RigidEvidence evidence;  // kNone: the contact stays a joint candidate
    double tol = 0.005;
  };
  // A round housing with a through-bore of 4.2 mm, and a 4 mm shaft flush
  // in it: within the tolerance all round, yet thick against its width.
  const mesh::TriMesh housing = test_support::tube_mesh(0.0042, 0.05, 0.1, 48);
  const mesh::TriMesh shaft = test_support::cylinder_mesh(0.004, 0.1, 48);
  // A 1 cm disc of 20 cm on a base, the tolerance wider than the disc is
  // thick (as a large fixture elsewhere in the assembly makes it).
  const mesh::TriMesh base = box_mesh(Vec3(0.3, 0.3, 0.2), Vec3(0, 0, 0));
  const mesh::TriMesh disc = test_support::translated(test_support::cylinder_mesh(0.1, 0.01, 64), Vec3(0, 0, 0.1051));
  // Two open strips meeting along a hinge line whose vertices stand off it
  // by 0.1 um, far under the near seam's reach: still one line.
  const std::vector<double> bent{0.0, 1e-7, -1e-7, 1e-7};
  const mesh::TriMesh leaf = strip(0.1, bent);
  const mesh::TriMesh other_leaf = strip(-0.1, bent, 1e-8);
  const std::vector<Case> cases = {
      {"one mesh split by material, the cut kept bit for bit", left, right, RigidEvidence::kSeam},
      // 1e-6 m on an assembly of 0.24 m: far under 1e-4 of its diagonal.
      {"the cut kept to float precision only", left, test_support::translated(right, Vec3(-1e-6, -1e-6, 0)),
       RigidEvidence::kNearSeam},
      {"the two halves a millimetre apart", left, test_support::translated(right, Vec3(1e-3, 0, 0)),
       RigidEvidence::kNone},
      // A 2 mm cover resting on the block's top face, a hair above it.
      {"a cover flush on a block", block, box_mesh(Vec3(0.08, 0.08, 0.002), Vec3(0, 0, 0.0511)),
       RigidEvidence::kShell},
      {"a cover of the block's own size is no shell", block, box_mesh(Vec3(0.1, 0.1, 0.1), Vec3(0, 0, 0.1001)),
       RigidEvidence::kNone},
      // A post partly inside the block, reaching out of it.
      {"a post through the block's top", block, box_mesh(Vec3(0.02, 0.02, 0.2), Vec3(0, 0, 0.13)),
       RigidEvidence::kNone},
      {"a shaft flush in a bore", housing, shaft, RigidEvidence::kNone},
      {"a thin disc on a base", base, disc, RigidEvidence::kNone, 0.013},
      {"a hinge line a hair off straight", leaf, other_leaf, RigidEvidence::kNone},
      // Two links meeting at a hinge, side by side.
      {"a link hinged on the block's side", block, box_mesh(Vec3(0.03, 0.1, 0.3), Vec3(0.0651, 0, 0.1)),
       RigidEvidence::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g = touching(2, {{0, 1}});
    const std::vector<int> groups = mark_rigid_groups(g, {c.a, c.b}, c.tol);
    EXPECT_EQ(g.edge(0, 1).rigid, c.evidence);
    EXPECT_EQ(g.edge(0, 1).reading == ContactReading::kRigid, c.evidence != RigidEvidence::kNone);
    EXPECT_EQ(groups[0] == groups[1], c.evidence != RigidEvidence::kNone);
  }
  EXPECT_EQ(rigid_evidence_key(RigidEvidence::kNearSeam), "near-seam");
  EXPECT_EQ(rigid_evidence_key(RigidEvidence::kShell), "shell");
}

// The near seam read from either body, whichever comes first, and a
// position that is not finite or lies off any grid cell left out: the cut
// (every seam vertex at x = 0) moved by -1 um, so each one lies in the cell
// beside its partner's.
TEST(RigidGroups, NearSeamReadsEitherOrderAndLeavesOutPositionsOffTheGrid) {
  const auto [left, right] = split_box();
  const mesh::TriMesh moved = test_support::translated(right, Vec3(-1e-6, -1e-6, 0));
  // The moved half with an open triangle of a stray vertex (NaN or huge)
  // and two finite ones of its own.
  const auto with_stray = [&moved](const Vec3& stray_at) {
    mesh::TriMesh m = moved;
    const auto rows = m.vertices.rows();
    m.vertices.conservativeResize(rows + 3, 3);
    m.vertices.row(rows) = stray_at.transpose();
    m.vertices.row(rows + 1) << 0.1, 0.2, 0.3;
    m.vertices.row(rows + 2) << 0.1, 0.2, 0.4;
    const auto faces = m.faces.rows();
    m.faces.conservativeResize(faces + 1, 3);
    m.faces.row(faces) << static_cast<int>(rows), static_cast<int>(rows + 1), static_cast<int>(rows + 2);
    return m;
  };
  const mesh::TriMesh with_nan = with_stray(Vec3(std::nan(""), 0.0, 0.0));
  const mesh::TriMesh with_huge = with_stray(Vec3(1e300, 0.0, 0.0));
  struct Case {
    const char* name;
    mesh::TriMesh a;
    mesh::TriMesh b;
    // Whether the whole pass reads the seam too (a huge vertex, though
    // finite, widens the assembly's box and with it the near seam's reach).
    bool whole_pass;
  };
  const std::vector<Case> cases = {
      {"the whole half first", left, moved, true},
      {"the moved half first", moved, left, true},
      {"a NaN vertex in the moved half", left, with_nan, true},
      {"the same, that half first", with_nan, left, true},
      {"a vertex off any grid cell in the moved half", with_huge, left, false},
  };
  const double distance = kNearSeamRelTol * bbox_diagonal({left, moved});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mesh::MeshRefs meshes{c.a, c.b};
    Graph g = touching(2, {{0, 1}});
    const auto shared = near_shared_vertices(meshes, g, distance);
    ASSERT_TRUE(shared.contains({0, 1}));
    EXPECT_EQ(shared.at({0, 1}), (SharedVertices{8, true}));
    if (!c.whole_pass) continue;
    mark_rigid_groups(g, meshes, 0.005);
    EXPECT_EQ(g.edge(0, 1).rigid, RigidEvidence::kNearSeam);
  }
}

TEST(RigidShell, ReadsTheShareAlongTheOtherAndTheAreaRatio) {
  const mesh::TriMesh block = box_mesh(Vec3(0.1, 0.1, 0.1), Vec3(0, 0, 0));
  const mesh::TriMesh cover = box_mesh(Vec3(0.08, 0.08, 0.002), Vec3(0, 0, 0.0511));
  // The cover first or second: it is read against the block either way.
  const ShellReading a = read_shell({block, cover}, 0, 1, 0.005);
  EXPECT_EQ(read_shell({cover, block}, 0, 1, 0.005), a);
  // Its top and bottom lie along the block's top; only its thin sides (5%
  // of its area) do not.
  const double area = 2 * 0.08 * 0.08 + 4 * 0.08 * 0.002;
  EXPECT_GT(a.along, kShellMinAlong);
  EXPECT_LT(a.along, 1.0);
  EXPECT_NEAR(a.area_ratio, area / 0.06, 1e-9);
  // Within 0.5 mm only its bottom lies along the block, and nothing within
  // 0.05 mm: it rests 0.1 mm above.
  EXPECT_NEAR(read_shell({block, cover}, 0, 1, 5e-4).along, 0.08 * 0.08 / area, 0.06);
  EXPECT_EQ(read_shell({block, cover}, 0, 1, 5e-5).along, 0.0);
}

// A store the caller keeps for later stages: what it held stays, what the
// shell pass built goes.
TEST(RigidShell, KeepsTheCallersBvhsAndDropsOnlyItsOwn) {
  const mesh::TriMesh block = box_mesh(Vec3(0.1, 0.1, 0.1), Vec3(0, 0, 0));
  const mesh::TriMesh cover = box_mesh(Vec3(0.08, 0.08, 0.002), Vec3(0, 0, 0.0511));
  const mesh::MeshRefs meshes{block, cover};
  const Graph g = touching(2, {{0, 1}});
  for (const bool held_before : {false, true}) {
    SCOPED_TRACE(held_before ? "the block's BVH held before" : "nothing held before");
    mesh::BvhStore store(meshes);
    if (held_before) store.get(0);
    const std::size_t bytes = store.held_bytes();
    EXPECT_EQ(shell_contacts(g, meshes, 0.005, &store), (std::vector<Graph::Key>{{0, 1}}));
    EXPECT_EQ(store.holds(0), held_before);
    EXPECT_EQ(store.held_bytes(), bytes);
  }
}

// A rigid contact goes into the tree before a stronger joint-bearing one,
// and a loop it closes is never cut elsewhere.
TEST(RigidGroups, TreeJoinsAGroupThroughItsRigidContactsFirst) {
  Graph g(3);
  g.add_edge(0, 1, {0.0, 50.0, Vec3::Zero(), ContactReading::kJoint});
  g.add_edge(1, 2, {0.0, 900.0, Vec3::Zero(), ContactReading::kJoint});
  g.add_edge(0, 2, {0.0, 5.0, Vec3::Zero(), ContactReading::kRigid, 0.0, RigidEvidence::kSeam});
  const Graph tree = tiered_spanning_tree(g);
  EXPECT_TRUE(tree.has_edge(0, 2));
  EXPECT_TRUE(tree.has_edge(1, 2));
  EXPECT_FALSE(cut_loops_far_from_root(g, tree, 0).has_value());
}

TEST(RigidGroups, TheContactTreeCarriesGroupsAndEvidence) {
  const auto [left, right] = split_box();
  const mesh::TriMesh arm = box_mesh(Vec3(0.05, 0.05, 0.3), Vec3(0.13, 0, 0.2));
  std::vector<models::AssemblyPart> parts(3);
  const std::vector<const mesh::TriMesh*> meshes{&left, &right, &arm};
  const char* names[] = {"left", "right", "arm"};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    parts[i].mesh.name = names[i];
    parts[i].mesh.vertices = meshes[i]->vertices;
    parts[i].mesh.faces = meshes[i]->faces;
  }
  const mesh::MeshRefs refs{left, right, arm};
  const ContactTree tree = build_contact_tree(parts, refs);
  EXPECT_TRUE(tree.same_group(0, 1));
  EXPECT_FALSE(tree.same_group(1, 2));
  EXPECT_EQ(tree.rigid.at({0, 1}), RigidEvidence::kSeam);
  ContactTreeOptions off;
  off.rigid_groups = false;
  const ContactTree plain = build_contact_tree(parts, refs, off);
  EXPECT_TRUE(plain.groups.empty());
  EXPECT_FALSE(plain.same_group(0, 1));
}

}  // namespace
}  // namespace vantorel::features
