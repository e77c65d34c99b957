#include "vantorel/corpus/urdf_model.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "test_support/urdf_fk.h"

namespace vantorel::corpus {
namespace {

using test_support::TempDir;

UrdfModel model_of(const TempDir& dir, const std::string& body) {
  return read_urdf_model(dir.write("r.urdf", "<robot name='r'>" + body + "</robot>"));
}

std::string joint(const std::string& name, const std::string& parent, const std::string& child,
                  const std::string& origin = "") {
  return "<joint name='" + name + "' type='revolute'><parent link='" + parent + "'/><child link='" + child + "'/>" +
         origin + "</joint>";
}

TEST(UrdfModel, LinksVisualsJointsAndZeroPose) {
  TempDir dir;
  const UrdfModel model =
      model_of(dir, "<link name='tip'><visual><origin xyz='0 0 1'/><geometry><mesh filename='m.stl' scale='2 1 1'/>"
                    "</geometry></visual><visual><geometry><box size='1 1 1'/></geometry></visual></link>"
                    "<link name='arm'/><link name='base'/>" +
                        joint("j1", "base", "arm", "<origin xyz='1 0 0' rpy='0 0 1.5707963267948966'/>") +
                        joint("j2", "arm", "tip", "<origin xyz='1 0 0'/>"));
  EXPECT_EQ(model.name, "r");
  ASSERT_EQ(model.links.size(), 3u);
  ASSERT_EQ(model.links[0].visuals.size(), 2u);
  EXPECT_EQ(model.links[0].visuals[0].geometry->mesh_file, "m.stl");
  EXPECT_EQ(model.links[0].visuals[0].mesh_scale, (std::vector<double>{2, 1, 1}));
  EXPECT_DOUBLE_EQ(model.links[0].visuals[0].origin(2, 3), 1.0);
  EXPECT_EQ(model.links[0].visuals[1].mesh_scale, std::nullopt);
  ASSERT_NE(model.root(), nullptr);
  EXPECT_EQ(model.root()->name, "base");  // declared last, the only link that is no child

  const auto poses = model.link_transforms();
  ASSERT_EQ(poses.size(), 3u);
  // The arm is turned a quarter turn about z, so the tip's x offset is world y.
  EXPECT_TRUE(Eigen::Vector3d(poses.at("tip").topRightCorner<3, 1>()).isApprox(Eigen::Vector3d(1, 1, 0), 1e-12));
  EXPECT_TRUE(Eigen::Vector3d(poses.at("tip").topLeftCorner<3, 3>() * Eigen::Vector3d::UnitX())
                  .isApprox(Eigen::Vector3d::UnitY(), 1e-12));
}

TEST(UrdfModel, DetachedLinksAreMissingAndCyclesRefused) {
  TempDir dir;
  // "loose" hangs from a joint whose parent is no link: not placed.
  const UrdfModel detached = model_of(dir, "<link name='base'/><link name='a'/><link name='loose'/>" +
                                               joint("j1", "base", "a") + joint("j2", "ghost", "loose"));
  const auto poses = detached.link_transforms();
  EXPECT_TRUE(poses.contains("a"));
  EXPECT_FALSE(poses.contains("loose"));

  const struct {
    const char* name;
    std::string body;
  } cycles[] = {
      // a and b hang from each other beside a proper root.
      {"beside the root", "<link name='base'/><link name='a'/><link name='b'/><link name='c'/>" +
                              joint("j1", "a", "b") + joint("j2", "b", "a") + joint("j3", "base", "c")},
      // Every link is a child: there is no root at all.
      {"no root", "<link name='a'/><link name='b'/>" + joint("j1", "a", "b") + joint("j2", "b", "a")},
      // A link below the circle leads into it.
      {"below the circle", "<link name='base'/><link name='a'/><link name='b'/><link name='d'/>" +
                               joint("j1", "a", "b") + joint("j2", "b", "a") + joint("j3", "a", "d")},
  };
  for (const auto& c : cycles) {
    SCOPED_TRACE(c.name);
    const UrdfModel model = model_of(dir, c.body);
    try {
      model.link_transforms();
      ADD_FAILURE() << "placed";
    } catch (const JointCycleError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("joint cycle through link '", 0), 0u) << e.what();
    }
  }
}

TEST(UrdfModel, ReaderErrorsAreThrown) {
  TempDir dir;
  try {
    read_urdf_model(dir.write("bad.urdf", "<robot><link></robot>"));
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("xml parse error: ", 0), 0u) << e.what();
  }
}

