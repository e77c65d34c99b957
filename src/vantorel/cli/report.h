#pragma once
// The console printers the conversion commands share: the validation block of
// a finished conversion and the joint list with the gate's review marks.

#include <ostream>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/review/gate.h"

namespace vantorel::cli {

// True for the kind texts in MOVING_KINDS.
bool is_moving_kind(std::string_view kind);

// "  validation (<n> issue(s)):" and one "    - <warning>" per warning, or
// "  validation: clean".
void print_validation(const models::ConversionResult& result, std::ostream& out);

// "  joints: <total> total, <movable> motorized", then one line per joint:
// "    <mark> <parent> -> <child>  [<kind>, <tag>]", the axis of a movable
// joint in signed two-decimal form and "  (needs review)" for the joints among
// the gate's review decisions.
void print_joint_report(const std::vector<models::JointPrediction>& joints, const review::GateSummary& gate,
                        std::ostream& out);

}  // namespace vantorel::cli
