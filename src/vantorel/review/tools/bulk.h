#pragma once
// Bulk review operators: one action over many rows of a review document. Each
// changes the rows it is given in place (only `kind` and `limits`) and returns
// how many rows it changed; the caller saves and re-applies the document.

#include <optional>
#include <string>

#include "vantorel/review/document.h"

namespace vantorel::review::tools {

// Forces a row to a fixed joint (limits cleared, axis kept); false when it
// already was one.
bool set_fixed(JointReview& row);

// Every row whose child link is named like standard hardware (screw, bolt,
// nut, ...) becomes fixed, read as the converter reads it: a name that is
// hardware only through the words of the robot's own name (the stem of
// `source_input` and `robot_name`: parts::is_fastener_name_for) is not.
// Returns the rows changed.
int merge_fasteners(ReviewDocument& doc);

// Every revolute row whose child name contains wheel, caster, roller, tire or
// tyre (any case, anywhere: "motor_controller" counts) becomes continuous
// without limits. Continuous rows stay as they are and are not counted.
int set_wheels_continuous(ReviewDocument& doc);

// The tolerances of the coaxial collapse.
struct CoaxialTolerances {
  double angle_tol_deg = 5.0;  // between the axis lines, parallel or antiparallel
  double dist_tol = 0.001;     // of an origin from the group's axis line, metres
};

// Revolute rows with an axis from one parent about one axis line (within the
// tolerances of the group's first row) are one hinge found several times:
// the most confident row of each group stays (document order breaks ties),
// the others become fixed. Returns the rows changed.
int collapse_coaxial_duplicates(ReviewDocument& doc, const CoaxialTolerances& tolerances = {});

// The bulk-edit request's operator by name: "merge_fasteners",
// "set_wheels_continuous", "collapse_coaxial_duplicates" (default
// tolerances) or "propagate_instances" from `source_child`. Returns the rows
// changed. Throws std::invalid_argument "propagate_instances requires
// 'source_child'" and "unknown bulk operator '<name>'".
int run_bulk_operator(ReviewDocument& doc, const std::string& name,
                      const std::optional<std::string>& source_child = std::nullopt);

}  // namespace vantorel::review::tools
