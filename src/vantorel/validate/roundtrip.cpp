/*
 * Reads the written robot files back and holds every other format against the URDF, which serves
 * as the reference. verify_exports runs the format checks and then reconcile, which settles the
 * verdict and message of each other format; motion reports are added to a finished format report
 * by add_motion_checks. verify_result does both in one call, while VerifyUnderWay keeps the format
 * report and joins it with the motion results as they are asked for. The overall verdict is not
 * stored but worked out from the parts on each call.
 */
#include "vantorel/validate/roundtrip.h"

#include <algorithm>
#include <stdexcept>

#include "vantorel/util/paths.h"
#include "vantorel/validate/roundtrip_readers.h"

namespace vantorel::validate {
namespace {

namespace fs = std::filesystem;

// A count that was not read is written as null, which keeps it apart from a true count of 0.
Json count(const std::optional<int>& n) { return n ? Json(*n) : Json(nullptr); }

bool names_regular_file(const std::optional<fs::path>& path) {
  // The overload with an error code returns false where the other would throw, so a path that
  // cannot be examined counts as no file.
  std::error_code ec;
  return path && !path->empty() && fs::is_regular_file(*path, ec);
}

}  // namespace

bool is_movable_type(std::string_view word) {
  return std::find(MOVABLE_TYPES.begin(), MOVABLE_TYPES.end(), word) != MOVABLE_TYPES.end();
}

Json FormatCheck::to_dict() const {
  Json d = Json::object();
  d["format"] = fmt;
  d["path"] = path;
  d["available"] = available;
  d["parsed"] = parsed;
  d["num_links"] = count(num_links);
  d["num_joints"] = count(num_joints);
  d["num_movable"] = count(num_movable);
  d["ok"] = ok;
  d["message"] = message;
  d["base"] = kinematics ? Json(kinematics->base) : Json(nullptr);
  return d;
}

std::vector<FormatCheck> RoundTripReport::checks() const {
  std::vector<FormatCheck> all = {reference};
  all.insert(all.end(), others.begin(), others.end());
  return all;
}

bool RoundTripReport::ok() const {
  // An unavailable reference fails here too, even though verify_exports marks its own `ok` as
  // true: without a parsed URDF there is nothing to compare with. A parsed URDF with no other
  // formats and no motion reports passes, as all_of is true for an empty list.
  if (!reference.parsed) return false;
  return std::all_of(others.begin(), others.end(), [](const FormatCheck& c) { return !c.available || c.ok; }) &&
         std::all_of(motion.begin(), motion.end(), [](const MotionReport& m) { return m.ok(); });
}

Json RoundTripReport::to_dict() const {
  Json d = Json::object();
  d["schema"] = ROUNDTRIP_SCHEMA;
  d["ok"] = ok();
  d["reference"] = reference.to_dict();
  Json list = Json::array();
  for (const FormatCheck& c : others) list.push_back(c.to_dict());
  d["others"] = std::move(list);
  d["notes"] = notes;
  // The key is left out, not written as an empty list, when no motion report was added.
  if (!motion.empty()) d["motion"] = motion_checks_dict(motion);
  return d;
}

namespace detail {

// Sets `ok` of the other format and, where the two are compared, its message. A format that is
// unavailable or did not parse returns early and keeps the message its reader gave.
void reconcile(const FormatCheck& reference, FormatCheck& other) {
  if (!other.available) {
    other.ok = true;
    return;
  }
  if (!other.parsed) {
    other.ok = false;
    return;
  }
  // The URDF spells a ball or planar joint as three joints and a screw as
  // two, joined by links of their own: a surplus of URDF movable joints
  // matched by the same surplus of links is those chains. A positive even
  // surplus of movable joints alone is a ball joint too.
  const bool links_compared = other.fmt != "mjcf" && reference.num_links && other.num_links;
  // Zero means either equal counts or counts that were not compared, so MJCF cannot raise a link
  // problem here.
  const int link_surplus = links_compared ? *reference.num_links - *other.num_links : 0;
  const bool movable_counted = reference.num_movable && other.num_movable;
  // Loop-closing joints the other format keeps have no URDF joint to match.
  const int loops = other.num_loop_movable;
  // Positive when the URDF has more movable joints. With 4 in the URDF and 5 in the other format,
  // 1 of them closing a loop, this is 4 - (5 - 1) = 0 and the counts agree.
  const int d = movable_counted ? *reference.num_movable - (*other.num_movable - loops) : 0;
  // A ball joint adds two joints and two links to the URDF: 7 links and 6 movable joints against 5
  // and 4 give a surplus of 2 on both sides.
  const bool chains = d > 0 && link_surplus == d;
  std::vector<std::string> problems;
  if (link_surplus != 0 && !chains) {
    problems.push_back("link count " + std::to_string(*other.num_links) + " != URDF " +
                       std::to_string(*reference.num_links));
  }
  if (movable_counted) {
    const std::string n = std::to_string(*other.num_movable - loops);
    const std::string m = std::to_string(*reference.num_movable);
    if (chains) {
      other.message = "movable " + n + " vs URDF " + m + ", link count " + std::to_string(*other.num_links) +
                      " vs URDF " + std::to_string(*reference.num_links) +
                      " (consistent with the URDF's ball, planar and screw joint chains)";
    } else if (d > 0 && d % 2 == 0) {
      // Can also be reached when the link counts disagree by another number. The link problem is
      // then already listed, and its text replaces this message below.
      other.message = "movable " + n + " vs URDF " + m + " (consistent with spherical->3-revolute decomposition)";
    } else if (d != 0) {
      problems.push_back("movable-joint count " + std::to_string(*other.num_movable) + " != URDF " + m +
                         (loops > 0 ? " (" + std::to_string(loops) + " of them closing loops)" : ""));
    }
  }
  if (reference.kinematics && other.kinematics) {
    for (std::string& p : compare_kinematics(*reference.kinematics, *other.kinematics)) problems.push_back(std::move(p));
  }
  other.ok = problems.empty();
  // Problems overwrite whatever message was set above, so a failed format does not also claim to
  // be consistent.
  if (!problems.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < problems.size(); ++i) joined += (i ? "; " : "") + problems[i];
    other.message = joined;
  } else if (other.message.empty()) {
    other.message = "consistent with URDF";
  }
  if (problems.empty() && loops > 0 && movable_counted) {
    other.message += " (" + std::to_string(loops) + " loop-closing joint(s) the URDF cuts)";
  }
}

}  // namespace detail

