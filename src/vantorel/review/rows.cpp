#include "vantorel/review/rows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "vantorel/ceilings.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"

namespace vantorel::review {
namespace {

using models::JointKind;

// Alphabetical, as the invalid-kind message lists them.
constexpr std::array<std::string_view, 7> kValidKinds = {"continuous", "fixed",  "planar",   "prismatic",
                                                         "revolute",   "screw",  "spherical"};
constexpr std::array<std::string_view, 3> kArticulated = {"revolute", "continuous", "prismatic"};

Json limits_json(const std::optional<std::pair<double, double>>& limits) {
  return limits ? Json::array({limits->first, limits->second}) : Json(nullptr);
}

const Json& snapshot_value(const Json& snapshot, const char* key) {
  static const Json none;
  const auto it = snapshot.find(key);
  return it == snapshot.end() ? none : *it;
}

// The row's names are quoted clipped: a hostile document's names would
// otherwise be copied whole into every message about it.
// A row or a joint: both name their parent and child.
template <typename Joint>
std::string joint_label(const Joint& row) {
  return "joint " + util::clip_quoted(row.parent) + "->" + util::clip_quoted(row.child);
}

template <typename Joint>
[[noreturn]] void refuse(const Joint& row, const std::string& what) {
  throw std::invalid_argument(joint_label(row) + ": " + what);
}

models::Vec3 triple(const JointReview& row, const std::vector<double>& values, const char* what) {
  if (values.size() != 3) refuse(row, what);
  return {values[0], values[1], values[2]};
}

// The row's numbers held to the ceilings a description's numbers have:
// finite, origins within MAX_OFFSET_M, angles and travel within MAX_TRAVEL,
// an axis with a direction.
void check_values(const JointReview& row, const models::JointPrediction& joint) {
  const bool linear = joint.kind == JointKind::PRISMATIC || joint.kind == JointKind::PLANAR;
  std::optional<std::string> why = ceilings::values_refusal("origin_xyz", row.origin_xyz, ceilings::MAX_OFFSET_M, "m");
  if (!why) why = ceilings::values_refusal("origin_rpy", row.origin_rpy, ceilings::MAX_TRAVEL, "rad");
  if (!why && row.limits) why = ceilings::values_refusal("limits", *row.limits, ceilings::MAX_TRAVEL, linear ? "m" : "rad");
  if (!why && joint.axis) {
    const double length = joint.axis->norm();
    if (!std::isfinite(length) || length == 0.0) {
      why = "axis [" + util::float_repr(joint.axis->x()) + ", " + util::float_repr(joint.axis->y()) + ", " +
            util::float_repr(joint.axis->z()) + "] has no direction";
    }
  }
  if (why) refuse(row, *why);
}

}  // namespace

bool is_valid_kind(std::string_view kind) {
  for (const auto valid : kValidKinds) {
    if (kind == valid) return true;
  }
  return false;
}

bool is_articulated_kind(std::string_view kind) {
  for (const auto articulated : kArticulated) {
    if (kind == articulated) return true;
  }
  return false;
}

std::string normalized_kind(std::string_view kind) { return util::py_lower(util::py_strip(kind)); }

bool fields_equal(const Json& a, const Json& b) {
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!fields_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_number() && b.is_number()) return std::abs(a.get<double>() - b.get<double>()) <= EDIT_TOL;
  if (a.is_number() || b.is_number()) return false;
  return a == b;
}

JointReview row_from_prediction(const models::JointPrediction& joint, std::vector<std::string> flags) {
  const std::string kind(models::to_string(joint.kind));
  Json snapshot = Json::object();
  snapshot["kind"] = kind;
  snapshot["axis"] = joint.axis ? util::vec3_to_json(*joint.axis) : Json(nullptr);
  snapshot["origin_xyz"] = util::vec3_to_json(joint.origin_xyz);
  snapshot["origin_rpy"] = util::vec3_to_json(joint.origin_rpy);
  snapshot["limits"] = limits_json(joint.limits);
  snapshot["actuated"] = util::optional_to_json(joint.actuated);
  snapshot["parent"] = joint.parent;
  snapshot["source"] = joint.source;

  JointReview row;
  row.parent = joint.parent;
  row.child = joint.child;
  row.kind = kind;
  if (joint.axis) row.axis = std::vector<double>{joint.axis->x(), joint.axis->y(), joint.axis->z()};
  row.origin_xyz = {joint.origin_xyz.x(), joint.origin_xyz.y(), joint.origin_xyz.z()};
  row.origin_rpy = {joint.origin_rpy.x(), joint.origin_rpy.y(), joint.origin_rpy.z()};
  if (joint.limits) row.limits = std::vector<double>{joint.limits->first, joint.limits->second};
  row.actuated = joint.actuated;
  row.confidence = util::py_round(joint.confidence, 4);
  row.source = joint.source;
  row.flags = std::move(flags);
  row.limits_source = joint.limits_source;
  row.inferred = std::move(snapshot);
  return row;
}

