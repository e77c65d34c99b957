#pragma once
// The fleet of a design-sync project: one unit per physical robot, each the
// master review document with that robot's calibration folded in, derived
// again whenever the master changes. The registry "fleet.json"
// ("vantorel.fleet.registry/1") lists the units in the order they were first
// built with the master version each was last derived from; a unit lives in
// units/<serial>/ with its calibration.json, its review document
// <name>_<serial>.review.json and, after an export, its URDF and formats.
//
// Serials become folder, file and robot names through their safe form
// (letters and numbers of any script, "-" and "_"; every other character
// "_"; "_" trimmed at both ends; "unit" when nothing is left), and the unit
// folder is joined through util::contained_path. Two serials with one safe
// form ("SN 001", "SN/001") would share a folder and an entry, so the
// registry keeps each unit's serial as given ("serial_given"), and a build
// under another serial of the same safe form is refused.
//
// A unit is derived from the master as the project's current version has
// it: the review document (which a promotion keeps in step with the approved
// URDF's joint kinds and limits) and the CAD source (recorded absolute, so a
// build runs from any folder). An approved change the review document
// cannot hold (a mass, an axis, ...) is not in the unit: the registry entry
// and the build name each one ("not_carried").
//
// A build holds the project's lock from its first read to the registry's
// save. It writes the calibration and the unit's review document, each
// atomically, then the export (which lands whole or not at all), then the
// registry last: a build that fails or is killed before its end leaves the
// registry as it was.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/design_sync/sync.h"
#include "vantorel/fleet/calibration.h"
#include "vantorel/fleet/description.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/review/document.h"
#include "vantorel/util/json.h"

namespace vantorel::fleet {

inline constexpr const char* FLEET_FILE = "fleet.json";
inline constexpr const char* FLEET_SCHEMA = "vantorel.fleet.registry/1";
inline constexpr const char* UNITS_DIR = "units";
inline constexpr const char* UNIT_CALIBRATION_FILE = "calibration.json";

// A serial as a file- and URDF-safe token; idempotent.
std::string safe_serial(std::string_view serial);

struct UnitRecord {
  std::string serial;               // the safe serial
  std::int64_t master_version = 1;  // the master version the unit was last derived from
  std::string updated = "";         // UTC "%Y-%m-%dT%H:%M:%SZ"
  std::int64_t calibrated_joints = 0;
  std::string notes = "";
  std::string serial_given = "";  // the serial as typed; empty on entries written before it was kept
  // Changes of the master version (approved into its URDF) the unit does not carry.
  std::vector<std::string> not_carried{};

  // "serial", "master_version", "updated", "calibrated_joints", "notes",
  // "serial_given", "not_carried".
  Json to_dict() const;
  // "serial" required (design_sync::MissingKeyError; an integer reads as its
  // decimal text); the integers read as Python's int() reads them.
  static UnitRecord from_dict(const Json& d);

  bool operator==(const UnitRecord&) const = default;
};

struct Fleet {
  std::filesystem::path directory;  // the project directory, as given
  std::string master_name;
  std::vector<UnitRecord> units{};  // in the order first registered

  std::filesystem::path path() const;       // <directory>/fleet.json
  std::filesystem::path units_dir() const;  // <directory>/units
  // units/<safe serial>; nothing is created.
  std::filesystem::path unit_dir(std::string_view serial) const;
  // The entry whose serial equals `serial` exactly, or null.
  UnitRecord* get(std::string_view serial);
  // Writes the registry whole (two-space indent, ASCII only, no final line
  // break); the directory is not created. Returns path().
  std::filesystem::path save() const;
  // The registry of `directory`: empty (named `master_name`) when there is
  // no fleet.json file; a stored "master_name" wins. The reader's error for
  // a file that does not read.
  static Fleet load(const std::filesystem::path& directory, const std::optional<std::string>& master_name = std::nullopt);
};

struct UnitBuild {
  std::string serial;
  std::filesystem::path directory;
  std::filesystem::path review_path;
  std::optional<std::filesystem::path> urdf_path;
  std::vector<std::string> applied;
  std::vector<std::string> not_carried{};  // as the registry entry
  std::vector<std::string> unmatched{};    // calibration keys no joint of the master answers to
  std::size_t matched = 0;                 // calibration keys some joint of the master answers to
  std::vector<std::string> links_kept{};   // the calibration's link entries: stored with the unit, not applied
  // calibration keys passed over for an earlier key of the same joint, each with the key read instead
  std::vector<std::pair<std::string, std::string>> shadowed{};
  // keys of the calibration file's joint entries that name no field, each
  // with its entry's key (UnitCalibration::unread_joint_fields); none for a
  // calibration given as a record
  std::vector<std::pair<std::string, std::string>> unread{};
  // Why its export is no success, as convert heads such a robot in brackets
  // (pipeline::result_failure: "mjcf not written", "invalid description");
  // none for a success or without an export.
  std::optional<std::string> failure = std::nullopt;

  // "unit <serial>: <n> calibrated joint(s) -> <URDF file name or (no urdf)>".
  std::string summary() const;
};

// "<n> approved change(s) of the master not carried: <change>, ..." (the
// list clipped), or empty for none.
std::string not_carried_text(const std::vector<std::string>& changes);

// How a unit is exported from its review document: the sync's re-export
// (pipeline::apply_review, corrections not logged).
using UnitExport = std::function<models::ConversionResult(
    const std::filesystem::path& review, const std::filesystem::path& out_dir, const pipeline::PipelineOptions& options)>;
const UnitExport& default_unit_export();

struct UnitBuildOptions {
  std::optional<std::string> serial = std::nullopt;  // given and not empty: wins over the calibration's unit_id
  pipeline::PipelineOptions* options = nullptr;       // the export's; its write_review is switched off
  bool export_unit = true;
};

// Derives one unit of the project in `project_dir` from its master review
// document and `calibration` (a record, whose empty unit_id becomes the
// serial, or the path of a calibration file). Refuses (std::invalid_argument,
// nothing written) a serial whose safe form belongs to a unit given under
// another serial.
UnitBuild build_unit(const std::filesystem::path& project_dir, UnitCalibration& calibration,
                     const UnitBuildOptions& options = {}, const UnitExport& exporter = default_unit_export());
UnitBuild build_unit(const std::filesystem::path& project_dir, const std::filesystem::path& calibration,
                     const UnitBuildOptions& options = {}, const UnitExport& exporter = default_unit_export());

// Derives every registered unit again, in registry order, from its stored
// calibration; a unit without units/<serial>/calibration.json is passed over
// and named to `on_skip`, each build made is handed to `on_built` as it is
// done. The first failing unit stops the rebuild with a std::runtime_error
// "unit <serial>: cannot read <calibration file>: <cause>" when its
// calibration cannot be read, "unit <serial>: <cause>" when its build
// fails; the builds before it stay.
std::vector<UnitBuild> rebuild_units(const std::filesystem::path& project_dir, pipeline::PipelineOptions* options = nullptr,
                                     bool export_units = true, const UnitExport& exporter = default_unit_export(),
                                     const std::function<void(const UnitRecord&)>& on_skip = {},
                                     const std::function<void(const UnitBuild&)>& on_built = {});

// The registered units derived from a master version below the project's.
std::vector<UnitRecord> stale_units(const std::filesystem::path& project_dir);

// The first "*.review.json" of the unit's folder, by name; NotFoundError
// "no review document for unit <serial> in <unit folder>" when there is none.
review::ReviewDocument load_unit_review(const std::filesystem::path& project_dir, std::string_view serial);

}  // namespace vantorel::fleet
