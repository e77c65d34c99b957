/*
 * Turns a robot's joint list into the ordered planning groups and converts a group to and from
 * JSON. The builder first gathers the movable joints and stops if there are none. It then takes
 * limbs from movable_limbs as index lists into the joint list, names them, and lastly adds the
 * grippers found for those limbs. Positions tie the steps together: limb i sits at groups[i + 1]
 * and its gripper chain at grippers[i], so nothing may be inserted between the limb groups.
 */
#include "vantorel/export/moveit/groups.h"

#include <map>

#include "vantorel/assemble/frames.h"
#include "vantorel/export/moveit/chains.h"
#include "vantorel/export/urdf_text.h"

namespace vantorel::exporters {
namespace {

std::vector<std::string> joint_names(const std::vector<models::JointPrediction>& joints, const JointIndices& chain) {
  std::vector<std::string> names;
  names.reserve(chain.size());
  for (const std::size_t j : chain) names.push_back(assemble::joint_name(joints[j].child));
  return names;
}

// The name table of one call: the first request of a label keeps it, the
// n-th gets "_n". Only requested labels are counted, never the results.
class UniqueNames {
 public:
  // The map starts a new label at 0, so its first request counts 1 and returns the bare label.
  std::string operator()(const std::string& label) {
    const int count = ++counts_[label];
    return count == 1 ? label : label + "_" + std::to_string(count);
  }

 private:
  std::map<std::string, int> counts_;
};

}  // namespace

void to_json(Json& j, const PlanningGroup& group) {
  j = Json{{"name", group.name}, {"joints", group.joints}};
  if (group.end_effector_link) j["endEffectorLink"] = *group.end_effector_link;
}

void from_json(const Json& j, PlanningGroup& group) {
  group.name = j.at("name").get<std::string>();
  group.joints = j.contains("joints") ? j.at("joints").get<std::vector<std::string>>() : std::vector<std::string>{};
  // The target may already hold a group, so an old link is cleared before the optional key is
  // looked at.
  group.end_effector_link.reset();
  if (j.contains("endEffectorLink") && !j.at("endEffectorLink").is_null()) {
    group.end_effector_link = j.at("endEffectorLink").get<std::string>();
  }
}

std::vector<PlanningGroup> build_planning_groups(const std::vector<models::JointPrediction>& joints) {
  PlanningGroup all{.name = "all_joints"};
  for (const auto& joint : joints) {
    if (is_movable(joint.kind)) all.joints.push_back(assemble::joint_name(joint.child));
  }
  if (all.joints.empty()) return {};
  std::vector<PlanningGroup> groups{std::move(all)};

  const std::vector<JointIndices> limbs = movable_limbs(joints);
  const std::optional<std::string> root = chain_root(joints);
  // With no limbs this is false too, but then neither loop below runs.
  const bool single = limbs.size() == 1;
  UniqueNames unique;
  for (std::size_t i = 0; i < limbs.size(); ++i) {
    std::string name = "arm";
    if (!single) {
      std::optional<std::string> label = limb_name(joints, limbs[i]);
      // The number is the limb's position among all limbs, named ones included: an unnamed third
      // limb becomes chain_3 even when it is the first without a name.
      if (!label || label->empty()) label = "chain_" + std::to_string(i + 1);
      name = unique(*label);
    }
    groups.push_back({.name = std::move(name),
                      .joints = joint_names(joints, limbs[i]),
                      .end_effector_link = joints[limbs[i].back()].child});
  }
  // The limb groups are groups[1..]; each gripper follows them all.
  const std::vector<JointIndices> grippers = gripper_chains(joints, limbs, single ? root : std::nullopt);
  for (std::size_t i = 0; i < limbs.size(); ++i) {
    const JointIndices& gripper = grippers[i];
    if (gripper.empty()) continue;
    // The concatenation makes a new string before push_back can reallocate groups, so reading
    // groups[i + 1] here is valid.
    groups.push_back({.name = single ? std::string("gripper") : groups[i + 1].name + "_gripper",
                      .joints = joint_names(joints, gripper)});
  }
  return groups;
}

}  // namespace vantorel::exporters
