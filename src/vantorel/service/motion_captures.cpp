#include "vantorel/service/motion_captures.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include "vantorel/ingest/multipose_trajectory.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service {
namespace {

double limit_number(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  double number = 0.0;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    number = util::py_float(value.get<std::string>());
  } else {
    throw std::invalid_argument("a captured limit must be a number, got " + value.dump());
  }
  // Saved, a NaN or an infinity would fail this re-export and every later
  // one of the job until the row were mended by hand.
  if (!std::isfinite(number)) {
    throw std::invalid_argument("a captured limit must be a finite number, got " + util::json_dumps(value));
  }
  return number;
}

bool truth(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
  return !value.is_null();
}

std::string text_of(const Json& capture, const char* key) {
  const auto found = capture.find(key);
  return found != capture.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The rows a capture can name: by (parent, child), the later of two rows of
// one pair; by child alone, the first.
class RowIndex {
 public:
  explicit RowIndex(review::ReviewDocument& document) {
    for (review::JointReview& row : document.joints) {
      by_key_[{row.parent, row.child}] = &row;
      by_child_.emplace(row.child, &row);
    }
  }
  // The capture's row, or null (no child, or no such row: skipped).
  review::JointReview* find(const Json& capture) const {
    if (!capture.is_object() || !capture.contains("child") || capture["child"].is_null()) return nullptr;
    const std::string child = text_of(capture, "child");
    const std::string parent = text_of(capture, "parent");
    if (!parent.empty()) {
      const auto found = by_key_.find({parent, child});
      return found == by_key_.end() ? nullptr : found->second;
    }
    const auto found = by_child_.find(child);
    return found == by_child_.end() ? nullptr : found->second;
  }

 private:
  std::map<std::pair<std::string, std::string>, review::JointReview*> by_key_;
  std::map<std::string, review::JointReview*> by_child_;
};

Eigen::Matrix4d pose_matrix(const Json& pose) {
  const auto bad = [&] { return std::invalid_argument("a pose must be 4 rows of 4 numbers, got " + pose.dump()); };
  if (!pose.is_array() || pose.size() < 3) throw bad();
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  // The fourth row is not read.
  for (int i = 0; i < 3; ++i) {
    const Json& row = pose[static_cast<std::size_t>(i)];
    if (!row.is_array() || row.size() < 4) throw bad();
    for (int j = 0; j < 4; ++j) {
      if (!row[static_cast<std::size_t>(j)].is_number()) throw bad();
      m(i, j) = row[static_cast<std::size_t>(j)].get<double>();
    }
  }
  return m;
}

}  // namespace

void apply_limit_captures(review::ReviewDocument& document, const Json& captures) {
  // Changes go to a copy first: a capture that cannot be used leaves the
  // caller's document as it was.
  review::ReviewDocument edited = document;
  const RowIndex rows(edited);
  for (const Json& capture : captures) {
    review::JointReview* row = rows.find(capture);
    if (row == nullptr) continue;
    if (const Json limits = capture.value("limits", Json()); !limits.is_null()) {
      if (!limits.is_array() || limits.size() < 2) {
        throw std::invalid_argument("captured limits must be a list [lower, upper], got " + limits.dump());
      }
      const double lo = limit_number(limits[0]);
      const double hi = limit_number(limits[1]);
      row->limits = std::vector<double>{std::min(lo, hi), std::max(lo, hi)};
    }
    if (const Json actuated = capture.value("actuated", Json()); !actuated.is_null()) row->actuated = truth(actuated);
    row->source = MOTION_SOURCE;
    if (row->notes.empty()) row->notes = "limits captured via in-viewer motion";
  }
  document = std::move(edited);
}

void apply_trajectory_captures(review::ReviewDocument& document, const Json& captures) {
  review::ReviewDocument edited = document;
  const RowIndex rows(edited);
  for (const Json& capture : captures) {
    // A capture that names no joint, or too few poses, is skipped before the
    // shape of its poses is looked at.
    const Json poses = capture.is_object() ? capture.value("poses", Json()) : Json();
    if (poses.is_null() || (poses.is_array() && poses.size() < 2)) continue;
    review::JointReview* row = rows.find(capture);
    if (row == nullptr) continue;
    if (!poses.is_array()) throw std::invalid_argument("poses must be a list of 4x4 transforms");
    std::vector<Eigen::Matrix4d> matrices;
    for (const Json& pose : poses) matrices.push_back(pose_matrix(pose));
    models::Vec3 interface = models::Vec3::Zero();
    if (row->origin_xyz.size() == 3) interface = models::Vec3(row->origin_xyz[0], row->origin_xyz[1], row->origin_xyz[2]);
    const models::JointPrediction solved =
        ingest::solve_trajectory(ingest::world_relative_poses(matrices), row->parent, row->child, interface);
    row->kind = std::string(models::to_string(solved.kind));
    if (solved.axis) row->axis = std::vector<double>{solved.axis->x(), solved.axis->y(), solved.axis->z()};
    row->origin_xyz = {solved.origin_xyz.x(), solved.origin_xyz.y(), solved.origin_xyz.z()};
    if (solved.limits) row->limits = std::vector<double>{solved.limits->first, solved.limits->second};
    row->source = MOTION_SOURCE;
    if (row->notes.empty()) row->notes = "axis/type/limits captured via in-viewer free-drag motion";
  }
  document = std::move(edited);
}

}  // namespace vantorel::service
