/*
 * Checks the rest-pose box in three ways: corners worked out by hand for small inline robots, the
 * count of meshes a partial box missed, and an independent recomputation for robots from the
 * shared data folder. The inline helper passes no mesh search, so only primitives can count there,
 * while the counting test searches a temporary folder. For the shared robots, link frames are
 * compared before corners, so an error in the joint walk shows apart from one in the geometry.
 * Reader errors are checked to leave both public box functions unchanged in type.
 */
#include "vantorel/ros2/model_from_urdf/world_bounds.h"

#include <gtest/gtest.h>
#include <urdf_parser/urdf_parser.h>

#include <chrono>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "test_support/urdf_fk.h"
#include "test_support/urdf_geometry.h"
#include "vantorel/errors.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/ros2/model_from_urdf/link_transforms.h"
#include "vantorel/util/files.h"

namespace vantorel::ros2::model_from_urdf {
namespace {

namespace fs = std::filesystem;
using models::Vec3;

// Three different sides, so a swapped axis changes the result. Centred on the link, the corners
// are plus and minus (0.5, 1, 1.5).
constexpr const char* kBox = "<collision><geometry><box size=\"1 2 3\"/></geometry></collision>";

// Uses the default search without roots, so a mesh reference in `body` can never add points.
std::optional<Bounds> bounds(const std::string& body) { return world_aabb(xml::parse("<robot>" + body + "</robot>")); }

TEST(WorldAabb, RestPoseBoxesOfTheReachedLinks) {
  // The cosine of this double is about 6e-17 rather than 0, so the turned corners are met only
  // within a tolerance.
  const std::string half_pi = "1.5707963267948966";
  struct Case {
    std::string what, body;
    std::optional<Bounds> expected;
  };
  // Wraps the pair in an optional so that it can stand in the same table column as std::nullopt.
  const auto box = [](Vec3 lo, Vec3 hi) { return std::optional(Bounds{lo, hi}); };
  // The corners follow from half sizes plus offsets. Lifted by 1, z runs from -1.5 + 1 = -0.5 to
  // 1.5 + 1 = 2.5. With two collisions, the sphere at x = 5 with radius 1 moves only the high x,
  // to 6, because its y and z stay within the box's. In the cycle each link is the other's child,
  // so no root exists to start the walk from and even the measurable box of "a" is left out.
  const std::vector<Case> cases = {
      {"one box", std::string("<link name=\"a\">") + kBox + "</link>", box({-0.5, -1, -1.5}, {0.5, 1, 1.5})},
      {"turned a quarter about z",
       "<link name=\"a\"><collision><origin rpy=\"0 0 " + half_pi + "\"/><geometry><box size=\"1 2 3\"/></geometry></collision></link>",
       box({-1, -0.5, -1.5}, {1, 0.5, 1.5})},
      {"lifted", "<link name=\"a\"><collision><origin xyz=\"0 0 1\"/><geometry><box size=\"1 2 3\"/></geometry></collision></link>",
       box({-0.5, -1, -0.5}, {0.5, 1, 2.5})},
      {"placed by a fixed joint",
       "<link name=\"root\"/><link name=\"b\"><collision><geometry><box size=\"1 1 1\"/></geometry></collision></link>"
       "<joint name=\"j\" type=\"fixed\"><parent link=\"root\"/><child link=\"b\"/><origin xyz=\"1 0 0\"/></joint>",
       box({0.5, -0.5, -0.5}, {1.5, 0.5, 0.5})},
      {"collision before visual",
       "<link name=\"a\"><visual><geometry><box size=\"9 9 9\"/></geometry></visual>" + std::string(kBox) + "</link>",
       box({-0.5, -1, -1.5}, {0.5, 1, 1.5})},
      {"visual when the collision mesh does not resolve",
       "<link name=\"a\"><collision><geometry><mesh filename=\"gone.stl\"/></geometry></collision>"
       "<visual><geometry><box size=\"2 2 2\"/></geometry></visual></link>",
       box({-1, -1, -1}, {1, 1, 1})},
      {"both collisions count",
       "<link name=\"a\">" + std::string(kBox) +
           "<collision><origin xyz=\"5 0 0\"/><geometry><sphere radius=\"1\"/></geometry></collision></link>",
       box({-0.5, -1, -1.5}, {6, 1, 1.5})},
      {"the later of two links of one name",
       "<link name=\"a\"><collision><geometry><box size=\"8 8 8\"/></geometry></collision></link><link name=\"a\">" +
           std::string(kBox) + "</link>",
       box({-0.5, -1, -1.5}, {0.5, 1, 1.5})},
      {"collision without geometry skipped", "<link name=\"a\"><collision/>" + std::string(kBox) + "</link>",
       box({-0.5, -1, -1.5}, {0.5, 1, 1.5})},
      {"meshes without search roots", "<link name=\"a\"><collision><geometry><mesh filename=\"/etc/hostname\"/></geometry></collision></link>",
       std::nullopt},
      {"a cycle reaches nothing",
       "<link name=\"a\">" + std::string(kBox) + "</link><link name=\"b\"/>"
       "<joint name=\"x\" type=\"fixed\"><parent link=\"a\"/><child link=\"b\"/></joint>"
       "<joint name=\"y\" type=\"fixed\"><parent link=\"b\"/><child link=\"a\"/></joint>",
       std::nullopt},
      {"no links", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = bounds(c.body);
    // Has to be an ASSERT: a mismatch ends the test here, so the comparisons below never read an
    // empty `expected`.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    // isApprox scales its tolerance by the smaller norm of the two vectors, so an expected corner
    // at the origin would match only an exact zero. Keep new cases away from such corners.
    EXPECT_TRUE(got->first.isApprox(c.expected->first, 1e-9)) << got->first.transpose();
    EXPECT_TRUE(got->second.isApprox(c.expected->second, 1e-9)) << got->second.transpose();
  }
  const xml::Element one = xml::parse(std::string("<robot><link name=\"a\">") + kBox + "</link></robot>");
  // High minus low corner: 0.5 - (-0.5) = 1, then 2 and 3 in the same way.
  EXPECT_TRUE(bounding_box_extents(one)->isApprox(Vec3(1, 2, 3)));
  EXPECT_EQ(bounding_box_extents(xml::parse("<robot/>")), std::nullopt);
}

// Which unmeasured meshes make a box partial: those of the elements a link
// is measured by, and all of them when the link gives no points at all.
TEST(WorldAabb, CountsTheMeshesTheBoxMissed) {
  test_support::TempDir tmp;
  // A file that exists but holds no mesh, while "gone.stl" is never written. The two names cover
  // both ways a mesh can fail to give points.
  tmp.write("broken.stl", "not a mesh at all");
  const MeshSearch search{{tmp.path()}};
  const std::string box = "<geometry><box size=\"1 1 1\"/></geometry>";
  const std::string gone = "<geometry><mesh filename=\"gone.stl\"/></geometry>";
  const std::string broken = "<geometry><mesh filename=\"package://p/broken.stl\"/></geometry>";
  const auto collision = [](const std::string& g) { return "<collision>" + g + "</collision>"; };
  const auto visual = [](const std::string& g) { return "<visual>" + g + "</visual>"; };
  struct Case {
    std::string what, link;
    std::size_t missed;
    bool box;
  };
  // A box in the collisions settles the link, so a lost visual mesh counts 0. Once the visual box
  // stands in, the lost collision mesh no longer counts, but a lost visual beside it does, giving
  // 1. With no points at all both groups count: 1 collision + 2 visuals = 3, and there is no box.
  const std::vector<Case> cases = {
      {"everything measured", collision(box) + visual(gone), 0, true},
      {"a collision mesh missing beside a collision box", collision(box) + collision(gone), 1, true},
      {"a collision mesh that does not load", collision(box) + collision(broken), 1, true},
      {"visuals stand in for a missing collision mesh", collision(gone) + visual(box), 0, true},
      {"a visual mesh missing beside the stand-in", collision(gone) + visual(box) + visual(gone), 1, true},
      {"nothing measured: every mesh counts", collision(gone) + visual(gone) + visual(broken), 3, false},
      {"a geometry of no known kind is no mesh", collision("<geometry><capsule/></geometry>"), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BoxMeasure got = measure_world_aabb(xml::parse("<robot><link name=\"a\">" + c.link + "</link></robot>"), search);
    EXPECT_EQ(got.missed_meshes, c.missed);
    // Checked apart from the count, because 0 missed meshes does not imply a box: the capsule link
    // has neither.
    EXPECT_EQ(got.box.has_value(), c.box);
  }
  // An unreached link's meshes are no part of the box.
  const std::string cycle = "<robot><link name=\"a\">" + collision(box) + "</link><link name=\"b\">" + collision(gone) +
                            "</link><link name=\"c\"/><joint name=\"x\" type=\"fixed\"><parent link=\"b\"/><child "
                            "link=\"c\"/></joint><joint name=\"y\" type=\"fixed\"><parent link=\"c\"/><child "
                            "link=\"b\"/></joint></robot>";
  // Links "b" and "c" are each other's child, so the walk starts at "a" and never enters them.
  // Were "b" reached, its missing mesh would make this 1.
  EXPECT_EQ(measure_world_aabb(xml::parse(cycle), search).missed_meshes, 0u);
}

// The unsupported joint type has to surface from both functions, and a word where a number belongs
// has to stay std::invalid_argument instead of turning into the library's own error or an empty
// result.
TEST(WorldAabb, ReaderErrorsPassThrough) {
  const std::string floating = std::string("<robot><link name=\"a\">") + kBox +
                               "</link><link name=\"b\"/><joint name=\"f\" type=\"floating\"><parent link=\"a\"/>"
                               "<child link=\"b\"/></joint></robot>";
  EXPECT_THROW(world_aabb(xml::parse(floating)), errors::ModelFromUrdfError);
  EXPECT_THROW(bounding_box_extents(xml::parse(floating)), errors::ModelFromUrdfError);
  EXPECT_THROW(bounds("<link name=\"a\"><collision><origin xyz=\"0 zero 0\"/><geometry><box size=\"1 1 1\"/>"
                      "</geometry></collision></link>"),
               std::invalid_argument);
}

// The box another way round: every link frame from KDL, every element's
// origin and mesh from urdfdom, every mesh read whole, and each point
// placed by Eigen; then compared with ours.
Bounds oracle_bounds(const fs::path& urdf, const fs::path& mesh_root) {
  const std::string text = util::read_text_file(urdf);
  const auto frames = test_support::urdf_link_world_poses(text);
  const urdf::ModelInterfaceSharedPtr model = urdf::parseURDF(text);
  // Starting inverted lets the first point replace both corners. If no point were ever added, low
  // would stay above high.
  Vec3 lo = Vec3::Constant(1e300), hi = Vec3::Constant(-1e300);
  // `world` already includes the element's origin, so points are collected in the geometry's own
  // frame and moved once, in the last loop.
  const auto add = [&](const Eigen::Isometry3d& world, const urdf::GeometrySharedPtr& geometry) {
    std::vector<Vec3> local;
    if (geometry->type == urdf::Geometry::MESH) {
      const auto& m = dynamic_cast<const urdf::Mesh&>(*geometry);
      std::string rest = m.filename.substr(m.filename.find("//") + 2);
      rest = rest.substr(rest.find('/') + 1);  // drop the package name
      const mesh::TriMesh loaded = mesh::load_mesh(mesh_root / rest);
      for (Eigen::Index i = 0; i < loaded.vertices.rows(); ++i) {
        // Scale applies along the mesh's own axes, so it has to come before the rotation in
        // `world`.
        local.push_back(Vec3(loaded.vertices.row(i)).cwiseProduct(Vec3(m.scale.x, m.scale.y, m.scale.z)));
      }
    } else {
      // Half sizes about the centre: box sides and the cylinder's length (along z) are full
      // lengths and are halved, while a radius already is a half size.
      Vec3 half;
      if (geometry->type == urdf::Geometry::BOX) {
        const auto& b = dynamic_cast<const urdf::Box&>(*geometry);
        half = Vec3(b.dim.x, b.dim.y, b.dim.z) / 2;
      } else if (geometry->type == urdf::Geometry::CYLINDER) {
        const auto& c = dynamic_cast<const urdf::Cylinder&>(*geometry);
        half = Vec3(c.radius, c.radius, c.length / 2);
      } else {
        half = Vec3::Constant(dynamic_cast<const urdf::Sphere&>(*geometry).radius);
      }
      // The bits of i pick the signs, 4 for x, 2 for y and 1 for z: i = 5 (binary 101) gives (+x,
      // -y, +z).
      for (int i = 0; i < 8; ++i) local.push_back(Vec3((i & 4) ? 1 : -1, (i & 2) ? 1 : -1, (i & 1) ? 1 : -1).cwiseProduct(half));
    }
    for (const Vec3& p : local) {
      const Vec3 w = world * p;
      // Each axis is taken on its own, so the low corner may combine coordinates of different
      // points.
      lo = lo.cwiseMin(w);
      hi = hi.cwiseMax(w);
    }
  };
  for (const auto& [name, link] : model->links_) {
    const Eigen::Isometry3d frame = frames.at(name);
    // The presence of a collision element decides here, not whether it gives points. That agrees
    // with the measured rule as long as the collision elements of each such link do give points.
    if (!link->collision_array.empty()) {
      // The order matters: the origin is expressed in the link's frame, so it is applied to a
      // point first and the link's frame second.
      for (const auto& c : link->collision_array) add(frame * test_support::isometry_of(c->origin), c->geometry);
    } else {
      for (const auto& v : link->visual_array) add(frame * test_support::isometry_of(v->origin), v->geometry);
    }
  }
  return {lo, hi};
}

TEST(WorldAabb, RealRobotsAgreeWithKdlFramesAndTheirMeshes) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const fs::path robots = shared / "robots";
  for (const char* rel : {"panda_description/urdf/panda.urdf", "anymal_c_simple_description/urdf/anymal.urdf",
                          "solo_description/robots/solo12.urdf"}) {
    SCOPED_TRACE(rel);
    const fs::path urdf = robots / rel;
    const xml::Element root = xml::parse(util::read_text_file(urdf));
    // Every link frame of ours against KDL's.
    const auto kdl = test_support::urdf_link_world_poses(urdf.string());
    const LinkTransforms ours = link_world_transforms(root, joints_from_urdf(root));
    // The loop below walks only our entries, so a link missing from them would go unnoticed
    // without this size check.
    ASSERT_EQ(ours.entries().size(), kdl.size());
    for (const auto& [name, t] : ours.entries()) EXPECT_TRUE(t.isApprox(kdl.at(name).matrix(), 1e-9)) << name;

    // "package://example-robot-data/robots/..." resolves below the shared folder.
    const auto start = std::chrono::steady_clock::now();
    const std::optional<Bounds> got = world_aabb(root, MeshSearch{{shared}, true});
    // The time is only printed, never asserted, so a slow machine cannot fail the test.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(got);
    const Bounds expected = oracle_bounds(urdf, shared);
    EXPECT_TRUE(got->first.isApprox(expected.first, 1e-9)) << got->first.transpose() << " vs " << expected.first.transpose();
    EXPECT_TRUE(got->second.isApprox(expected.second, 1e-9)) << got->second.transpose();
    const Vec3 extent = got->second - got->first;
    std::printf("   %s: extent %.4f x %.4f x %.4f m in %.2f s\n", rel, extent.x(), extent.y(), extent.z(), seconds);
    // Without search roots only primitives count (solo12 has none; panda's
    // are its fingers' boxes), so the box shrinks or goes.
    const auto primitives_only = world_aabb(root);
    EXPECT_EQ(primitives_only.has_value(), !std::string(rel).starts_with("solo"));
    if (primitives_only) {
      // Primitives are a subset of what the full box covers, so their low corner may not lie below
      // the full one, nor their high corner above it. The small negative slack absorbs rounding.
      EXPECT_TRUE((primitives_only->first - got->first).minCoeff() >= -1e-12);
      EXPECT_TRUE((got->second - primitives_only->second).minCoeff() >= -1e-12);
    }
  }
}

}  // namespace
}  // namespace vantorel::ros2::model_from_urdf
