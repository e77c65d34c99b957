/*
 * Applies one edit request to one review row: it finds the row, reads and checks the values given,
 * writes them and marks the row as authored. Every number passes through one reader that follows
 * Python's float() but refuses NaN and the infinities. The checks on kind and axis use fixed lists
 * and a small threshold, and set_joint decides the order in which they meet the writes.
 */
#include "vantorel/review/tools/authoring.h"

#include <algorithm>
#include <cmath>

#include "vantorel/util/pyformat.h"

namespace vantorel::review::tools {
namespace {

// Every kind value, in code-point order as the refusal lists them.
constexpr const char* kValidKinds[] = {"continuous", "fixed", "planar", "prismatic", "revolute", "screw",
                                       "spherical"};

// The match is exact, so "Revolute" and " revolute" are both refused here.
bool is_valid_kind(const std::string& kind) {
  return std::any_of(std::begin(kValidKinds), std::end(kValidKinds), [&](const char* k) { return kind == k; });
}

// These are the kinds for which set_joint insists on an axis; the other kinds pass without one.
bool is_articulated(const std::string& kind) {
  return kind == "revolute" || kind == "continuous" || kind == "prismatic";
}

std::string valid_kinds_list() {
  std::string out = "[";
  for (const char* k : kValidKinds) out += (out.size() > 1 ? ", " : "") + util::py_repr_str(k);
  return out + "]";
}

// The pointer leads into doc.joints and holds until that vector grows or shrinks. With an empty
// parent, the first row with this child wins.
JointReview* find_joint(ReviewDocument& doc, const std::string& parent, const std::string& child) {
  for (JointReview& row : doc.joints) {
    if (row.child == child && (parent.empty() || row.parent == parent)) return &row;
  }
  return nullptr;
}

// The list is built apart from the row, so a bad number throws before any of the list is stored.
std::vector<double> floats(const std::vector<Json>& values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (const Json& v : values) out.push_back(authored_float(v));
  return out;
}

// The axis is returned as given, not scaled to unit length. The count is checked first, then each
// number, then the size.
std::vector<double> validate_axis(const std::vector<Json>& axis) {
  if (axis.size() != 3) throw AuthoringError("axis must be [x, y, z]");
  std::vector<double> out = floats(axis);
  if (!is_nonzero(out)) throw AuthoringError("axis must be non-zero");
  return out;
}

}  // namespace

namespace {

double float_of(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (const auto x = util::parse_py_float(text)) return *x;
    throw std::invalid_argument("could not convert string to float: " + util::py_repr_str(text));
  }
  throw std::invalid_argument("float() argument must be a string or a real number, not " + util::py_repr(value));
}

}  // namespace

double authored_float(const Json& value) {
  const double x = float_of(value);
  // A NaN or an infinity saved in a row fails the re-export, and every later
  // one, until the row is mended by hand.
  if (!std::isfinite(x)) throw AuthoringError("a number must be finite, not " + util::py_repr(value));
  return x;
}

bool is_nonzero(const std::optional<std::vector<double>>& axis) {
  if (!axis) return false;
  // The comparison is strict, so a component of exactly 1e-9 still counts as zero.
  return std::any_of(axis->begin(), axis->end(), [](double c) { return std::abs(c) > 1e-9; });
}

JointReview& set_joint(ReviewDocument& doc, const JointEdit& edit) {
  JointReview* found = find_joint(doc, edit.parent, edit.child);
  if (found == nullptr) {
    throw AuthoringError("no joint " + util::py_repr_str(edit.parent) + " -> " + util::py_repr_str(edit.child) +
                         " in this robot");
  }
  JointReview& row = *found;
  if (edit.kind) {
    if (!is_valid_kind(*edit.kind)) {
      throw AuthoringError("invalid joint kind " + util::py_repr_str(*edit.kind) + "; valid: " + valid_kinds_list());
    }
    // Written before the axis rule below runs, so that rule judges the new kind.
    row.kind = *edit.kind;
  }
  if (edit.axis) row.axis = validate_axis(*edit.axis);
  if (edit.limits) {
    const std::vector<Json>& l = *edit.limits;
    if (l.size() < 2) throw std::out_of_range("list index out of range");
    const double a = authored_float(l[0]);
    const double b = authored_float(l[1]);
    // Either order is accepted: 1.57 and -1.57 are stored as -1.57 and 1.57.
    row.limits = std::vector<double>{std::min(a, b), std::max(a, b)};
  }
  if (edit.actuated) row.actuated = *edit.actuated;
  if (edit.origin_xyz) row.origin_xyz = floats(*edit.origin_xyz);
  if (edit.origin_rpy) row.origin_rpy = floats(*edit.origin_rpy);
  if (edit.notes) row.notes = *edit.notes;
  // Looks at the row as it now stands, so an axis stored earlier is enough. It also runs when the
  // edit names neither kind nor axis.
  if (is_articulated(row.kind) && !is_nonzero(row.axis)) {
    throw AuthoringError("a " + row.kind + " joint needs a non-zero axis; pass axis=[x,y,z]");
  }
  // Comes after the axis and limits steps so that values given in the same edit are cleared too.
  if (row.kind == "fixed") {
    row.axis.reset();
    row.limits.reset();
  }
  row.source = AUTHORED_SOURCE;
  return row;
}

}  // namespace vantorel::review::tools
