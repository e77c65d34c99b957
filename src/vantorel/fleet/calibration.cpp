/*
 * Reads one unit's measured corrections from JSON, checks them, and lays them over a copy of a
 * master review document or over a table of link masses. Values pass through to_number on the way
 * in, and joint records are checked again when applied, with std::invalid_argument naming the
 * place at fault. for_joint picks one record per joint by trying three spellings of its key in a
 * fixed order. unmatched_joint_keys and shadowed_joint_keys repeat those spellings to report
 * entries that were not used, so the three must change together.
 */
#include "vantorel/fleet/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;

// null, false, zero, empty text, an empty list or object.
bool is_blank(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v.get<double>() == 0.0;
  // empty() is false for a JSON string even when its text is empty, hence the second test.
  if (v.is_string() || v.is_array() || v.is_object()) return v.empty() || (v.is_string() && v.get<std::string>().empty());
  return false;
}

// Does not return, so callers may use the checked value straight after. The message reads like:
// calibration: 'joints' is not an object, followed by the value.
[[noreturn]] void refuse(std::string_view where, std::string_view key, const std::string& why) {
  throw std::invalid_argument(std::string(where) + ": '" + std::string(key) + "' " + why);
}

// A value of the file quoted back in a message, clipped.
std::string quoted(const Json& v) { return util::clip_quoted(util::py_repr(v)); }

// Holds for both signs, and the limit itself still passes.
bool in_range(double x) { return std::isfinite(x) && std::abs(x) <= kMaxCalibrationMagnitude; }

// Why `x` is refused.
std::string out_of_range(double x) {
  if (!std::isfinite(x)) return "is not a finite number";
  return "is out of range (magnitude above " + util::float_repr(kMaxCalibrationMagnitude) + ")";
}

// Takes numbers, booleans as 1 or 0, and text that parses as a Python float. Null, lists and
// objects leave x unset and are refused. The range check comes after all conversions, so a
// non-finite value is refused whatever form it came in.
double to_number(const Json& v, std::string_view where, std::string_view key) {
  std::optional<double> x;
  if (v.is_number()) x = v.get<double>();
  if (v.is_boolean()) x = v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) x = util::parse_py_float(v.get<std::string>());
  if (!x) refuse(where, key, "is not a number: " + quoted(v));
  if (!in_range(*x)) refuse(where, key, out_of_range(*x) + ": " + quoted(v));
  return *x;
}

// A missing or null key gives nothing, but an empty list gives an empty vector, which counts as
// present and is refused by need_three when applied. The length is not checked here.
std::optional<std::vector<double>> number_list(const Json& d, std::string_view where, const char* key) {
  const auto it = d.find(key);
  if (it == d.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) refuse(where, key, "is not a list: " + quoted(*it));
  std::vector<double> values;
  for (const Json& v : *it) values.push_back(to_number(v, where, key));
  return values;
}

// Zero is a value here, not a blank: a mass of 0 is kept.
std::optional<double> optional_number(const Json& d, std::string_view where, const char* key) {
  const auto it = d.find(key);
  if (it == d.end() || it->is_null()) return std::nullopt;
  return to_number(*it, where, key);
}

// The text of an identifier or notes value; numbers as Python prints them.
std::string text_of(const Json& v) { return util::py_str(v); }

template <typename Entry>
KeyedEntries<Entry> read_entries(const Json& d, const char* key) {
  KeyedEntries<Entry> entries;
  const auto it = d.find(key);
  // Blank values such as null, false or [] mean no entries; a list with something in it is refused
  // below.
  if (it == d.end() || is_blank(*it)) return entries;
  if (!it->is_object()) refuse("calibration", key, "is not an object: " + quoted(*it));
  for (const auto& [name, value] : it->items()) {
    entries.set(name, Entry::from_dict(value, std::string(key) + " entry '" + util::clip_quoted(name) + "'"));
  }
  return entries;
}

