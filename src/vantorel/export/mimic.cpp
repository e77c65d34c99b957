/*
 * Resolves chains of mimic joints to their heads and writes a tie as ros2_control parameters. A
 * first pass records each movable joint's direct leader; a second follows those records from each
 * mimic until it meets a joint that mimics nothing, or gives up.
 */
#include "vantorel/export/mimic.h"

#include <optional>
#include <set>

#include "vantorel/assemble/frames.h"
#include "vantorel/export/urdf_text.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/xml/escape.h"

namespace vantorel::exporters {

std::map<std::string, MimicTie> mimic_followers(const std::vector<models::JointPrediction>& joints) {
  // Each movable joint's own mimic, one step towards its leader.
  std::map<std::string, std::optional<MimicTie>> step;
  for (const auto& joint : joints) {
    if (!is_movable(joint.kind)) continue;
    std::optional<MimicTie> tie;
    if (joint.mimic) tie = MimicTie{assemble::joint_name(joint.mimic->first), joint.mimic->second, 0.0};
    // Movable joints that mimic nothing are stored too, with an empty tie, so a lookup can tell
    // the head of a chain from an absent leader. The first record of a repeated child wins.
    step.try_emplace(assemble::joint_name(joint.child), tie);
  }
  std::map<std::string, MimicTie> followers;
  for (const auto& [name, first] : step) {
    if (!first) continue;
    MimicTie tie = *first;
    std::set<std::string> seen = {name};
    bool ties = true;
    while (true) {
      const auto it = step.find(tie.leader);
      // Starting seen with the joint's own name catches a self-mimic at once.
      if (it == step.end() || !seen.insert(tie.leader).second) {
        ties = false;  // an absent or immovable leader, or a ring
        break;
      }
      if (!it->second) break;  // the head of the chain
      // Substituting leader = m2 * next + o2 into m * leader + o gives the multiplier m * m2 and
      // the offset m * o2 + o.
      tie = MimicTie{it->second->leader, tie.multiplier * it->second->multiplier,
                     tie.multiplier * it->second->offset + tie.offset};
    }
    if (ties) followers.emplace(name, tie);
  }
  return followers;
}

std::vector<std::string> ros2_control_mimic_params(const MimicTie& tie, const std::string& indent) {
  return {indent + "<param name=\"mimic\">" + xml::escape_text(tie.leader) + "</param>",
          indent + "<param name=\"multiplier\">" + util::format_general(tie.multiplier, 17) + "</param>"};
}

}  // namespace vantorel::exporters
