#include "vantorel/corpus/training/build_pointclouds.h"

#include <sstream>

#include <gtest/gtest.h>

#include "test_support/hinge_robot.h"
#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/npz.h"

namespace vantorel::corpus::training {
namespace {

namespace fs = std::filesystem;
using models::Vec3;

mesh::TriMesh scaled_moved(mesh::TriMesh m, double scale, const Vec3& offset) {
  m.vertices *= scale;
  m.vertices.rowwise() += offset.transpose();
  return m;
}

TEST(LocalCloud, ShapeFlagsAndInvariance) {
  const mesh::TriMesh parent = test_support::box_mesh(Vec3(1.0, 1.0, 0.2));
  const mesh::TriMesh child = test_support::box_mesh(Vec3(0.2, 0.2, 1.0), Vec3(0, 0, 0.6));
  const Vec3 contact(0.0, 0.0, 0.1);
  const LocalCloud cloud = local_cloud(parent, child, contact);
  ASSERT_EQ(cloud.rows(), 2 * POINTS_PER_PART);
  ASSERT_EQ(cloud.cols(), 4);
  EXPECT_TRUE((cloud.topRows(POINTS_PER_PART).col(3).array() == 0.0F).all());
  EXPECT_TRUE((cloud.bottomRows(POINTS_PER_PART).col(3).array() == 1.0F).all());
  // Child points lie within the child's radius of its own centre, scaled to 1.
  const double radius = std::sqrt(0.04 + 0.04 + 1.0) / 2.0;
  for (mesh::Index k = POINTS_PER_PART; k < 2 * POINTS_PER_PART; ++k) {
    const Vec3 p = cloud.row(k).head<3>().cast<double>().transpose() * radius + contact;
    EXPECT_LE((p - Vec3(0, 0, 0.6)).norm(), radius + 1e-6);
  }
  // Moving and scaling all three together leaves the cloud as it was.
  const Vec3 shift(3.0, -2.0, 7.0);
  const LocalCloud moved = local_cloud(scaled_moved(parent, 2.5, shift), scaled_moved(child, 2.5, shift), contact * 2.5 + shift);
  EXPECT_LT((moved - cloud).cwiseAbs().maxCoeff(), 1e-5F);

  // A collapsed child gives radius 1; a parent without vertices gives origins.
  mesh::TriMesh point = test_support::lone_triangle();
  point.vertices.setConstant(0.5);
  const LocalCloud plain = local_cloud(mesh::TriMesh{}, point, Vec3(0.25, 0.25, 0.25));
  EXPECT_TRUE((plain.topRows(POINTS_PER_PART).leftCols(3).array() == -0.25F).all());
  EXPECT_TRUE((plain.bottomRows(POINTS_PER_PART).leftCols(3).array() == 0.25F).all());
  // Vertices without faces are drawn from, with repeats.
  mesh::TriMesh loose;
  loose.vertices = (mesh::Points(2, 3) << 0, 0, 0, 1, 0, 0).finished();
  const mesh::Points drawn = sample_points(loose, 256);
  EXPECT_TRUE(((drawn.col(0).array() == 0.0) || (drawn.col(0).array() == 1.0)).all());
  EXPECT_GT((drawn.col(0).array() == 1.0).count(), 64);
}

TEST(BuildPointclouds, ArchiveMembersSummaryAndRobotIds) {
  const test_support::TempDir root;
  root.write("A/one.urdf", test_support::hinge_robot_urdf("prismatic"));
  root.write("A/two.urdf", "<robot name='x'><link name='a'/></robot>");       // no joints: no id
  root.write("A/three.urdf", test_support::hinge_robot_urdf("floating"));  // only the fixed joint counts
  root.write("B/bad.urdf", "<robot name='y'><link name='a'/><joint name='j' type='fixed'><parent link='a'/>"
                           "<child link='b'/></joint></robot>");              // fails to load
  const fs::path out = root.path() / "out";
  std::ostringstream text, err;
  ASSERT_EQ(pointclouds_main({"--datasets", root.path().string(), "--out", out.string()}, text, err), 0) << err.str();
  EXPECT_EQ(text.str(),
            "[OK] 3 clouds from 2 robots (1 failed). type_hist={'fixed': 2, 'revolute': 0, 'continuous': 0, 'prismatic': 1}\n");
  EXPECT_EQ(util::read_text_file(out / "pointclouds_meta.json"),
            "{\n  \"n_examples\": 3,\n  \"n_robots\": 2,\n  \"points_per_part\": 256,\n  \"robots_failed\": 1,\n"
            "  \"type_hist\": {\n    \"fixed\": 2,\n    \"revolute\": 0,\n    \"continuous\": 0,\n    \"prismatic\": 1\n  }\n}");
  const util::npz::Members members = util::npz::read_npz(out / "pointclouds.npz");
  struct Want {
    const char* name;
    const char* descr;
    std::vector<std::int64_t> shape;
  };
  const Want want[] = {{"points", "<f2", {3, 512, 4}}, {"feats", "<f4", {3, 10}},     {"type", "|i1", {3}},
                       {"axis", "<f4", {3, 3}},        {"articulated", "|b1", {3}},   {"robot_id", "<i4", {3}},
                       {"feature_names", "<U19", {10}}, {"type_classes", "<U10", {4}}};
  ASSERT_EQ(members.size(), std::size(want));
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].first, want[i].name);
    EXPECT_EQ(members[i].second.descr, want[i].descr) << want[i].name;
    EXPECT_EQ(members[i].second.shape, want[i].shape) << want[i].name;
  }
  EXPECT_EQ(util::npz::as_doubles(members[2].second), (std::vector<double>{3, 0, 0}));
  EXPECT_EQ(util::npz::as_doubles(members[3].second), (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(util::npz::as_doubles(members[4].second), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(util::npz::as_doubles(members[5].second), (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(util::npz::as_texts(members[7].second), (std::vector<std::string>{"fixed", "revolute", "continuous", "prismatic"}));
  const std::vector<double> points = util::npz::as_doubles(members[0].second);
  for (std::size_t e = 0; e < 3; ++e) {
    for (std::size_t r = 0; r < 512; ++r) EXPECT_EQ(points[(e * 512 + r) * 4 + 3], r < 256 ? 0.0 : 1.0);
  }

  // Seeded draws: a second build writes the same archive.
  const std::string first = util::read_text_file(out / "pointclouds.npz");
  std::ostringstream again, again_err;
  ASSERT_EQ(pointclouds_main({"--datasets", root.path().string(), "--out", out.string()}, again, again_err), 0);
  EXPECT_EQ(util::read_text_file(out / "pointclouds.npz"), first);
}

TEST(BuildPointclouds, NoExampleIsAnErrorAndWritesNothing) {
  const test_support::TempDir root;
  root.write("A/two.urdf", "<robot name='x'><link name='a'/></robot>");
  const fs::path out = root.path() / "out";
  try {
    build_pointclouds(root.path(), out);
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no point-cloud examples extracted");
  }
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(fs::is_empty(out));
  std::ostringstream text, err;
  EXPECT_EQ(pointclouds_main({"--datasets"}, text, err), 2);
}

}  // namespace
}  // namespace vantorel::corpus::training
