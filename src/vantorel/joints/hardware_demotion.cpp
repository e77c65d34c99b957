/*
 * Fixes the joints of recognised hardware in four passes, each handing demote_children a source
 * tag and a test on the joint's child. That helper edits the joints in order and returns them with
 * the names it demoted. Because it skips joints that are already fixed, a later pass cannot
 * relabel an earlier one's result: where a child suits several passes, the first one run names the
 * source.
 */
#include "vantorel/joints/hardware_demotion.h"

#include <algorithm>
#include <map>
#include <set>

#include "vantorel/joints/demote.h"
#include "vantorel/parts/fasteners.h"

namespace vantorel::joints {
namespace {

constexpr double kHardwareConfidence = 0.9;

// Demotes every joint that is not fixed and whose child passes `is_target`.
template <typename Pred>
JointsAndNames demote_children(Joints joints, std::string_view source, Pred is_target) {
  std::vector<std::string> demoted;
  for (auto& j : joints) {
    if (j.kind == models::JointKind::FIXED || !is_target(j)) continue;
    demote_to_fixed(j, source, kHardwareConfidence);
    // One entry per joint, so a child with two demoted joints is listed twice.
    demoted.push_back(j.child);
  }
  return {std::move(joints), std::move(demoted)};
}

}  // namespace

JointsAndNames demote_fasteners(const Parts& parts, Joints joints, bool by_name, double max_volume_fraction,
                                const parts::OwnWords& own_words) {
  std::map<std::string, double> volume;
  double max_vol = 0.0;
  if (max_volume_fraction > 0.0) {
    for (const auto& p : parts) volume[p.mesh.name] = bbox_volume(p.mesh.vertices);
    for (const auto& [name, v] : volume) max_vol = std::max(max_vol, v);
  }
  return demote_children(std::move(joints), "fastener:fixed", [&](const models::JointPrediction& j) {
    if (by_name && parts::is_fastener_name_for(j.child, own_words)) return true;
    // With only flat parts the largest volume is 0 and the rule is off; otherwise 0 <= 0 would
    // demote every child.
    if (max_volume_fraction <= 0.0 || max_vol <= 0.0) return false;
    const auto it = volume.find(j.child);
    // A child without a part passes only from a fraction of 1 up.
    const double v = it == volume.end() ? max_vol : it->second;
    return v <= max_volume_fraction * max_vol;
  });
}

JointsAndNames demote_bearings(const Parts& /*parts*/, Joints joints) {
  std::set<std::string> parents;
  // Gathered before the joints are moved away, and from fixed joints too: a bearing that only
  // carries a fixed seal still counts as a parent.
  for (const auto& j : joints) parents.insert(j.parent);
  return demote_children(std::move(joints), "bearing:fixed-race", [&](const models::JointPrediction& j) {
    return !parents.count(j.child) && parts::is_bearing_name(j.child);
  });
}

JointsAndNames demote_servo_cases(const Parts& /*parts*/, Joints joints) {
  return demote_children(std::move(joints), "servo:fixed-case",
                         [](const models::JointPrediction& j) { return parts::is_servo_case_name(j.child); });
}

JointsAndNames demote_sensors(const Parts& parts, Joints joints, const CatalogueSensors& catalogue_sensors) {
  std::set<std::string> catalogued;
  // Calling an empty std::function would throw, so none given means an empty set.
  if (catalogue_sensors) {
    try {
      for (auto& link : catalogue_sensors(parts)) catalogued.insert(std::move(link));
    } catch (const std::exception&) {
      // An unreadable catalogue leaves recognition to the names.
      catalogued.clear();
    }
  }
  return demote_children(std::move(joints), "sensor:fixed-mount", [&](const models::JointPrediction& j) {
    return catalogued.count(j.child) || parts::is_sensor_name(j.child) || parts::is_body_accessory_name(j.child);
  });
}

}  // namespace vantorel::joints
