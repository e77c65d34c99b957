#include "test_support/robot_scene.h"

#include <map>

namespace vantorel::test_support {

std::vector<RobotGlb> robot_glbs(const std::filesystem::path& robots_root, const std::filesystem::path& dir) {
  std::vector<RobotGlb> out;
  for (const auto& urdf : find_robot_urdfs(robots_root)) {
    auto scene = build_robot_scene(urdf, robots_root);
    if (scene.links.size() < 2) continue;
    auto glb = dir / (urdf.stem().string() + ".glb");
    save_scene_glb(scene, glb);
    out.push_back({urdf, std::move(scene), std::move(glb)});
  }
  return out;
}

JointScore& JointScore::operator+=(const JointScore& o) {
  truth += o.truth;
  pairs += o.pairs;
  undirected += o.undirected;
  kinds += o.kinds;
  return *this;
}

JointScore score_joints(const std::vector<TrueJoint>& truth, const std::vector<models::JointPrediction>& derived) {
  const auto family = [](const std::string& type) { return type == "continuous" ? std::string("revolute") : type; };
  std::map<std::pair<std::string, std::string>, std::string> kind_of;
  for (const auto& j : derived) kind_of[{j.parent, j.child}] = std::string(models::to_string(j.kind));
  JointScore score;
  score.truth = static_cast<int>(truth.size());
  for (const auto& t : truth) {
    const auto it = kind_of.find({t.parent, t.child});
    const bool reversed = kind_of.count({t.child, t.parent}) != 0;
    if (it != kind_of.end()) {
      ++score.pairs;
      if (family(it->second) == family(t.type)) ++score.kinds;
    }
    if (it != kind_of.end() || reversed) ++score.undirected;
  }
  return score;
}

}  // namespace vantorel::test_support