// Called before three elements are indexed, so a short list throws instead of being read past its
// end.
void need_three(const std::vector<double>& values, const std::string& what, const std::string& row) {
  if (values.size() != 3) {
    throw std::invalid_argument(row + ": " + what + " needs three values, not " + std::to_string(values.size()));
  }
}

// A record built in code is held to what a file is held to.
void need_in_range(const JointCalibration& d, const std::string& row) {
  // The values are gathered into one list so that a single loop checks them all.
  std::vector<double> values{d.zero_offset};
  for (const auto* list : {&d.origin_xyz_offset, &d.axis}) {
    if (*list) values.insert(values.end(), (*list)->begin(), (*list)->end());
  }
  if (d.limits) values.insert(values.end(), {d.limits->first, d.limits->second});
  for (const double x : values) {
    if (!in_range(x)) throw std::invalid_argument(row + ": a calibrated value " + out_of_range(x));
  }
  // Must follow the range check: a NaN compares false with everything and would slip through here.
  // Equal limits pass.
  if (d.limits && d.limits->first > d.limits->second) {
    throw std::invalid_argument(row + ": the calibrated lower limit lies above the upper one");
  }
}

// Case and outer blanks do not matter. Any other kind, an empty one included, is treated as
// linear.
bool is_angular(const std::string& kind) {
  const std::string k = util::ascii_lower(util::py_strip(kind));
  return k == "revolute" || k == "continuous";
}

std::string joined(const std::vector<std::string>& bits) {
  std::string out;
  for (const std::string& b : bits) out += (out.empty() ? "" : ", ") + b;
  return out;
}

// Blanks and vertical bars off both ends.
std::string strip_bars(const std::string& text) {
  // Bars inside the text stay: " | a | b |" becomes "a | b". Text of nothing but blanks and bars
  // gives an empty string.
  const std::size_t first = text.find_first_not_of(" |");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" |") - first + 1);
}

}  // namespace

// --- Records ---------------------------------------------------------------

bool JointCalibration::empty() const { return zero_offset == 0.0 && !origin_xyz_offset && !limits && !axis; }

// Fields at their default are left out, and from_dict gives them the same default back.
Json JointCalibration::to_dict() const {
  Json d = Json::object();
  if (zero_offset != 0.0) d["zero_offset"] = zero_offset;
  if (origin_xyz_offset) d["origin_xyz_offset"] = *origin_xyz_offset;
  if (limits) d["limits"] = Json::array({limits->first, limits->second});
  if (axis) d["axis"] = *axis;
  return d;
}

JointCalibration JointCalibration::from_dict(const Json& d, std::string_view where) {
  JointCalibration c;
  // An entry such as null or {} is accepted and yields a record that apply_unit_calibration passes
  // over.
  if (is_blank(d)) return c;
  if (!d.is_object()) throw std::invalid_argument(std::string(where) + " is not an object: " + quoted(d));
  // Blank text or false leaves the offset at 0 here, where the other fields would refuse it.
  if (const auto it = d.find("zero_offset"); it != d.end() && !is_blank(*it)) c.zero_offset = to_number(*it, where, "zero_offset");
  c.origin_xyz_offset = number_list(d, where, "origin_xyz_offset");
  if (const auto it = d.find("limits"); it != d.end() && !it->is_null()) {
    if (!it->is_array() || it->size() < 2) refuse(where, "limits", "is not a list of two numbers: " + quoted(*it));
    c.limits = std::pair{to_number((*it)[0], where, "limits"), to_number((*it)[1], where, "limits")};
    // Reversed limits such as [1.2, -1.2] are refused, not swapped.
    if (c.limits->first > c.limits->second) {
      refuse(where, "limits", "has its lower value above its upper one: " + quoted(*it));
    }
  }
  c.axis = number_list(d, where, "axis");
  return c;
}

