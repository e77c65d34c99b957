/*
 * Exports small mechanisms to a temporary folder, reads the USDA text back with the validator's
 * reader and compares the stage with the parts and joints that went in. Geometry, mass and joint
 * anchors are checked by rebuilding world values from the body translations plus the local values,
 * so the tests do not depend on where a link frame was placed. The naming, axis and inertia
 * helpers are also called directly. Most exports use the fixture's fixed mass function, which
 * keeps the expected mass known.
 */
#include "vantorel/export/sim/usd.h"

#include <gtest/gtest.h>

#include <numbers>

#include "test_support/test_support.h"
#include "vantorel/export/fixtures_test.h"
#include "vantorel/validate/usd_read.h"

namespace vantorel::exporters {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using validate::read_usda_file;
using validate::UsdPrim;
using validate::UsdProperty;
using validate::UsdStage;

// A missing property or one without three numbers gives NaN, and NaN fails the "less than" bounds
// the callers use, so the test goes on and reports instead of reading past the end.
Vec3 vec(const UsdProperty* p) {
  EXPECT_NE(p, nullptr);
  if (!p || p->numbers.size() != 3) return Vec3::Constant(std::nan(""));
  return {p->numbers[0], p->numbers[1], p->numbers[2]};
}

// The writer leaves a rotation out when there is none to apply, so a missing property stands for
// the identity here and callers need no special case. The numbers are stored as w, x, y, z, the
// order the Eigen constructor takes.
Eigen::Quaterniond quat(const UsdProperty* p) {
  if (!p) return Eigen::Quaterniond::Identity();
  return {p->numbers.at(0), p->numbers.at(1), p->numbers.at(2), p->numbers.at(3)};
}

// Keeps the reader's order, so comparing the list checks the order of the prims as well as their
// names.
std::vector<std::string> prim_paths(const UsdStage& stage) {
  std::vector<std::string> out;
  for (const auto& p : stage.prims) out.push_back(p.path);
  return out;
}

// Uses the default RobotSetup, so the root is not welded by request and no contact pairs are
// passed.
UsdStage write_and_read(const Mechanism& m, const fs::path& out) {
  export_usd("bot", m.parts, m.joints, out, m.loops, fixed_mass);
  return read_usda_file(out);
}

TEST(UsdStage, SafeNamesAndAxisTokens) {
  // One replacement per character, not per byte: the two bytes after "caf" form one code point and
  // give one "_", and six bytes that form two code points give two. A byte that is not valid UTF-8
  // counts as a character of its own, so "x\xFFy" keeps its three positions.
  const std::pair<const char*, const char*> names[] = {
      {"base link", "base_link"}, {"3dof", "_3dof"},  {"", "_"},         {"arm-1.step", "arm_1_step"},
      {"_spare", "_spare"},       {"caf\xC3\xA9", "caf_"}, {"\xE6\x97\xA5\xE6\x9C\xAC", "__"}, {"x\xFFy", "x_y"},
  };
  for (const auto& [name, safe] : names) {
    SCOPED_TRACE(safe);
    EXPECT_EQ(safe_prim_name(name), safe);
  }
  // The sign is ignored and the input need not be a unit vector: (-2, 1, 1) has the absolute
  // values 2, 1, 1 and gives "X". The two equal components and the zero vector show that the first
  // axis wins a tie.
  const std::pair<Vec3, const char*> axes[] = {{{0, 0, 1}, "Z"},         {{0, 0, -1}, "Z"}, {{0.6, 0.8, 0}, "Y"},
                                               {{0.7071, 0.7071, 0}, "X"}, {{0, 0, 0}, "X"},  {{-2, 1, 1}, "X"}};
  for (const auto& [axis, token] : axes) {
    SCOPED_TRACE(token);
    EXPECT_EQ(axis_token(axis), token);
  }
  EXPECT_TRUE(usd_available());
}

TEST(UsdStage, PrimsSchemasAndMetadata) {
  test_support::TempDir tmp;
  // The "new" folder does not exist yet, so this also covers its creation by the export.
  const UsdStage stage = write_and_read(five_part_mechanism(), tmp.path() / "new/bot.usd");
  EXPECT_EQ(stage.default_prim, "World");
  EXPECT_EQ(stage.up_axis, "Z");
  EXPECT_EQ(stage.meters_per_unit, 1.0);
  // Each body is followed by its mesh, and the joint scope comes after the last body. Inside it
  // the tree joints follow link order, then the loops; both loops end at the nut and still need
  // distinct names.
  EXPECT_EQ(prim_paths(stage),
            (std::vector<std::string>{"/World", "/World/base", "/World/base/geom", "/World/arm", "/World/arm/geom",
                                      "/World/slider", "/World/slider/geom", "/World/wheel", "/World/wheel/geom",
                                      "/World/nut", "/World/nut/geom", "/World/Joints", "/World/Joints/j_arm",
                                      "/World/Joints/j_slider", "/World/Joints/j_wheel", "/World/Joints/j_nut",
                                      "/World/Joints/j_nut_loop", "/World/Joints/j_nut_loop_2"}));
  const std::vector<std::string> body = {"PhysicsRigidBodyAPI", "PhysicsMassAPI"};
  // The schemas are compared as a list, so the articulation root has to come after the two that
  // all bodies carry.
  std::vector<std::string> root = body;
  root.push_back("PhysicsArticulationRootAPI");
  EXPECT_EQ(stage.prim("/World/base")->api_schemas, root);
  EXPECT_EQ(stage.prim("/World/arm")->api_schemas, body);
  EXPECT_EQ(stage.prim("/World/arm")->type_name, "Xform");
  EXPECT_EQ(stage.prim("/World/arm/geom")->type_name, "Mesh");
  EXPECT_EQ(stage.prim("/World/arm/geom")->api_schemas, std::vector<std::string>{"PhysicsCollisionAPI"});
  // The scope only groups the joints, so it is written without a type.
  EXPECT_EQ(stage.prim("/World/Joints")->type_name, "");
  const std::pair<const char*, const char*> types[] = {
      {"j_arm", "PhysicsRevoluteJoint"},      {"j_slider", "PhysicsPrismaticJoint"},
      {"j_wheel", "PhysicsRevoluteJoint"},    {"j_nut", "PhysicsRevoluteJoint"},
      {"j_nut_loop", "PhysicsRevoluteJoint"}, {"j_nut_loop_2", "PhysicsRevoluteJoint"}};
  for (const auto& [name, type] : types) {
    EXPECT_EQ(stage.prim(std::string("/World/Joints/") + name)->type_name, type) << name;
  }
}

// Checks that splitting a world position into a body translation and a local value loses nothing
// beyond single precision, for vertices and for the centre of mass alike.
TEST(UsdStage, BodiesKeepTheirWorldGeometryAndMass) {
  test_support::TempDir tmp;
  const Mechanism m = five_part_mechanism();
  const UsdStage stage = write_and_read(m, tmp.path() / "bot.usda");
  for (const auto& part : m.parts) {
    SCOPED_TRACE(part.mesh.name);
    const UsdPrim& body = *stage.prim("/World/" + part.mesh.name);
    const Vec3 t = vec(body.property("xformOp:translate"));
    const UsdProperty& points = *stage.prim(body.path + "/geom")->property("points");
    // Stops the test on a wrong count, because the loop below indexes three numbers per vertex
    // without a check.
    ASSERT_EQ(points.numbers.size(), static_cast<std::size_t>(part.mesh.vertices.size()));
    for (Eigen::Index i = 0; i < part.mesh.vertices.rows(); ++i) {
      const Vec3 world = t + Vec3(points.numbers[3 * i], points.numbers[3 * i + 1], points.numbers[3 * i + 2]);
      EXPECT_LT((world - part.mesh.vertices.row(i).transpose()).cwiseAbs().maxCoeff(), 1e-6);
    }
    const UsdProperty& counts = *stage.prim(body.path + "/geom")->property("faceVertexCounts");
    // The fixture parts have 12 triangles, hence twelve counts of 3 and 36 indices.
    EXPECT_EQ(counts.numbers, std::vector<double>(12, 3.0));
    const UsdProperty& indices = *stage.prim(body.path + "/geom")->property("faceVertexIndices");
    ASSERT_EQ(indices.numbers.size(), 36u);
    // Flat element 4 is row 1, column 1 (1 * 3 + 1). It would hold another entry if the faces were
    // written column by column.
    EXPECT_EQ(indices.numbers[4], static_cast<double>((*part.mesh.faces)(1, 1)));

    const auto mp = fixed_mass(part.mesh);
    EXPECT_FLOAT_EQ(body.property("physics:mass")->numbers.at(0), 2.0f);
    EXPECT_LT((t + vec(body.property("physics:centerOfMass")) - mp.com).cwiseAbs().maxCoeff(), 1e-6);
    // The principal moments and axes rebuild the tensor.
    const Eigen::Matrix3d r = quat(body.property("physics:principalAxes")).normalized().toRotationMatrix();
    // The tensor is compared rather than the axes, since R diag(moments) R^T is what has to
    // survive whichever signs the axes have. A body with a diagonal tensor has no axes property,
    // and quat then supplies the identity.
    const Eigen::Matrix3d rebuilt = r * vec(body.property("physics:diagonalInertia")).asDiagonal() * r.transpose();
    Eigen::Matrix3d tensor;
    const auto& i = mp.inertia;
    tensor << i.ixx(), i.ixy(), i.ixz(), i.ixy(), i.iyy(), i.iyz(), i.ixz(), i.iyz(), i.izz();
    EXPECT_LT((rebuilt - tensor).cwiseAbs().maxCoeff(), 1e-8) << rebuilt;
  }
}

TEST(UsdStage, PrincipalInertiaIsDeterministicAndSilentForDiagonalTensors) {
  const auto diagonal = usd_detail::principal_inertia(engine::InertiaTensor({.ixx = 1.0, .iyy = 2.0, .izz = 3.0}));
  // Exact equality holds because a diagonal tensor is returned as it came, without passing through
  // the solver.
  EXPECT_EQ(diagonal.moments, Vec3(1.0, 2.0, 3.0));
  EXPECT_FALSE(diagonal.axes.has_value());
  // A small product: the moments stay with the axes they were nearest.
  const auto near = usd_detail::principal_inertia(engine::InertiaTensor({.ixx = 2.0, .iyy = 1.5, .izz = 2.5, .ixy = 1e-3}));
  ASSERT_TRUE(near.axes.has_value());
  EXPECT_NEAR(near.moments.x(), 2.0, 1e-5);
  EXPECT_NEAR(near.moments.y(), 1.5, 1e-5);
  EXPECT_NEAR(near.moments.z(), 2.5, 1e-5);
  EXPECT_GE(near.axes->w(), 0.0);
  EXPECT_LT(near.axes->angularDistance(Eigen::Quaterniond::Identity()), 1e-2);
  // A tensor built from a known frame gives that frame back (not a reversed
  // or permuted one) while the frame stays within 40 degrees of the body's.
  const Eigen::Quaterniond turns[] = {
      Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Vec3(1, 2, 3).normalized())),
      Eigen::Quaterniond(Eigen::AngleAxisd(-0.6, Vec3(0, 0, 1))),
      Eigen::Quaterniond(Eigen::AngleAxisd(0.7, Vec3(-1, 0.2, 0.1).normalized())),
  };
  for (const auto& q : turns) {
    const Eigen::Matrix3d r = q.toRotationMatrix();
    // The three moments differ, because equal ones would leave the principal axes undetermined.
    // They are also out of order: the solver sorts them as 0.2, 0.35, 0.5, and the assignment {2,
    // 0, 1} has to restore 0.5, 0.2, 0.35.
    const Eigen::Matrix3d t = r * Vec3(0.5, 0.2, 0.35).asDiagonal() * r.transpose();
    const auto got = usd_detail::principal_inertia(
        engine::InertiaTensor({.ixx = t(0, 0), .iyy = t(1, 1), .izz = t(2, 2), .ixy = t(0, 1), .ixz = t(0, 2),
                               .iyz = t(1, 2)}));
    ASSERT_TRUE(got.axes.has_value());
    EXPECT_LT((got.moments - Vec3(0.5, 0.2, 0.35)).cwiseAbs().maxCoeff(), 1e-9);
    // The angular distance is the same for q and -q, so the sign convention needs its own check on
    // w.
    EXPECT_LT(got.axes->angularDistance(q), 1e-9);
    EXPECT_GE(got.axes->w(), 0.0);
  }
}

