#include "vantorel/ros2/model_from_urdf/link_transforms.h"

#include <gtest/gtest.h>

#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <Eigen/Geometry>

namespace vantorel::ros2::model_from_urdf {
namespace {

using models::Vec3;
constexpr double kPi = std::numbers::pi;

models::JointPrediction joint(std::string parent, std::string child, Vec3 xyz = Vec3::Zero(),
                              Vec3 rpy = Vec3::Zero()) {
  models::JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.origin_xyz = xyz;
  j.origin_rpy = rpy;
  return j;
}

xml::Element links(const std::vector<std::string>& names) {
  std::string body;
  for (const auto& n : names) body += "<link name=\"" + n + "\"/>";
  return xml::parse("<robot>" + body + "<link/></robot>");
}

// The link's position, or NaN when the walk did not place it.
Vec3 position(const LinkTransforms& t, const std::string& link) {
  const Transform* f = t.find(link);
  return f != nullptr ? Vec3(f->block<3, 1>(0, 3)) : Vec3::Constant(std::numeric_limits<double>::quiet_NaN());
}

TEST(JointTransform, StaticXyzEulerRotationThenOffset) {
  struct Case {
    Vec3 rpy;
    Eigen::Matrix3d rotation;
  };
  Eigen::Matrix3d yaw, roll_yaw;
  yaw << 0, -1, 0, 1, 0, 0, 0, 0, 1;       // child x onto parent y
  roll_yaw << 0, 0, 1, 1, 0, 0, 0, 1, 0;  // x -> y, y -> z, z -> x
  const std::vector<Case> cases = {{Vec3::Zero(), Eigen::Matrix3d::Identity()},
                                   {Vec3(0, 0, kPi / 2), yaw},
                                   {Vec3(kPi / 2, 0, kPi / 2), roll_yaw}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rpy.transpose());
    const Transform t = joint_transform(joint("a", "b", Vec3(1, 2, 3), c.rpy));
    EXPECT_TRUE((t.block<3, 3>(0, 0).isApprox(c.rotation, 1e-12)));
    EXPECT_EQ(Vec3(t.block<3, 1>(0, 3)), Vec3(1, 2, 3));  // the offset is not rotated
    EXPECT_EQ(t.row(3), Eigen::RowVector4d(0, 0, 0, 1));
  }
  // A general rotation against Eigen's own composition Rz * Ry * Rx.
  const Vec3 rpy(0.3, -0.7, 1.9);
  const Eigen::Matrix3d expected = (Eigen::AngleAxisd(rpy.z(), Vec3::UnitZ()) * Eigen::AngleAxisd(rpy.y(), Vec3::UnitY()) *
                                    Eigen::AngleAxisd(rpy.x(), Vec3::UnitX()))
                                       .toRotationMatrix();
  EXPECT_TRUE((joint_transform(joint("a", "b", Vec3::Zero(), rpy)).block<3, 3>(0, 0).isApprox(expected, 1e-12)));
}

TEST(LinkWorldTransforms, ChainsFromTheRoots) {
  const Joints chain = {joint("A", "B", Vec3(1, 0, 0), Vec3(0, 0, kPi / 2)), joint("B", "C", Vec3(1, 0, 0))};
  const LinkTransforms t = link_world_transforms(links({"A", "B", "C"}), chain);
  EXPECT_TRUE(position(t, "C").isApprox(Vec3(1, 1, 0), 1e-12));
  EXPECT_EQ(*t.find("A"), Transform::Identity());

  // A single link and no joints; the nameless <link> is no root.
  const LinkTransforms one = link_world_transforms(links({"solo"}), {});
  ASSERT_EQ(one.entries().size(), 1u);
  EXPECT_EQ(one.entries()[0].first, "solo");
}

TEST(LinkWorldTransforms, WalkEdgeCases) {
  // Diamond A->B, A->C, B->D, C->D: the stack expands C first, so D goes through C.
  const Joints diamond = {joint("A", "B", Vec3(1, 0, 0)), joint("A", "C", Vec3(0, 1, 0)),
                          joint("B", "D", Vec3(0, 0, 1)), joint("C", "D", Vec3(0, 0, 2))};
  EXPECT_EQ(position(link_world_transforms(links({"A", "B", "C", "D"}), diamond), "D"), Vec3(0, 1, 2));

  // An undeclared child is placed and followed; an unreached parent's
  // subtree is left out; a joint back to a placed link is skipped.
  const Joints odd = {joint("A", "ghost", Vec3(1, 0, 0)), joint("ghost", "E", Vec3(1, 0, 0)),
                      joint("lost", "F", Vec3(5, 0, 0)), joint("E", "ghost", Vec3(9, 9, 9))};
  const LinkTransforms t = link_world_transforms(links({"A", "E", "F"}), odd);
  EXPECT_EQ(position(t, "E"), Vec3(2, 0, 0));
  EXPECT_EQ(t.find("F"), nullptr);
  EXPECT_EQ(t.find("lost"), nullptr);
  EXPECT_EQ(*t.find("A"), Transform::Identity());
  std::vector<std::string> order;
  for (const auto& [name, _] : t.entries()) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "ghost", "E"}));

  // A root declared twice gives the same map as once.
  const Joints arm = {joint("A", "B", Vec3(1, 0, 0))};
  EXPECT_EQ(link_world_transforms(links({"A", "A", "B"}), arm).entries(),
            link_world_transforms(links({"A", "B"}), arm).entries());
  // A pure cycle has no root and gives an empty map.
  EXPECT_TRUE(link_world_transforms(links({"A", "B"}), {joint("A", "B"), joint("B", "A")}).entries().empty());
}

}  // namespace
}  // namespace vantorel::ros2::model_from_urdf
