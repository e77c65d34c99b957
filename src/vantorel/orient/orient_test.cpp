/*
 * Checks the orientation driver from its matrix arithmetic up to whole robots. The first tests fix
 * what rotation_to_z and apply_rotation do to vectors, meshes and joints. The middle ones feed
 * decide_orientation canned answers through FakeEvidence, so thresholds and precedence can be hit
 * exactly, and read the turn back from a three-vertex probe part. The last ones run the real
 * sources on a modelled arm and rover. The driver changes parts and joints in place, so a test
 * that compares against the input copies or rebuilds it.
 */
#include "vantorel/orient/orient.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/part_tables.h"
#include "test_support/shape_fixtures.h"

namespace vantorel::orient {
namespace {

using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;

double rad(double deg) { return deg * std::numbers::pi / 180.0; }

// R times its transpose being the identity also holds for a mirror image, whose determinant is -1.
// The determinant check rules that out, since a reflection would turn meshes inside out.
void expect_proper_rotation(const Rotation& R) {
  EXPECT_LT((R * R.transpose() - Rotation::Identity()).norm(), 1e-12);
  EXPECT_NEAR(R.determinant(), 1.0, 1e-12);
}

// Covers the three branches of rotation_to_z: the identity near +Z, the fixed half turn at -Z, and
// the general formula for the rest.
TEST(RotationToZ, ShortestArc) {
  EXPECT_EQ(rotation_to_z(Vec3::UnitZ()), Rotation::Identity());
  // Within 1e-9 in cosine of +Z counts as +Z.
  EXPECT_EQ(rotation_to_z(Vec3(0, std::sin(4e-5), std::cos(4e-5))), Rotation::Identity());
  // These two angles straddle the 0.999999999 cut: cos(4e-5) is about 1 - 8e-10 and passes as +Z,
  // while cos(5e-5) is about 1 - 1.25e-9 and gets a real, tiny rotation.
  EXPECT_NE(rotation_to_z(Vec3(0, std::sin(5e-5), std::cos(5e-5))), Rotation::Identity());
  // At -Z the cross product with +Z is zero, so the general formula would divide by zero. The half
  // turn about X is a fixed choice among many equally short ones, so exact equality can be asked
  // for.
  const Rotation half = rotation_to_z(-Vec3::UnitZ());
  EXPECT_EQ(half, Rotation(Vec3(1, -1, -1).asDiagonal()));
  const Vec3 inputs[] = {Vec3::UnitY(), -Vec3::UnitX(), Vec3(1, -2, 3).normalized(), Vec3(0.3, 0.1, -0.9).normalized()};
  for (const auto& u : inputs) {
    SCOPED_TRACE(testing::Message() << u.transpose());
    const Rotation R = rotation_to_z(u);
    expect_proper_rotation(R);
    // Landing on +Z is not enough to fix R, because a further spin about Z would pass this too.
    // The pivot check that follows excludes such a spin.
    EXPECT_LT((R * u - Vec3::UnitZ()).norm(), 1e-12);
    // Shortest arc: the axis u x z stays where it is.
    const Vec3 pivot = u.cross(Vec3::UnitZ()).normalized();
    EXPECT_LT((R * pivot - pivot).norm(), 1e-12);
  }
  // +Y goes to +Z and +Z to -Y: a quarter turn about X.
  const Rotation qx = Eigen::AngleAxisd(-std::numbers::pi / 2, Vec3::UnitX()).toRotationMatrix().transpose();
  // qx is the transpose, and so the inverse, of a turn by -90 degrees about X, which makes it the
  // turn by +90 degrees. Comparing whole matrices fixes the direction as well as the angle.
  EXPECT_LT((rotation_to_z(Vec3::UnitY()) - qx).norm(), 1e-12);
}

AssemblyPart box_part(const std::string& name, const Vec3& extents, const Vec3& at) {
  return test_support::make_part(name, test_support::box_mesh(extents, at));
}

// The source "default" matches none of the marks of a guessed axis and is not the rotor source, so
// an axis made here counts as measured unless a test passes another source.
JointPrediction joint(const std::string& parent, const std::string& child, std::optional<Vec3> axis,
                      const Vec3& origin = Vec3::Zero(), JointKind kind = JointKind::REVOLUTE,
                      const std::string& source = "default") {
  return test_support::joint_between(parent, child, kind, axis, origin, source);
}

// The axis (0, 0, 2) is deliberately not a unit vector, so renormalising it would show up. The
// second joint has no axis and must stay that way while its origin still turns.
TEST(ApplyRotation, TurnsVerticesComponentsOriginsAndAxes) {
  const Rotation R = Eigen::AngleAxisd(0.4, Vec3(1, 2, 3).normalized()).toRotationMatrix();
  auto solid = box_part("solid", Vec3(1, 2, 3), Vec3(1, 0, 0));
  solid.mesh.visual_components.push_back({"c", solid.mesh.vertices, *solid.mesh.faces});
  // The shell keeps its own vertex matrix empty. apply_rotation must skip that matrix yet still
  // turn the component, so the two are guarded separately.
  AssemblyPart shell;  // display components only
  shell.mesh.name = "shell";
  shell.mesh.visual_components.push_back({"c", solid.mesh.vertices, *solid.mesh.faces});
  std::vector<AssemblyPart> parts = {solid, shell};
  std::vector<JointPrediction> joints = {joint("solid", "shell", Vec3(0, 0, 2), Vec3(1, 2, 3)),
                                         joint("solid", "other", std::nullopt, Vec3(0, 1, 0))};
  // Limits and rpy get non-default values here so that the later checks can tell "left alone" from
  // "reset".
  joints[0].limits = std::pair{-1.0, 1.0};
  joints[0].origin_rpy = Vec3(0.1, 0.2, 0.3);
  apply_rotation(parts, joints, R);

  // Vertices are stored as rows, so turning each point by R means multiplying the matrix by R
  // transposed on the right. The loop below confirms this point by point before the result serves
  // as the reference for the solid and both components.
  const models::Vertices turned = solid.mesh.vertices * R.transpose();
  for (Eigen::Index i = 0; i < turned.rows(); ++i) {
    EXPECT_LT((Vec3(turned.row(i)) - R * Vec3(solid.mesh.vertices.row(i))).norm(), 1e-12);
  }
  EXPECT_TRUE(parts[0].mesh.vertices.isApprox(turned));
  EXPECT_TRUE(parts[0].mesh.visual_components[0].vertices.isApprox(turned));
  EXPECT_EQ(parts[1].mesh.vertices.rows(), 0);
  EXPECT_TRUE(parts[1].mesh.visual_components[0].vertices.isApprox(turned));
  EXPECT_EQ(parts[0].mesh.faces, solid.mesh.faces);
  EXPECT_TRUE(joints[0].origin_xyz.isApprox(R * Vec3(1, 2, 3)));
  // The axis is turned, not renormalised.
  EXPECT_TRUE(joints[0].axis->isApprox(R * Vec3(0, 0, 2)));
  EXPECT_FALSE(joints[1].axis.has_value());
  EXPECT_TRUE(joints[1].origin_xyz.isApprox(R * Vec3(0, 1, 0)));
  EXPECT_EQ(joints[0].origin_rpy, Vec3(0.1, 0.2, 0.3));
  EXPECT_EQ(joints[0].limits, (std::pair{-1.0, 1.0}));

  // No parts: the joints alone turn (the loop joints).
  std::vector<AssemblyPart> none;
  std::vector<JointPrediction> loops = {joint("a", "b", Vec3::UnitY(), Vec3(1, 0, 0))};
  apply_rotation(none, loops, R);
  EXPECT_TRUE(loops[0].axis->isApprox(R * Vec3::UnitY()));
}

// Sources fixed to given answers, each counting its calls; a source with no
// answer set reports none.
struct FakeEvidence {
  // Answers for the sources of the same role; a test sets only those it needs. The vehicle axis is
  // asked before the stance, and the stance before the others, so an answer set for an earlier one
  // hides the later ones.
  std::optional<Vec3> asm_up;
  bool ambiguous = false;
  std::optional<LongAxis> geom;
  std::optional<Vec3> vehicle;
  std::optional<Vec3> axle;
  std::optional<Stance> stance;
  // Call counts prove which path was taken even where two paths would give the same up axis.
  int chain_calls = 0, axle_calls = 0, sign_calls = 0;

