#include "vantorel/service/motion_captures.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include "vantorel/util/pyformat.h"

namespace vantorel::service {
namespace {

double limit_number(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return util::py_float(value.get<std::string>());
  throw std::invalid_argument("a captured limit must be a number, got " + value.dump());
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

}  // namespace

void apply_limit_captures(review::ReviewDocument& document, const Json& captures) {
  // Changes go to a copy first: a capture that cannot be used leaves the
  // caller's document as it was.
  review::ReviewDocument edited = document;
  std::map<std::pair<std::string, std::string>, review::JointReview*> by_key;
  std::map<std::string, review::JointReview*> by_child;
  for (review::JointReview& row : edited.joints) {
    by_key[{row.parent, row.child}] = &row;
    by_child.emplace(row.child, &row);
  }
  for (const Json& capture : captures) {
    if (!capture.is_object() || !capture.contains("child") || capture["child"].is_null()) continue;
    const std::string child = text_of(capture, "child");
    const std::string parent = text_of(capture, "parent");
    review::JointReview* row = nullptr;
    if (!parent.empty()) {
      if (const auto found = by_key.find({parent, child}); found != by_key.end()) row = found->second;
    } else if (const auto found = by_child.find(child); found != by_child.end()) {
      row = found->second;
    }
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

}  // namespace vantorel::service
