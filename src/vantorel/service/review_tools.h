#pragma once
// The review tools the edits of a finished job lean on (joint authoring, the
// bulk operators, the ranked queue, the guided-fix wizard, user sensors),
// reached through one seam: a member this build leaves empty fails its
// operation with NotAvailableError "<entry> is not available in this build".

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/library/sensors.h"
#include "vantorel/review/document.h"
#include "vantorel/util/json.h"

namespace vantorel::service {

// The names of the bulk operators, in the order they are checked.
inline constexpr const char* BULK_OPERATORS[] = {"merge_fasteners", "set_wheels_continuous",
                                                 "collapse_coaxial_duplicates", "propagate_instances"};

struct ReviewTools {
  // Adds or retypes the joint the edit names ({"child", "parent"?, "kind"?,
  // "axis"?, "limits"?, "actuated"?, "origin_xyz"?, "origin_rpy"?,
  // "notes"?}) in place; std::invalid_argument for an edit it refuses.
  std::function<void(review::ReviewDocument&, const Json& edit)> set_joint;
  // One of BULK_OPERATORS over the document in place; the rows changed.
  std::function<int(review::ReviewDocument&, const std::string& op, const std::optional<std::string>& source_child)>
      bulk_edit;
  // {"ranked", "auto_accept", "instance_groups"}.
  std::function<Json(const review::ReviewDocument&)> review_queue;
  // The guided-fix plan from the document and three reports of the job's
  // summary (null when absent): schema report, physics screen, template check.
  std::function<Json(const review::ReviewDocument&, const Json& schema_report, const Json& sim,
                     const Json& template_report)>
      review_wizard;
  // The sensor of a request: the type's preset with `spec` over it, the
  // name made safe (the type, "_" and the link when none is given); an
  // invalid_argument for a type it does not know (checked first), an empty
  // link or a spec it refuses.
  std::function<library::SensorHit(const std::string& link, const std::string& type,
                                   const std::optional<std::string>& name, const std::optional<Json>& spec)>
      make_sensor;
  // The URDF text with a block for each sensor whose name it does not hold.
  std::function<std::string(const std::string& urdf, const std::vector<library::SensorHit>&)> inject_sensors;
};

// The tools of this build over `review::tools`.
ReviewTools default_review_tools();

// The member, or NotAvailableError "<entry> is not available in this build".
[[noreturn]] void review_tool_missing(const char* entry);
template <typename Member>
const Member& review_tool(const Member& member, const char* entry) {
  if (!member) review_tool_missing(entry);
  return member;
}

}  // namespace vantorel::service