Json LinkCalibration::to_dict() const {
  Json d = Json::object();
  if (mass) d["mass"] = *mass;
  if (mass_scale) d["mass_scale"] = *mass_scale;
  return d;
}

LinkCalibration LinkCalibration::from_dict(const Json& d, std::string_view where) {
  LinkCalibration c;
  if (is_blank(d)) return c;
  if (!d.is_object()) throw std::invalid_argument(std::string(where) + " is not an object: " + quoted(d));
  c.mass = optional_number(d, where, "mass");
  c.mass_scale = optional_number(d, where, "mass_scale");
  // Zero passes for both fields. An entry may hold both; apply_link_calibration then uses the
  // mass.
  for (const auto& [key, value] : {std::pair{"mass", c.mass}, std::pair{"mass_scale", c.mass_scale}}) {
    if (value && *value < 0.0) refuse(where, key, "is negative: " + util::float_repr(*value));
  }
  return c;
}

Json UnitCalibration::to_dict() const {
  // The keys are distinct already: appended, not looked up one by one.
  Json joint_entries = Json::object(), link_entries = Json::object();
  // Goes to the underlying container, which appends without a search, so a large unit is not
  // slowed by a lookup for each key.
  for (const auto& [key, entry] : joints) joint_entries.get_ref<Json::object_t&>().emplace_back(key, entry.to_dict());
  for (const auto& [key, entry] : links) link_entries.get_ref<Json::object_t&>().emplace_back(key, entry.to_dict());
  return Json{{"schema", CALIBRATION_SCHEMA},
              {"unit_id", unit_id},
              {"notes", notes},
              {"joints", joint_entries},
              {"links", link_entries}};
}

UnitCalibration UnitCalibration::from_dict(const Json& d) {
  if (!d.is_object()) throw std::invalid_argument("a unit calibration is not a JSON object: " + quoted(d));
  UnitCalibration c{"unit"};
  // The first key that is not blank wins: an empty unit_id with serial 42 gives "42". With
  // neither, the id stays "unit".
  for (const char* key : {"unit_id", "serial"}) {
    if (const auto it = d.find(key); it != d.end() && !is_blank(*it)) {
      c.unit_id = text_of(*it);
      break;
    }
  }
  // Only null counts as missing here, so a note of 0 is kept as the text "0".
  if (const auto it = d.find("notes"); it != d.end() && !it->is_null()) c.notes = text_of(*it);
  c.joints = read_entries<JointCalibration>(d, "joints");
  c.links = read_entries<LinkCalibration>(d, "links");
  return c;
}

fs::path UnitCalibration::save(const fs::path& path) const {
  // A bare file name has no parent, and creating an empty path would fail.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  util::write_file_atomic(path, util::json_dumps(to_dict(), {.indent = 2}));
  return path;
}

UnitCalibration UnitCalibration::load(const fs::path& path) {
  const std::string text = util::read_text_file(path);
  // Checked before parsing, so that the refusal can name the file.
  if (!util::is_valid_utf8(text)) throw std::invalid_argument(path.string() + " is not valid UTF-8");
  return from_dict(util::json_loads(text));
}

// Works on the raw JSON because from_dict passes over unknown keys without a word and the record
// no longer shows them. Gives pairs of joint name and field name, and nothing when the joints are
// missing or not an object.
std::vector<std::pair<std::string, std::string>> UnitCalibration::unread_joint_fields(const Json& d) {
  std::vector<std::pair<std::string, std::string>> unread;
  const auto joints = d.is_object() ? d.find("joints") : d.end();
  if (!d.is_object() || joints == d.end() || !joints->is_object()) return unread;
  for (const auto& [name, entry] : joints->items()) {
    if (!entry.is_object()) continue;
    for (const auto& [key, value] : entry.items()) {
      if (std::find(std::begin(kJointCalibrationFields), std::end(kJointCalibrationFields), key) ==
          std::end(kJointCalibrationFields)) {
        unread.emplace_back(name, key);
      }
    }
  }
  return unread;
}

