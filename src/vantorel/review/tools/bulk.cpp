/*
 * Changes many rows of a review document in one call and returns how many were changed. A name
 * selects the operator: three of them scan the rows here, and the fourth hands the document to the
 * instance propagation. The scans edit rows in place, clear the limits of those they change and
 * leave source and confidence alone. A row already in the wanted state is not counted, so the
 * result tells a caller whether anything changed.
 */
#include "vantorel/review/tools/bulk.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "vantorel/parts/fasteners.h"
#include "vantorel/review/tools/instances.h"
#include "vantorel/util/regex.h"

namespace vantorel::review::tools {
namespace {

// Built on the first call and then shared by all later ones.
const util::Regex& wheel_rx() {
  static const util::Regex rx("wheel|caster|roller|tire|tyre", util::Regex::kIgnoreCase);
  return rx;
}

using Vec = std::array<double, 3>;

// The first three numbers of a row's list (missing ones read as 0).
Vec vec_of(const std::vector<double>& v) {
  Vec out{0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < 3 && i < v.size(); ++i) out[i] = v[i];
  return out;
}

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The unit vector; a zero vector stays zero (divided by 1).
Vec unit(const Vec& v) {
  const double n = std::sqrt(dot(v, v));
  const double d = n > 0.0 ? n : 1.0;
  return {v[0] / d, v[1] / d, v[2] / d};
}

// Both rows must have an axis. Opposite directions count as parallel through the absolute value,
// and a shift along the axis is ignored. With the reference at the origin along z and a candidate
// at (0.003, 0, 0.5), the part along is 0.5 and the distance across is 0.003.
bool same_axis_line(const JointReview& candidate, const JointReview& reference, double cos_tol, double dist_tol) {
  const Vec a = unit(vec_of(*candidate.axis));
  const Vec r = unit(vec_of(*reference.axis));
  const Vec o = vec_of(candidate.origin_xyz);
  const Vec p = vec_of(reference.origin_xyz);
  const Vec d{o[0] - p[0], o[1] - p[1], o[2] - p[2]};
  const double along = dot(d, r);
  const Vec across{d[0] - along * r[0], d[1] - along * r[1], d[2] - along * r[2]};
  return std::abs(dot(a, r)) >= cos_tol && std::sqrt(dot(across, across)) <= dist_tol;
}

}  // namespace

// Leaves the axis in place and clears only the limits. The result says whether the row changed,
// which the callers add up.
bool set_fixed(JointReview& row) {
  if (row.kind == "fixed") return false;
  row.kind = "fixed";
  row.limits.reset();
  return true;
}

int merge_fasteners(ReviewDocument& doc) {
  // The converter's reading: the words of the robot's own name (its input's
  // stem, the name it was given) say whose a part is, not what it is.
  const parts::OwnWords own_words = parts::own_name_words(std::filesystem::path(doc.source_input), doc.robot_name);
  int changed = 0;
  for (JointReview& row : doc.joints) {
    if (parts::is_fastener_name_for(row.child, own_words) && set_fixed(row)) ++changed;
  }
  return changed;
}

int set_wheels_continuous(ReviewDocument& doc) {
  int changed = 0;
  for (JointReview& row : doc.joints) {
    // Only revolute rows qualify, so a wheel made fixed stays fixed, and a second run changes
    // nothing.
    if (row.kind != "revolute" || !wheel_rx().contains(row.child)) continue;
    row.kind = "continuous";
    row.limits.reset();
    ++changed;
  }
  return changed;
}

int collapse_coaxial_duplicates(ReviewDocument& doc, const CoaxialTolerances& tolerances) {
  // The cosine falls as the angle grows, so a cosine at or above this value means an angle within
  // the tolerance. One degree gives about 0.99985.
  const double cos_tol = std::cos(tolerances.angle_tol_deg * std::numbers::pi / 180.0);
  // Groups of row indices; each group's first member is its reference.
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < doc.joints.size(); ++i) {
    const JointReview& row = doc.joints[i];
    if (row.kind != "revolute" || !row.axis) continue;
    // A row is compared with the group's first member only and joins the first group that fits.
    // Two members can therefore lie further apart than the tolerance, and the order of rows
    // matters.
    const auto joined = std::find_if(groups.begin(), groups.end(), [&](const std::vector<std::size_t>& g) {
      const JointReview& ref = doc.joints[g.front()];
      return ref.parent == row.parent && same_axis_line(row, ref, cos_tol, tolerances.dist_tol);
    });
    if (joined != groups.end()) {
      joined->push_back(i);
    } else {
      groups.push_back({i});
    }
  }
  int changed = 0;
  for (auto& group : groups) {
    if (group.size() < 2) continue;
    // The most confident row comes first and is kept. The sort is stable, so on a tie the earlier
    // row stays: confidences 0.5, 0.9 and 0.9 keep the second row and fix the other two.
    std::stable_sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) {
      return doc.joints[a].confidence > doc.joints[b].confidence;
    });
    for (std::size_t k = 1; k < group.size(); ++k) changed += set_fixed(doc.joints[group[k]]) ? 1 : 0;
  }
  return changed;
}

int run_bulk_operator(ReviewDocument& doc, const std::string& name, const std::optional<std::string>& source_child) {
  if (name == "merge_fasteners") return merge_fasteners(doc);
  if (name == "set_wheels_continuous") return set_wheels_continuous(doc);
  if (name == "collapse_coaxial_duplicates") return collapse_coaxial_duplicates(doc);
  if (name == "propagate_instances") {
    // An empty name is treated like a missing one and refused before the document is touched.
    if (!source_child || source_child->empty()) {
      throw std::invalid_argument("propagate_instances requires 'source_child'");
    }
    return propagate_to_instances(doc, *source_child);
  }
  throw std::invalid_argument("unknown bulk operator '" + name + "'");
}

}  // namespace vantorel::review::tools
