#pragma once
// Joint authoring: one edit of one review row, the core of the editor's Add
// panel and the service's joint-edit request. A fixed edge becomes a real
// joint, a joint becomes actuated (how an actuator is added), its axis,
// limits, origin and notes change. Rows are never inserted or removed; the
// caller saves and re-applies the document.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantorel/review/document.h"
#include "vantorel/util/json.h"

namespace vantorel::review::tools {

// An invalid authoring request (no such joint, a bad kind, a bad axis, an
// articulated joint without an axis, a bad sensor request). An invalid-value
// error, like the conversion errors of bad numbers, so callers that answer
// invalid values answer it too.
struct AuthoringError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The source every successful edit leaves on its row.
inline constexpr const char* AUTHORED_SOURCE = "human:authored";

// One edit. An absent field leaves its value alone. Numbers may be JSON
// numbers or text that Python's float() reads ("1_0" is 10.0).
struct JointEdit {
  std::string parent = {};  // empty: find the row by child alone
  std::string child = {};
  std::optional<std::string> kind = std::nullopt;
  std::optional<std::vector<Json>> axis = std::nullopt;
  std::optional<std::vector<Json>> limits = std::nullopt;  // the first two; stored sorted
  std::optional<bool> actuated = std::nullopt;
  std::optional<std::vector<Json>> origin_xyz = std::nullopt;
  std::optional<std::vector<Json>> origin_rpy = std::nullopt;
  std::optional<std::string> notes = std::nullopt;  // replaces; empty clears
};

// A value as float() reads it, when finite. Throws std::invalid_argument for
// text that is no number and for values that are neither numbers nor text,
// AuthoringError for NaN and the infinities (also as text: "nan", "inf",
// "1e999").
double authored_float(const Json& value);

// Whether any component's magnitude exceeds 1e-9 (NaN never does).
bool is_nonzero(const std::optional<std::vector<double>>& axis);

// Applies the edit to the first matching row and returns it. The steps write
// as they go: a failure after the kind step leaves the earlier fields changed
// and the source untouched, so a caller never saves a document whose edit
// failed. A fixed row ends without axis and limits; an articulated one must
// end with a non-zero axis. Throws AuthoringError (messages quote values as
// Python's repr does), std::invalid_argument for a number that does not
// convert and std::out_of_range for limits of fewer than two values.
JointReview& set_joint(ReviewDocument& doc, const JointEdit& edit);

}  // namespace vantorel::review::tools