// For parent base and child arm it tries "base->arm", then "arm", then "j_arm". The full pair
// comes first because the other two would match that child under any parent. The pointer leads
// into this calibration's own entries and is null when none fits.
const JointCalibration* UnitCalibration::for_joint(std::string_view parent, std::string_view child) const {
  const std::string child_name(child);
  if (const auto* pair = joints.find(std::string(parent) + "->" + child_name)) return pair;
  if (const auto* bare = joints.find(child_name)) return bare;
  return joints.find("j_" + child_name);
}

// --- Applying ----------------------------------------------------------------

std::optional<std::vector<double>> shifted_limits(const std::optional<std::vector<double>>& limits, double offset) {
  // Both ends move by the same amount, so the width stays: -1 and 1 shifted by 0.1 give -0.9 and
  // 1.1. Absent limits stay absent.
  if (!limits) return std::nullopt;
  if (limits->size() < 2) throw std::invalid_argument("limits need a lower and an upper value");
  return std::vector<double>{(*limits)[0] + offset, (*limits)[1] + offset};
}

std::string signed_offset(double offset) {
  char text[64];
  // The sign is shown for positive values too, with five significant digits: 0.0123456 becomes
  // "+0.012346".
  std::snprintf(text, sizeof text, "%+.5g", offset);
  return text;
}

// Works on a copy, so the master is left as it was even when a joint is refused halfway. The order
// of steps matters: the new axis is set before the zero offset is turned along it, and measured
// limits come last so that they replace shifted ones. The second result has one line for each
// changed joint, in row order.
std::pair<review::ReviewDocument, std::vector<std::string>> apply_unit_calibration(
    const review::ReviewDocument& master, const UnitCalibration& calibration) {
  review::ReviewDocument unit = master;
  std::vector<std::string> applied;
  for (review::JointReview& row : unit.joints) {
    const JointCalibration* delta = calibration.for_joint(row.parent, row.child);
    // Joints without a usable record keep their own confidence, source and notes.
    if (delta == nullptr || delta->empty()) continue;
    const std::string name = row.parent + "->" + row.child;
    const std::string where = "unit " + util::clip_quoted(calibration.unit_id) + ", joint " + util::clip_quoted(name);
    need_in_range(*delta, where);
    std::vector<std::string> bits;
    if (delta->axis) {
      need_three(*delta->axis, "the calibrated axis", where);
      row.axis = *delta->axis;
      bits.emplace_back("axis");
    }
    if (delta->zero_offset != 0.0) {
      const double offset = delta->zero_offset;
      row.limits = shifted_limits(row.limits, offset);
      // A row with no axis, or an empty one, is taken to turn or slide about z.
      std::vector<double> direction = row.axis && !row.axis->empty() ? *row.axis : std::vector<double>{0.0, 0.0, 1.0};
      need_three(direction, "the axis", where);
      double norm = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
      // Avoids a division by zero; an all-zero axis then adds nothing to the frame.
      if (norm == 0.0) norm = 1.0;
      // A reference into the row, so the additions below change the document: the angles for a
      // turning joint, the position for any other.
      std::vector<double>& frame = is_angular(row.kind) ? row.origin_rpy : row.origin_xyz;
      need_three(frame, is_angular(row.kind) ? "origin_rpy" : "origin_xyz", where);
      // Dividing by the length makes the offset independent of the axis scale: axis (0, 0, 2) with
      // offset 0.1 adds 0.1 to the third value, not 0.2.
      for (std::size_t i = 0; i < 3; ++i) frame[i] += offset * (direction[i] / norm);
      bits.push_back("zero_offset=" + signed_offset(offset));
    }
    if (delta->origin_xyz_offset) {
      need_three(*delta->origin_xyz_offset, "the origin offset", where);
      need_three(row.origin_xyz, "origin_xyz", where);
      // Added on top of any shift that a linear joint's zero offset has just made to the same
      // position.
      for (std::size_t i = 0; i < 3; ++i) row.origin_xyz[i] += (*delta->origin_xyz_offset)[i];
      bits.emplace_back("origin_offset");
    }
    if (delta->limits) {
      row.limits = std::vector<double>{delta->limits->first, delta->limits->second};
      bits.emplace_back("measured limits");
    }
    row.confidence = 1.0;
    row.limits_source = "calibration:" + calibration.unit_id;
    const std::string note = "unit " + calibration.unit_id + ": " + joined(bits);
    // Trimming keeps stray bars off the ends: old notes "| checked" become "checked | unit A:
    // axis".
    row.notes = row.notes.empty() ? note : strip_bars(row.notes + " | " + note);
    applied.push_back(name + ": " + joined(bits));
  }
  return {std::move(unit), std::move(applied)};
}

