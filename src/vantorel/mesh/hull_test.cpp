#include "vantorel/mesh/hull.h"

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/random.h"

namespace vantorel::mesh {
namespace {

TEST(ConvexHull, OfACubeWithInteriorPoints) {
  const TriMesh cube = test_support::box_mesh(Vec3(1, 2, 3), Vec3(1, 1, 1));
  Points points(12, 3);
  points.topRows(8) = cube.vertices;
  points.bottomRows(4) << 1, 1, 1, 1.2, 0.9, 1.5, 0.8, 1.1, 0.2, 1, 1.5, 2;
  const TriMesh hull = convex_hull(points);
  EXPECT_EQ(hull.num_vertices(), 8);
  EXPECT_EQ(hull.num_faces(), 12);
  EXPECT_TRUE(is_watertight(hull));
  EXPECT_TRUE(hull.vertices == cube.vertices);  // ascending input order
  const HullMeasures m = hull_measures(points);
  EXPECT_NEAR(m.volume, 6.0, 1e-12);
  EXPECT_TRUE(m.centroid.isApprox(Vec3(1, 1, 1)));
}

TEST(ConvexHull, EnclosesEveryPointOfARandomCloud) {
  util::Rng rng(3);
  Points points(500, 3);
  for (Index i = 0; i < points.rows(); ++i) {
    Vec3 p(rng.normal(), rng.normal(), rng.normal());
    points.row(i) = (p.normalized() * std::cbrt(rng.uniform())).transpose();
  }
  const TriMesh hull = convex_hull(points);
  ASSERT_TRUE(is_watertight(hull));
  const double volume = mass_properties(hull).volume;
  EXPECT_GT(volume, 0.0);
  EXPECT_LT(volume, 4.0 / 3.0 * std::numbers::pi);
  const Vertices normals = face_normals(hull);
  for (Index f = 0; f < hull.num_faces(); ++f) {
    const Vec3 on = hull.vertices.row(hull.faces(f, 0)).transpose();
    for (Index i = 0; i < points.rows(); ++i) {
      ASSERT_LE(normals.row(f).dot(points.row(i).transpose() - on), 1e-9);
    }
  }
}

TEST(ConvexHull, FailsCleanlyOnDegenerateInput) {
  Points flat(4, 3);
  flat << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0;
  Points line(5, 3);
  for (Index i = 0; i < 5; ++i) line.row(i) << i, 2 * i, 0;
  Points three(3, 3);
  three << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  Points nan = test_support::box_mesh().vertices;
  nan(2, 1) = std::nan("");
  const struct {
    const char* name;
    const Points* points;
  } cases[] = {{"flat quad", &flat}, {"collinear", &line}, {"three points", &three}, {"nan", &nan}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_THROW(convex_hull(*c.points), MeshError);
    EXPECT_THROW(hull_measures(*c.points), MeshError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_THROW(convex_hull(test_support::unit_square()), MeshError);
}

// These points, 5 mm long, about 1e-9 m wide and 1e-8 m thick along z, once
// kept qhull searching its horizon forever: scaled to the unit box, their
// thickness was as large as their length. So did the same points made up
// to a hundred times thicker, though not moved elsewhere. A hull that never
// ends stops the whole conversion, so the test waits for them only so long;
// each must give a hull of corners it was given, wherever it lies.
TEST(ConvexHull, EndsOnSliversThinnerThanTheirLength) {
  constexpr double kXyz[] = {
      -0.045338988033765182, 0.09718857030004488, -1.0951595497070348,
      -0.050338988033765179, 0.095848824337889271, -1.0951595497070348,
      -0.045338988033765182, 0.09718857030004488, -1.0951595400493279,
      -0.050338988394202061, 0.095848823713594281, -1.0951595497070348,
      -0.050338987409470189, 0.095848823977452396, -1.0951595497070348,
      -0.05033898776990707, 0.095848823880873624, -1.0951595497070348,
      -0.050338988186103731, 0.095848823769354066, -1.0951595497070348,
      -0.050338987901836121, 0.095848823845523332, -1.0951595497070348,
      -0.050338988033765179, 0.095848823810173053, -1.0951595497070348,
      -0.050338987617568519, 0.095848823921692611, -1.0951595497070348,
      -0.045338987049033309, 0.097188570036186764, -1.0951595497070348,
      -0.050338987049033307, 0.095848824074031155, -1.0951595497070348,
      -0.050338986064301441, 0.095848824337889271, -1.0951595497070348,
      -0.050338988754638936, 0.095848823617015508, -1.0951595497070348,
      -0.045338988275207853, 0.097188570235350505, -1.0951595400493279,
      -0.050338988033765179, 0.095848824337889271, -1.0951595400493279,
  };
  struct Case {
    double thicker;  // the thickness along z made this many times larger
    double moved;    // metres added to every coordinate
  };
  std::vector<Case> cases;
  for (const double thicker : {1.0, 1.45, 7.0, 11.0, 100.0}) {
    for (const double moved : {0.0, 1.0, 1e5}) cases.push_back({thicker, moved});
  }
  std::vector<Points> inputs;
  for (const Case& c : cases) {
    Points points(16, 3);
    for (Index i = 0; i < 16; ++i) {
      const double z = kXyz[2] + (kXyz[3 * i + 2] - kXyz[2]) * c.thicker;
      points.row(i) << kXyz[3 * i] + c.moved, kXyz[3 * i + 1] + c.moved, z + c.moved;
    }
    inputs.push_back(points);
  }
  struct Outcome {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<std::vector<std::string>> what;
  };
  auto outcome = std::make_shared<Outcome>();
  std::thread([outcome, inputs] {
    std::vector<std::string> what;
    for (const Points& points : inputs) {
      try {
        const TriMesh hull = convex_hull(points);
        std::string made = "a hull";
        // Welding may move a corner, but only by the weld.
        for (Index v = 0; v < hull.num_vertices(); ++v) {
          const double nearest = (points.rowwise() - hull.vertices.row(v)).rowwise().norm().minCoeff();
          if (!(nearest <= 2 * kMergeTolerance)) made += ", a corner " + std::to_string(nearest) + " m from every point";
        }
        what.push_back(made);
      } catch (const std::exception& e) {
        what.push_back(std::string("refused: ") + e.what());
      }
    }
    const std::lock_guard lock(outcome->mutex);
    outcome->what = std::move(what);
    outcome->ended.notify_one();
  }).detach();
  std::unique_lock lock(outcome->mutex);
  if (!outcome->ended.wait_for(lock, std::chrono::minutes(2), [&] { return outcome->what.has_value(); })) {
    // The hull's thread cannot be stopped, so neither can this process.
    std::fprintf(stderr, "convex_hull of slivers thinner than their length did not end in two minutes\n");
    std::_Exit(1);
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ((*outcome->what)[k], "a hull") << cases[k].thicker << " times thicker, moved " << cases[k].moved << " m";
  }
}

TEST(ConvexHull, OfAMeshUsesOnlyVerticesItsFacesUse) {
  TriMesh tetra = test_support::tetra_mesh(2.0);
  tetra.vertices.conservativeResize(5, 3);
  tetra.vertices.row(4) << 10, 10, 10;
  const TriMesh hull = convex_hull(tetra);
  EXPECT_EQ(hull.num_vertices(), 4);
  EXPECT_NEAR(mass_properties(hull).volume, 8.0 / 6.0, 1e-12);
}

std::vector<Vec3> as_list(const Points& points) {
  std::vector<Vec3> list;
  for (Index i = 0; i < points.rows(); ++i) list.push_back(points.row(i).transpose());
  return list;
}

// The hull that only measures is qhull's body: the same volume, closed,
// wound outwards, every point on or below every face, and its corners
// points it was given. The clouds are the kinds a decomposition's sides
// are: a ball's inside, points on a sphere (every one a corner), a box's
// corners and faces in a grid (flat facets of many coplanar points), the
// same box far from the origin and small, and a cut side of a sampled mesh.
TEST(QuickHull, MeasuresTheBodyQhullDoes) {
  util::Rng rng(11);
  std::vector<std::pair<std::string, Points>> clouds;
  Points ball(120, 3);
  Points sphere(90, 3);
  for (Index i = 0; i < ball.rows(); ++i) {
    const Vec3 p(rng.normal(), rng.normal(), rng.normal());
    ball.row(i) = (p.normalized() * std::cbrt(rng.uniform())).transpose();
    if (i < sphere.rows()) sphere.row(i) = p.normalized().transpose();
  }
  clouds.emplace_back("ball", ball);
  clouds.emplace_back("sphere", sphere);
  std::vector<Vec3> grid;
  for (int i = 0; i <= 4; ++i) {
    for (int j = 0; j <= 4; ++j) {
      for (int k = 0; k <= 4; ++k) {
        if (i % 4 != 0 && j % 4 != 0 && k % 4 != 0 && (i + j + k) % 3 != 0) continue;  // some inside too
        grid.emplace_back(0.25 * i, 0.5 * j, 0.125 * k);
      }
    }
  }
  const Points box = points_of(grid);
  clouds.emplace_back("box in a grid", box);
  clouds.emplace_back("small box far away", ((box * 1e-3).rowwise() + Eigen::RowVector3d(120.0, -40.0, 7.5)).eval());
  // Rounded where the far box is exact: a tolerance taken from the
  // coordinates' size rather than the spread passes a concave edge here.
  clouds.emplace_back("small ball far away", ((ball * 1e-4).rowwise() + Eigen::RowVector3d(1e6, 1e6, -1e6)).eval());
  const TriMesh torus = test_support::torus_mesh(0.3, 0.1, 24, 12);
  std::vector<Vec3> side;
  for (Index v = 0; v < torus.num_vertices(); ++v) {
    if (torus.vertices(v, 0) + 0.3 * torus.vertices(v, 1) <= 0.05) side.push_back(torus.vertices.row(v).transpose());
  }
  clouds.emplace_back("cut side of a torus", points_of(side));
  // A thousand points, most of them on the hull: the last check of every
  // point against every facet is a million and a half tests, made in blocks.
  const TriMesh dense = test_support::torus_mesh(0.3, 0.1, 96, 48);
  std::vector<Vec3> round;
  for (Index v = 0; v < dense.num_vertices(); v += 4) round.push_back(dense.vertices.row(v).transpose());
  clouds.emplace_back("dense torus", points_of(round));
  // Built point by point, these leave a facet the last eye sees cut off
  // from the ones it reaches: the hull is closed with a point far above a
  // face, which only the last check finds (and hands the set to qhull).
  Points cut_off(9, 3);
  cut_off << -0.13577814295830606, 0.80460920877118403, 0.38968986717083814,  //
      -0.066423914216444377, 0.28774103508698273, 0.099437510534764073,      //
      -0.51726213500017104, 0.65139476970266441, -0.59464269976947493,       //
      0.26341294766984485, 0.01958106959494087, 0.6054164299310516,          //
      -0.37419425545486107, 0.76684514526133096, -0.1755377199510568,        //
      -0.076629230649270436, 0.8115834355918804, 0.52785508158532757,        //
      -0.090368829820391613, -0.86479318173443631, -0.94681594323251983,     //
      -1.0345158365643397, 0.66339290093906711, 0.0058341959673175459,       //
      -1.0953045279661762, -0.028587872799497704, -0.00031112777104297384;
  clouds.emplace_back("a facet cut off from the eye's", cut_off);

  for (const auto& [name, points] : clouds) {
    SCOPED_TRACE(name);
    const std::vector<Vec3> list = as_list(points);
    const std::optional<TriMesh> hull = quick_hull(list);
    ASSERT_TRUE(hull.has_value());
    EXPECT_TRUE(is_watertight(*hull));
    // Measured about one of the points: a volume summed from coordinates a
    // million times the spread rounds away its own digits.
    const auto volume_of = [&](TriMesh mesh) {
      mesh.vertices.rowwise() -= points.row(0);
      return mass_properties(mesh).volume;
    };
    const double volume = volume_of(*hull);
    const double qhull_volume = volume_of(convex_hull(points));
    EXPECT_NEAR(volume, qhull_volume, 1e-9 * qhull_volume);
    const Vertices normals = face_normals(*hull);
    const double scale = (points.colwise().maxCoeff() - points.colwise().minCoeff()).maxCoeff();
    for (Index f = 0; f < hull->num_faces(); ++f) {
      const Vec3 on = hull->vertices.row(hull->faces(f, 0)).transpose();
      for (const Vec3& p : list) ASSERT_LE(normals.row(f).dot(p - on), 1e-9 * scale) << "face " << f;
    }
    for (Index v = 0; v < hull->num_vertices(); ++v) {
      const Vec3 corner = hull->vertices.row(v).transpose();
      EXPECT_TRUE(std::ranges::any_of(list, [&](const Vec3& p) { return p == corner; }));
    }
    if (name == "sphere") {
      EXPECT_EQ(hull->num_vertices(), points.rows());
    }
  }
}

TEST(QuickHull, NothingWhereQhullRefuses) {
  Points flat(6, 3);
  flat << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 0.5, 0, 0.2, 0.7, 0;
  Points tilted = flat;
  for (Index i = 0; i < tilted.rows(); ++i) tilted(i, 2) = 0.3 * tilted(i, 0) - 0.7 * tilted(i, 1) + 2.0;
  Points line(5, 3);
  for (Index i = 0; i < 5; ++i) line.row(i) << i, 2 * i, 0;
  Points three(3, 3);
  three << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  Points same(5, 3);
  same.rowwise() = Eigen::RowVector3d(0.1, 0.2, 0.3);
  Points nan = test_support::box_mesh().vertices;
  nan(2, 1) = std::nan("");
  const struct {
    const char* name;
    const Points* points;
  } cases[] = {{"flat", &flat},     {"flat and tilted", &tilted}, {"collinear", &line},
               {"three points", &three}, {"one point five times", &same}, {"nan", &nan}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(convex_hull(*c.points), MeshError);
    EXPECT_FALSE(quick_hull(as_list(*c.points)).has_value());
  }
}

}  // namespace
}  // namespace vantorel::mesh

namespace vantorel::mesh {
namespace {

TEST(ConvexHull2d, SquareWithoutInnerCollinearOrRepeatedPoints) {
  using V = Eigen::Vector2d;
  const std::vector<V> hull = convex_hull_2d({V(1, 1), V(0, 0), V(0.5, 0.5), V(1, 0), V(0.5, 0), V(0, 1), V(1, 1)});
  EXPECT_EQ(hull, (std::vector<V>{V(0, 0), V(1, 0), V(1, 1), V(0, 1)}));
  EXPECT_EQ(convex_hull_2d({V(2, 0), V(1, 0)}), (std::vector<V>{V(1, 0), V(2, 0)}));
  EXPECT_TRUE(convex_hull_2d({}).empty());
}

}  // namespace
}  // namespace vantorel::mesh