// A chain with every moving kind: a slanted revolute, a slider, a
// continuous wrist, a finger that mimics the slider, and a fixed tool.
const char* kPosedChain =
    "<robot name='r'><link name='base'/><link name='arm'/><link name='sled'/><link name='wrist'/>"
    "<link name='finger'/><link name='tool'/>"
    "<joint name='shoulder' type='revolute'><parent link='base'/><child link='arm'/>"
    "<origin xyz='0 0 0.3' rpy='0.1 0 0.2'/><axis xyz='0 2 2'/><limit lower='-1' upper='1' effort='1' velocity='1'/></joint>"
    "<joint name='slide' type='prismatic'><parent link='arm'/><child link='sled'/>"
    "<origin xyz='0.4 0 0'/><axis xyz='1 0 0'/><limit lower='0' upper='0.2' effort='1' velocity='1'/></joint>"
    "<joint name='spin' type='continuous'><parent link='sled'/><child link='wrist'/>"
    "<origin xyz='0 0 0.1' rpy='0 1.2 0'/></joint>"
    "<joint name='grip' type='prismatic'><parent link='wrist'/><child link='finger'/><origin xyz='0 0.05 0'/>"
    "<axis xyz='0 1 0'/><limit lower='-1' upper='1' effort='1' velocity='1'/>"
    "<mimic joint='slide' multiplier='-2' offset='0.01'/></joint>"
    "<joint name='mount' type='fixed'><parent link='wrist'/><child link='tool'/><origin xyz='0 0 0.07'/></joint>"
    "</robot>";

TEST(UrdfModel, LinkFramesAtAnyConfigurationMatchKdl) {
  TempDir dir;
  const UrdfModel model = read_urdf_model(dir.write("r.urdf", kPosedChain));
  const JointPositions configurations[] = {
      {},
      {{"shoulder", 0.35}, {"slide", 0.06}, {"spin", -2.5}},
      // What the configuration says of a mimic follower is overruled.
      {{"shoulder", -0.9}, {"slide", 0.2}, {"spin", 4.0}, {"grip", 7.0}},
  };
  for (const JointPositions& q : configurations) {
    SCOPED_TRACE(q.empty() ? 0.0 : q.at("shoulder"));
    const JointPositions resolved = model.resolved_positions(q);
    const double slide = q.contains("slide") ? q.at("slide") : 0.0;
    EXPECT_DOUBLE_EQ(resolved.at("grip"), -2.0 * slide + 0.01);
    EXPECT_DOUBLE_EQ(resolved.at("mount"), 0.0);
    // KDL knows no mimic joints: it is told the follower's position.
    const auto kdl = test_support::urdf_link_world_poses(kPosedChain, resolved);
    const auto ours = model.link_transforms(q);
    ASSERT_EQ(ours.size(), 6u);
    for (const auto& [link, pose] : ours) {
      SCOPED_TRACE(link);
      EXPECT_TRUE(pose.isApprox(kdl.at(link).matrix(), 1e-12)) << pose << "\n\n" << kdl.at(link).matrix();
    }
  }
  // Zero positions give the zero pose; the mimic offset moves the finger.
  const auto rest = model.link_transforms();
  const auto zero = model.link_transforms(JointPositions{});
  EXPECT_TRUE(rest.at("tool").isApprox(zero.at("tool"), 1e-15));
  EXPECT_FALSE(rest.at("finger").isApprox(zero.at("finger"), 1e-6));
}

}  // namespace
}  // namespace vantorel::corpus