// Gives the calibration keys that no joint of the master would look up under any spelling, such as
// a mistyped name, in the calibration's order.
std::vector<std::string> unmatched_joint_keys(const review::ReviewDocument& master, const UnitCalibration& calibration) {
  std::unordered_set<std::string> answered;
  for (const review::JointReview& row : master.joints) {
    // Elements of a brace list are const, so key is a copy that may then be moved into the set.
    for (std::string key : {row.parent + "->" + row.child, row.child, "j_" + row.child}) answered.insert(std::move(key));
  }
  std::vector<std::string> out;
  for (const auto& [key, entry] : calibration.joints) {
    if (!answered.contains(key)) out.push_back(key);
  }
  return out;
}

// Finds keys that fit a joint but lose to an earlier spelling. With both "base->arm" and "arm"
// present, the joint from base to arm reads the first, so "arm" is reported together with
// "base->arm".
std::vector<std::pair<std::string, std::string>> shadowed_joint_keys(const review::ReviewDocument& master,
                                                                     const UnitCalibration& calibration) {
  std::unordered_map<std::string, std::string> read_instead;
  for (const review::JointReview& row : master.joints) {
    // Must stand in the order for_joint tries them, or the wrong key would be named as the one
    // read.
    const std::string keys[] = {row.parent + "->" + row.child, row.child, "j_" + row.child};
    const std::string* read = nullptr;
    for (const std::string& key : keys) {
      if (calibration.joints.find(key) == nullptr) continue;
      if (read == nullptr) {
        read = &key;
      } else {
        // emplace keeps the first answer when a key is passed over for several joints. It copies
        // the text, as `read` points into an array that ends with this row.
        read_instead.emplace(key, *read);
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> out;
  // A second pass gives the calibration's order, which the hash map does not keep.
  for (const auto& [key, entry] : calibration.joints) {
    if (const auto it = read_instead.find(key); it != read_instead.end()) out.emplace_back(key, it->second);
  }
  return out;
}

std::vector<std::string> apply_link_calibration(std::map<std::string, double>& masses, const UnitCalibration& calibration) {
  std::vector<std::string> notes;
  for (const auto& [link, delta] : calibration.links) {
    const auto it = masses.find(link);
    // Links that the table does not have are skipped without a note; none are added to it.
    if (it == masses.end()) continue;
    // A measured mass replaces the value and any scale beside it is ignored. With a scale alone, a
    // mass of 2.0 and a factor of 1.5 give 3.0. Calling this twice on one table would apply the
    // scale twice.
    if (delta.mass) {
      it->second = *delta.mass;
      notes.push_back(link + ": mass=" + util::float_repr(*delta.mass));
    } else if (delta.mass_scale) {
      it->second *= *delta.mass_scale;
      notes.push_back(link + ": mass x" + util::float_repr(*delta.mass_scale));
    }
  }
  return notes;
}

}  // namespace vantorel::fleet
