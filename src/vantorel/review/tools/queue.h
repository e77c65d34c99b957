#pragma once
// The review queue: every row of a review document scored by how much a
// person's decision on it would change the result (low confidence, a gate
// decision of "review", input the gate says is missing, a failed physics
// screen, an articulated kind), highest first; and the accept-all set, the
// child links the gate already accepted with nothing left to supply.
//
// The gate's decisions are read from the document's `gate_summary`; the gate
// is never run again. When the summary holds two decisions for one joint the
// first one counts, here and in the wizard alike.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/review/document.h"
#include "vantorel/util/json.h"

namespace vantorel::review::tools {

// One review row with its review priority and the reasons behind it.
struct RankedJoint {
  std::string parent;
  std::string child;
  std::string kind;
  double confidence = 0.0;
  double priority = 0.0;
  std::vector<std::string> reasons;

  // "parent", "child", "kind", "confidence" and "priority" (4 decimals),
  // "reasons".
  Json to_dict() const;
};

// (parent, child) -> the first decision map the gate summary holds for it.
using GateIndex = std::map<std::pair<std::string, std::string>, Json>;

// The document's gate decisions by joint; an absent, null or empty summary
// gives none, a decision without text "parent"/"child" matches no row.
GateIndex gate_index(const ReviewDocument& doc);

// The decision of one joint, or nullptr when the summary holds none.
const Json* find_decision(const GateIndex& index, const std::string& parent, const std::string& child);

// Score and reasons of one row: 1 - confidence; with a decision: +1 and its
// reasons when its status is "review", +0.3 and "needs <item>" per missing
// input, +1 once when any reason begins "sim:"; +0.2 for an articulated
// kind.
std::pair<double, std::vector<std::string>> priority(const JointReview& row, const Json* decision);

// Every row ranked: priority descending, then confidence ascending, then
// child ascending by code point; ties keep document order.
std::vector<RankedJoint> rank_queue(const ReviewDocument& doc);

// Child links, in document order, whose decision has status "auto" and no
// missing input: the rows a reviewer may accept in one action.
std::vector<std::string> auto_accept_children(const ReviewDocument& doc);

}  // namespace vantorel::review::tools

// The module at large (its place in the map, its rules and what it leans on):
//
// The review tools (`vantorel::review::tools`), pure functions over a `ReviewDocument` that change
// rows in place and never save: the review queue and accept-all set (`queue`), the bulk operators
// and the operator by name `run_bulk_operator` (`bulk`), instance groups and propagation
// (`instances`), joint authoring with `AuthoringError` (`authoring`), user-mounted sensors and
// their splice into a URDF text (`sensors`), the robot DOF templates (`templates`), the guided fix
// wizard (`wizard`); may use `util`, `models`, `review`, `parts`, `library`, `schema`.
//
// Its place in the module order: the review tools over the review document, with the fastener
// names of `parts`, the sensor blocks of `library` and the archetypes of `schema`.
