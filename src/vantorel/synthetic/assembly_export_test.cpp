#include "vantorel/synthetic/assembly_export.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/ingest/ingest.h"
#include "vantorel/synthetic/assemblies.h"

namespace vantorel::synthetic {
namespace {

mesh::Vec3 low(const models::Vertices& v) { return v.colwise().minCoeff(); }
mesh::Vec3 high(const models::Vertices& v) { return v.colwise().maxCoeff(); }

// Written, then read back through the ingestion front door: one part per
// body, where the body was; the fused file is one part holding every face.
TEST(AssemblyExport, SceneReadsBackAsOnePartPerBodyAndTheStlAsOne) {
  test_support::TempDir tmp;
  const std::vector<mesh::TriMesh> bodies = generate_assembly(4);
  const AssemblyFiles files = write_assembly_files(tmp.path() / "out", assembly_name(4), bodies);
  EXPECT_EQ(files.scene, tmp.path() / "out" / "synthetic_0004.glb");

  const auto parts = ingest::load_assembly(files.scene);
  ASSERT_EQ(parts.size(), bodies.size());
  for (std::size_t k = 0; k < parts.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(parts[k].mesh.name, body_node_name(static_cast<int>(k)));
    // Positions travel as 32-bit floats.
    EXPECT_TRUE(low(parts[k].mesh.vertices).isApprox(low(bodies[k].vertices), 1e-6));
    EXPECT_TRUE(high(parts[k].mesh.vertices).isApprox(high(bodies[k].vertices), 1e-6));
  }

  const auto fused = ingest::load_assembly(files.fused, /*segment=*/false);
  ASSERT_EQ(fused.size(), 1U);
  EXPECT_EQ(fused[0].mesh.faces->rows(), mesh::concatenate(bodies).num_faces());

  EXPECT_THROW(write_assembly_files(tmp.path(), "../escape", bodies), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::synthetic
