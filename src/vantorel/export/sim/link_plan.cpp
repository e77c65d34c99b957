#include "vantorel/export/sim/link_plan.h"

#include <set>
#include <stdexcept>

namespace vantorel::exporters {

using models::JointKind;
using models::JointPrediction;

LinkPlan plan_links(const std::vector<models::AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                    std::string_view what, const models::Vec3& root_origin) {
  if (parts.empty()) throw std::invalid_argument(std::string(what) + " needs at least one part, got none");
  LinkPlan plan{.link_name = assemble::LinkNames(parts)};
  for (std::size_t i = 0; i < parts.size(); ++i) plan.part_index[plan.link_name(parts[i].mesh.name)] = i;
  // Of two joints into one child the later is kept, and only the kept one
  // lists the child under its parent, so the walk and the written joint
  // agree even for input that is no forest.
  std::map<std::string, std::size_t> kept;
  for (std::size_t i = 0; i < joints.size(); ++i) kept[plan.link_name(joints[i].child)] = i;
  std::map<std::string, std::vector<std::string>> children;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    JointPrediction joint = joints[i];
    joint.parent = plan.link_name(joint.parent);
    joint.child = plan.link_name(joint.child);
    if (kept.at(joint.child) != i) continue;
    children[joint.parent].push_back(joint.child);
    plan.joint_by_child.emplace(joint.child, std::move(joint));
  }
  plan.root_name = plan.link_name(parts.front().mesh.name);
  for (const auto& part : parts) {
    const std::string name = plan.link_name(part.mesh.name);
    if (!plan.joint_by_child.contains(name)) {
      plan.root_name = name;
      break;
    }
  }
  assemble::Frames frames = assemble::compute_frames(plan.root_name, children, plan.joint_by_child, root_origin);
  for (const std::string& name : frames.order) {
    if (!plan.part_index.contains(name)) {
      throw std::invalid_argument(std::string(what) + ": joint " + assemble::joint_name(name) + " leads to link '" +
                                  name + "', which no part carries");
    }
  }
  // The root never has a joint of its own, even when one names it.
  plan.joint_by_child.erase(plan.root_name);

  // What the root does not reach hangs from it as in the URDF: a branch
  // welded by its top, the joints below the top kept.
  std::vector<std::string> links;
  for (const auto& part : parts) links.push_back(plan.link_name(part.mesh.name));
  const JointPrediction weld{.parent = "", .child = "", .kind = JointKind::FIXED};
  for (assemble::BranchWeld& branch : assemble::weld_unreached(links, children, plan.joint_by_child, frames, weld)) {
    plan.welded.push_back(std::move(branch.top));
  }
  plan.frame = std::move(frames.frame);
  plan.order = std::move(frames.order);
  return plan;
}

std::vector<NamedLoop> written_loops(const std::vector<JointPrediction>& loops, const LinkPlan& plan) {
  std::vector<NamedLoop> out;
  std::map<std::string, int> count;
  for (const JointPrediction& given : loops) {
    JointPrediction loop = given;
    loop.parent = plan.link_name(loop.parent);
    loop.child = plan.link_name(loop.child);
    if (!plan.frame.contains(loop.parent) || !plan.frame.contains(loop.child)) continue;
    const int n = ++count[loop.child];
    out.push_back({std::move(loop), n == 1 ? std::string("_loop") : "_loop_" + std::to_string(n)});
  }
  return out;
}

}  // namespace vantorel::exporters