bool was_edited(const JointReview& row) {
  if (!row.inferred) return true;
  const Json& snapshot = *row.inferred;
  if (const auto it = snapshot.find("parent"); it != snapshot.end() && *it != Json(row.parent)) return true;
  return !fields_equal(Json(normalized_kind(row.kind)), snapshot_value(snapshot, "kind")) ||
         !fields_equal(util::optional_to_json(row.axis), snapshot_value(snapshot, "axis")) ||
         !fields_equal(util::optional_to_json(row.limits), snapshot_value(snapshot, "limits")) ||
         !fields_equal(util::optional_to_json(row.actuated), snapshot_value(snapshot, "actuated"));
}

// Whether the row's limits are a person's: changed from the inferred
// snapshot, or set on a row that has none.
bool limits_edited(const JointReview& row) {
  if (!row.limits) return false;
  if (!row.inferred) return true;
  return !fields_equal(util::optional_to_json(row.limits), snapshot_value(*row.inferred, "limits"));
}

std::string edited_source(const JointReview& row) {
  if (!was_edited(row) || row.source.starts_with("human:")) return row.source;
  return "human:review";
}

// The source a row was inferred with: its snapshot's, else the row's own.
std::string inferred_source(const JointReview& row) {
  if (row.inferred && row.inferred->is_object()) {
    const auto it = row.inferred->find("source");
    if (it != row.inferred->end() && it->is_string()) return it->get<std::string>();
  }
  return row.source;
}

namespace {

// Whether the row's kind was changed between turning and sliding: a range
// read for one is in radians, for the other in metres, so the range the
// joint was inferred with is no range for the kind a person gave it.
bool motion_changed(const JointReview& row, std::string_view kind) {
  if (!row.inferred || !row.inferred->is_object()) return false;
  const Json& was = snapshot_value(*row.inferred, "kind");
  if (!was.is_string()) return false;
  const auto turns = [](std::string_view k) { return k == "revolute" || k == "continuous"; };
  const auto slides = [](std::string_view k) { return k == "prismatic" || k == "planar"; };
  const std::string before = normalized_kind(was.get<std::string>());
  return (turns(before) && slides(kind)) || (slides(before) && turns(kind));
}

}  // namespace

models::JointPrediction to_prediction(const JointReview& row) {
  const std::string kind = normalized_kind(row.kind);
  if (!is_valid_kind(kind)) {
    std::string expected;
    for (const auto valid : kValidKinds) expected += (expected.empty() ? "'" : ", '") + std::string(valid) + "'";
    refuse(row, "invalid kind '" + util::clip_quoted(row.kind) + "' (expected one of [" + expected + "])");
  }
  if (is_articulated_kind(kind) && !row.axis) refuse(row, "kind '" + kind + "' requires an axis");
  std::optional<std::pair<double, double>> limits;
  if (row.limits) {
    if (row.limits->size() != 2) refuse(row, "limits must be [lower, upper]");
    const double lower = (*row.limits)[0];
    const double upper = (*row.limits)[1];
    if (lower > upper) {
      refuse(row, "limit lower (" + util::float_repr(lower) + ") > upper (" + util::float_repr(upper) + ")");
    }
    limits = std::pair{lower, upper};
  }

  models::JointPrediction joint;
  joint.parent = row.parent;
  joint.child = row.child;
  joint.kind = models::joint_kind_from_string(kind);
  if (row.axis) joint.axis = triple(row, *row.axis, "axis must be [x, y, z]");
  joint.origin_xyz = triple(row, row.origin_xyz, "origin_xyz must be [x, y, z]");
  joint.origin_rpy = triple(row, row.origin_rpy, "origin_rpy must be [roll, pitch, yaw]");
  joint.limits = limits;
  check_values(row, joint);
  joint.actuated = row.actuated;
  joint.confidence = was_edited(row) ? 1.0 : row.confidence;
  joint.source = edited_source(row);
  // Limits a person set are theirs from here on: the row's old limits
  // source (a corpus prior, a sweep) would let the finish narrow them again.
  // Limits left as they were keep where they came from, also where that is
  // the joint's own source (a catalogue servo's range): a person who changed
  // only the kind, the axis or the parent set no range.
  joint.limits_source = limits_edited(row) ? std::optional<std::string>(joint.source) : row.limits_source;
  const bool edit_made_it_human = joint.source != row.source;
  if (!joint.limits_source && joint.limits && edit_made_it_human) joint.limits_source = inferred_source(row);
  // A range left as it was across a change between turning and sliding is
  // dropped: the joint has no known range until a person gives one.
  if (joint.limits && !limits_edited(row) && motion_changed(row, kind)) {
    joint.limits.reset();
    joint.limits_source.reset();
  }
  return joint;
}