TEST(UsdStage, JointAnchorsAxesAndLocalRotations) {
  test_support::TempDir tmp;
  const Mechanism m = five_part_mechanism();
  const UsdStage stage = write_and_read(m, tmp.path() / "bot.usd");
  // Pairs each prim name with the joint it came from. Tree joints are named after their child; the
  // loops are added by hand because their names carry a suffix.
  std::vector<std::pair<std::string, JointPrediction>> expected;
  for (const auto& j : m.joints) expected.emplace_back("j_" + j.child, j);
  expected.emplace_back("j_nut_loop", m.loops[0]);
  expected.emplace_back("j_nut_loop_2", m.loops[1]);
  for (const auto& [name, j] : expected) {
    SCOPED_TRACE(name);
    const UsdPrim& p = *stage.prim("/World/Joints/" + name);
    // Follows the relationship to the body prim, so a path that names no body in the stage cannot
    // pass.
    const UsdPrim& b0 = *stage.prim(p.property("physics:body0")->strings.at(0));
    const UsdPrim& b1 = *stage.prim(p.property("physics:body1")->strings.at(0));
    EXPECT_EQ(b0.path, "/World/" + j.parent);
    EXPECT_EQ(b1.path, "/World/" + j.child);
    // Bodies are translated but not rotated, so adding the translation to the local position gives
    // the anchor in the world. Both sides have to meet at the joint's origin; otherwise the bodies
    // would be pulled apart or together when a simulation starts.
    const Vec3 at0 = vec(b0.property("xformOp:translate")) + vec(p.property("physics:localPos0"));
    const Vec3 at1 = vec(b1.property("xformOp:translate")) + vec(p.property("physics:localPos1"));
    EXPECT_LT((at0 - j.origin_xyz).cwiseAbs().maxCoeff(), 1e-6);
    EXPECT_LT((at1 - j.origin_xyz).cwiseAbs().maxCoeff(), 1e-6);
    const std::string token = p.property("physics:axis")->strings.at(0);
    EXPECT_EQ(token, axis_token(*j.axis));
    // Turns the token back into a unit vector ("Z" - 'X' is 2) and applies the written rotation,
    // which must give the joint's true axis. With no rotation written quat returns the identity,
    // so axes that equal their token go through the same check.
    const Vec3 along = quat(p.property("physics:localRot0")).normalized() * Vec3::Unit(token[0] - 'X');
    EXPECT_LT((along - j.axis->normalized()).cwiseAbs().maxCoeff(), 1e-6) << along.transpose();
    // Both frames carry the rotation or neither does; one alone would twist the two bodies against
    // each other.
    EXPECT_EQ(p.property("physics:localRot1") == nullptr, p.property("physics:localRot0") == nullptr);
  }
  // Axes that are their token get no rotation; (0, 0, -1) turns half a turn.
  EXPECT_EQ(stage.prim("/World/Joints/j_arm")->property("physics:localRot0"), nullptr);
  EXPECT_NE(stage.prim("/World/Joints/j_slider")->property("physics:localRot0"), nullptr);
  // For (0, 0, -1) the token is "Z", index 2, and the half turn is about axis (2 + 1) % 3 = 0,
  // which is X. That gives w = 0 and x = 1.
  EXPECT_EQ(stage.prim("/World/Joints/j_nut_loop_2")->property("physics:localRot0")->numbers,
            (std::vector<double>{0.0, 1.0, 0.0, 0.0}));
}