  // The lambdas capture this object by pointer. It must outlive the returned sources, and the
  // counts must be read from this very object, not from a copy of it.
  OrientSources sources() {
    OrientSources s;
    s.assembly_up_axis = [this](const auto&) { return asm_up; };
    // Hands the axis back unflipped, so a case expecting -Z really sees the waist axis it
    // supplied.
    s.orient_axis_toward_chain = [this](const auto&, const auto&, const Vec3& a) {
      ++chain_calls;
      return a;
    };
    s.ambiguous_root_up = [this](const auto&) { return ambiguous; };
    s.principal_long_axis = [this](const auto&) { return geom; };
    s.vehicle_up_axis = [this](const auto&, const auto&) { return vehicle; };
    s.wheel_axle_up_fallback = [this](const auto&, const auto&) {
      ++axle_calls;
      return axle;
    };
    // Counts the call but asks the real function, so a long axis given as -X can come out as +X
    // from the probe's own vertices.
    s.orient_long_axis_sign = [this](const auto& parts, const Vec3& a) {
      ++sign_calls;
      return orient_long_axis_sign(parts, a);
    };
    s.find_stance = [this](const auto&, const auto&, const auto&) { return stance; };
    return s;
  }
};

// One part with a vertex at each unit axis: the rotation is read back from it.
std::vector<AssemblyPart> probe() {
  AssemblyPart p;
  p.mesh.name = "probe";
  // The rows are the unit axes, so after a turn by R the vertex matrix is R transposed.
  p.mesh.vertices = models::Vertices::Identity(3, 3);
  return {p};
}

TEST(OrientAssembly, EvidencePrecedenceAndThresholds) {
  const Vec3 z = Vec3::UnitZ(), y = Vec3::UnitY(), x = Vec3::UnitX();
  // An empty up stands for three outcomes alike: no evidence, an axis that defines no rotation,
  // and a robot that is already Z-up. All of them must leave the input alone.
  struct Case {
    const char* name;
    FakeEvidence ev;
    std::optional<Vec3> up;  // the up axis the driver must turn onto +Z
    int axle_calls, sign_calls;
  };
  // No stance is set here. Without a vehicle axis, each case therefore falls through to the joints
  // and the shape.
  const auto ev = [](std::optional<Vec3> asm_up, bool amb, std::optional<LongAxis> geom, std::optional<Vec3> veh,
                     std::optional<Vec3> axle) {
    FakeEvidence e;
    e.asm_up = asm_up;
    e.ambiguous = amb;
    e.geom = geom;
    e.vehicle = veh;
    e.axle = axle;
    return e;
  };
  // The thresholds are strict, so a value exactly on one keeps the earlier evidence: a long axis
  // at |cos| 0.5 to the waist leaves Y as up, and 0.4999 hands over to X. The wheel fallback is
  // asked whenever there is neither a vehicle nor a waist axis, even for an elongated body; the
  // sign source is asked only once the long axis has won.
  const Case cases[] = {
      {"no evidence", ev(std::nullopt, false, std::nullopt, std::nullopt, std::nullopt), std::nullopt, 1, 0},
      {"vehicle beats the waist", ev(y, false, std::nullopt, x, std::nullopt), x, 0, 0},
      {"clean waist ignores geometry", ev(y, false, LongAxis{z, 5.0}, std::nullopt, std::nullopt), y, 0, 0},
      {"ambiguous across an elongated body", ev(y, true, LongAxis{-x, 2.0}, std::nullopt, std::nullopt), x, 0, 1},
      {"ambiguous, elongation exactly 1.25", ev(y, true, LongAxis{x, 1.25}, std::nullopt, std::nullopt), y, 0, 0},
      {"ambiguous, elongation just above 1.25", ev(y, true, LongAxis{x, 1.2500001}, std::nullopt, std::nullopt), x, 0,
       1},
      {"ambiguous, |cos| exactly 0.5",
       ev(y, true, LongAxis{Vec3(std::sqrt(0.75), 0.5, 0), 3.0}, std::nullopt, std::nullopt), y, 0, 0},
      // Without a stance the joints and the shape turn by quarter turns only:
      // the long axis 30 degrees off +X is read as +X.
      {"ambiguous, |cos| just below 0.5",
       ev(y, true, LongAxis{Vec3(std::sqrt(0.7501), 0.4999, 0).normalized(), 3.0}, std::nullopt, std::nullopt), x, 0,
       1},
      {"more than 30 degrees from every axis", ev(Vec3(1, 1, 0).normalized(), false, std::nullopt, std::nullopt,
                                                   std::nullopt),
       std::nullopt, 0, 0},
      {"ambiguous, no geometry", ev(y, true, std::nullopt, std::nullopt, std::nullopt), y, 0, 0},
      {"elongation exactly 1.6 is not elongated", ev(std::nullopt, false, LongAxis{z, 1.6}, std::nullopt, std::nullopt),
       std::nullopt, 1, 0},
      {"not elongated: the axle decides", ev(std::nullopt, false, LongAxis{z, 1.6}, std::nullopt, y), y, 1, 0},
      {"elongated, axle across the body", ev(std::nullopt, false, LongAxis{x, 1.7}, std::nullopt, y), y, 1, 0},
      {"elongated, axle along the body",
       ev(std::nullopt, false, LongAxis{-x, 1.7}, std::nullopt, Vec3(0.5, std::sqrt(0.75), 0)), x, 1, 1},
      {"elongated, no axle", ev(std::nullopt, false, LongAxis{-y, 1.7}, std::nullopt, std::nullopt), y, 1, 1},
      {"up along -Z", ev(-z, false, std::nullopt, std::nullopt, std::nullopt), -z, 0, 0},
      {"already Z-up", ev(z, false, std::nullopt, std::nullopt, std::nullopt), std::nullopt, 0, 0},
      {"zero-length up", ev(std::nullopt, false, std::nullopt, Vec3::Zero(), std::nullopt), std::nullopt, 0, 0},
  };
  // Taken by value because the table is const while sources() needs a mutable object to count in.
  // The copy lives for the whole pass, so the captured pointer stays valid.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = probe();
    std::vector<JointPrediction> joints = {joint("probe", "other", x, Vec3(1, 2, 3))};
    const auto before = parts;
    const auto R = orient_assembly(parts, joints, c.ev.sources());
    // Stops the test on a mismatch, since the lines below dereference both optionals once R is
    // set.
    ASSERT_EQ(R.has_value(), c.up.has_value());
    EXPECT_EQ(c.ev.axle_calls, c.axle_calls);
    EXPECT_EQ(c.ev.sign_calls, c.sign_calls);
    // The joints are asked only when neither the wheels nor a stance decide.
    EXPECT_EQ(c.ev.chain_calls, c.ev.asm_up && !c.ev.vehicle ? 1 : 0);
    if (!R) {
      // Exact equality, not approximate: without a rotation the vertices must not even pass
      // through a multiplication by a near-identity matrix.
      EXPECT_EQ(parts, before);
      EXPECT_EQ(joints[0].origin_xyz, Vec3(1, 2, 3));
      continue;
    }
    expect_proper_rotation(*R);
    EXPECT_LT((*R * *c.up - z).norm(), 1e-12);
    EXPECT_TRUE(parts[0].mesh.vertices.isApprox(before[0].mesh.vertices * R->transpose()));
    EXPECT_TRUE(joints[0].origin_xyz.isApprox(*R * Vec3(1, 2, 3)));
  }
}

// Each fake also carries a waist axis along X that disagrees with its stance, so a driver that
// asked the joints first would turn the wrong way.
TEST(OrientAssembly, StanceBeforeTheJoints) {
  const Vec3 y = Vec3::UnitY();
  FakeEvidence standing;
  standing.asm_up = Vec3::UnitX();
  standing.stance = Stance{y, false, true, "standing on a measured floor"};
  auto parts = probe();
  std::vector<JointPrediction> joints = {joint("probe", "other", Vec3::UnitX())};
  const OrientDecision turned = decide_orientation(parts, joints, {}, standing.sources());
  ASSERT_TRUE(turned.rotation);
  EXPECT_LT((*turned.rotation * y - Vec3::UnitZ()).norm(), 1e-12);
  EXPECT_EQ(turned.evidence, "standing on a measured floor");
  // With a waist axis set, the joint path would have called the chain source once. Zero calls show
  // that path was not entered at all.
  EXPECT_EQ(standing.chain_calls, 0);
  // The stance that decided up says what the robot rests on, for the base
  // decision to read as it stands.
  EXPECT_EQ(turned.support, Support::kResting);

  // Standing already: nothing turns, whatever the joints say.
  FakeEvidence kept;
  kept.asm_up = Vec3::UnitX();
  kept.stance = Stance{Vec3::UnitZ(), true, false, "standing on the ends of 4 limbs"};
  kept.stance->support = Support::kLimbs;
  auto still = probe();
  // A stance that keeps the frame makes +Z the chosen up, which gives an identity and so no
  // rotation. Evidence and support are still reported.
  const OrientDecision none = decide_orientation(still, joints, {}, kept.sources());
  EXPECT_FALSE(none.rotation);
  EXPECT_EQ(still, probe());
  EXPECT_EQ(none.evidence, "standing on the ends of 4 limbs");
  EXPECT_EQ(none.support, Support::kLimbs);

  // No stance: up came from elsewhere, and nothing is said of a support.
  FakeEvidence joints_only;
  joints_only.asm_up = Vec3::UnitX();
  auto lying = probe();
  // This input does turn, from the waist axis along X, yet support stays empty because it is
  // copied from a stance alone.
  EXPECT_FALSE(decide_orientation(lying, joints, {}, joints_only.sources()).support);
}

TEST(OrientAssembly, GuessedAxesNeverTurnTheFrame) {
  // Only the stance is silenced. The real waist source has to see the joints, since the guessed
  // axes are cleared from a copy of them before it is asked.
  OrientSources s = default_orient_sources();
  s.find_stance = [](const auto&, const auto&, const auto&) { return std::optional<Stance>(); };
  // The only joint-derived up comes from a learned model, a prior, or the
  // line a contact that reads no motion was guessed to turn about: nothing
  // turns. The same axis, measured, turns it.
  const struct {
    const char* source;
    bool turns;
  } cases[] = {{"ml:gnn", false},
               {"corpus:prior(revolute)", false},
               {"guess:no-motion(held)", false},
               {"guess:no-motion(unread)", false},
               {"geometric:revolute", true},
               {"geometric:screw", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto parts = probe();
    std::vector<JointPrediction> joints = {
        joint("probe", "other", Vec3::UnitY(), Vec3::Zero(), JointKind::REVOLUTE, c.source)};
    // The axis and geometry are the same in every pass, so the source string alone accounts for
    // the different outcome.
    EXPECT_EQ(orient_assembly(parts, joints, s).has_value(), c.turns);
  }
}

TEST(OrientAssembly, SnapsWithinTwoDegrees) {
  for (const auto& [deg, snapped] : {std::pair{1.9, true}, std::pair{2.1, false}}) {
    SCOPED_TRACE(deg);
    const Vec3 up = Eigen::AngleAxisd(rad(deg), Vec3::UnitZ()) * Vec3::UnitY();
    FakeEvidence e;
    // Supplied as a vehicle floor because that path uses the 2 degree snap. An axis from the
    // joints would be pulled onto +Y from up to 30 degrees away, and both angles would look
    // snapped.
    e.vehicle = up;
    auto parts = probe();
    std::vector<JointPrediction> joints;
    const auto R = orient_assembly(parts, joints, e.sources());
    ASSERT_TRUE(R);
    // Exactly one of the two vectors may land on +Z. At 1.9 degrees +Y does, and the given axis
    // stays about 0.033 off; at 2.1 degrees the given axis does, and +Y is left about 0.037 off.
    EXPECT_EQ((*R * Vec3::UnitY() - Vec3::UnitZ()).norm() < 1e-12, snapped);
    EXPECT_EQ((*R * up - Vec3::UnitZ()).norm() < 1e-12, !snapped);
  }
}

// Sources that must not be asked.
OrientSources refusing_sources() {
  // The vehicle source is the first one asked after the rotor loop, so a driver that fails to stop
  // at a rotor joint throws at once instead of returning a plausible answer.
  OrientSources s = default_orient_sources();
  const auto refuse = [](auto&&...) -> std::optional<Vec3> { throw std::logic_error("source consulted"); };
  s.assembly_up_axis = refuse;
  s.vehicle_up_axis = refuse;
  s.wheel_axle_up_fallback = refuse;
  return s;
}

// The arm joint comes first to show that the source string, not the position in the list, picks
// the joint. bell0 is a rotor without an axis and must be passed over, which leaves bell1 to
// decide.
TEST(OrientAssembly, RotorSpinAxisDecidesAlone) {
  const std::string rotor(ROTOR_SOURCE);
  auto parts = probe();
  std::vector<JointPrediction> joints = {
      joint("frame", "arm", Vec3::UnitX()),
      joint("frame", "bell0", std::nullopt, Vec3::Zero(), JointKind::CONTINUOUS, rotor),
      joint("frame", "bell1", Vec3::UnitY(), Vec3(0.2, 0, 0), JointKind::CONTINUOUS, rotor),
      joint("frame", "bell2", Vec3::UnitY(), Vec3(-0.2, 0, 0), JointKind::CONTINUOUS, rotor)};
  const auto R = orient_assembly(parts, joints, refusing_sources());
  ASSERT_TRUE(R);
  EXPECT_LT((*R * Vec3::UnitY() - Vec3::UnitZ()).norm(), 1e-12);
  EXPECT_LT((*joints[2].axis - Vec3::UnitZ()).norm(), 1e-12);
  EXPECT_LT((*joints[3].axis - Vec3::UnitZ()).norm(), 1e-12);
  EXPECT_FALSE(joints[1].axis);

  // A rotor axis within 2 degrees of +Z: nothing changes.
  auto level = probe();
  std::vector<JointPrediction> near = {joint("frame", "bell",
                                             Eigen::AngleAxisd(rad(1.5), Vec3::UnitX()) * Vec3::UnitZ(), Vec3(1, 0, 0),
                                             JointKind::CONTINUOUS, rotor)};
  // The tilt of 1.5 degrees snaps to exactly +Z, so the rotation is an identity and is dropped.
  // The joint keeps its tilted axis: snapping affects the choice of up, not the records.
  const auto near_before = near;
  EXPECT_FALSE(orient_assembly(level, near, refusing_sources()));
  EXPECT_EQ(near, near_before);
  EXPECT_EQ(level, probe());
}

// Uses the real sources, which must cope with no parts at all and with a part that has no
// vertices.
TEST(OrientAssembly, NothingToGoOn) {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
  EXPECT_FALSE(orient_assembly(parts, joints));
  std::vector<AssemblyPart> empty_part = {AssemblyPart{}};
  EXPECT_FALSE(orient_assembly(empty_part, joints));
}

// A serial arm authored Y-up: base plate in XZ, links rising along +Y, the
// waist axis read with the wrong sign.
TEST(OrientAssembly, YUpArmStandsUp) {
  std::vector<AssemblyPart> parts = {box_part("base", Vec3(0.3, 0.05, 0.3), Vec3(0, 0.025, 0)),
                                     box_part("turret", Vec3(0.1, 0.1, 0.1), Vec3(0, 0.1, 0)),
                                     box_part("upper", Vec3(0.06, 0.4, 0.06), Vec3(0, 0.35, 0)),
                                     box_part("fore", Vec3(0.05, 0.3, 0.05), Vec3(0, 0.7, 0))};
  std::vector<JointPrediction> joints = {joint("base", "turret", Vec3(0, -1, 0), Vec3(0, 0.05, 0)),
                                         joint("turret", "upper", Vec3(1, 0, 0), Vec3(0, 0.15, 0)),
                                         joint("upper", "fore", Vec3(1, 0, 0), Vec3(0, 0.55, 0))};
  // No source is replaced here, so the whole chain of evidence runs on real geometry.
  const auto R = orient_assembly(parts, joints);
  ASSERT_TRUE(R);
  EXPECT_LT((*R * Vec3::UnitY() - Vec3::UnitZ()).norm(), 1e-12);
  // The joint keeps its own sign; only the up estimate was flipped.
  EXPECT_LT((*joints[0].axis + Vec3::UnitZ()).norm(), 1e-12);
  // The forearm ends up on top of the base.
  EXPECT_GT(parts[3].mesh.vertices.col(2).minCoeff(), parts[0].mesh.vertices.col(2).maxCoeff());
  // The turn is about the world origin and nothing is shifted, so the height of 0.55 along Y
  // becomes the same height along Z.
  EXPECT_LT((joints[2].origin_xyz - Vec3(0, 0, 0.55)).norm(), 1e-12);
}

// A four-wheeled rover with an arm on its deck, authored Y-up: the wheels'
// floor wins over the arm's waist and the rover lands on its wheels.
TEST(OrientAssembly, YUpRoverStandsOnItsWheels) {
  // A wheel of radius 0.1 centred at y = 0.1 just touches y = 0, which is what makes all four
  // share one floor.
  const auto wheel = [](const std::string& name, const Vec3& at) {
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    pose.translate(at);  // axle along Z, the floor is y = 0
    return test_support::make_part(name, test_support::transformed(test_support::cylinder_mesh(0.1, 0.05, 32), pose));
  };
  std::vector<AssemblyPart> parts = {box_part("chassis", Vec3(0.8, 0.1, 0.5), Vec3(0, 0.2, 0)),
                                     wheel("wheel_fl", Vec3(0.3, 0.1, 0.3)),
                                     wheel("wheel_fr", Vec3(0.3, 0.1, -0.3)),
                                     wheel("wheel_rl", Vec3(-0.3, 0.1, 0.3)),
                                     wheel("wheel_rr", Vec3(-0.3, 0.1, -0.3)),
                                     box_part("mast", Vec3(0.05, 0.6, 0.05), Vec3(0, 0.55, 0))};
  std::vector<JointPrediction> joints;
  for (const char* w : {"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr"}) {
    joints.push_back(joint("chassis", w, Vec3::UnitZ(), Vec3::Zero(), JointKind::CONTINUOUS));
  }
  // The arm's waist reads along X, across the rover.
  joints.push_back(joint("chassis", "mast", Vec3::UnitX(), Vec3(0, 0.25, 0)));
  const auto R = orient_assembly(parts, joints);
  ASSERT_TRUE(R);
  EXPECT_LT((*R * Vec3::UnitY() - Vec3::UnitZ()).norm(), 1e-12);
  // The driver only rotates, so the wheels rest at z = 0 because they already touched y = 0.
  // Turned upside down, their lowest point would be at -0.2 instead.
  for (std::size_t i = 1; i <= 4; ++i) EXPECT_NEAR(parts[i].mesh.vertices.col(2).minCoeff(), 0.0, 1e-12);
  // The mast is 0.6 long and centred at 0.55, so it starts at 0.25 and clears 0.2 only if +Y
  // became up.
  EXPECT_GT(parts[5].mesh.vertices.col(2).minCoeff(), 0.2);
}

}  // namespace
}  // namespace vantorel::orient
