// IK on the sample robots: every URDF's default chain agrees with an
// independent reader at zero pose and reaches a target taken from a known
// configuration.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "test_support/urdf_fk.h"
#include "vantorel/kinematics/viewer_ik.h"

namespace vantorel::kinematics {
namespace {

TEST(ViewerIkRealInput, SampleRobotsReachKnownTargets) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(shared / "robots")) {
    if (entry.is_regular_file() && entry.path().extension() == ".urdf") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const UrdfChain chain = read_urdf_chain_file(file);
    const IkChain ik(chain);
    const auto poses = test_support::urdf_link_world_poses(file.string());
    const std::vector<double> zero(ik.joint_names().size(), 0.0);
    EXPECT_LT((ik.tip_position(zero) - poses.at(chain.tip).translation()).norm(), 1e-9);

    // A modest bend of every joint, inside any range the joint has.
    std::vector<double> bent;
    for (const ChainJoint& j : chain.joints) {
      if (j.type == ChainJointType::FIXED) continue;
      double v = 0.05 + 0.02 * static_cast<double>(bent.size());
      if (j.lower && j.upper && *j.lower <= *j.upper) v = std::clamp(v, *j.lower, *j.upper);
      bent.push_back(v);
    }
    const Eigen::Vector3d target = ik.tip_position(bent);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<double> q = ik.solve(target);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double miss = (ik.tip_position(q) - target).norm();
    EXPECT_LT(miss, 1e-5);
    std::printf("%-36s tip %-22s %zu joints  miss %.2e m  %.3f ms\n", file.filename().string().c_str(),
                chain.tip.c_str(), q.size(), miss, ms);
  }
}

}  // namespace
}  // namespace vantorel::kinematics
