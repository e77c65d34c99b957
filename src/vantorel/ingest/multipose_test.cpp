/*
 * Checks how parts of one assembly captured in two poses are paired, and which joints follow from
 * their displacements. Most tests start from chain(), which builds the same three parts in pose A
 * and pose B with known motions, or from small boxes altered to trip one rule. match_parts gives
 * an index into pose B for each pose-A part, part_displacements turns those pairs into motions,
 * and joints_from_edges reads a joint off each contact edge. solve_multipose is tested as the
 * whole path and also writes parent indices into the pose-A parts it is given.
 */
#include "vantorel/ingest/multipose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/ingest/multipose_fixtures_test.h"

namespace vantorel::ingest {
namespace {

using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;
using namespace multipose_fixtures;
using Parts = std::vector<AssemblyPart>;

// Vertices are stored one per row, so R * p + t becomes v * R^T + t^T. Only positions change:
// faces and vertex order stay, which keeps vertex i of the result the counterpart of vertex i of
// the input.
mesh::TriMesh moved(mesh::TriMesh m, const RigidMotion& motion) {
  m.vertices = (m.vertices * motion.r.transpose()).rowwise() + motion.t.transpose();
  return m;
}

AssemblyPart part(const std::string& name, const mesh::TriMesh& m) { return test_support::make_part(name, m); }

// A base plate, an arm standing on it and a tip on the arm's top. Pose B
// turns the arm 20 degrees about the x line through (0, 0, 0.05) and slides
// the tip 20 mm out of the arm.
struct Chain {
  Parts a, b;
};

Chain chain() {
  // The parts touch end to end along z: the base spans 0 to 0.05, the arm (0.3 long, raised by
  // 0.2) 0.05 to 0.35, and the tip 0.35 to 0.45. The contacts give the edges base-arm and arm-tip.
  const mesh::TriMesh base = test_support::box_mesh({0.2, 0.2, 0.05}, {0, 0, 0.025});
  const mesh::TriMesh arm = test_support::subdivided_box_mesh({0.04, 0.04, 0.3}, 2);
  const mesh::TriMesh tip = test_support::box_mesh({0.03, 0.03, 0.1}, {0, 0, 0.4});
  const RigidMotion raise{Matrix3d::Identity(), Vector3d(0, 0, 0.2)};
  const RigidMotion hinge = about_line(deg(20), Vector3d::UnitX(), Vector3d(0, 0, 0.05));
  // Slides first and turns second: hinge(p + 0.02 z) = R p + t + R (0.02 z). Relative to the arm,
  // the tip's motion is then a pure 0.02 shift along the z of pose A, although the arm itself is
  // tilted in pose B.
  const RigidMotion slide{hinge.r, hinge.t + hinge.r * Vector3d(0, 0, 0.02)};
  Chain c;
  c.a = {part("base", base), part("arm", moved(arm, raise)), part("tip", tip)};
  c.b = {part("base", base), part("arm", moved(moved(arm, raise), hinge)), part("tip", moved(tip, slide))};
  return c;
}

// Throws when the child has no joint, so the test fails with a message instead of dereferencing
// end(). The result refers into `joints`, which must outlive it.
const JointPrediction& joint_of(const std::vector<JointPrediction>& joints, const std::string& child) {
  const auto found = std::find_if(joints.begin(), joints.end(), [&](const auto& j) { return j.child == child; });
  if (found == joints.end()) throw std::runtime_error("no joint to " + child);
  return *found;
}

TEST(Multipose, SolvesAHingeAndASlideAndWritesParentIndices) {
  Chain c = chain();
  std::reverse(c.b.begin(), c.b.end());  // names decide, not positions
  const std::vector<JointPrediction> joints = solve_multipose(c.a, c.b);
  ASSERT_EQ(joints.size(), 2u);
  const JointPrediction& hinge = joint_of(joints, "arm");
  EXPECT_EQ(hinge.parent, "base");
  EXPECT_EQ(hinge.kind, JointKind::REVOLUTE);
  EXPECT_EQ(hinge.source, "multipose:revolute");
  EXPECT_EQ(hinge.confidence, 0.99);
  // The sign of the axis is left open. Of the hinge point only y and z are checked, since any x
  // lies on the same line.
  EXPECT_NEAR(std::abs(hinge.axis->x()), 1.0, 1e-9);
  EXPECT_NEAR(hinge.origin_xyz.y(), 0.0, 1e-9);
  EXPECT_NEAR(hinge.origin_xyz.z(), 0.05, 1e-9);
  EXPECT_NEAR(hinge.limits->second, deg(20), 1e-9);
  const JointPrediction& slide = joint_of(joints, "tip");
  EXPECT_EQ(slide.parent, "arm");
  EXPECT_EQ(slide.kind, JointKind::PRISMATIC);
  // The axis is expected in pose A's frame, with the parent's turn removed: measured in the world,
  // the tip would turn by 20 degrees as well.
  EXPECT_TRUE(slide.axis->isApprox(Vector3d::UnitZ(), 1e-9));
  EXPECT_NEAR(slide.limits->second, 0.02, 1e-9);
  // Every child part hangs from its edge's parent; the root is untouched.
  EXPECT_EQ(c.a[0].parent_index, -1);
  // Indices count positions in c.a, so the reversed order of c.b must not show in them.
  EXPECT_EQ(c.a[1].parent_index, 0);
  EXPECT_EQ(c.a[2].parent_index, 1);
}

TEST(Multipose, OnePartGivesNoJoints) {
  // A single part has no edge to solve, so the empty pose B must be accepted without an error.
  Parts a = {chain().a.front()};
  EXPECT_TRUE(solve_multipose(a, {}).empty());
}

TEST(Multipose, SignatureIgnoresRigidMotion) {
  // Three different extents give three distinct principal moments, so the strict comparison of the
  // two largest below has a real gap to test.
  const mesh::TriMesh arm = test_support::subdivided_box_mesh({0.04, 0.06, 0.3}, 2);
  const auto still = part_signature(part("x", arm));
  const auto turned = part_signature(part("x", moved(arm, about_line(1.1, Vector3d(1, 2, 3), Vector3d(4, 5, 6)))));
  EXPECT_LT(signature_distance(still, turned), 1e-9);
  EXPECT_GT(still[2], still[3]);  // largest moment first
  EXPECT_GE(still[3], still[4]);
  EXPECT_EQ(still[5], static_cast<double>(arm.num_vertices()));
  EXPECT_EQ(still[6], static_cast<double>(arm.num_faces()));
}

// A box of `extents` without the faces of its top end, as visual meshes
// often come: an open mesh, standing at `place`.
mesh::TriMesh open_box(const Vector3d& extents, const Vector3d& place) {
  mesh::TriMesh m = test_support::subdivided_box_mesh(extents, 2);
  decltype(m.faces) kept(m.faces.rows(), 3);
  Eigen::Index n = 0;
  for (Eigen::Index f = 0; f < m.faces.rows(); ++f) {
    double top = 0.0;
    // Mean height of the face's corners. A face of the top end has all three at half the height,
    // 0.15 for a 0.3 box; a side face that touches the rim has at least one lower corner and
    // averages less. The 1e-9 absorbs rounding in the sum.
    for (int k = 0; k < 3; ++k) top += m.vertices(m.faces(f, k), 2) / 3.0;
    if (top < extents.z() / 2 - 1e-9) kept.row(n++) = m.faces.row(f);
  }
  // Trims the rows reserved for all faces to the n kept. Vertices are not removed, so the vertex
  // count still equals that of the closed box.
  m.faces = kept.topRows(n);
  // Placed only after the filter, which relies on the box being centred on the origin.
  return moved(m, {Matrix3d::Identity(), place});
}

// An open mesh's volume integrals close it through the origin: turned
// between the poses, an arm exported under other names in pose B was no
// counterpart of itself, and its joint came out an unmeasured placeholder.
TEST(Multipose, OpenMeshesKeepTheirSignatureAndPairWhenTurned) {
  const RigidMotion turn = about_line(deg(35), Vector3d(0.3, -1, 0.2), Vector3d(0.1, 0.4, 0.9));
  const mesh::TriMesh arm = open_box({0.04, 0.06, 0.3}, {0.2, 0.1, 0.5});
  const mesh::TriMesh link = open_box({0.05, 0.05, 0.12}, {0.2, 0.15, 0.8});
  // Guards the fixture: if no face had been dropped, the checks below would run on closed meshes
  // and prove nothing about open ones.
  ASSERT_LT(arm.num_faces(), test_support::subdivided_box_mesh({0.04, 0.06, 0.3}, 2).num_faces());
  EXPECT_LT(signature_distance(part_signature(part("x", arm)), part_signature(part("x", moved(arm, turn)))), 1e-9);
  const Parts a = {part("arm", arm), part("link", link)};
  // Other names and swapped order leave only the signatures to pair by: arm must find index 1 and
  // link index 0.
  const Parts b = {part("Body2", moved(link, turn)), part("Body1", moved(arm, turn))};
  EXPECT_EQ(match_parts(a, b), (std::vector<std::optional<std::size_t>>{1, 0}));
}

// The box with `extra` vertices no face uses: only the vertex count changes.
AssemblyPart padded(const std::string& name, int extra) {
  mesh::TriMesh m = test_support::box_mesh();
  // conservativeResize keeps the old rows but leaves the new ones uninitialised, hence the
  // setZero. Faces index only the old rows, so the surface is the same.
  m.vertices.conservativeResize(m.vertices.rows() + extra, 3);
  m.vertices.bottomRows(extra).setZero();
  return part(name, m);
}

TEST(Multipose, MatchingByNameThenBySignature) {
  const Chain c = chain();
  using Match = std::vector<std::optional<std::size_t>>;
  struct Case {
    const char* name;
    Parts a, b;
    Match expected;
  };
  // Order here is tip, base, arm, so base, arm, tip of pose A map to 1, 2, 0.
  Parts shuffled = {c.b[2], c.b[0], c.b[1]};
  Parts twin_names = shuffled;
  twin_names[1].mesh.name = "tip";  // repeated names: signatures decide for all
  Parts renamed = c.b;
  renamed[0].mesh.name = "plate";
  // Matching is not one-to-one: both copies of the base are expected to take pose-B part 0.
  Parts doubled_a = {c.a[0], c.a[0], c.a[1]};
  Parts two_equal = {padded("p", 0), padded("q", 0)};
  // Each expected entry i is the pose-B index for pose-A part i, or nullopt. The plain box has 8
  // vertices, so padding by 12 and 4 gives 20:12, and one more gives 21:12, just past the limit.
  // With the arm gone from pose B, it gets nullopt rather than the nearest remaining part.
  const std::vector<Case> cases = {
      {"names line up", c.a, shuffled, {1, 2, 0}},
      {"a repeated pose-B name", c.a, twin_names, {1, 2, 0}},
      {"a pose-A name missing from pose B", c.a, renamed, {0, 1, 2}},
      {"two pose-A parts of one name", doubled_a, c.b, {0, 0, 1}},
      {"equal distances take the earlier", {padded("r", 0)}, two_equal, {0}},
      {"pose B shorter", c.a, {c.b[2], c.b[0]}, {1, std::nullopt, 0}},
      {"20:12 vertex counts (5:3) are within tolerance", {padded("a", 12)}, {padded("b", 4)}, {0}},
      {"21:12 vertex counts are not", {padded("a", 13)}, {padded("b", 4)}, {std::nullopt}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(match_parts(k.a, k.b), k.expected);
  }
}

TEST(Multipose, SignatureToleranceIsInclusive) {
  const Parts a = {padded("a", 12)}, b = {padded("b", 5)};
  const double distance = signature_distance(part_signature(a[0]), part_signature(b[0]));
  // At a distance of zero nextafter would return zero too, and the exclusive half of the test
  // would have no smaller tolerance to try.
  ASSERT_GT(distance, 0.0);
  EXPECT_EQ(match_parts(a, b, distance)[0], std::optional<std::size_t>(0));
  EXPECT_EQ(match_parts(a, b, std::nextafter(distance, 0.0))[0], std::nullopt);
}

TEST(Multipose, EdgesWithoutRegistrationGetPlaceholders) {
  struct Case {
    const char* name;
    std::function<void(Chain&)> spoil;
    JointKind arm, tip;  // the joints above the arm and above the tip
  };
  // Each case damages pose B only. Losing the base spoils the base-arm edge but leaves arm-tip
  // measurable; a changed tip spoils only the edge above it; a changed arm spoils both, being an
  // end of each.
  const std::vector<Case> cases = {
      {"root without counterpart", [](Chain& c) { c.b.erase(c.b.begin()); c.b[0].mesh.name = "x"; },
       JointKind::FIXED, JointKind::PRISMATIC},
      {"vertex count changed", [](Chain& c) {
         auto& v = c.b[2].mesh.vertices;
         v.conservativeResize(v.rows() + 1, 3);
         // Repeats an existing vertex, so the shape is unchanged and only the count differs.
         v.row(v.rows() - 1) = v.row(0);
       }, JointKind::REVOLUTE, JointKind::FIXED},
      // The same count in another order fits badly: no correspondence, not
      // a measured joint.
      {"vertices reordered", [](Chain& c) {
         auto& v = c.b[1].mesh.vertices;
         v.row(0).swap(v.row(v.rows() - 1));
       }, JointKind::FIXED, JointKind::FIXED},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Chain c = chain();
    k.spoil(c);
    const std::vector<JointPrediction> joints = solve_multipose(c.a, c.b);
    ASSERT_EQ(joints.size(), 2u);
    for (const auto& [child, kind] : {std::pair{"arm", k.arm}, std::pair{"tip", k.tip}}) {
      const JointPrediction& j = joint_of(joints, child);
      EXPECT_EQ(j.kind, kind) << child;
      // FIXED alone does not tell a placeholder from a measured joint, but the source does. In
      // these cases a measured joint must be a hinge or a slide.
      if (j.source == NO_CORRESPONDENCE_SOURCE) {
        EXPECT_EQ(j.confidence, 0.5);
        EXPECT_FALSE(j.axis || j.limits);
      } else {
        EXPECT_NE(j.kind, JointKind::FIXED) << child << " should be measured";
      }
    }
  }
}

TEST(Multipose, PlaceholderSitsAtTheEdgeInterface) {
  Chain c = chain();
  c.b.pop_back();
  c.b.front().mesh.name = "renamed";  // signatures decide; the tip has no counterpart
  // These interface points lie far from the meshes, so an origin of (4, 5, 6) can only have come
  // from the edge.
  std::vector<features::ContactEdge> edges = {{0, 1, Vector3d(1, 2, 3), 0.0},
                                              {1, 2, Vector3d(4, 5, 6), std::numeric_limits<double>::infinity()}};
  const auto displacements = part_displacements(c.a, c.b, match_parts(c.a, c.b));
  ASSERT_FALSE(displacements[2].has_value());
  const std::vector<JointPrediction> joints = joints_from_edges(c.a, edges, displacements);
  // Joints come back in edge order: joints[1] belongs to the arm-tip edge, while base-arm still
  // has both displacements and is measured.
  EXPECT_EQ(joints[1].origin_xyz, Vector3d(4, 5, 6));
  EXPECT_EQ(joints[1].source, "multipose:no-correspondence");
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
}

}  // namespace
}  // namespace vantorel::ingest
