#include "vantorel/features/contact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/prisms.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/features/wheelish.h"
#include "vantorel/util/parallel.h"

namespace vantorel::features {
namespace {

using models::Vec3;
using test_support::box_mesh;
constexpr double kInf = std::numeric_limits<double>::infinity();

mesh::Points points(const std::vector<Vec3>& rows) {
  mesh::Points p(static_cast<Eigen::Index>(rows.size()), 3);
  for (std::size_t i = 0; i < rows.size(); ++i) p.row(static_cast<Eigen::Index>(i)) = rows[i];
  return p;
}

ContactResult clouds_contact(const mesh::Points& pa, const mesh::Points& pb, double tol) {
  const mesh::KdTree ta(pa);
  const mesh::KdTree tb(pb);
  return pair_contact_cached(pa, pb, ta, tb, tol);
}

TEST(PairContact, TwoCloudExampleAndTolerances) {
  const auto pa = points({{0, 0, 0}, {0, 0, 3}});
  const auto pb = points({{1, 0, 0}});
  struct Case {
    double tol;
    ContactResult expected;
  };
  const std::vector<Case> cases = {
      {0.0, {1.0, Vec3(0.5, 0.0, 0.5), 2}},
      {-1.0, {1.0, Vec3(0.5, 0.0, 0.5), 2}},  // any tol <= 0 is an unbounded search
      {1.0, {1.0, Vec3(0.5, 0.0, 0.0), 2}},   // sqrt(10) > 2 cuts the far point
      {0.6, {1.0, Vec3(0.5, 0.0, 0.0), 2}},
      {0.4, {kInf, Vec3::Zero(), 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tol);
    EXPECT_EQ(clouds_contact(pa, pb, c.tol), c.expected);
    // Swapping the clouds gives the same distance, strength and interface.
    const auto swapped = clouds_contact(pb, pa, c.tol);
    EXPECT_EQ(swapped.distance, c.expected.distance);
    EXPECT_EQ(swapped.strength, c.expected.strength);
    EXPECT_TRUE(swapped.interface_xyz.isApprox(c.expected.interface_xyz, 1e-15) ||
                swapped.interface_xyz == c.expected.interface_xyz);
  }
  EXPECT_THROW(clouds_contact(mesh::Points(0, 3), pb, 0.0), std::invalid_argument);
}

TEST(PairContact, SharedFaceHasZeroDistance) {
  const auto a = box_mesh(Vec3::Ones(), Vec3(0.5, 0.5, 0.5));
  const auto b = box_mesh(Vec3::Ones(), Vec3(1.5, 0.5, 0.5));
  const auto c = pair_contact(a, b);
  EXPECT_EQ(c.distance, 0.0);
  // At least the four coincident vertices of each side fall in the 1e-9 band.
  EXPECT_GE(c.strength, 8);
  EXPECT_NEAR(c.interface_xyz.x(), 1.0, 1e-12);
  const auto swapped = pair_contact(b, a);
  EXPECT_EQ(swapped.distance, 0.0);
  EXPECT_EQ(swapped.strength, c.strength);
}

TEST(SurfacePoints, SamplesThenEveryVertexDeterministically) {
  const auto box = box_mesh();
  const auto cloud = surface_points(box, 100);
  ASSERT_EQ(cloud.rows(), 108);
  EXPECT_TRUE(cloud.bottomRows(8) == box.vertices);
  EXPECT_TRUE(surface_points(box, 100) == cloud);
  mesh::TriMesh no_faces;
  no_faces.vertices = box.vertices;
  EXPECT_TRUE(surface_points(no_faces, 100) == box.vertices);
}

TEST(BoxMeasures, GapAndDiagonal) {
  const mesh::Bounds unit{Vec3(0, 0, 0), Vec3(1, 1, 1)};
  EXPECT_EQ(aabb_gap(unit, {Vec3(2, 0, 0), Vec3(3, 1, 1)}), 1.0);
  EXPECT_EQ(aabb_gap(unit, {Vec3(2, 2, 0), Vec3(3, 3, 1)}), 1.4142135623730951);
  EXPECT_EQ(aabb_gap(unit, {Vec3(1, 0, 0), Vec3(2, 1, 1)}), 0.0);
  EXPECT_EQ(aabb_gap(unit, {Vec3(0.5, 0.5, 0.5), Vec3(2, 2, 2)}), 0.0);
  const auto cube = box_mesh(Vec3::Ones(), Vec3(0.5, 0.5, 0.5));
  EXPECT_EQ(bbox_diagonal({cube}), 1.7320508075688772);
  EXPECT_EQ(bbox_diagonal({cube, test_support::translated(cube, Vec3(2, 2, 2))}), 5.196152422706632);
  EXPECT_THROW(bbox_diagonal({}), std::invalid_argument);
}

// A unit cube at the origin's corner with one more vertex, used by no face.
mesh::TriMesh cube_with_stray_vertex(const Vec3& stray) {
  mesh::TriMesh m = box_mesh(Vec3::Ones(), Vec3(0.5, 0.5, 0.5));
  m.vertices.conservativeResize(m.vertices.rows() + 1, 3);
  m.vertices.row(m.vertices.rows() - 1) = stray.transpose();
  return m;
}

TEST(BoxMeasures, EveryVertexCountsAsTheCloudDoes) {
  // The cloud holds every vertex, so the box must too: otherwise the box test
  // rejects a pair whose clouds touch.
  const auto a = cube_with_stray_vertex(Vec3(3, 0, 0));
  const auto b = box_mesh(Vec3::Ones(), Vec3(3.5, 0.5, 0.5));
  EXPECT_EQ(bbox_diagonal({a}), Vec3(3, 1, 1).norm());
  const Graph g = contact_graph({a, b}, 0.1);
  ASSERT_TRUE(g.has_edge(0, 1));
  EXPECT_EQ(g.edge(0, 1).weight, 0.0);
  EXPECT_EQ(g.edge(0, 1).weight, pair_contact(a, b).distance);
  // Root choice reads the same box: volume 3 x 1 x 1.
  EXPECT_EQ(part_shapes({a})[0].bbox_volume, 3.0);
}

// Whole assemblies built in code, through build_contact_tree.


struct Built {
  std::vector<models::AssemblyPart> parts;
  std::vector<mesh::TriMesh> meshes;
  int add(const std::string& name, const mesh::TriMesh& m) {
    parts.push_back(test_support::make_part(name, m));
    meshes.push_back(m);
    return static_cast<int>(parts.size()) - 1;
  }
  ContactTree tree(double rel_tol = kDefaultRelTol) const {
    return build_contact_tree(parts, meshes, {.rel_tol = rel_tol, .return_loops = true});
  }
};

int parent_of(const ContactTree& t, int child) {
  for (const auto& e : t.edges) {
    if (e.child_index == child) return e.parent_index;
  }
  return -1;
}

mesh::TriMesh box_at(const Vec3& extents, const Vec3& center) { return test_support::box_mesh(extents, center); }

// A closed 48-sided disc of `radius` and `thickness` with its axis along y,
// centred at `center`.
mesh::TriMesh disc_along_y(double radius, double thickness, const Vec3& center) {
  const mesh::TriMesh z = test_support::polygon_prism(test_support::regular_polygon(48, radius), thickness);
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.topLeftCorner<3, 3>() = Eigen::AngleAxisd(std::numbers::pi / 2, Vec3::UnitX()).toRotationMatrix();
  t.topRightCorner<3, 1>() = center + Vec3(0, thickness / 2, 0);
  return mesh::transformed(z, t);
}

// A hand hung by its wrist (the two share a centimetre of volume) that rests
// a millimetre from its thigh and its trunk along its whole length: it
// hangs from the arm it continues, not from the parts it faces most.
TEST(ContactTreeBuild, HandRestingOnTheThighHangsFromItsArm) {
  Built b;
  const int trunk = b.add("trunk", box_at(Vec3(0.3, 0.4, 0.5), Vec3(0, 0, 1.0)));
  const int thigh = b.add("thigh", box_at(Vec3(0.15, 0.18, 0.5), Vec3(0, 0.11, 0.51)));
  const int arm = b.add("arm", box_at(Vec3(0.1, 0.1, 0.5), Vec3(0, 0.24, 1.0)));
  const int hand = b.add("hand", box_at(Vec3(0.08, 0.08, 0.32), Vec3(0, 0.241, 0.6)));
  const auto t = b.tree();
  EXPECT_EQ(t.root, trunk);
  std::vector<int> parent(4, -1);
  for (const auto& e : t.edges) parent[static_cast<std::size_t>(e.child_index)] = e.parent_index;
  EXPECT_EQ(parent[static_cast<std::size_t>(thigh)], trunk);
  EXPECT_EQ(parent[static_cast<std::size_t>(arm)], trunk);
  EXPECT_EQ(parent[static_cast<std::size_t>(hand)], arm);
}

TEST(ContactTreeBuild, ZeroAndOnePart) {
  try {
    build_contact_tree({}, {});
    FAIL() << "expected an error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Cannot build a contact tree from zero parts");
  }
  // One part: the mesh is never read, so even an empty one is accepted.
  const auto one = build_contact_tree({models::AssemblyPart{}}, {mesh::TriMesh{}}, {.return_loops = true});
  EXPECT_EQ(one.root, 0);
  EXPECT_TRUE(one.edges.empty());
  ASSERT_TRUE(one.loops);
  EXPECT_FALSE(build_contact_tree({models::AssemblyPart{}}, {mesh::TriMesh{}}).loops);
}

TEST(ContactTreeBuild, FarPartsHangOnTheRootWithoutContact) {
  Built b;
  b.add("a", box_at(Vec3::Ones(), Vec3(0, 0, 0)));
  b.add("b", box_at(Vec3(2, 2, 2), Vec3(10, 0, 0)));
  const auto t = b.tree();
  EXPECT_EQ(t.root, 1);  // no contact: the larger box
  ASSERT_EQ(t.edges.size(), 1u);
  EXPECT_TRUE(t.edges[0].is_orphan());
  EXPECT_EQ(t.edges[0].interface_xyz, mesh::area_centroid(b.meshes[0]));
  EXPECT_TRUE(t.loops->empty());
}

TEST(ContactTreeBuild, ToleranceFloorAndBoxGapEquality) {
  const auto a = box_at(Vec3::Ones(), Vec3(0.5, 0.5, 0.5));
  const auto near = box_at(Vec3::Ones(), Vec3(1.5625, 0.5, 0.5));  // gap 0.0625 exactly
  const Graph at_gap = contact_graph({a, near}, 0.0625);
  ASSERT_TRUE(at_gap.has_edge(0, 1));
  EXPECT_LE(at_gap.edge(0, 1).weight, 0.0625);
  EXPECT_FALSE(contact_graph({a, near}, 0.0624).has_edge(0, 1));
  // rel_tol 0: the tolerance is 1e-5, so a 2e-5 gap is no contact while a
  // 0.5e-5 gap is.
  Built tight;
  tight.add("a", a);
  tight.add("b", box_at(Vec3::Ones(), Vec3(1.5 + 2e-5, 0.5, 0.5)));
  EXPECT_TRUE(tight.tree(0.0).edges[0].is_orphan());
  Built touching;
  touching.add("a", a);
  touching.add("b", box_at(Vec3::Ones(), Vec3(1.5 + 0.5e-5, 0.5, 0.5)));
  EXPECT_FALSE(touching.tree(0.0).edges[0].is_orphan());
}

TEST(ContactTreeBuild, AllMeshesInOnePointUseTheUnitDiagonal) {
  mesh::TriMesh dot;
  dot.vertices = mesh::Vertices::Zero(3, 3);
  dot.faces = models::Faces(1, 3);
  dot.faces << 0, 1, 2;
  Built b;
  b.add("p", dot);
  b.add("q", dot);
  const auto t = b.tree();
  ASSERT_EQ(t.edges.size(), 1u);
  EXPECT_EQ(t.edges[0].distance, 0.0);
}

TEST(ContactTreeBuild, PartsWithoutFacesOrVerticesNeverCrash) {
  Built b;
  b.add("plate", box_at(Vec3(2, 2, 0.2), Vec3(0, 0, 0)));
  mesh::TriMesh cloud;  // vertices only, resting on the plate
  cloud.vertices = box_at(Vec3(0.2, 0.2, 0.2), Vec3(0, 0, 0.2)).vertices;
  b.add("cloud", cloud);
  b.add("nothing", mesh::TriMesh{});
  const auto t = b.tree();
  EXPECT_EQ(t.root, 0);
  EXPECT_EQ(parent_of(t, 1), 0);
  EXPECT_FALSE(t.edges[0].is_orphan());
  EXPECT_EQ(parent_of(t, 2), 0);
  EXPECT_TRUE(t.edges[1].is_orphan());
}

TEST(ContactTreeBuild, ChainWithBulkyMiddle) {
  Built b;
  b.add("link_a", box_at(Vec3(1, 1, 1), Vec3(0, 0, 0)));
  b.add("bracket", box_at(Vec3(1, 3, 3), Vec3(1, 0, 0)));
  b.add("link_b", box_at(Vec3(1, 1, 1), Vec3(2, 0, 0)));
  b.add("link_c", box_at(Vec3(1, 0.8, 0.8), Vec3(3, 0, 0)));
  const auto t = b.tree();
  EXPECT_EQ(t.root, 0);
  EXPECT_EQ(parent_of(t, 1), 0);
  EXPECT_EQ(parent_of(t, 2), 1);
  EXPECT_EQ(parent_of(t, 3), 2);
  EXPECT_TRUE(t.loops->empty());
}

TEST(ContactTreeBuild, StarPlateIsTheBase) {
  Built b;
  const int plate = b.add("plate", box_at(Vec3(4, 4, 0.2), Vec3(0, 0, 0)));
  // Arms above 5 % of the bulkiest box, so they count as structure.
  b.add("arm_1", box_at(Vec3(1.5, 1.5, 1), Vec3(1.5, 1.5, 0.6)));
  b.add("arm_2", box_at(Vec3(1.5, 1.5, 1), Vec3(-1.5, 1.5, 0.6)));
  b.add("arm_3", box_at(Vec3(1.5, 1.5, 1), Vec3(-1.5, -1.5, 0.6)));
  b.add("bulky", box_at(Vec3(3, 3, 3), Vec3(1.5, -1.5, 1.6)));
  const auto t = b.tree();
  EXPECT_EQ(t.root, plate);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(parent_of(t, i), plate);
}

TEST(ContactTreeBuild, CarWithFourWheels) {
  Built b;
  const int chassis = b.add("", box_at(Vec3(2, 0.6, 0.2), Vec3(0, 0, 0)));
  // Unnamed wheels bigger than the chassis: only their shape marks them.
  for (const double x : {-0.8, 0.8}) {
    for (const double y : {-0.4, 0.4}) b.add("", disc_along_y(0.6, 0.2, Vec3(x, y, 0)));
  }
  for (int w = 1; w <= 4; ++w) EXPECT_TRUE(is_wheelish_for_root(b.parts[static_cast<std::size_t>(w)]));
  EXPECT_FALSE(is_wheelish_for_root(b.parts[0]));
  const auto t = b.tree();
  EXPECT_EQ(t.root, chassis);
  for (int w = 1; w <= 4; ++w) EXPECT_EQ(parent_of(t, w), chassis);
}

TEST(ContactTreeBuild, ServoOutputHangsOnTheHorn) {
  Built b;
  b.add("base", box_at(Vec3(3, 3, 0.5), Vec3(0, 0, 0)));
  const int servo = b.add("Servo", box_at(Vec3(1, 1, 1), Vec3(0, 0, 0.75)));
  const int horn = b.add("Servo Horn", box_at(Vec3(1.0, 0.3, 0.1), Vec3(0, 0, 1.3)));
  // The gripper leans on the servo's side (a large patch) and on the horn.
  const int gripper = b.add("Gripper", box_at(Vec3(0.6, 1, 0.9), Vec3(0.8, 0, 1.2)));
  const auto t = b.tree();
  EXPECT_EQ(t.root, 0);
  EXPECT_EQ(parent_of(t, servo), 0);
  EXPECT_EQ(parent_of(t, horn), servo);
  EXPECT_EQ(parent_of(t, gripper), horn);
  bool body_loop = false;
  for (const auto& l : *t.loops) body_loop |= (l.parent_index == servo && l.child_index == gripper);
  EXPECT_TRUE(body_loop);
}

// Boxes of varied sizes scattered so that some touch, some overlap and many
// sit just inside or just outside the tolerance; a tetrahedron with a
// non-finite vertex and a part without vertices ride along.
std::vector<mesh::TriMesh> scattered_parts() {
  std::vector<mesh::TriMesh> meshes;
  for (int i = 0; i < 40; ++i) {
    const double x = 0.55 * i + 0.2 * std::sin(1.7 * i);
    const double y = 0.6 * std::cos(2.3 * i);
    const double z = (i % 3) * 0.4;
    const Vec3 extents(0.6 + 0.25 * std::sin(0.9 * i), 0.7, 0.5 + 0.2 * std::cos(1.3 * i));
    meshes.push_back(box_at(extents, Vec3(x, y, z)));
  }
  mesh::TriMesh odd = test_support::tetra_mesh(0.5, Vec3(3, 0, 0));
  odd.vertices(3, 0) = std::numeric_limits<double>::quiet_NaN();
  meshes.push_back(odd);
  meshes.push_back(mesh::TriMesh{});
  meshes.push_back(test_support::tetra_mesh(0.4, Vec3(10, 0.2, 0.6)));
  return meshes;
}

// Every pair within the box gap measured on its own, in ascending pair order.
Graph every_pair_graph(const std::vector<mesh::TriMesh>& meshes, double tol) {
  Graph g(static_cast<int>(meshes.size()));
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    for (std::size_t j = i + 1; j < meshes.size(); ++j) {
      const auto bi = contact_bounds(meshes[i]);
      const auto bj = contact_bounds(meshes[j]);
      if (!bi || !bj || aabb_gap(*bi, *bj) > tol) continue;
      const ContactResult c = pair_contact(meshes[i], meshes[j], kContactSamples, tol);
      if (!(c.distance <= tol)) continue;
      g.add_edge(static_cast<int>(i), static_cast<int>(j),
                 {c.distance, static_cast<double>(c.strength) - 1e-6 * c.distance, c.interface_xyz});
    }
  }
  return g;
}

void expect_same_graph(const Graph& got, const Graph& want) {
  ASSERT_EQ(got.num_nodes(), want.num_nodes());
  ASSERT_EQ(got.num_edges(), want.num_edges());
  for (const auto& [key, data] : want.edges()) {
    ASSERT_TRUE(got.has_edge(key.first, key.second)) << key.first << "-" << key.second;
    const EdgeData& g = got.edge(key.first, key.second);
    EXPECT_EQ(g.weight, data.weight) << key.first << "-" << key.second;
    EXPECT_EQ(g.strength, data.strength) << key.first << "-" << key.second;
    EXPECT_EQ(g.interface_xyz, data.interface_xyz) << key.first << "-" << key.second;
  }
  for (int u = 0; u < want.num_nodes(); ++u) EXPECT_EQ(got.neighbors(u), want.neighbors(u)) << u;
}

TEST(ContactGraph, SameAsMeasuringEveryPairAtAnyThreadCount) {
  const auto meshes = scattered_parts();
  for (const double tol : {0.05, 0.3, 1.5}) {
    const Graph want = every_pair_graph(meshes, tol);
    EXPECT_GE(want.num_edges(), 10u) << tol;
    expect_same_graph(contact_graph(meshes, tol), want);
    const util::ConcurrencyLimit one_thread(1);
    expect_same_graph(contact_graph(meshes, tol), want);
  }
}

}  // namespace
}  // namespace vantorel::features
