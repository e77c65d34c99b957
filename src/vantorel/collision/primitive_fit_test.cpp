/*
 * Checks the primitive choice at three levels: the roundness and clamping arithmetic, the contest
 * between candidate shapes, and the split of a part into bodies. The contest is driven by fake
 * fits with set volumes, so ties and failures can be staged without geometry, and a further test
 * runs the real fits on simple solids. The per-part tests build meshes from separated boxes and
 * swap in fitters that throw on chosen bodies to follow the skipping and the return to a
 * whole-part fit.
 */
#include "vantorel/collision/primitive_fit.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <stdexcept>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/collision/decompose.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::collision {
namespace {

using mesh::TriMesh;
using mesh::Vec3;
using models::PrimitiveCollision;

TEST(IsRound, RatioOfTheSmallerMomentGapStrictlyBelowTheTolerance) {
  struct Case {
    Vec3 moments;
    bool round;
  };
  // The third case sits on the tolerance: 3.0 / 25.0 rounds to the same double as 0.12, so it
  // fails only because the comparison is strict.
  const Case cases[] = {
      {{1.0, 1.2, 2.0}, true},    // ratio 0.1
      {{1.0, 1.3, 2.0}, false},   // ratio 0.15
      {{0.0, 22.0, 25.0}, false}, // ratio exactly 3/25 = 0.12
      {{-2.0, 1.0, 1.2}, true},   // absolute values, sorted
      {{5.0, 10.0, 13.0}, false}, // a 1 x 2 x 3 block: 3/13
      {{0.0, 0.0, 0.0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moments.transpose());
    EXPECT_EQ(is_round_moments(c.moments), c.round);
  }
  // A solid block's moments go as sums of two squared sides: 1 + 4, 1 + 9 and 4 + 9, the 5, 10, 13
  // of the table above.
  EXPECT_FALSE(is_round(test_support::box_mesh(Vec3(1, 2, 3))));
  EXPECT_TRUE(is_round(test_support::cylinder_mesh(0.05, 0.02, 48)));   // disc wheel
  EXPECT_TRUE(is_round(test_support::cylinder_mesh(0.01, 0.5, 48)));    // long shaft
  // Sides 1, 1, 3 give moments in the ratio 2 : 10 : 10. The upper gap is zero, so a square bar
  // passes as round although it is no solid of revolution.
  EXPECT_TRUE(is_round(test_support::box_mesh(Vec3(1, 1, 3))));         // square section
  // An empty mesh gives false whether its inertia throws or comes out as zero.
  EXPECT_FALSE(is_round(TriMesh{}));
}

TEST(ClampExtents, FloorsEachEntryAtTheMinimumExtent) {
  EXPECT_EQ(clamp_extents({0.1, 0.05, 0.0}), (std::vector<double>{0.1, 0.05, kMinExtent}));
  // An entry already at the floor is unchanged, and a negative one is raised to it.
  EXPECT_EQ(clamp_extents({kMinExtent, -1.0}), (std::vector<double>{kMinExtent, kMinExtent}));
  EXPECT_TRUE(clamp_extents({}).empty());
}

// Fits with fixed volumes that count their calls.
struct FakeFits {
  // An empty volume stands for a failed fit: the box then throws, while the cylinder and sphere
  // return nullopt, as the real fits do.
  std::optional<double> box, cylinder, sphere;
  bool round = false;
  int cylinder_calls = 0, sphere_calls = 0, round_calls = 0;

  // The returned functions hold a pointer to this object, so it must outlive them and must not be
  // moved while they are in use.
  ShapeFits fits() {
    const auto make = [](const char* shape, double volume) {
      return Candidate{PrimitiveCollision{shape, {volume}, Vec3::Zero(), Vec3::Zero()}, volume};
    };
    return ShapeFits{
        [this, make](const TriMesh&) {
          if (!box) throw mesh::MeshError("no box");
          return make("box", *box);
        },
        [this, make](const TriMesh&) -> std::optional<Candidate> {
          ++cylinder_calls;
          return cylinder ? std::optional{make("cylinder", *cylinder)} : std::nullopt;
        },
        [this, make](const TriMesh&) -> std::optional<Candidate> {
          ++sphere_calls;
          return sphere ? std::optional{make("sphere", *sphere)} : std::nullopt;
        },
        [this](const TriMesh&) {
          ++round_calls;
          return round;
        }};
  }
};

TEST(FitPrimitive, SmallestVolumeWinsAndTiesGoBoxCylinderSphere) {
  struct Case {
    std::optional<double> box, cylinder, sphere;
    const char* shape;
  };
  // An empty first entry makes the box fit throw, which must leave the other two in the contest.
  const Case cases[] = {
      {1.0, 1.0, 1.0, "box"},      {2.0, 1.0, 1.0, "cylinder"}, {2.0, 3.0, 1.0, "sphere"},
      {{}, 1.0, 1.0, "cylinder"},  {1.5, {}, 1.0, "sphere"},    {1.0, 2.0, {}, "box"},
  };
  const TriMesh box = test_support::box_mesh();
  for (const Case& c : cases) {
    FakeFits fake{c.box, c.cylinder, c.sphere};
    EXPECT_EQ(fit_primitive(box, false, fake.fits()).shape, c.shape);
    EXPECT_EQ(fake.round_calls, 0);  // only asked under fast
  }
}

TEST(FitPrimitive, FastSkipsCylinderAndSphereUnlessRound) {
  const TriMesh box = test_support::box_mesh();
  // The box has the largest volume here, so it can win only because the other fits were never run.
  FakeFits square{2.0, 1.0, 1.0, false};
  EXPECT_EQ(fit_primitive(box, true, square.fits()).shape, "box");
  EXPECT_EQ(square.cylinder_calls + square.sphere_calls, 0);
  FakeFits round{2.0, 1.0, 1.0, true};
  // Cylinder and sphere tie at 1.0, and the cylinder is the earlier candidate.
  EXPECT_EQ(fit_primitive(box, true, round.fits()).shape, "cylinder");
  EXPECT_EQ(round.cylinder_calls, 1);
  EXPECT_EQ(round.sphere_calls, 1);
}

TEST(FitPrimitive, NoCandidateGivesTheAxisAlignedBoxOfTheBounds) {
  FakeFits none{};
  const TriMesh flat = test_support::translated(test_support::unit_square(), Vec3(1, 2, 3));
  const PrimitiveCollision p = fit_primitive(flat, false, none.fits());
  // The square spans (1, 2, 3) to (2, 3, 3), so its centre is (1.5, 2.5, 3) and its zero height is
  // raised to the floor.
  EXPECT_EQ(p, (PrimitiveCollision{"box", {1.0, 1.0, kMinExtent}, Vec3(1.5, 2.5, 3.0), Vec3::Zero()}));
  // The last resort needs bounds, which a mesh without faces does not have.
  EXPECT_THROW(fit_primitive(TriMesh{}, false, none.fits()), mesh::MeshError);
}

TEST(FitPrimitive, RealFitsOnBlockWheelAndPlate) {
  // Under fast a block keeps its oriented box.
  const PrimitiveCollision block = fit_primitive(test_support::box_mesh(Vec3(1, 2, 3)), true);
  EXPECT_EQ(block.shape, "box");
  ASSERT_EQ(block.dims.size(), 3u);
  // The product is compared because the order of an oriented box's sides is not part of what is
  // tested.
  EXPECT_NEAR(block.dims[0] * block.dims[1] * block.dims[2], 6.0, 1e-9);

  // A tilted wheel is round: it gets a cylinder whose own Z is its axis.
  Eigen::Isometry3d tilt = Eigen::Isometry3d::Identity();
  tilt.linear() = (Eigen::AngleAxisd(0.7, Vec3::UnitX()) * Eigen::AngleAxisd(0.3, Vec3::UnitY())).toRotationMatrix();
  tilt.translation() = Vec3(0.2, -0.1, 0.4);
  const PrimitiveCollision wheel =
      fit_primitive(test_support::transformed(test_support::cylinder_mesh(0.05, 0.02, 64), tilt), true);
  // The cylinder's volume is about 1.57e-4, against about 2e-4 for a 0.1 x 0.1 x 0.02 box and
  // 5.6e-4 for the sphere around the wheel.
  ASSERT_EQ(wheel.shape, "cylinder");
  ASSERT_EQ(wheel.dims.size(), 2u);
  EXPECT_NEAR(wheel.dims[0], 0.05, 1e-6);
  EXPECT_NEAR(wheel.dims[1], 0.02, 1e-6);
  EXPECT_LT((wheel.xyz - Vec3(0.2, -0.1, 0.4)).norm(), 1e-6);
  // Rebuilds the rotation from the record in the Rz * Ry * Rx order that its angles are meant for.
  const Eigen::Matrix3d r = (Eigen::AngleAxisd(wheel.rpy.z(), Vec3::UnitZ()) *
                             Eigen::AngleAxisd(wheel.rpy.y(), Vec3::UnitY()) *
                             Eigen::AngleAxisd(wheel.rpy.x(), Vec3::UnitX()))
                                .toRotationMatrix();
  // Only the Z column is compared, and by absolute value: a cylinder may be spun about its axis or
  // flipped end for end and still be the same solid.
  EXPECT_NEAR(std::abs(r.col(2).dot(tilt.linear().col(2))), 1.0, 1e-9);

  // A flat plate scores its floored thickness.
  const Candidate plate = box_fit(test_support::unit_square());
  EXPECT_NEAR(plate.volume, 1.0 * 1.0 * kMinExtent, 1e-15);

  // A sphere record has one dimension and no rotation.
  const std::optional<Candidate> ball = sphere_fit(test_support::box_mesh());
  ASSERT_TRUE(ball);
  EXPECT_EQ(ball->primitive.dims.size(), 1u);
  EXPECT_EQ(ball->primitive.rpy, Vec3::Zero());
  // No height, no cylinder.
  EXPECT_FALSE(cylinder_fit(test_support::unit_square()));
}

TriMesh shells(int boxes, int triangles = 0) {
  std::vector<TriMesh> parts;
  for (int i = 0; i < boxes; ++i) {
    parts.push_back(test_support::box_mesh(Vec3::Constant(1.0 + 0.01 * i), Vec3(3.0 * i, 0, 0)));
  }
  for (int i = 0; i < triangles; ++i) parts.push_back(test_support::lone_triangle(Vec3(3.0 * (boxes + i), 0, 0)));
  return mesh::concatenate(parts);
}

TEST(GenerateCollisionPrimitives, OnePerBodyOnlyForMergedOrMultiShellParts) {
  struct Case {
    const char* label;
    models::PartMesh part;
    std::optional<double> assembly_diag;
    std::size_t count;
  };
  // With an assembly diagonal of 1000 the small-part limit is 60, far above the two shells'
  // diagonal of about 4.25, so they are fitted as one. A box beside a lone triangle leaves one
  // kept body, which also means one fit of the whole part.
  const std::vector<Case> cases = {
      {"single shell", test_support::make_part_mesh("arm", shells(1)), {}, 1},
      {"fastener with shells", test_support::make_part_mesh("M4 bolt", shells(3), {"a", "b"}), {}, 1},
      {"merged single body", test_support::make_part_mesh("arm", shells(1), {"a", "b"}), {}, 1},
      {"two shells", test_support::make_part_mesh("arm", shells(2)), {}, 2},
      {"small multi-shell part", test_support::make_part_mesh("arm", shells(2)), 1000.0, 1},
      {"no gate without a positive diagonal", test_support::make_part_mesh("arm", shells(2)), -1.0, 2},
      {"two shells, one of three vertices", test_support::make_part_mesh("arm", shells(1, 1)), {}, 1},
      {"three shells, one of three vertices", test_support::make_part_mesh("arm", shells(2, 1)), {}, 2},
      {"sixteen bodies", test_support::make_part_mesh("arm", shells(16)), {}, 16},
      {"twenty bodies", test_support::make_part_mesh("arm", shells(20)), {}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(generate_collision_primitives(c.part, c.assembly_diag, true).size(), c.count);
  }
  // Twenty bodies: the sixteen largest, largest first.
  const auto twenty = generate_collision_primitives(test_support::make_part_mesh("arm", shells(20)), std::nullopt, true);
  // Box 19 has side 1.19 and comes first; the sixteenth largest is box 4 with side 1.04, so boxes
  // 0 to 3 are the ones left out.
  EXPECT_NEAR(twenty.front().dims[0], 1.19, 1e-9);
  EXPECT_NEAR(twenty.back().dims[0], 1.04, 1e-9);
}

TEST(GenerateCollisionPrimitives, DiagonalAtTheSmallLimitGivesOnePrimitive) {
  const models::PartMesh part = test_support::make_part_mesh("arm", shells(2));
  const double diag = mesh::bounds(TriMesh{part.vertices, *part.faces})->diagonal();
  // The division may round so that multiplying back falls just short of the diagonal. Stepping up
  // to the next double until it does not puts the part on the inclusive limit or barely inside it.
  double at_limit = diag / kSmallPartFraction;
  while (kSmallPartFraction * at_limit < diag) at_limit = std::nextafter(at_limit, INFINITY);
  EXPECT_EQ(generate_collision_primitives(part, at_limit).size(), 1u);
  // An assembly shorter by one part in 1e9 puts the part over the limit, and both shells get a
  // primitive.
  EXPECT_EQ(generate_collision_primitives(part, diag / kSmallPartFraction * (1 - 1e-9)).size(), 2u);
}

TEST(GenerateCollisionPrimitives, FailedBodyFitsAreSkippedAndFastReachesEveryFit) {
  int calls = 0;
  std::vector<bool> fast_seen;
  const PrimitiveFitter failing_second = [&](const TriMesh& m, bool fast) {
    fast_seen.push_back(fast);
    // The counter runs across bodies, so exactly the second call throws.
    if (++calls == 2) throw std::runtime_error("fit failed");
    return fit_primitive(m, fast);
  };
  const auto prims = generate_collision_primitives(test_support::make_part_mesh("arm", shells(3)), std::nullopt, true, failing_second);
  ASSERT_EQ(prims.size(), 2u);
  EXPECT_LT(prims[0].xyz.x(), prims[1].xyz.x());  // bodies 0 and 2 in order
  // Three entries, not four: the failed body was also given the flag, and no whole-part fit
  // followed because two primitives were left.
  EXPECT_EQ(fast_seen, std::vector<bool>(3, true));

  int whole_calls = 0;
  const PrimitiveFitter bodies_fail = [&](const TriMesh& m, bool fast) {
    // A box has 12 triangles, so each shell falls under 24 and throws, while the whole part of two
    // shells has exactly 24 and is fitted.
    if (m.num_faces() < 24) throw std::runtime_error("body fit failed");
    ++whole_calls;
    return fit_primitive(m, fast);
  };
  EXPECT_EQ(generate_collision_primitives(test_support::make_part_mesh("arm", shells(2)), std::nullopt, false, bodies_fail).size(), 1u);
  // The whole mesh is fitted once, after both bodies have failed.
  EXPECT_EQ(whole_calls, 1);
}

}  // namespace
}  // namespace vantorel::collision
