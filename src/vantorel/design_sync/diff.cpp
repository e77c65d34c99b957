#include "vantorel/design_sync/diff.h"

#include <stdexcept>
#include <string_view>

#include "vantorel/design_sync/identity_measures.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::design_sync {
namespace {

using review::JointReview;

Json optional_list(const std::optional<std::vector<double>>& values) {
  return values ? Json(*values) : Json(nullptr);
}

Json own_field(const JointReview& row, std::string_view field) {
  if (field == "kind") return row.kind;
  if (field == "axis") return optional_list(row.axis);
  if (field == "origin_xyz") return row.origin_xyz;
  if (field == "limits") return optional_list(row.limits);
  return row.actuated ? Json(*row.actuated) : Json(nullptr);
}

// An old row's value: the snapshot's as stored (null included) when the
// snapshot is an object holding the key, else the row's own field.
Json inferred_or_own(const JointReview& row, const char* field) {
  if (row.inferred && row.inferred->is_object()) {
    if (const auto it = row.inferred->find(field); it != row.inferred->end()) return *it;
  }
  return own_field(row, field);
}

[[noreturn]] void wrong_shape(const JointReview& row, const char* field, const Json& value) {
  throw std::invalid_argument("the inferred " + std::string(field) + " of " +
                              util::clip_quoted(row.parent) + "->" + util::clip_quoted(row.child) +
                              " is not a list of numbers: " + util::clip_quoted(util::py_repr(value)));
}

// A vector value as numbers; none when it is null.
std::vector<double> numbers(const Json& value, const JointReview& row, const char* field) {
  std::vector<double> out;
  if (value.is_null()) return out;
  if (!value.is_array()) wrong_shape(row, field, value);
  for (const Json& x : value) {
    if (x.is_boolean()) {
      out.push_back(x.get<bool>() ? 1.0 : 0.0);
    } else if (x.is_number()) {
      out.push_back(x.get<double>());
    } else {
      wrong_shape(row, field, value);
    }
  }
  return out;
}

// "from" and "to" of a vector: the list, or null when missing or empty.
Json list_or_null(const Json& value) { return value.is_array() && !value.empty() ? value : Json(nullptr); }

bool same_element(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  return a == b;
}

bool same_limits(const Json& a, const Json& b) {
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_element(a[i], b[i])) return false;
  }
  return true;
}

Json identity_of(const JointReview& row) { return Json{{"parent", row.parent}, {"child", row.child}, {"kind", row.kind}}; }

Json changes_of(const JointReview& o, const JointReview& n, const DiffTolerances& tol) {
  Json changes = Json::object();
  const Json old_kind = inferred_or_own(o, "kind");
  if (old_kind != Json(n.kind)) changes["kind"] = Json{{"from", old_kind}, {"to", n.kind}};

  const Json old_axis = inferred_or_own(o, "axis");
  const Json new_axis = optional_list(n.axis);
  const double angle = measures::vector_angle_deg(numbers(old_axis, o, "axis"), numbers(new_axis, n, "axis"));
  if (angle > tol.axis_eps_deg) {
    changes["axis"] =
        Json{{"from", list_or_null(old_axis)}, {"to", list_or_null(new_axis)}, {"angle_deg", util::py_round(angle, 2)}};
  }

  const Json old_origin = inferred_or_own(o, "origin_xyz");
  const double moved = measures::vector_distance(numbers(old_origin, o, "origin_xyz"), n.origin_xyz);
  if (moved > tol.pos_eps) {
    changes["origin_xyz"] =
        Json{{"from", list_or_null(old_origin)}, {"to", n.origin_xyz}, {"moved_m", util::py_round(moved, 5)}};
  }

  const Json old_limits = inferred_or_own(o, "limits");
  if (!old_limits.is_null() && !old_limits.is_array()) wrong_shape(o, "limits", old_limits);
  const Json new_limits = optional_list(n.limits);
  if (!same_limits(old_limits, new_limits)) changes["limits"] = Json{{"from", old_limits}, {"to", new_limits}};

  const Json old_actuated = inferred_or_own(o, "actuated");
  const Json new_actuated = n.actuated ? Json(*n.actuated) : Json(nullptr);
  if (old_actuated != new_actuated) changes["actuated"] = Json{{"from", old_actuated}, {"to", new_actuated}};
  return changes;
}

}  // namespace

Json JointChange::to_dict() const { return Json{{"parent", parent}, {"child", child}, {"changes", fields}}; }

bool DiffReport::changed() const { return !added.empty() || !removed.empty() || !modified.empty(); }

std::string DiffReport::summary() const {
  return std::to_string(added.size()) + " added, " + std::to_string(removed.size()) + " removed, " +
         std::to_string(modified.size()) + " modified joint(s)";
}

Json DiffReport::to_dict() const {
  Json changes = Json::array();
  for (const JointChange& change : modified) changes.push_back(change.to_dict());
  return Json{{"schema", DIFF_SCHEMA}, {"changed", changed()}, {"summary", summary()},
              {"added", added},        {"removed", removed},   {"modified", changes}};
}

DiffReport diff_matches(const MatchResult& match, const DiffTolerances& tolerances) {
  DiffReport report;
  for (const std::size_t ni : match.added) report.added.push_back(identity_of(match.new_joints[ni]));
  for (const std::size_t oi : match.removed) report.removed.push_back(identity_of(match.old_joints[oi]));
  for (const JointMatch& pair : match.pairs) {
    const JointReview& n = match.new_of(pair);
    Json changes = changes_of(match.old_of(pair), n, tolerances);
    if (!changes.empty()) report.modified.push_back({n.parent, n.child, std::move(changes)});
  }
  return report;
}

}  // namespace vantorel::design_sync
