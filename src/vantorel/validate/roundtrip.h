#pragma once
// The export round trip: every simulator file a conversion wrote is opened
// again by a reader of its format and its kinematics held against the URDF,
// the reference: the same number of links and of movable joints. A URDF
// spells a ball or planar joint as a chain of three joints and a screw as
// two, joined by links of their own, so a URDF surplus of movable joints that
// an equal surplus of links matches, or a positive even surplus of movable
// joints alone, is accepted and said in the format's message; so are the
// loop-closing joints SDF and USD keep and the URDF tree cuts. Readers
// never throw (roundtrip_readers.h): a reader that cannot work marks its
// format unavailable, which is reported as skipped and never fails the check.
// A finished conversion's round trip also runs the written URDF and MJCF in
// MuJoCo (validate/motion.h): a model that explodes, locks a joint or does
// not come to rest fails the check as a format that does not read back does.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"
#include "vantorel/validate/motion.h"
#include "vantorel/validate/roundtrip_joints.h"

namespace vantorel::validate {

// The joint-type words that count as movable, compared exactly and case
// sensitively ("fixed", "floating" and "planar" do not count; the SDF reader
// counts SDF's own "ball" and "screw" as well).
inline constexpr std::array<std::string_view, 4> MOVABLE_TYPES = {"revolute", "continuous", "prismatic",
                                                                  "spherical"};
bool is_movable_type(std::string_view word);

// The round trip of one format. Readers fill everything but `ok`, which the
// report sets. Beside the counts, every joint is held against the URDF's
// (roundtrip_joints.h: parent, kind, axis within 1°, limits) and so is the
// base (welded or free).
struct FormatCheck {
  std::string fmt;   // "urdf", "sdf", "mjcf", "usd" or "drake"
  std::string path;  // the file read, as given
  bool available = true;  // false: the reader could not work; the file was not read
  bool parsed = false;
  std::optional<int> num_links = std::nullopt;
  std::optional<int> num_joints = std::nullopt;  // reported, never compared
  std::optional<int> num_movable = std::nullopt;
  // Of those, the joints that close a loop: a second joint onto a link that
  // already hangs from one. SDF and USD keep them; the URDF tree cuts them.
  int num_loop_movable = 0;
  // The joints and the base the reader found, when it reads them (URDF,
  // SDF, MJCF; USD gives its base alone).
  std::optional<KinematicReading> kinematics = std::nullopt;
  bool ok = false;
  std::string message = "";

  // {"format", "path", "available", "parsed", "num_links", "num_joints",
  // "num_movable", "ok", "message", "base"}, absent counts as null.
  Json to_dict() const;
  bool operator==(const FormatCheck&) const = default;
};

// Every format check of one conversion, with its verdict.
struct RoundTripReport {
  FormatCheck reference;                  // the URDF
  std::vector<FormatCheck> others = {};   // in the order SDF, MJCF, USD, Drake
  std::vector<std::string> notes = {};    // one per unreadable reference, failing and skipped format
  std::vector<MotionReport> motion = {};  // the URDF as written, then the MJCF; none when not run

  // The reference, then the others.
  std::vector<FormatCheck> checks() const;
  // False when the reference did not parse; else true when every available
  // other format and every motion check is ok. Computed at each call.
  bool ok() const;
  // {"schema": "vantorel.roundtrip/1", "ok", "reference", "others", "notes"},
  // and "motion" (motion_checks_dict) when the motion checks ran.
  Json to_dict() const;
};

inline constexpr std::string_view ROUNDTRIP_SCHEMA = "vantorel.roundtrip/1";

// The exports to check beside the URDF; an absent or empty path, or one
// that names no regular file, is left out (no entry, no note).
struct ExportPaths {
  std::optional<std::filesystem::path> sdf = std::nullopt;
  std::optional<std::filesystem::path> mjcf = std::nullopt;
  std::optional<std::filesystem::path> usd = std::nullopt;
  std::optional<std::filesystem::path> drake = std::nullopt;
};

// Reads the URDF (always, whether or not it exists) and every export, and
// reconciles each export with the URDF. Throws nothing of its own.
RoundTripReport verify_exports(const std::filesystem::path& urdf_path, const ExportPaths& exports = {});

// The round trip of a finished conversion: the result's URDF, SDF, USD and
// Drake paths, and the MJCF "<robot_name>.mjcf.xml" found in `out_dir` (the
// URDF's folder when absent or empty) when it is a regular file there; the
// result's own MJCF path is not consulted. With `motion`, the URDF as
// written and that MJCF are also settled and driven in MuJoCo, one motion
// note per fault.
RoundTripReport verify_result(const models::ConversionResult& result,
                              const std::optional<std::filesystem::path>& out_dir = std::nullopt, bool motion = true);

// verify_result begun, for a caller with work of its own to do meanwhile:
// the formats are read back and the models MuJoCo runs are read before it
// returns, so the files may change after; the runs go on beside the caller,
// the URDF's driven test alone in one more worker.
class VerifyUnderWay {
 public:
  VerifyUnderWay(const models::ConversionResult& result, const std::optional<std::filesystem::path>& out_dir);
  // The round trip with the URDF's driven test alone as its one motion
  // check, once that has ended; none when it did not run. The whole check
  // drives the same model the same way, so it most often finds the same
  // locks, but not always the same faults: a settle gone non-finite blames
  // every joint, and a run that fails blames none.
  std::optional<RoundTripReport> early() const;
  // What verify_result returns, once every run has ended.
  RoundTripReport whole() const;

 private:
  VerifyUnderWay(const std::filesystem::path& urdf, const ExportPaths& exports);

  RoundTripReport formats_;
  WrittenModelChecks motion_;
};

// Puts the MuJoCo checks of the written models into `report`, each fault a
// note after those of the formats: the report verify_result gives with
// `motion` when `report` is its answer without it and `motion` was made on
// the same files.
void add_motion_checks(RoundTripReport& report, std::vector<MotionReport> motion);

namespace detail {

// Sets `other.ok` and `other.message` by comparing its counts with the
// reference's: an unavailable format passes with its message; one that did
// not parse fails with its message; otherwise link counts (never MJCF's) and
// movable counts must agree, except for a URDF surplus of movable joints
// matched by the same surplus of links (the URDF's ball, planar and screw
// joint chains) and a positive even URDF surplus of movable joints alone (a
// ball joint); and, where both were read, joint by joint and the base.
void reconcile(const FormatCheck& reference, FormatCheck& other);

}  // namespace detail
}  // namespace vantorel::validate
