#pragma once
// One physical unit's calibration delta against the master description:
// encoder zero offsets, measured mounting shifts, re-measured limits and
// axes per joint, as-built masses per link. It lives in a unit calibration
// file ("vantorel.fleet.calibration/1"), written by hand, by a calibration
// rig or from a twin check's suggestion, and is folded into a copy of the
// master review document whenever the unit is derived again.
//
// A zero offset moves the joint's frame and with it the whole travel
// window: the limits shift by the offset and the origin moves with it (the
// roll, pitch and yaw angles for a revolute or continuous joint, angle by
// angle, exact for axis-aligned unrotated frames only; the position along
// the axis otherwise). Every calibrated row gets confidence 1.0, the limits
// source "calibration:<unit>" and a breadcrumb in its notes.
//
// Numbers read from a file must be finite and of a plausible size
// (kMaxCalibrationMagnitude), limits in order and masses not negative: the
// rest is refused with the entry that holds them (quoted clipped), so a unit
// never inherits a value no URDF can carry.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantorel/review/document.h"
#include "vantorel/util/json.h"

namespace vantorel::fleet {

inline constexpr const char* CALIBRATION_SCHEMA = "vantorel.fleet.calibration/1";

// The fields a "joints" entry of a calibration file may hold, in file order.
inline constexpr const char* kJointCalibrationFields[] = {"zero_offset", "origin_xyz_offset", "limits", "axis"};

// No calibration delta, mass or factor comes near this (metres, radians,
// kilograms): a larger number is a damaged or hostile file, refused before
// it reaches a URDF.
inline constexpr double kMaxCalibrationMagnitude = 1e6;

// Entries under text keys, in the order they were read or inserted, found
// by key through an index (a calibration may name every joint of a large
// robot).
template <typename Entry>
class KeyedEntries {
 public:
  // Replaces the entry of `key` in place, or appends it.
  void set(const std::string& key, Entry entry) {
    const auto [it, inserted] = index_.try_emplace(key, items_.size());
    if (inserted) {
      items_.emplace_back(key, std::move(entry));
    } else {
      items_[it->second].second = std::move(entry);
    }
  }
  const Entry* find(std::string_view key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  bool operator==(const KeyedEntries& other) const { return items_ == other.items_; }

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  std::vector<std::pair<std::string, Entry>> items_;
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
};

struct JointCalibration {
  double zero_offset = 0.0;  // rad for revolute and continuous joints, m otherwise
  std::optional<std::vector<double>> origin_xyz_offset = std::nullopt;  // m, added to the origin
  std::optional<std::pair<double, double>> limits = std::nullopt;      // replaces the limits
  std::optional<std::vector<double>> axis = std::nullopt;              // replaces the axis, as read

  // Nothing to apply: no offset and nothing else set.
  bool empty() const;
  // Only what is set, in the order "zero_offset", "origin_xyz_offset", "limits", "axis".
  Json to_dict() const;
  // One entry of a file; `where` names it in errors. A blank value (null,
  // false, 0, "", [], {}) reads as the empty record; std::invalid_argument
  // for another kind, a number that does not read or is not finite, or
  // "limits" with fewer than two values.
  static JointCalibration from_dict(const Json& d, std::string_view where = "joint entry");

  bool operator==(const JointCalibration&) const = default;
};

struct LinkCalibration {
  std::optional<double> mass = std::nullopt;        // kg, replaces the nominal mass
  std::optional<double> mass_scale = std::nullopt;  // factor on the nominal mass

  Json to_dict() const;
  static LinkCalibration from_dict(const Json& d, std::string_view where = "link entry");

  bool operator==(const LinkCalibration&) const = default;
};

struct UnitCalibration {
  std::string unit_id;
  std::string notes = "";
  // Keyed "<parent>-><child>", "<child>" or "j_<child>".
  KeyedEntries<JointCalibration> joints{};
  KeyedEntries<LinkCalibration> links{};

  // "schema", "unit_id", "notes", "joints", "links".
  Json to_dict() const;
  // "unit_id", else "serial", else "unit"; std::invalid_argument for a file
  // that is not an object or holds entries of the wrong kind.
  static UnitCalibration from_dict(const Json& d);
  // The file: two-space indent, ASCII only, no final line break, written
  // whole (created folders included); returns `path`.
  std::filesystem::path save(const std::filesystem::path& path) const;
  // The file system's error, the JSON reader's error, or from_dict's.
  static UnitCalibration load(const std::filesystem::path& path);
  // The keys of the file's "joints" entries that name no field of an entry
  // (kJointCalibrationFields), which from_dict drops unread (a person's
  // "offset" for "zero_offset"): each as its entry's key and the key, in
  // file order. Reads only what is an object; anything else gives none.
  static std::vector<std::pair<std::string, std::string>> unread_joint_fields(const Json& d);

  // The entry under "<parent>-><child>", else "<child>", else
  // "j_<child>"; the first present wins, even when it is empty.
  const JointCalibration* for_joint(std::string_view parent, std::string_view child) const;

  bool operator==(const UnitCalibration&) const = default;
};

// The keys of the calibration's joint entries that no row of `master`
// answers to (for_joint: "<parent>-><child>", "<child>", "j_<child>"), in
// file order: a measured delta typed under a name the robot lacks, which
// apply_unit_calibration leaves unapplied.
std::vector<std::string> unmatched_joint_keys(const review::ReviewDocument& master, const UnitCalibration& calibration);

// The keys of the calibration's joint entries that a row of `master` answers
// to but for_joint passes over for an earlier key of the same joint, in file
// order, each with the key read instead ("upper" beside "base->upper"): a
// measured delta apply_unit_calibration leaves unapplied although its joint
// is there.
std::vector<std::pair<std::string, std::string>> shadowed_joint_keys(const review::ReviewDocument& master,
                                                                     const UnitCalibration& calibration);

// The master document with the unit's joint deltas folded into a copy, and
// one line per changed row ("<parent>-><child>: <labels>"). The master is
// never changed. std::invalid_argument for a delta or a row whose axis or
// origin does not hold three values where one is used, or a delta that is
// not finite.
std::pair<review::ReviewDocument, std::vector<std::string>> apply_unit_calibration(
    const review::ReviewDocument& master, const UnitCalibration& calibration);

// The unit's as-built masses folded into `masses` (link name to kg): a mass
// replaces, a scale multiplies; links the map lacks are skipped. One note
// per changed link ("<link>: mass=<kg>", "<link>: mass x<scale>").
std::vector<std::string> apply_link_calibration(std::map<std::string, double>& masses,
                                                const UnitCalibration& calibration);

// [lower + offset, upper + offset], none for none.
std::optional<std::vector<double>> shifted_limits(const std::optional<std::vector<double>>& limits, double offset);

// The offset of a "zero_offset=" label: sign always, five significant
// digits, %g style ("+0.0123", "-0.5", "+1", "+1.2346e-05").
std::string signed_offset(double offset);

}  // namespace vantorel::fleet
