// The one base decision of a finish: anchored or free, and where the root
// link's frame sits on its part.

#include <algorithm>
#include <cmath>

#include "vantorel/assemble/build_robot.h"
#include "vantorel/joints/rotors.h"
#include "vantorel/joints/wheel_detection.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/orient/stance.h"
#include "vantorel/util/pytext.h"

namespace vantorel::finish {

namespace {

using assemble::RootMount;

// The classification's label, or empty when it cannot answer.
std::string class_label(const FinishServices& services, const std::vector<models::AssemblyPart>& parts,
                        const std::vector<models::JointPrediction>& joints,
                        const std::optional<std::string>& robot_class) {
  if (!services.assembly.robot_class) return {};
  try {
    return services.assembly.robot_class(parts, joints, robot_class).first;
  } catch (const std::exception&) {
    return {};
  }
}

bool legged_class(const std::string& label) { return label == "quadruped" || label == "humanoid" || label == "leg"; }

std::optional<Support> support_of(const std::vector<models::AssemblyPart>& parts,
                                  const std::vector<models::JointPrediction>& joints) {
  try {
    const std::optional<Stance> stance = find_stance(parts, joints, std::nullopt);
    return stance ? std::optional<Support>(stance->support) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Whether the joint turns all the way round about a line nearer across up
// than along it, as a wheel does: a joint without an axis shows no such line.
bool rolls_across(const models::JointPrediction& joint, const models::Vec3& up) {
  if (joint.kind != models::JointKind::CONTINUOUS || !joint.axis || !(joint.axis->norm() > 0.0) || up.norm() == 0.0) {
    return false;
  }
  return !(std::abs(joint.axis->normalized().dot(up.normalized())) > std::sqrt(0.5));
}

struct Verdict {
  bool anchored = false;
  std::string evidence;
};

Verdict verdict(const std::vector<models::AssemblyPart>& parts, const std::vector<models::JointPrediction>& joints,
                const PipelineOptions& options, const FinishServices& services, const models::Vec3& up,
                const std::optional<Support>& support) {
  if (options.static_base) {
    return {*options.static_base, *options.static_base ? "anchored as asked (--static-base true)"
                                                        : "free as asked (--static-base false)"};
  }
  const auto has_source = [&](std::string_view source) {
    return std::any_of(joints.begin(), joints.end(), [&](const auto& j) { return j.source.starts_with(source); });
  };
  // The class the user named wins over what the parts look like: an arm
  // whose part names read as a vehicle's is still an arm.
  if (options.robot_class && !util::py_strip(*options.robot_class).empty()) {
    const std::string named = class_label(services, {}, {}, options.robot_class);
    if (named == "arm") return {true, "anchored: the class given is an arm"};
    if (legged_class(named)) return {false, "free: the class given is legged"};
  }
  const std::string label = class_label(services, parts, joints, options.robot_class);
  if (has_source(joints::ROTOR_SOURCE) || label == "drone") return {false, "free: a multirotor"};
  // A name vote alone ("car" inside "carriage") makes no vehicle: it needs a
  // wheel that turns, and a wheel turns about a line across up: a turret
  // or a wrist turning all the way round about up is no wheel.
  const bool rolls = std::any_of(joints.begin(), joints.end(), [&](const auto& j) { return rolls_across(j, up); });
  const bool wheel = std::any_of(joints.begin(), joints.end(), [](const auto& j) { return joints::is_wheel_source(j.source); });
  if (wheel || (label == "wheeled" && rolls)) return {false, "free: a wheeled vehicle"};
  if (support) {
    switch (*support) {
      case Support::kLimbs:
        return {false, "free: it stands on its limbs"};
      case Support::kBase:
        return {true, "anchored: it stands on its base"};
      case Support::kOverhead:
        return {true, "anchored: it hangs from its base"};
      case Support::kResting:
        break;
    }
  }
  if (label == "arm") return {true, "anchored: it classifies as an arm"};
  return {false, "free: nothing says it is mounted"};
}

// An anchored robot is mounted by the face of its root part away from the
// rest of it: the plate's underside when the arm rises from it, its top
// when it hangs from a ceiling.
RootMount mount_of(const std::vector<models::AssemblyPart>& parts, const models::AssemblyPart& root, const models::Vec3& up) {
  models::Vec3 rest = models::Vec3::Zero();
  int counted = 0;
  for (const auto& p : parts) {
    if (&p == &root || p.mesh.vertices.rows() == 0) continue;
    rest += p.mesh.vertices.colwise().mean().transpose();
    ++counted;
  }
  if (counted == 0 || root.mesh.vertices.rows() == 0) return RootMount::kFloor;
  const models::Vec3 own = root.mesh.vertices.colwise().mean().transpose();
  return (rest / counted - own).dot(up) >= 0.0 ? RootMount::kFloor : RootMount::kCeiling;
}

}  // namespace

BaseDecision decide_base(const std::vector<models::AssemblyPart>& parts,
                         const std::vector<models::JointPrediction>& joints, const PipelineOptions& options,
                         const FinishServices& services, const models::Vec3& up,
                         const std::optional<orient::Support>& support) {
  BaseDecision out;
  if (parts.empty()) return out;
  const Verdict v = verdict(parts, joints, options, services, up, support ? support : support_of(parts, joints));
  out.anchored = v.anchored;
  out.evidence = v.evidence;
  const std::string root = assemble::root_link(parts, joints);
  const assemble::LinkNames link_name(parts);
  const auto part = std::find_if(parts.begin(), parts.end(),
                                 [&](const models::AssemblyPart& p) { return link_name(p.mesh.name) == root; });
  out.root_origin = assemble::root_frame_origin(part->mesh, out.anchored ? mount_of(parts, *part, up) : RootMount::kFree, up);
  return out;
}

}  // namespace vantorel::finish
