#include "vantorel/joints/fixed_accessories.h"

#include <vector>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::joints {
namespace {

using models::Vec3;

// A bar turning about its own long axis is on its own axis however finely a
// small feature on it is meshed: a pilot of hundreds of vertices at one end
// does not move the bar's middle onto itself.
TEST(OnOwnAxis, ASmallFinelyMeshedFeatureDoesNotMoveThePartsMiddle) {
  const mesh::TriMesh bar = test_support::box_mesh(Vec3(0.2, 0.03, 0.03));
  const struct {
    const char* name;
    int segments;
  } pilots[] = {{"coarse pilot", 8}, {"fine pilot", 400}};
  for (const auto& pilot : pilots) {
    SCOPED_TRACE(pilot.name);
    const mesh::TriMesh peg = test_support::translated(test_support::cylinder_mesh(0.004, 0.01, pilot.segments),
                                                       Vec3(0.09, 0.0, 0.02));
    const models::AssemblyPart part = test_support::make_part("bar", mesh::concatenate(std::vector<const mesh::TriMesh*>{&bar, &peg}));
    EXPECT_TRUE(on_own_axis(part, Vec3::UnitX(), Vec3(0.05, 0.0, 0.0)));
    // A line beside it, along one of its faces, is no axis of its own.
    EXPECT_FALSE(on_own_axis(part, Vec3::UnitX(), Vec3(0.0, 0.015, 0.015)));
  }
}

}  // namespace
}  // namespace vantorel::joints
