#pragma once
// Robot DOF templates: the expected degree-of-freedom signature of a robot
// class (six-axis arm, gripper, quadruped, differential drive, delta), and
// the check of a conversion's joint kinds against one. Pure counting; an
// unknown template id gives no report rather than an error.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::review::tools {

using Range = std::pair<int, int>;  // inclusive at both ends

struct RobotTemplate {
  std::string id;
  std::string name;
  std::string description;
  Range movable;
  std::optional<Range> revolute = std::nullopt;  // absent: not checked
  std::optional<Range> prismatic = std::nullopt;
  std::optional<Range> continuous = std::nullopt;

  // "id", "name", "description", "movable", "revolute", "prismatic",
  // "continuous" (ranges as [min, max], absent ones null).
  Json to_dict() const;
};

struct TemplateReport {
  std::string template_id;
  std::string template_name;
  bool ok = true;
  Json counts = Json::object();  // "movable", "revolute", "continuous", "prismatic"
  std::vector<std::string> issues = {};

  // "template_id", "template_name", "ok", "counts", "issues".
  Json to_dict() const;
};

// The table, in its fixed order.
const std::vector<RobotTemplate>& robot_templates();

// to_dict() of every template, in table order.
Json list_templates();

// The joints' counts against the template: "movable DOF", "revolute",
// "prismatic", "continuous" checked in that order, one message per range
// violated. Spherical, planar and screw joints count nowhere.
TemplateReport evaluate_template(const RobotTemplate& robot_template, const std::vector<models::JointPrediction>& joints);

// evaluate_template of the template with exactly this id; nullopt for an
// unknown id.
std::optional<TemplateReport> check_template(const std::string& template_id,
                                             const std::vector<models::JointPrediction>& joints);

// The id of the first template, in table order, the joints fit; nullopt when
// none does.
std::optional<std::string> suggest_template(const std::vector<models::JointPrediction>& joints);

}  // namespace vantorel::review::tools
