#include "vantorel/schema/structural_roles.h"

#include <cmath>

#include <gtest/gtest.h>

#include "test_support/box_bodies.h"
#include "test_support/part_tables.h"
#include "vantorel/schema/mirror_symmetry.h"

namespace vantorel::schema {
namespace {

using models::Vec3;
using test_support::box_parts;
using test_support::joint_between;
using test_support::ten_box_humanoid;
using test_support::ten_box_joints;
using Roles = std::map<std::string, std::string>;

using RoleList = std::vector<RoleSpec>;

RoleSpec role(std::string name, std::optional<std::string> group = std::nullopt,
              std::optional<std::int64_t> order = std::nullopt) {
  return RoleSpec{.role = std::move(name), .group = std::move(group), .order = order};
}

// A stand-in archetype holding only the given roles.
Archetype standin(RoleList roles) { return Archetype{.id = "standin", .roles = std::move(roles)}; }

const RoleList kRoles = {role("C1", "central", 1),    role("C2", "central", 2),    role("U1", "upper_limb", 1),
                         role("U2", "upper_limb", 2), role("L1", "lower_limb", 1), role("L2", "lower_limb", 2)};

const Roles kTenBoxRoles = {{"torso", "C1"},     {"head", "C2"},      {"upper_arm_l", "U1"}, {"upper_arm_r", "U1"},
                            {"forearm_l", "U2"}, {"forearm_r", "U2"}, {"thigh_l", "L1"},     {"thigh_r", "L1"},
                            {"shank_l", "L2"},   {"shank_r", "L2"}};

TEST(StructuralRoles, TenBoxHumanoid) {
  const joints::Parts parts = box_parts(ten_box_humanoid());
  const joints::Joints joints = ten_box_joints();
  const joints::Parts parts_before = parts;
  const StructuralLayout layout = assign_roles_structural(parts, joints, standin(kRoles));
  EXPECT_EQ(layout.roles, kTenBoxRoles);
  EXPECT_EQ(layout.lateral, Vec3(1, 0, 0));
  EXPECT_EQ(layout.vertical, Vec3(0, 0, 1));
  EXPECT_EQ(layout.forward, Vec3(0, 1, 0));
  EXPECT_EQ(layout.axis_for("lateral"), Vec3(1, 0, 0));
  EXPECT_EQ(parts, parts_before);
  EXPECT_EQ(joints, ten_box_joints());

  // The figures along the way: the centroid box, the plane, the long axis
  // and the limb spans against the floor of 0.15 * diag.
  Centroids cents(10, 3);
  for (Eigen::Index i = 0; i < 10; ++i) cents.row(i) = parts[static_cast<std::size_t>(i)].mesh.vertices.colwise().mean();
  const Vec3 extents = (cents.colwise().maxCoeff() - cents.colwise().minCoeff()).transpose();
  const double diag = extents.norm();
  EXPECT_NEAR(diag, 1.3865, 5e-5);
  const auto plane = mirror_axis(cents, diag);
  ASSERT_TRUE(plane);
  EXPECT_EQ(plane->axis, 0);
  EXPECT_NEAR(plane->coord, 0.0, 1e-15);
  EXPECT_EQ(vertical_axis(extents, 0), 2);
  NameIndex idx;
  for (std::size_t i = 0; i < parts.size(); ++i) idx[parts[i].mesh.name] = i;
  EXPECT_NEAR(span({"upper_arm_l", "forearm_l"}, parts, idx), 0.611, 5e-4);
  EXPECT_NEAR(span({"thigh_r", "shank_r"}, parts, idx), 0.720, 5e-4);
  EXPECT_NEAR(MIN_LIMB_SPAN_FRAC * diag, 0.208, 5e-4);
}

TEST(StructuralRoles, UpsideDownSwapsTheEndsNotTheVectors) {
  const Eigen::Isometry3d flip(Eigen::AngleAxisd(M_PI, Vec3::UnitY()));
  const joints::Parts parts = test_support::transformed_parts(box_parts(ten_box_humanoid()), flip);
  const StructuralLayout layout = assign_roles_structural(parts, ten_box_joints(), standin(kRoles));
  EXPECT_EQ(layout.roles, kTenBoxRoles);
  EXPECT_EQ(layout.vertical, Vec3(0, 0, 1));
  EXPECT_EQ(layout.lateral, Vec3(1, 0, 0));
}

TEST(StructuralRoles, EmptyLayoutCases) {
  struct Case {
    std::string what;
    std::function<void(joints::Parts&, joints::Joints&, RoleList&)> change;
  };
  const std::vector<Case> cases = {
      {"no grouped role", [](auto&, auto&, auto& r) { r = {role("C1"), role("U1", "")}; }},
      {"no joints", [](auto&, auto& j, auto&) { j.clear(); }},
      {"two parts", [](auto& p, auto&, auto&) { p.resize(2); }},
      {"a part without vertices", [](auto& p, auto&, auto&) { p[5].mesh.vertices.resize(0, 3); }},
      {"a centroid not finite", [](auto& p, auto&, auto&) { p[3].mesh.vertices(0, 1) = NAN; }},
      {"all centroids coincide",
       [](auto& p, auto&, auto&) {
         for (auto& part : p) part.mesh.vertices.rowwise() -= part.mesh.vertices.colwise().mean();
       }},
      {"no mirror plane",
       [](auto& p, auto&, auto&) {
         for (int right : {3, 5, 7, 9}) p[right].mesh.vertices.col(2).array() += 0.17;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    joints::Parts parts = box_parts(ten_box_humanoid());
    joints::Joints joints = ten_box_joints();
    RoleList roles = kRoles;
    c.change(parts, joints, roles);
    EXPECT_EQ(assign_roles_structural(parts, joints, standin(roles)), StructuralLayout{});
  }
}

TEST(StructuralRoles, NoCentralPartGivesTheEmptyLayout) {
  // Four legs around an empty middle: every part is lateral on x.
  const std::vector<test_support::BoxSpec> legs = {{"a", {-1, -1, 0}, {0.1, 0.1, 1}},
                                                   {"b", {1, -1, 0}, {0.1, 0.1, 1}},
                                                   {"c", {-1, 1, 0}, {0.1, 0.1, 1}},
                                                   {"d", {1, 1, 0}, {0.1, 0.1, 1}}};
  EXPECT_EQ(assign_roles_structural(box_parts(legs), {joint_between("a", "b")}, standin(kRoles)), StructuralLayout{});
}

// The ten boxes with one change, and the roles that differ from kTenBoxRoles.
struct Variant {
  std::string what;
  std::function<void(std::vector<test_support::BoxSpec>&, RoleList&)> change;
  Roles expected;
};

TEST(StructuralRoles, Variants) {
  Roles legs_as_lower = kTenBoxRoles;
  legs_as_lower["upper_arm_l"] = legs_as_lower["upper_arm_r"] = "L1";
  legs_as_lower["forearm_l"] = legs_as_lower["forearm_r"] = "L2";
  Roles arms_only = kTenBoxRoles;
  for (const char* leg : {"thigh_l", "thigh_r", "shank_l", "shank_r"}) arms_only.erase(leg);
  Roles one_central = kTenBoxRoles;
  one_central.erase("head");
  const std::vector<Variant> variants = {
      {"only lower-limb roles: arms take them too",
       [](auto&, auto& r) { std::erase_if(r, [](const RoleSpec& h) { return h.group == "upper_limb"; }); },
       legs_as_lower},
      {"only upper-limb roles: legs get none",
       [](auto&, auto& r) { std::erase_if(r, [](const RoleSpec& h) { return h.group == "lower_limb"; }); },
       arms_only},
      {"a third central role finds no third central part",
       [](auto&, auto& r) { r.push_back(role("C3", "central", 3)); }, kTenBoxRoles},
      {"a single central role goes to the torso alone",
       [](auto&, auto& r) { std::erase_if(r, [](const RoleSpec& h) { return h.role == "C2"; }); }, one_central},
      {"groups of other names: no roles, a full frame", [](auto&, auto& r) { r = {role("X", "tail", 1)}; }, {}},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    auto boxes = ten_box_humanoid();
    auto roles = kRoles;
    v.change(boxes, roles);
    const StructuralLayout layout = assign_roles_structural(box_parts(boxes), ten_box_joints(), standin(roles));
    EXPECT_EQ(layout.roles, v.expected);
    EXPECT_EQ(layout.vertical, Vec3(0, 0, 1));
  }
}

TEST(StructuralRoles, TorsoTieGoesToTheEarlierPart) {
  auto boxes = ten_box_humanoid();
  boxes[1].size = boxes[0].size;  // head as big as the torso
  const StructuralLayout layout = assign_roles_structural(box_parts(boxes), ten_box_joints(), standin(kRoles));
  EXPECT_EQ(layout.roles.at("torso"), "C1");
  EXPECT_EQ(layout.roles.at("head"), "C2");
}

TEST(StructuralRoles, FlatPartsKeepAFlooredVolume) {
  // A flat torso (no depth) against a tiny cubic head of side s: the flat
  // box counts 0.3 * 1e-9 * 0.5 = 1.5e-10, so a head of 5e-4 (1.25e-10)
  // loses the torso choice and one of 6e-4 (2.16e-10) wins it.
  EXPECT_EQ(BOX_SIDE_FLOOR, 1e-09);
  for (const auto& [side, torso] : {std::pair{5e-4, "torso"}, std::pair{6e-4, "head"}}) {
    SCOPED_TRACE(side);
    auto boxes = ten_box_humanoid();
    boxes[0].size.y() = 0.0;
    boxes[1].size = Vec3::Constant(side);
    const StructuralLayout layout = assign_roles_structural(box_parts(boxes), ten_box_joints(), standin(kRoles));
    EXPECT_EQ(layout.roles.at(torso), "C1");
  }
}

TEST(StructuralRoles, LimbRootLevelWithTheTorsoIsALowerLimb) {
  auto boxes = ten_box_humanoid();
  boxes[2].center.z() = boxes[3].center.z() = 1.0;  // upper arms level with the torso centroid
  const StructuralLayout layout = assign_roles_structural(box_parts(boxes), ten_box_joints(), standin(kRoles));
  EXPECT_EQ(layout.roles.at("upper_arm_l"), "L1");
  EXPECT_EQ(layout.roles.at("forearm_r"), "L2");
}

// A figure of point parts in the plane y = 0 whose centroid box is 6 by 8
// (diagonal exactly 10, so the limb span floor is exactly 1.5): torso and
// head central, arms hanging from z = 6, legs from z = 2.
struct PointFigure {
  double hand_z = 4.5;             // the arm chain spans 6 - hand_z
  double extra_x = CENTRAL_FRAC * 3.0;  // a small central part, exactly on the band's edge
  joints::Parts parts() const {
    using test_support::part_from_points;
    joints::Parts out = {part_from_points({{-0.2, -0.2, 4.5}, {0.2, 0.2, 5.5}}, "torso"),
                         part_from_points({{0, 0, 8}}, "head"),
                         part_from_points({{extra_x, 0, 7}}, "extra")};
    for (double s : {-1.0, 1.0}) {
      const std::string side = s < 0 ? "_l" : "_r";
      out.push_back(part_from_points({{3 * s, 0, 6}}, "arm" + side));
      out.push_back(part_from_points({{3 * s, 0, hand_z}}, "hand" + side));
      out.push_back(part_from_points({{s, 0, 2}}, "thigh" + side));
      out.push_back(part_from_points({{s, 0, 0}}, "shank" + side));
    }
    return out;
  }
  static joints::Joints joints() {
    joints::Joints out;
    for (const char* side : {"_l", "_r"}) {
      const std::string s = side;
      out.push_back(joint_between("torso", "arm" + s));
      out.push_back(joint_between("arm" + s, "hand" + s));
      out.push_back(joint_between("torso", "thigh" + s));
      out.push_back(joint_between("thigh" + s, "shank" + s));
    }
    return out;
  }
};

TEST(StructuralRoles, CentralBandAndLimbSpanBoundsAreInclusive) {
  auto roles = kRoles;
  roles.push_back(role("C3", "central", 3));
  const PointFigure on_bounds;
  const StructuralLayout layout = assign_roles_structural(on_bounds.parts(), PointFigure::joints(), standin(roles));
  EXPECT_EQ(layout.roles, (Roles{{"torso", "C1"}, {"head", "C2"}, {"extra", "C3"}, {"arm_l", "U1"},
                                 {"hand_l", "U2"}, {"arm_r", "U1"}, {"hand_r", "U2"}, {"thigh_l", "L1"},
                                 {"shank_l", "L2"}, {"thigh_r", "L1"}, {"shank_r", "L2"}}));

  PointFigure outside = on_bounds;
  outside.extra_x = std::nextafter(CENTRAL_FRAC * 3.0, 1.0);
  EXPECT_FALSE(assign_roles_structural(outside.parts(), PointFigure::joints(), standin(roles)).roles.contains("extra"));
  PointFigure short_arms = on_bounds;
  short_arms.hand_z = std::nextafter(4.5, 5.0);
  const Roles short_roles = assign_roles_structural(short_arms.parts(), PointFigure::joints(), standin(roles)).roles;
  EXPECT_FALSE(short_roles.contains("arm_l"));
  EXPECT_FALSE(short_roles.contains("hand_r"));
  EXPECT_EQ(short_roles.at("thigh_r"), "L1");
}

TEST(StructuralRoles, TorsoMidwayMakesTheLowEndDown) {
  // Torso at z 4 of 0..8: the low end is down, so the arms at z 6 are upper
  // limbs and the next central role goes to the highest central part.
  PointFigure figure;
  joints::Parts parts = figure.parts();
  parts[0].mesh.vertices.col(2).array() -= 1.0;
  const StructuralLayout layout = assign_roles_structural(parts, PointFigure::joints(), standin(kRoles));
  EXPECT_EQ(layout.roles.at("arm_l"), "U1");
  EXPECT_EQ(layout.roles.at("head"), "C2");
}

TEST(StructuralRoles, LimbBelowTheSpanFloorIsSkipped) {
  // A pair of tiny two-part antennae on the head: paired, rooted at a
  // central part, but far shorter than 0.15 * diag.
  auto boxes = ten_box_humanoid();
  boxes.push_back({"ear_l", {-0.12, 0, 1.45}, {0.01, 0.01, 0.01}});
  boxes.push_back({"ear_r", {0.12, 0, 1.45}, {0.01, 0.01, 0.01}});
  boxes.push_back({"tip_l", {-0.12, 0, 1.47}, {0.01, 0.01, 0.01}});
  boxes.push_back({"tip_r", {0.12, 0, 1.47}, {0.01, 0.01, 0.01}});
  auto joints = ten_box_joints();
  for (const char* s : {"l", "r"}) {
    joints.push_back(joint_between("head", std::string("ear_") + s));
    joints.push_back(joint_between(std::string("ear_") + s, std::string("tip_") + s));
  }
  const StructuralLayout layout = assign_roles_structural(box_parts(boxes), joints, standin(kRoles));
  EXPECT_EQ(layout.roles, kTenBoxRoles);
}

TEST(StructuralRoles, OnePartLimbAndInnerLimbPartsAreNoRoots) {
  auto joints = ten_box_joints();
  // Forearms hung from the torso directly: the upper arms become one-part
  // limbs (no role), the forearms roots of one-part limbs too.
  for (auto& j : joints) {
    if (j.child.starts_with("forearm")) j.parent = "torso";
  }
  Roles expected = kTenBoxRoles;
  for (const char* arm : {"upper_arm_l", "upper_arm_r", "forearm_l", "forearm_r"}) expected.erase(arm);
  EXPECT_EQ(assign_roles_structural(box_parts(ten_box_humanoid()), joints, standin(kRoles)).roles, expected);
}

TEST(StructuralLayout, AxisForResolvesOnlyBodyTerms) {
  const StructuralLayout empty;
  const StructuralLayout full{{}, Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, 1, 0)};
  for (const char* hint : {"lateral", "vertical", "forward", "x"}) EXPECT_FALSE(empty.axis_for(hint));
  EXPECT_EQ(full.axis_for("lateral"), Vec3(1, 0, 0));
  EXPECT_EQ(full.axis_for("vertical"), Vec3(0, 0, 1));
  EXPECT_EQ(full.axis_for("forward"), Vec3(0, 1, 0));
  for (std::optional<std::string> hint : {std::optional<std::string>(), std::optional<std::string>("x"),
                                          std::optional<std::string>("y"), std::optional<std::string>("z"),
                                          std::optional<std::string>(""), std::optional<std::string>("Lateral")}) {
    EXPECT_FALSE(full.axis_for(hint));
  }
}

}  // namespace
}  // namespace vantorel::schema