RoundTripReport verify_exports(const fs::path& urdf_path, const ExportPaths& exports) {
  FormatCheck reference = check_urdf(urdf_path);
  std::vector<FormatCheck> others;
  // A format whose path is unset or names no file is left out of the report altogether. That
  // differs from one whose reader is unavailable, which is listed and noted as skipped.
  if (names_regular_file(exports.sdf)) others.push_back(check_sdf(*exports.sdf));
  if (names_regular_file(exports.mjcf)) others.push_back(check_mjcf(*exports.mjcf));
  if (names_regular_file(exports.usd)) others.push_back(check_usd(*exports.usd));
  if (names_regular_file(exports.drake)) others.push_back(check_drake(*exports.drake));

  reference.ok = reference.parsed || !reference.available;
  if (reference.parsed && reference.message.empty()) reference.message = "parsed";
  RoundTripReport report{.reference = std::move(reference), .others = std::move(others), .notes = {}};
  if (!report.reference.parsed && report.reference.available) {
    report.notes.push_back("URDF reference did not parse: " + report.reference.message);
  }
  // Runs even when the URDF did not parse, so each format still gets its own verdict and note; the
  // report as a whole fails anyway.
  for (FormatCheck& other : report.others) {
    detail::reconcile(report.reference, other);
    // Must be asked before `ok`, because reconcile sets `ok` to true for an unavailable format and
    // the skip would otherwise go unmentioned.
    if (!other.available) {
      report.notes.push_back(other.fmt + ": skipped (" + other.message + ")");
    } else if (!other.ok) {
      report.notes.push_back(other.fmt + ": " + other.message);
    }
  }
  return report;
}

namespace {

// The exports verify_result reads back: the result's, and the MJCF of its
// robot's name in the folder.
ExportPaths exports_of(const models::ConversionResult& result, const std::optional<fs::path>& out_dir) {
  const fs::path dir = out_dir && !out_dir->empty() ? *out_dir : result.urdf_path.parent_path();
  ExportPaths exports{.sdf = result.sdf_path, .mjcf = std::nullopt, .usd = result.usd_path, .drake = result.drake_path};
  // The robot name becomes a file name here: one that would lead out of the
  // folder names no MJCF of this conversion.
  const std::string name = result.robot_name + ".mjcf.xml";
  try {
    // Called only for its exception; the path it returns is not used.
    util::contained_path(".", name);
    if (const fs::path mjcf = dir / name; names_regular_file(mjcf)) exports.mjcf = mjcf;
  } catch (const std::invalid_argument&) {
  }
  return exports;
}

}  // namespace

RoundTripReport verify_result(const models::ConversionResult& result, const std::optional<fs::path>& out_dir,
                              bool motion) {
  const ExportPaths exports = exports_of(result, out_dir);
  RoundTripReport report = verify_exports(result.urdf_path, exports);
  if (motion) add_motion_checks(report, check_written_models(result.urdf_path, exports.mjcf));
  return report;
}

// The exports are looked up once and passed on, so the format checks and the motion run work on
// the same MJCF path.
VerifyUnderWay::VerifyUnderWay(const models::ConversionResult& result, const std::optional<fs::path>& out_dir)
    : VerifyUnderWay(result.urdf_path, exports_of(result, out_dir)) {}

VerifyUnderWay::VerifyUnderWay(const fs::path& urdf, const ExportPaths& exports)
    : formats_(verify_exports(urdf, exports)), motion_(urdf, exports.mjcf, {}, true) {}

// Gives nothing until the drive report is there. It adds to a copy of the format report, so a
// later whole() starts without the notes made here.
std::optional<RoundTripReport> VerifyUnderWay::early() const {
  std::optional<MotionReport> drive = motion_.drive();
  if (!drive) return std::nullopt;
  RoundTripReport report = formats_;
  add_motion_checks(report, {std::move(*drive)});
  return report;
}

RoundTripReport VerifyUnderWay::whole() const {
  RoundTripReport report = formats_;
  add_motion_checks(report, motion_.reports());
  return report;
}

// Replaces the motion reports but appends to the notes, so a second call on the same report would
// leave the notes of the first in place. It is meant to be called once on each copy.
void add_motion_checks(RoundTripReport& report, std::vector<MotionReport> motion) {
  report.motion = std::move(motion);
  for (const MotionReport& m : report.motion) {
    if (!m.available) report.notes.push_back(m.fmt + " motion: skipped (" + m.error + ")");
    for (const std::string& problem : m.problems()) report.notes.push_back(m.fmt + " motion: " + problem);
  }
}

}  // namespace vantorel::validate
