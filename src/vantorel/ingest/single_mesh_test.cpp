/*
 * Checks has_area against the total area from mesh::area, using meshes at the edges of floating
 * point: collapsed, NaN, underflowing and overflowing ones. Each case goes through the same
 * comparison, and three plain answers are then pinned by hand.
 */
#include "vantorel/ingest/single_mesh.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::ingest {
namespace {

using mesh::TriMesh;
using mesh::Vec3;

// has_area answers without an array of face areas; the oracle is the total
// area it stands for.
TEST(HasArea, AgreesWithTheTotalArea) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  TriMesh collapsed = test_support::box_mesh();
  collapsed.vertices.setZero();
  TriMesh one_nan = test_support::box_mesh();
  // One bad coordinate is enough for false, although the box has other faces with area.
  one_nan.vertices(3, 1) = nan;
  TriMesh sliver = test_support::lone_triangle();
  sliver.vertices << 0, 0, 0, 1, 0, 0, 0, 1e-300, 0;  // its area underflows
  TriMesh speck = test_support::lone_triangle();
  speck.vertices << 0, 0, 0, tiny, 0, 0, 0, 1, 0;
  TriMesh huge = test_support::lone_triangle();
  // The cross product has a component of 1e300 * 1e300, which is infinity; that is positive and
  // not NaN, so the answer is true.
  huge.vertices << 0, 0, 0, 1e300, 0, 0, 0, 1e300, 0;  // its area overflows
  TriMesh flat_then_real = collapsed;
  flat_then_real.vertices.row(7) = Vec3(5, 5, 5).transpose();
  struct Case {
    std::string name;
    TriMesh mesh;
  };
  const std::vector<Case> cases = {
      {"a box", test_support::box_mesh()}, {"no faces", TriMesh{}},        {"every face on a point", collapsed},
      {"a vertex not a number", one_nan},  {"an underflowing sliver", sliver}, {"a denormal speck", speck},
      {"an overflowing triangle", huge},   {"one corner off the point", flat_then_real},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty test comes first, so mesh::area is not called for a mesh that has_area turns away
    // at once.
    EXPECT_EQ(has_area(c.mesh), !c.mesh.empty() && mesh::area(c.mesh) > 0.0);
  }
  // Fixed answers, so that an error shared by has_area and mesh::area cannot pass as agreement.
  EXPECT_TRUE(has_area(test_support::box_mesh()));
  EXPECT_FALSE(has_area(collapsed));
  EXPECT_FALSE(has_area(one_nan));
}

}  // namespace
}  // namespace vantorel::ingest
