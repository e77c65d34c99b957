// The decomposition on real robot links from the shared sample data.

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/collision/convex_pieces.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/proximity.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::collision {
namespace {

TEST(CoacdPiecesRealInput, PandaLinksGiveFewConvexPiecesThatCoverThem) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  for (const char* link : {"link1", "link3", "hand"}) {
    SCOPED_TRACE(link);
    mesh::TriMesh m = mesh::load_mesh(data / "robots/panda_description/meshes/visual" / (std::string(link) + ".dae"));
    mesh::process(m);
    const PieceList pieces = coacd_pieces(m, 32, 0.05);
    ASSERT_GE(pieces.size(), 2u);  // every one of these links is visibly concave
    EXPECT_LE(pieces.size(), 32u);
    std::vector<mesh::MeshBvh> hulls;
    for (const auto& p : pieces) {
      EXPECT_TRUE(mesh::is_watertight(p));
      hulls.emplace_back(p);
    }
    // Surface points lie inside a piece or within 2% of the diagonal of one
    // (the decomposition sees the link decimated to 6000 faces).
    const double tol = 0.02 * mesh::bounds(m)->diagonal();
    const mesh::SurfaceSample sample = mesh::sample_surface(m, 500, 3);
    for (mesh::Index i = 0; i < sample.points.rows(); ++i) {
      const mesh::Vec3 p = sample.points.row(i).transpose();
      double best = std::numeric_limits<double>::infinity();
      for (const auto& h : hulls) best = std::min(best, h.contains(p) ? 0.0 : h.closest_point(p).distance);
      EXPECT_LE(best, tol) << p.transpose();
    }
  }
}

}  // namespace
}  // namespace vantorel::collision
