#include "vantorel/fleet/approved_review.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "vantorel/fleet/change_gate.h"
#include "vantorel/fleet/change_request.h"
#include "vantorel/fleet/versions.h"
#include "vantorel/review/rows.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
using ByChild = std::unordered_map<std::string, const JointInfo*>;

// The joint kinds a review row and a URDF joint share.
bool row_kind(const std::string& type) {
  return type == "fixed" || type == "revolute" || type == "continuous" || type == "prismatic" || type == "planar";
}

bool same_limits(const std::optional<std::vector<double>>& row, const std::pair<double, double>& urdf) {
  return row && row->size() >= 2 && std::abs((*row)[0] - urdf.first) <= review::EDIT_TOL &&
         std::abs((*row)[1] - urdf.second) <= review::EDIT_TOL;
}

ByChild by_child(const Description& d) {
  ByChild out;
  for (const JointInfo& j : d.joints) out.emplace(j.child, &j);
  return out;
}

// The joint of the description between the row's links, or null.
const JointInfo* joint_of(const ByChild& joints, const review::JointReview& row) {
  const auto it = joints.find(row.child);
  return it != joints.end() && it->second->parent == row.parent ? it->second : nullptr;
}

// Whether "change c0003: ..." names a promoted change.
bool is_promotion(const std::string& diff_summary) {
  constexpr std::string_view kPrefix = "change ";
  const std::size_t colon = diff_summary.find(':');
  return diff_summary.starts_with(kPrefix) && colon != std::string::npos &&
         is_change_id(std::string_view(diff_summary).substr(kPrefix.size(), colon - kPrefix.size()));
}

// The joints whose kind and limits the review document holds as `approved` has them.
std::unordered_set<std::string> carried_joints(const review::ReviewDocument& review, const Description& approved) {
  const ByChild joints = by_child(approved);
  std::unordered_set<std::string> carried;
  for (const review::JointReview& row : review.joints) {
    const JointInfo* joint = joint_of(joints, row);
    if (joint == nullptr || review::normalized_kind(row.kind) != joint->type) continue;
    if (joint->limits && !same_limits(row.limits, *joint->limits)) continue;
    carried.insert(joint->name);
  }
  return carried;
}

}  // namespace

ReviewFold fold_approved(const review::ReviewDocument& review, const Description& approved, const DescriptionDiff& diff,
                         const std::string& change_id) {
  std::unordered_map<std::string, std::unordered_set<std::string>> changed;  // joint name -> fields
  for (const Json& change : diff.joint_changes) {
    for (const auto& [field, value] : change.at("changes").items()) changed[util::py_str(change.at("joint"))].insert(field);
  }
  ReviewFold fold{review};
  const ByChild joints = by_child(approved);
  for (review::JointReview& row : fold.document.joints) {
    const JointInfo* joint = joint_of(joints, row);
    if (joint == nullptr || !row_kind(joint->type)) continue;
    const auto fields = changed.find(joint->name);
    if (fields == changed.end()) continue;
    const std::string name = row.parent + "->" + row.child;
    if (fields->second.contains("type") && review::normalized_kind(row.kind) != joint->type) {
      row.kind = joint->type;
      fold.folded.push_back(name + ": kind");
    }
    if (fields->second.contains("limits") && joint->limits && !same_limits(row.limits, *joint->limits)) {
      row.limits = std::vector<double>{joint->limits->first, joint->limits->second};
      row.limits_source = "change " + change_id;
      fold.folded.push_back(name + ": limits");
    }
  }
  return fold;
}

std::vector<std::string> uncarried_approved_changes(const design_sync::SyncProject& proj) {
  auto made = proj.history.rbegin();
  while (made != proj.history.rend() && is_promotion(made->diff_summary)) ++made;
  if (made == proj.history.rbegin() || made == proj.history.rend()) return {};
  const fs::path base = proj.version_dir(made->version) / design_sync::SNAPSHOT_URDF;
  std::error_code ec;
  if (!fs::is_regular_file(base, ec)) return {};
  Description current;
  try {
    current = current_description(proj).description;
  } catch (const std::exception&) {
    return {};
  }
  // A snapshot that is no URDF (an SDF, an MJCF) would read as one without
  // links or joints, and every link of the current one would be named.
  const DescriptionDiff diff = diff_descriptions(Description::from_robot_urdf(base), current);
  std::unordered_set<std::string> carried;
  try {
    carried = carried_joints(proj.review_doc(), current);
  } catch (const std::exception&) {
  }
  std::vector<std::string> out;
  for (const std::string& link : diff.links_added) out.push_back("link " + link + " added");
  for (const std::string& link : diff.links_removed) out.push_back("link " + link + " removed");
  for (const Json& change : diff.link_changes) {
    for (const auto& [field, value] : change.at("changes").items()) out.push_back("link " + util::py_str(change.at("link")) + ": " + field);
  }
  for (const std::string& joint : diff.joints_added) out.push_back("joint " + joint + " added");
  for (const std::string& joint : diff.joints_removed) out.push_back("joint " + joint + " removed");
  for (const Json& change : diff.joint_changes) {
    const std::string joint = util::py_str(change.at("joint"));
    for (const auto& [field, value] : change.at("changes").items()) {
      if ((field == "type" || field == "limits") && carried.contains(joint)) continue;
      out.push_back("joint " + joint + ": " + field);
    }
  }
  return out;
}

}  // namespace vantorel::fleet
