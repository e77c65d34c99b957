// Collision geometry of real robot links from the shared sample data.

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/collision/convex_pieces.h"
#include "vantorel/collision/decompose.h"
#include "vantorel/collision/primitive_fit.h"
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

// Every link of a real arm, treated as the parts of one assembly, gets
// collision files and primitives the way a conversion's finish asks for them.
TEST(CollisionRealInput, EveryKinovaLinkGetsFilesAndPrimitives) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  test_support::TempDir out;
  std::vector<models::PartMesh> parts;
  std::optional<mesh::Bounds> all;
  for (const auto& entry : std::filesystem::directory_iterator(data / "robots/kinova_description/meshes")) {
    if (entry.path().extension() != ".dae") continue;
    mesh::TriMesh m = mesh::load_mesh(entry.path());
    mesh::process(m);
    const auto b = mesh::bounds(m);
    if (!b) continue;
    all = all ? mesh::Bounds{all->min.cwiseMin(b->min), all->max.cwiseMax(b->max)} : *b;
    models::PartMesh part;
    part.name = entry.path().stem().string();
    part.vertices = m.vertices;
    part.faces = m.faces;
    parts.push_back(std::move(part));
  }
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_GE(parts.size(), 5u);
  CollisionOptions options;
  options.size_gated = true;
  options.detailed = true;
  options.assembly_diag = all->diagonal();
  for (const auto& part : parts) {
    SCOPED_TRACE(part.name);
    const CollisionResult r = generate_collision_meshes(part, out.path() / "meshes", options);
    EXPECT_GE(r.num_pieces, 1);
    EXPECT_LE(r.num_pieces, 32);
    EXPECT_TRUE(r.method == "hull" || r.method == "components" || r.method == "coacd") << r.method;
    for (const auto& p : r.paths) EXPECT_TRUE(std::filesystem::exists(p));
    const auto prims = generate_collision_primitives(part, options.assembly_diag, true);
    EXPECT_GE(prims.size(), 1u);
    EXPECT_LE(prims.size(), 16u);
  }
}

}  // namespace
}  // namespace vantorel::collision