TEST(UsdStage, DriveAndLimitTable) {
  test_support::TempDir tmp;
  // One row per joint kind or variant. An empty drive name also means that no axis is expected,
  // and a row with two gains expects no target position.
  struct Case {
    const char* label;
    JointPrediction joint;
    const char* type;
    std::vector<double> limits;  // lower, upper; empty: none
    const char* drive;          // instance, or "" for none
    std::vector<double> gains;  // stiffness, damping[, target]
  };
  const double pi = std::numbers::pi;
  // Takes the joint by value, so the flag is set on a copy. Only an explicit false makes a joint
  // passive in drive_gains; an unset flag gets the stiff gains.
  auto passive = [](JointPrediction j) {
    j.actuated = false;
    return j;
  };
  auto with_lead = [](JointPrediction j, double lead) {
    j.screw_lead = lead;
    return j;
  };
  // Limits are expected in the written unit: metres for a slide, degrees for a turn. For a 2 mm
  // lead, 0.01 m of travel is 0.01 / 0.002 = 5 turns, or 1800 degrees. A negative lead turns the
  // same travel into -5 turns, so the bounds have to be swapped to keep the lower one first. The
  // continuous row is given a range and must not write it. The spherical row has an axis and a
  // range that are both dropped, and a revolute joint without an axis loses its limits and its
  // drive.
  const Case cases[] = {
      {"revolute", joint("base", "c", JointKind::REVOLUTE, {}, Vec3::UnitZ(), std::pair{-pi / 2, pi / 2}),
       "PhysicsRevoluteJoint", {-90.0, 90.0}, "angular", {1000.0, 100.0, 0.0}},
      {"prismatic", joint("base", "c", JointKind::PRISMATIC, {}, Vec3::UnitX(), std::pair{0.0, 0.1}),
       "PhysicsPrismaticJoint", {0.0, 0.1}, "linear", {2000.0, 200.0, 0.0}},
      {"passive revolute", passive(joint("base", "c", JointKind::REVOLUTE, {}, Vec3::UnitZ(), std::pair{-1.0, 2.0})),
       "PhysicsRevoluteJoint", {-57.29577951308232, 2 * 57.29577951308232}, "angular", {0.0, 0.5}},
      // A joint of no known range carries the placeholder range the URDF of
      // the same joints carries, so that no simulator gets an unbounded slide.
      {"passive prismatic", passive(joint("base", "c", JointKind::PRISMATIC, {}, Vec3::UnitY())),
       "PhysicsPrismaticJoint", {0.0, 0.1}, "linear", {0.0, 1.0}},
      {"revolute of no known range", joint("base", "c", JointKind::REVOLUTE, {}, Vec3::UnitZ()),
       "PhysicsRevoluteJoint", {-3.14159 * 180 / pi, 3.14159 * 180 / pi}, "angular", {1000.0, 100.0, 0.0}},
      {"continuous", joint("base", "c", JointKind::CONTINUOUS, {}, Vec3::UnitZ(), std::pair{-3.14159, 3.14159}),
       "PhysicsRevoluteJoint", {}, "angular", {1000.0, 100.0, 0.0}},
      // A screw is written as its turn: its range is travel (m), which the
      // turn covers at one lead per turn (8 mm when it names none).
      {"screw", joint("base", "c", JointKind::SCREW, {}, Vec3::UnitZ(), std::pair{-1.0, 1.0}), "PhysicsRevoluteJoint",
       {-1.0 / 0.008 * 360.0, 1.0 / 0.008 * 360.0}, "angular", {1000.0, 100.0, 0.0}},
      {"screw of a 2 mm lead", with_lead(joint("base", "c", JointKind::SCREW, {}, Vec3::UnitZ(), std::pair{0.0, 0.01}), 0.002),
       "PhysicsRevoluteJoint", {0.0, 5 * 360.0}, "angular", {1000.0, 100.0, 0.0}},
      {"screw of a left-hand lead", with_lead(joint("base", "c", JointKind::SCREW, {}, Vec3::UnitZ(), std::pair{0.0, 0.01}), -0.002),
       "PhysicsRevoluteJoint", {-5 * 360.0, 0.0}, "angular", {1000.0, 100.0, 0.0}},
      // The turn about the normal is written; a planar joint's own range is
      // its slides' (metres), which bound no turn.
      {"planar", joint("base", "c", JointKind::PLANAR, {}, Vec3::UnitY()), "PhysicsRevoluteJoint",
       {-3.14159 * 180 / pi, 3.14159 * 180 / pi}, "angular", {1000.0, 100.0, 0.0}},
      {"planar with its slides' range", joint("base", "c", JointKind::PLANAR, {}, Vec3::UnitY(), std::pair{-0.2, 0.2}),
       "PhysicsRevoluteJoint", {-3.14159 * 180 / pi, 3.14159 * 180 / pi}, "angular", {1000.0, 100.0, 0.0}},
      {"revolute without axis", joint("base", "c", JointKind::REVOLUTE, {}, std::nullopt, std::pair{-1.0, 1.0}),
       "PhysicsRevoluteJoint", {}, "", {}},
      {"spherical", joint("base", "c", JointKind::SPHERICAL, {}, Vec3::UnitZ(), std::pair{-1.0, 1.0}),
       "PhysicsSphericalJoint", {}, "", {}},
      {"fixed", joint("base", "c"), "PhysicsFixedJoint", {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every row writes to the same path, so each export after the first also has to replace an
    // existing file.
    const fs::path out = tmp.path() / "c.usd";
    export_usd("bot", {box_part("base"), box_part("c")}, {c.joint}, out, {}, fixed_mass);
    const UsdStage stage = read_usda_file(out);
    const UsdPrim& p = *stage.prim("/World/Joints/j_c");
    EXPECT_EQ(p.type_name, c.type);
    const std::string drive = c.drive;
    // The drive schema is present only for joints that get an axis, and its instance name must
    // match the prefix of the drive properties read below.
    EXPECT_EQ(p.api_schemas, drive.empty() ? std::vector<std::string>{} : std::vector<std::string>{"PhysicsDriveAPI:" + drive});
    EXPECT_EQ(p.property("physics:axis") != nullptr, !drive.empty());
    // Tested apart from the drive, because a continuous joint has a drive but no limits.
    if (c.limits.empty()) {
      EXPECT_EQ(p.property("physics:lowerLimit"), nullptr);
      EXPECT_EQ(p.property("physics:upperLimit"), nullptr);
    } else {
      // Single precision, read back exactly.
      EXPECT_EQ(static_cast<float>(p.property("physics:lowerLimit")->numbers.at(0)), static_cast<float>(c.limits[0]));
      EXPECT_EQ(static_cast<float>(p.property("physics:upperLimit")->numbers.at(0)), static_cast<float>(c.limits[1]));
    }
    if (drive.empty()) continue;
    const std::string prefix = "drive:" + drive + ":physics:";
    EXPECT_EQ(p.property(prefix + "type")->strings, std::vector<std::string>{"force"});
    EXPECT_EQ(p.property(prefix + "stiffness")->numbers.at(0), c.gains[0]);
    EXPECT_EQ(p.property(prefix + "damping")->numbers.at(0), c.gains[1]);
    // A passive joint must have no target; the third gain in the row marks those that hold a pose.
    EXPECT_EQ(p.property(prefix + "targetPosition") != nullptr, c.gains.size() == 3);
  }
}

TEST(UsdStage, PrimNamesAreUniqueAndRelationshipsFollow) {
  test_support::TempDir tmp;
  // "arm-1" and "arm_1" both reduce to "arm_1", so the second in link order becomes "arm_1_2".
  // "Joints" collides with the reserved scope name, and "9" needs a leading "_".
  const std::vector<AssemblyPart> parts = {box_part("base"), box_part("arm-1"), box_part("arm_1"), box_part("Joints"),
                                           box_part("9")};
  const std::vector<JointPrediction> joints = {joint("base", "arm-1"), joint("base", "arm_1"), joint("base", "Joints"),
                                               joint("base", "9")};
  export_usd("bot", parts, joints, tmp.path() / "n.usd", {}, fixed_mass);
  const UsdStage stage = read_usda_file(tmp.path() / "n.usd");
  // Joint names are made unique on their own: "j_Joints" and "j_9" need no change, since the
  // prefix already avoids the reserved name and the leading digit, while the two arms collide
  // again and the second takes "_2".
  EXPECT_EQ(prim_paths(stage),
            (std::vector<std::string>{"/World", "/World/base", "/World/base/geom", "/World/arm_1", "/World/arm_1/geom",
                                      "/World/arm_1_2", "/World/arm_1_2/geom", "/World/Joints_2",
                                      "/World/Joints_2/geom", "/World/_9", "/World/_9/geom", "/World/Joints",
                                      "/World/Joints/j_arm_1", "/World/Joints/j_arm_1_2", "/World/Joints/j_Joints",
                                      "/World/Joints/j_9"}));
  // The relationships must use the final prim paths. One built from the plain link name would
  // point at the first arm here, and at the joint scope instead of the body in the next check.
  EXPECT_EQ(stage.prim("/World/Joints/j_arm_1_2")->property("physics:body1")->strings.at(0), "/World/arm_1_2");
  EXPECT_EQ(stage.prim("/World/Joints/j_Joints")->property("physics:body1")->strings.at(0), "/World/Joints_2");
}

// A part named "world" takes the link name the URDF and the SDF give it.
TEST(UsdStage, APartNamedWorldTakesTheLinkNameOfTheOtherFormats) {
  test_support::TempDir tmp;
  // The third part already holds the name that "world" would be changed to, so the renamed link
  // has to move on to "world_part_2".
  const std::vector<AssemblyPart> parts = {box_part("base"), box_part("world"), box_part("world_part")};
  export_usd("bot", parts, {joint("base", "world", JointKind::REVOLUTE, {}, Vec3::UnitZ()), joint("world", "world_part")},
             tmp.path() / "w.usd", {joint("base", "world", JointKind::SPHERICAL)}, fixed_mass);
  const UsdStage stage = read_usda_file(tmp.path() / "w.usd");
  // Joint names come from the changed link name, for the tree joint and for the loop alike, so
  // "j_world" appears nowhere.
  EXPECT_EQ(prim_paths(stage),
            (std::vector<std::string>{"/World", "/World/base", "/World/base/geom", "/World/world_part_2",
                                      "/World/world_part_2/geom", "/World/world_part", "/World/world_part/geom",
                                      "/World/Joints", "/World/Joints/j_world_part_2", "/World/Joints/j_world_part",
                                      "/World/Joints/j_world_part_2_loop"}));
  // The renamed link is the parent here and the child in the loop below, so both ends of a joint
  // are checked to follow the new name.
  EXPECT_EQ(stage.prim("/World/Joints/j_world_part")->property("physics:body0")->strings.at(0), "/World/world_part_2");
  EXPECT_EQ(stage.prim("/World/Joints/j_world_part_2_loop")->property("physics:body1")->strings.at(0),
            "/World/world_part_2");
}

TEST(UsdStage, EdgesAndFailures) {
  test_support::TempDir tmp;
  // One part, no joints: no joint scope at all.
  export_usd("bot", {box_part("solo")}, {}, tmp.path() / "solo.usd", {}, fixed_mass);
  // With a single unwelded part there is no joint to write, and the scope is left out rather than
  // written empty.
  EXPECT_EQ(prim_paths(read_usda_file(tmp.path() / "solo.usd")),
            (std::vector<std::string>{"/World", "/World/solo", "/World/solo/geom"}));
  // A relative path comes back as given.
  {
    // Changes the working directory so that the relative path lands in the temporary folder.
    test_support::ScopedCwd cwd(tmp.path());
    EXPECT_EQ(export_usd("bot", {box_part("solo")}, {}, "rel/x.usd", {}, fixed_mass), fs::path("rel/x.usd"));
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "rel/x.usd"));
  }
  // Each of the three failures comes from a different stage: no parts to plan, a refused suffix,
  // and a bad face index found while the mesh is being written.
  EXPECT_THROW(export_usd("bot", {}, {}, tmp.path() / "e.usd"), std::invalid_argument);
  EXPECT_THROW(export_usd("bot", {box_part("solo")}, {}, tmp.path() / "b.usdc", {}, fixed_mass), std::invalid_argument);
  AssemblyPart broken = box_part("broken");
  (*broken.mesh.faces)(0, 0) = 99;
  EXPECT_THROW(export_usd("bot", {broken}, {}, tmp.path() / "f.usd", {}, fixed_mass), std::invalid_argument);
  // The last failure happens after part of the stage text exists, so this also checks that the
  // text stays in memory until it is complete.
  EXPECT_FALSE(fs::exists(tmp.path() / "e.usd") || fs::exists(tmp.path() / "b.usdc") || fs::exists(tmp.path() / "f.usd"));
}

}  // namespace
}  // namespace vantorel::exporters
