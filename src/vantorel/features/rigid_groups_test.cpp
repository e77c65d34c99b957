#include "vantorel/features/rigid_groups.h"

#include <gtest/gtest.h>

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
  };
  const std::vector<Case> cases = {
      {"one mesh split by material, the cut kept bit for bit", left, right, RigidEvidence::kSeam},
      // 1e-6 m on an assembly of 0.24 m: far under 1e-4 of its diagonal.
      {"the cut kept to float precision only", left, test_support::translated(right, Vec3(1e-6, -1e-6, 0)),
       RigidEvidence::kNearSeam},
      {"the two halves a millimetre apart", left, test_support::translated(right, Vec3(1e-3, 0, 0)),
       RigidEvidence::kNone},
      // A 2 mm cover resting on the block's top face, a hair above it.
      {"a cover flush on a block", block, box_mesh(Vec3(0.08, 0.08, 0.002), Vec3(0, 0, 0.0511)),
       RigidEvidence::kShell},
      {"a cover of the block's own size is no shell", block, box_mesh(Vec3(0.1, 0.1, 0.1), Vec3(0, 0, 0.1001)),
       RigidEvidence::kNone},
      // A shaft in its bore: partly inside the housing, reaching out of it.
      {"a shaft turning in the block's bore", block, box_mesh(Vec3(0.02, 0.02, 0.2), Vec3(0, 0, 0.13)),
       RigidEvidence::kNone},
      // Two links meeting at a hinge, side by side.
      {"a link hinged on the block's side", block, box_mesh(Vec3(0.03, 0.1, 0.3), Vec3(0.0651, 0, 0.1)),
       RigidEvidence::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g = touching(2, {{0, 1}});
    const std::vector<int> groups = mark_rigid_groups(g, {c.a, c.b}, 0.005);
    EXPECT_EQ(g.edge(0, 1).rigid, c.evidence);
    EXPECT_EQ(g.edge(0, 1).reading == ContactReading::kRigid, c.evidence != RigidEvidence::kNone);
    EXPECT_EQ(groups[0] == groups[1], c.evidence != RigidEvidence::kNone);
  }
  EXPECT_EQ(rigid_evidence_key(RigidEvidence::kNearSeam), "near-seam");
  EXPECT_EQ(rigid_evidence_key(RigidEvidence::kShell), "shell");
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
