// Viewer IK: which chain is solved, that solutions reach their targets (by
// forward kinematics), the outcome for targets out of reach, and errors.

#include "vantorel/kinematics/viewer_ik.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/serial_arm.h"
#include "test_support/test_support.h"
#include "test_support/urdf_fk.h"
#include "vantorel/util/pytext.h"

namespace vantorel::kinematics {
namespace {

// One joint for urdf(), filled by position. Members left out give a zero origin, the z axis (not
// URDF's default x) and no limit element.
struct J {
  std::string type, parent, child;
  std::string xyz = "0 0 0", rpy = "0 0 0", axis = "0 0 1";
  std::string limit = "";  // "lower upper"
};

// Joints are named j0, j1 and so on by their place in the list, fixed ones included. The order of
// `links` becomes the document order that decides between equally deep leaves.
std::string urdf(const std::vector<std::string>& links, const std::vector<J>& joints) {
  std::ostringstream out;
  out << "<robot name='r'>";
  for (const auto& l : links) out << "<link name='" << l << "'/>";
  int i = 0;
  for (const auto& j : joints) {
    out << "<joint name='j" << i++ << "' type='" << j.type << "'><parent link='" << j.parent << "'/><child link='"
        << j.child << "'/><origin xyz='" << j.xyz << "' rpy='" << j.rpy << "'/><axis xyz='" << j.axis << "'/>";
    // An empty limit writes no element at all, which is how a joint without a range is tested; "-3
    // 3" is split at the space into lower and upper.
    if (!j.limit.empty()) {
      std::istringstream range(j.limit);
      std::string lo, hi;
      range >> lo >> hi;
      out << "<limit lower='" << lo << "' upper='" << hi << "' effort='1' velocity='1'/>";
    }
    out << "</joint>";
  }
  out << "</robot>";
  return out.str();
}

// A planar arm in the xy plane: links of 1.0 and 0.8 m turning about z, then
// a fixed tool at the end of the second.
std::string planar_arm() {
  // At zero pose the tool is at (1.8, 0, 0). Its distance from the base runs from about 0.2 m,
  // nearly folded, to 1.8 m, stretched.
  return urdf({"base", "upper", "fore", "tool"},
              {{"revolute", "base", "upper", "0 0 0", "0 0 0", "0 0 1", "-3 3"},
               {"revolute", "upper", "fore", "1 0 0", "0 0 0", "0 0 1", "-3 3"},
               {"fixed", "fore", "tool", "0.8 0 0"}});
}

TEST(ReadUrdfChain, PicksTheChainAndKeepsFixedJoints) {
  // Two branches: arm (depth 3) and a camera (depth 1); the deepest leaf wins.
  const std::string doc = urdf({"base", "camera", "a", "b", "c"},
                               {{"fixed", "base", "camera"},
                                {"revolute", "base", "a", "0 0 0", "0 0 0", "0 0 1", "-1 1"},
                                {"prismatic", "a", "b"},
                                {"fixed", "b", "c"}});
  const UrdfChain deepest = read_urdf_chain(doc);
  EXPECT_EQ(deepest.root, "base");
  EXPECT_EQ(deepest.tip, "c");
  ASSERT_EQ(deepest.joints.size(), 3u);
  EXPECT_EQ(deepest.joints[1].type, ChainJointType::PRISMATIC);
  EXPECT_EQ(deepest.joints[0].lower, -1.0);
  // The prismatic joint was written without a limit element, so its range must be absent rather
  // than zero.
  EXPECT_FALSE(deepest.joints[1].lower);
  EXPECT_EQ(read_urdf_chain(doc, "camera").joints.size(), 1u);

  // Equally deep leaves: the first in document order.
  const std::string twins = urdf({"base", "x", "y"}, {{"fixed", "base", "y"}, {"fixed", "base", "x"}});
  // The joints mention y first but the link elements list x first, so the order of the links
  // decides.
  EXPECT_EQ(read_urdf_chain(twins).tip, "x");
}

TEST(ReadUrdfChain, RefusesBrokenDocuments) {
  // An unknown tip is the caller's mistake and has its own exception type; std::invalid_argument
  // does not derive from std::runtime_error, so the two kinds of failure cannot pass for each
  // other.
  EXPECT_THROW(read_urdf_chain(planar_arm(), "elbow"), std::invalid_argument);
  for (const std::string& bad :
       {std::string("<robot"), std::string("<model/>"),
        urdf({"a", "b"}, {}),                                                        // two roots
        urdf({"a", "b"}, {{"fixed", "a", "b"}, {"fixed", "b", "a"}}),                // no root
        urdf({"a", "b"}, {{"fixed", "a", "zz"}}),                                     // unknown link
        urdf({"a", "b"}, {{"revolute", "a", "b", "0 0"}}),                            // short origin
        urdf({"a", "b"}, {{"hinge", "a", "b"}})}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(read_urdf_chain(bad), std::runtime_error);
  }
  test_support::TempDir dir;
  try {
    // Neither the folder nor the file exists. Comparing the whole message proves that the folder
    // name does not leak into it.
    read_urdf_chain_file(dir.path() / "secret" / "robot.urdf");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read the URDF file robot.urdf");
  }
}

TEST(IkChain, ZeroPoseAgreesWithAnIndependentUrdfReader) {
  const std::string doc = test_support::serial_arm_urdf(7);
  const IkChain chain(read_urdf_chain(doc));
  ASSERT_EQ(chain.joint_names().size(), 7u);
  const auto poses = test_support::urdf_link_world_poses(doc);
  // The two readers share the document but not the kinematics code, so agreement checks how
  // origins are composed along the chain.
  EXPECT_LT((chain.tip_position(std::vector<double>(7, 0.0)) - poses.at("flange").translation()).norm(), 1e-12);
  // One value for seven joints must be refused.
  EXPECT_THROW(chain.tip_position({0.0}), std::invalid_argument);
}

TEST(IkChain, ReachesTargetsWithinTolerance) {
  // Targets are the tips of known configurations, so each is reachable.
  const IkChain arm(read_urdf_chain(test_support::serial_arm_urdf(7)));
  const std::vector<std::vector<double>> configurations = {
      {0.3, -0.5, 0.2, 1.0, -0.4, 0.6, 0.0}, {-1.2, 0.8, -0.7, -1.1, 0.9, -0.3, 1.5}, {0, 0.1, 0, 0.1, 0, 0.1, 0}};
  for (const auto& q : configurations) {
    const Eigen::Vector3d target = arm.tip_position(q);
    SCOPED_TRACE(target.transpose());
    const std::vector<double> solved = arm.solve(target);
    ASSERT_EQ(solved.size(), 7u);
    // Tips are compared, not joint values: seven joints for three coordinates leave many
    // solutions, and solve need not return the one that made the target. The bound is ten times
    // kIkTolerance.
    EXPECT_LT((arm.tip_position(solved) - target).norm(), 1e-5);
    for (double v : solved) {
      EXPECT_GE(v, -2.8);
      EXPECT_LE(v, 2.8);
    }
  }

  // The planar arm, checked against its closed-form forward kinematics.
  const IkChain planar(read_urdf_chain(planar_arm()));
  // The target is about 1.25 m from the base (the root of 0.36 + 1.21), well inside the arm's
  // reach.
  const std::vector<double> q = planar.solve({0.6, 1.1, 0.0});
  ASSERT_EQ(q.size(), 2u);
  // Computed from the link lengths alone, so an error shared by solve and tip_position would still
  // show up here.
  const Eigen::Vector3d tip(std::cos(q[0]) + 0.8 * std::cos(q[0] + q[1]), std::sin(q[0]) + 0.8 * std::sin(q[0] + q[1]), 0);
  EXPECT_LT((tip - Eigen::Vector3d(0.6, 1.1, 0.0)).norm(), 1e-5);
}

TEST(IkChain, TargetOutOfReachStretchesTowardsIt) {
  const IkChain planar(read_urdf_chain(planar_arm()));
  const std::vector<double> q = planar.solve({0.0, 5.0, 0.0});
  // The arm reaches 1.8 m, so the closest point to (0, 5, 0) is (0, 1.8, 0). The remaining 3.2 m
  // never meets the tolerance; the solver has to stop on its damping or iteration limit instead.
  EXPECT_LT((planar.tip_position(q) - Eigen::Vector3d(0.0, 1.8, 0.0)).norm(), 1e-3);
  // Out of the plane: the closest point is straight below the target.
  const std::vector<double> flat = planar.solve({1.0, 0.5, 2.0});
  // (1.0, 0.5) is about 1.12 m from the base and so reachable in the plane; only the 2 m of height
  // remains as error.
  EXPECT_LT((planar.tip_position(flat) - Eigen::Vector3d(1.0, 0.5, 0.0)).norm(), 1e-5);
  EXPECT_THROW(planar.solve({std::nan(""), 0, 0}), std::invalid_argument);
}

TEST(IkChain, OnlyMovingJointsGiveValuesInChainOrder) {
  // fixed, revolute, revolute, prismatic, fixed: three values.
  const std::string doc = urdf({"w", "a", "b", "c", "d", "e"},
                               {{"fixed", "w", "a"},
                                {"revolute", "a", "b", "0 0 0.1", "0 0 0", "0 0 1", "-3 3"},
                                {"revolute", "b", "c", "0.5 0 0", "0 0 0", "0 1 0", "-3 3"},
                                {"prismatic", "c", "d", "0.5 0 0", "0 0 0", "1 0 0", "0 0.4"},
                                {"fixed", "d", "e", "0.1 0 0"}});
  const IkChain chain(read_urdf_chain(doc));
  // The fixed joints use up the names j0 and j4 but get no entry of their own.
  EXPECT_EQ(chain.joint_names(), (std::vector<std::string>{"j1", "j2", "j3"}));
  // The slide of 0.2 is inside its 0 to 0.4 range, so the target can be met without breaking a
  // limit.
  const Eigen::Vector3d target = chain.tip_position({0.4, -0.3, 0.2});
  const std::vector<double> q = chain.solve(target);
  ASSERT_EQ(q.size(), 3u);
  // Index 2 is the prismatic joint, the third moving one although it is the fourth in the
  // document.
  EXPECT_GE(q[2], 0.0);
  EXPECT_LE(q[2], 0.4);
  EXPECT_LT((chain.tip_position(q) - target).norm(), 1e-5);
}

TEST(SolveIk, SolvesFromAFileAndSaysPlainlyWhenUnavailable) {
  EXPECT_TRUE(ik_available());
  test_support::TempDir dir;
  const auto path = dir.write("arm.urdf", planar_arm());
  // Exactly at full stretch, where the Jacobian loses rank; only the number of values is checked.
  EXPECT_EQ(solve_ik(path, {0.0, 1.8, 0.0}).size(), 2u);
  // Naming "upper" ends the chain after the first joint, hence one value. That link's origin lies
  // on the joint's own axis and cannot move, so the call also shows that an unreachable target is
  // no error.
  EXPECT_EQ(solve_ik(path, {1.0, 0.0, 0.0}, "upper").size(), 1u);
  const std::string message(kIkUnavailableMessage);
  for (const char* word : {"pip", "ikpy", "python", "Python"}) EXPECT_EQ(message.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace vantorel::kinematics
