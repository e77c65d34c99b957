#include "vantorel/orient/record.h"

#include <cmath>
#include <numbers>

#include <Eigen/Geometry>

#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::orient {
namespace {

using models::Vec3;

constexpr std::size_t kColladaHead = 64 * 1024;
// How far a turn may move +Z (1 - cos of the angle) and still be one about
// the vertical: rounding only.
constexpr double kVerticalTurn = 1e-9;

std::optional<Vec3> collada_up_axis(const std::filesystem::path& path) {
  std::string head;
  try {
    head = util::read_file_range(path, 0, kColladaHead);
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
  const std::size_t open = head.find("<up_axis>");
  if (open == std::string::npos) return Vec3::UnitY();
  const std::size_t start = open + std::string_view("<up_axis>").size();
  const std::string value = head.substr(start, head.find('<', start) - start);
  if (value.find("X_UP") != std::string::npos) return Vec3::UnitX();
  if (value.find("Z_UP") != std::string::npos) return Vec3::UnitZ();
  return Vec3::UnitY();
}

std::string axis_text(const Vec3& axis) {
  static const char* const kNames[] = {"X", "Y", "Z"};
  for (int k = 0; k < 3; ++k) {
    if (std::abs(std::abs(axis[k]) - 1.0) < 1e-9) return std::string(axis[k] < 0 ? "-" : "") + kNames[k];
  }
  return "(" + util::format_fixed(axis.x(), 2) + ", " + util::format_fixed(axis.y(), 2) + ", " +
         util::format_fixed(axis.z(), 2) + ")";
}

std::string degrees_text(double degrees) {
  const double whole = std::round(degrees);
  return std::abs(degrees - whole) < 0.05 ? util::format_fixed(whole, 0) : util::format_fixed(degrees, 1);
}

Json vec_json(const Vec3& v) { return Json::array({v.x(), v.y(), v.z()}); }

Json rows_json(const Rotation& r) {
  return Json::array({vec_json(r.row(0).transpose()), vec_json(r.row(1).transpose()), vec_json(r.row(2).transpose())});
}

double turn_degrees(const Rotation& r) { return Eigen::AngleAxisd(r).angle() * 180.0 / std::numbers::pi; }

// Millimetres as text, a value that rounds to zero written without a sign.
std::string metres(double v) { return util::format_fixed(std::abs(v) < 5e-4 ? 0.0 : v, 3); }

// What the grounding's move did, by the parts of it that show at a
// millimetre: it stands the lowest vertex on z = 0 and centres the robot
// (its root part) over the origin, and a robot already standing on the
// ground only slides.
std::string move_purpose(const Vec3& moved) {
  const bool down = std::abs(moved.z()) >= 5e-4;
  const bool across = std::abs(moved.x()) >= 5e-4 || std::abs(moved.y()) >= 5e-4;
  if (down && !across) return "to stand on z = 0";
  if (across && !down) return "to centre it over the origin";
  return std::string(down ? "" : "(less than a millimetre) ") + "to stand on z = 0, centred over the origin";
}

// "90° about X", "37.2° about (0.12, -0.55, 0.83)".
std::string angle_about(const Rotation& rotation) {
  const Eigen::AngleAxisd turn(rotation);
  Vec3 axis = turn.axis();
  // A half turn about an axis is one about its opposite: read it the positive way.
  const Eigen::Index dominant = [&] {
    Eigen::Index k = 0;
    axis.cwiseAbs().maxCoeff(&k);
    return k;
  }();
  if (turn.angle() > std::numbers::pi - 1e-9 && axis[dominant] < 0) axis = -axis;
  // Axes read as their nearest world axis when they are one.
  for (int k = 0; k < 3; ++k) {
    if (std::abs(std::abs(axis[k]) - 1.0) < 1e-9) axis = Vec3::Unit(k) * (axis[k] < 0 ? -1.0 : 1.0);
  }
  return degrees_text(turn.angle() * 180.0 / std::numbers::pi) + "\u00b0 about " + axis_text(axis);
}

}  // namespace

std::optional<Vec3> declared_up_axis(const std::filesystem::path& input_path) {
  const std::string suffix = util::lower_suffix(input_path);
  if (suffix == ".glb" || suffix == ".gltf") return Vec3::UnitY();
  if (suffix == ".dae") return collada_up_axis(input_path);
  return std::nullopt;
}

std::string turn_phrase(const std::optional<Rotation>& rotation) {
  if (!rotation) return "kept the input frame";
  return "turned " + angle_about(*rotation) + " to put +Z up";
}

Json orientation_record(bool oriented, const OrientDecision& decision, const std::optional<Vec3>& declared_up,
                        bool grounded, const std::optional<Vec3>& ground_offset) {
  Json record = Json::object();
  record["oriented"] = oriented;
  std::string summary = oriented ? turn_phrase(decision.rotation) : "kept the input frame (orientation off)";
  if (oriented && decision.rotation) {
    const Rotation& r = *decision.rotation;
    record["rotation"] = rows_json(r);
    record["turn_deg"] = turn_degrees(r);
    record["turn_axis"] = vec_json(Eigen::AngleAxisd(r).axis());
  } else {
    record["turn_deg"] = 0.0;
  }
  if (oriented) {
    record["evidence"] = decision.evidence;
    if (!decision.evidence.empty()) summary += " (" + decision.evidence + ")";
  } else if (!decision.evidence.empty()) {
    // What was done with the frame kept (the tree re-hung from the base).
    record["evidence"] = decision.evidence;
    summary.insert(summary.size() - 1, "; " + decision.evidence);
  }
  if (oriented && decision.support) record["support"] = std::string(support_key(*decision.support));
  if (declared_up) record["declared_up"] = vec_json(*declared_up);
  record["grounded"] = grounded;
  if (ground_offset) {
    record["ground_offset"] = vec_json(*ground_offset);
    const Vec3 moved = -*ground_offset;
    summary += "; moved by (" + metres(moved.x()) + ", " + metres(moved.y()) + ", " + metres(moved.z()) + ") m " +
               move_purpose(moved);
  }
  record["summary"] = summary;
  return record;
}

void add_manual_turn(Json& record, const Rotation& turn, const std::optional<Vec3>& ground_offset) {
  if (!record.is_object()) return;
  // The turned robot is set on the ground again, whatever the conversion did.
  record["grounded"] = true;
  if (ground_offset) record["manual_ground_offset"] = vec_json(*ground_offset);
  record["manual_turn"] = rows_json(turn);
  record["manual_turn_deg"] = turn_degrees(turn);
  // A turn about the vertical leaves the robot resting as it did, and the
  // stance stands: read again on the turned parts, without the evidence
  // orientation had, it could come out otherwise for a turn that changed
  // nothing. Any other turn rests the robot on another face.
  if (turn(2, 2) < 1.0 - kVerticalTurn) record.erase("support");
  const auto summary = record.find("summary");
  const std::string before = summary != record.end() && summary->is_string() ? summary->get<std::string>() : "";
  record["summary"] = before + (before.empty() ? "" : "; then ") + "turned " + angle_about(turn) +
                      " by hand and set down again";
}

}  // namespace vantorel::orient