namespace {

// The parent a row was inferred with, when its snapshot names one.
const std::string* inferred_parent(const JointReview& row) {
  if (!row.inferred || !row.inferred->is_object()) return nullptr;
  const auto it = row.inferred->find("parent");
  return it != row.inferred->end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

// The links a document names: every row's child, every parent its rows
// were inferred with, the links bodies were merged into and the bodies a
// person split out of them.
std::set<std::string_view> document_links(const ReviewDocument& document) {
  std::set<std::string_view> links;
  for (const JointReview& row : document.joints) {
    links.insert(row.child);
    if (const std::string* parent = inferred_parent(row)) links.insert(*parent);
  }
  for (const MergedBodyReview& merged : document.merged_bodies) {
    links.insert(merged.link);
    if (merged.split) links.insert(merged.body);
  }
  return links;
}

namespace {

std::string some_links(const std::set<std::string_view>& links) {
  constexpr std::size_t kShown = 8;
  std::string out;
  std::size_t shown = 0;
  for (const std::string_view link : links) {
    if (shown == kShown) return out + ", ... (" + std::to_string(links.size()) + " in all)";
    out += (shown++ == 0 ? "'" : ", '") + util::clip_quoted(std::string(link)) + "'";
  }
  return out;
}

// A parent a person typed must be a link of the robot: a name it lacks
// would leave the child hanging from nothing, welded to the root with its
// joint gone.
// A body the document lists as merged is no link until a person splits it
// out, and saying so is the way to one.
void check_edited_parent(const JointReview& row, const std::set<std::string_view>& links,
                         const std::vector<MergedBodyReview>& merged) {
  const std::string* inferred = inferred_parent(row);
  if (!inferred || *inferred == row.parent || links.contains(row.parent)) return;
  const std::string parent = "parent '" + util::clip_quoted(row.parent) + "' is no link of this robot";
  const auto body = std::ranges::find(merged, row.parent, &MergedBodyReview::body);
  if (body != merged.end()) {
    refuse(row, parent + " but a body merged into link '" + util::clip_quoted(body->link) +
                    "': set its 'split' to true in 'merged_bodies' to hang joints from it");
  }
  refuse(row, parent + " (its links: " + some_links(links) + ")");
}

// Parents that lead back to a link already passed hang a link below itself:
// the finish would reach none of them from the root and weld them all.
template <typename Joint>
void check_no_loop_of(const std::vector<Joint>& joints) {
  std::unordered_map<std::string_view, const Joint*> row_of_child;
  for (const Joint& row : joints) row_of_child.emplace(row.child, &row);
  enum class Seen { kOnPath, kDone };
  std::unordered_map<std::string_view, Seen> seen;
  for (const Joint& start : joints) {
    std::vector<const Joint*> path;
    for (const Joint* row = &start; row;) {
      const auto [at, fresh] = seen.emplace(row->child, Seen::kOnPath);
      if (!fresh) {
        if (at->second == Seen::kDone) break;
        constexpr std::size_t kNamed = 6;
        const auto first = std::find_if(path.begin(), path.end(), [&](const auto* r) { return r->child == row->child; });
        std::string chain;
        for (auto it = first; it != path.end(); ++it) {
          if (static_cast<std::size_t>(it - first) == kNamed) {
            chain += " -> ...";
            break;
          }
          chain += (it == first ? "'" : " -> '") + util::clip_quoted((*it)->child) + "'";
        }
        refuse(**first, "the parents loop back to this link (" + chain + " -> '" + util::clip_quoted(row->child) +
                            "', each hanging from the next): a link cannot hang below itself");
      }
      path.push_back(row);
      const auto parent = row_of_child.find(row->parent);
      row = parent == row_of_child.end() ? nullptr : parent->second;
    }
    for (const Joint* row : path) seen[row->child] = Seen::kDone;
  }
}

}  // namespace

void check_no_loop(const std::vector<models::JointPrediction>& joints) { check_no_loop_of(joints); }

std::vector<models::JointPrediction> corrected_joints(const ReviewDocument& document) {
  std::vector<models::JointPrediction> joints;
  joints.reserve(document.joints.size());
  // A link hangs from one joint: a second row for it would be written as a
  // second joint of the same link (the rows of a document repeated a
  // thousand times made a 3-joint robot of 3,000).
  std::unordered_map<std::string_view, std::size_t> row_of_child;
  const std::set<std::string_view> links = document_links(document);
  for (std::size_t k = 0; k < document.joints.size(); ++k) {
    const JointReview& row = document.joints[k];
    const auto [at, first] = row_of_child.emplace(row.child, k);
    if (!first) {
      refuse(row, "joints[" + std::to_string(k) + "] is a second row for link '" + util::clip_quoted(row.child) +
                      "', which joints[" + std::to_string(at->second) + "] holds already (a link has one joint)");
    }
    if (row.parent == row.child) refuse(row, "a link cannot be its own parent");
    check_edited_parent(row, links, document.merged_bodies);
    joints.push_back(to_prediction(row));
  }
  check_no_loop_of(document.joints);
  return joints;
}

}  // namespace vantorel::review
