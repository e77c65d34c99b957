#include "vantorel/joints/fixed_accessories.h"

#include <vector>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/joints/inference.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::joints {
namespace {

using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using test_support::box_mesh;
using test_support::make_part;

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

// A turn the contact screw reads between a part and one more than ten times
// its width about the axis is a pin or a cap of one link as the pose shows
// it: written fixed, its source saying why. The
// same post under a plate a third as wide as it keeps its turn; so does a
// sensor (the sensor passes' to judge) and a turn a later pass renamed.
TEST(FixSmallTurns, ASmallPartsScrewTurnOnAMuchLargerOneIsWrittenFixed) {
  test_support::ScopedEnv off("VANTOREL_USE_ML", "0");
  struct Case {
    const char* what;
    Vec3 plate;
    const char* name;
    JointKind kind;
    std::string_view source;
    std::string_view renamed = {};
  };
  const Case cases[] = {
      {"a post under a tenth of the plate's width", Vec3(0.8, 0.6, 0.01), "pin", JointKind::FIXED,
       SMALL_ON_LARGE_SOURCE},
      {"a post a third of the plate's width", Vec3(0.12, 0.1, 0.01), "post", JointKind::REVOLUTE, "geometric:screw"},
      {"a small sensor", Vec3(0.8, 0.6, 0.01), "imu", JointKind::REVOLUTE, "geometric:screw"},
      {"a small part a later pass named", Vec3(0.8, 0.6, 0.01), "pin", JointKind::REVOLUTE, "library:hinge",
       "library:hinge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const mesh::TriMesh plate = test_support::subdivided_box_mesh(c.plate, 48);
    const mesh::TriMesh post =
        test_support::translated(test_support::cylinder_mesh(0.03, 0.1, 96), Vec3(-0.02, -0.01, -0.055));
    // A block under the post's far end: the post is no leaf, whose own
    // round shape would make it the round leaf's guess.
    const mesh::TriMesh block =
        test_support::translated(box_mesh(Vec3(0.08, 0.08, 0.01)), Vec3(-0.02, -0.01, -0.11));
    std::vector<AssemblyPart> parts = {make_part("plate", plate), make_part(c.name, post), make_part("block", block)};
    auto read = infer_joints(parts);
    for (auto& j : read) {
      if (j.child == c.name && !c.renamed.empty()) j.source = std::string(c.renamed);
    }
    const auto [joints, fixed] = fix_small_turns(parts, read);
    EXPECT_EQ(fixed, c.kind == JointKind::FIXED ? 1 : 0);
    const auto onto = std::ranges::find(joints, std::string(c.name), &JointPrediction::child);
    ASSERT_NE(onto, joints.end());
    EXPECT_EQ(onto->parent, "plate");
    EXPECT_EQ(onto->kind, c.kind);
    EXPECT_EQ(onto->source, c.source);
    if (c.kind == JointKind::FIXED) {
      EXPECT_FALSE(onto->axis);
      EXPECT_EQ(onto->confidence, SMALL_ON_LARGE_CONFIDENCE);
    }
  }
}

}  // namespace
}  // namespace vantorel::joints
