/*
 * Compares the number of movable joints in a conversion with the ranges expected of known robot
 * classes. evaluate_template does the counting and collects one message per violated range;
 * check_template runs it for a chosen id, and suggest_template runs it down the table until a
 * template fits. The table is a static shared by reference, and its order is part of the behaviour
 * because the first fit wins.
 */
#include "vantorel/review/tools/templates.h"

namespace vantorel::review::tools {
namespace {

Json range_json(const std::optional<Range>& r) { return r ? Json::array({r->first, r->second}) : Json(nullptr); }

// One message when `value` lies outside `rng`. The missing count is measured
// to the upper bound: what may be missing at most.
void check_range(const std::string& label, int value, const std::optional<Range>& rng,
                 std::vector<std::string>& issues) {
  // An absent range skips the check, unlike {0, 0}, which demands that there be none.
  if (!rng) return;
  const auto [lo, hi] = *rng;
  // Finding 4 against {6, 7} reports "at least 6" but 7 - 4 = 3 missing; finding 20 against {8,
  // 18} reports 20 - 18 = 2 spurious.
  if (value < lo) {
    issues.push_back(label + ": found " + std::to_string(value) + ", expected at least " + std::to_string(lo) + " (" +
                     std::to_string(hi - value) + " may be missing)");
  } else if (value > hi) {
    issues.push_back(label + ": found " + std::to_string(value) + ", expected at most " + std::to_string(hi) + " (" +
                     std::to_string(value - hi) + " may be spurious)");
  }
}

}  // namespace

Json RobotTemplate::to_dict() const {
  return Json{{"id", id},
              {"name", name},
              {"description", description},
              {"movable", range_json(movable)},
              {"revolute", range_json(revolute)},
              {"prismatic", range_json(prismatic)},
              {"continuous", range_json(continuous)}};
}

Json TemplateReport::to_dict() const {
  return Json{{"template_id", template_id},
              {"template_name", template_name},
              {"ok", ok},
              {"counts", counts},
              {"issues", issues}};
}

const std::vector<RobotTemplate>& robot_templates() {
  // Ranges are given by position: movable, revolute, prismatic, continuous. Keep serial_arm_6dof
  // before serial_arm: six revolute joints fit both, and the generic entry would hide the narrower
  // one in suggest_template.
  static const std::vector<RobotTemplate> table = {
      {"serial_arm_6dof", "6-DOF serial arm", "A classic 6-axis robot arm (all revolute).", {6, 7}, Range{6, 7},
       Range{0, 0}, std::nullopt},
      {"serial_arm", "Serial arm (generic)", "An open-chain arm of 3-7 revolute joints (+ optional gripper DOF).",
       {3, 9}, Range{3, 8}, Range{0, 1}, std::nullopt},
      {"parallel_gripper", "Parallel gripper", "A 2-finger gripper: 1 actuated DOF + 1 mimic follower (or 2 prismatic).",
       {1, 2}, Range{0, 2}, Range{0, 2}, std::nullopt},
      {"quadruped", "Quadruped", "Four legs, typically 3 revolute joints each (12 DOF).", {8, 18}, Range{8, 18},
       Range{0, 0}, std::nullopt},
      {"diff_drive", "Differential-drive base", "Two driven wheels (continuous) + optional casters.", {2, 6},
       std::nullopt, std::nullopt, Range{2, 4}},
      {"delta", "Delta / parallel", "A parallel mechanism: 3 actuated arms (closed loops handled separately).", {3, 6},
       Range{3, 12}, std::nullopt, std::nullopt},
  };
  return table;
}

Json list_templates() {
  Json out = Json::array();
  for (const auto& t : robot_templates()) out.push_back(t.to_dict());
  return out;
}

TemplateReport evaluate_template(const RobotTemplate& robot_template,
                                 const std::vector<models::JointPrediction>& joints) {
  int rev = 0, cont = 0, pris = 0;
  for (const auto& j : joints) {
    // Each comparison adds 1 or 0. A joint of another kind, such as a fixed one, adds to no count
    // and so not to the movable total either.
    rev += j.kind == models::JointKind::REVOLUTE;
    cont += j.kind == models::JointKind::CONTINUOUS;
    pris += j.kind == models::JointKind::PRISMATIC;
  }
  TemplateReport report{robot_template.id, robot_template.name};
  // Json keeps this key order in its output; it differs from the order of the checks below, which
  // sets the order of the messages.
  report.counts = Json{{"movable", rev + cont + pris}, {"revolute", rev}, {"continuous", cont}, {"prismatic", pris}};
  check_range("movable DOF", rev + cont + pris, robot_template.movable, report.issues);
  check_range("revolute", rev, robot_template.revolute, report.issues);
  check_range("prismatic", pris, robot_template.prismatic, report.issues);
  check_range("continuous", cont, robot_template.continuous, report.issues);
  // Must follow the checks, since the verdict is simply that none of them added a message.
  report.ok = report.issues.empty();
  return report;
}

std::optional<TemplateReport> check_template(const std::string& template_id,
                                             const std::vector<models::JointPrediction>& joints) {
  for (const auto& t : robot_templates()) {
    // Exact, case-sensitive match: "Quadruped" finds nothing.
    if (t.id == template_id) return evaluate_template(t, joints);
  }
  return std::nullopt;
}

std::optional<std::string> suggest_template(const std::vector<models::JointPrediction>& joints) {
  for (const auto& t : robot_templates()) {
    // Eight revolute joints fit both serial_arm and quadruped and give serial_arm, which stands
    // earlier. Twelve exceed the first three templates and give quadruped.
    if (evaluate_template(t, joints).ok) return t.id;
  }
  return std::nullopt;
}

}  // namespace vantorel::review::tools
