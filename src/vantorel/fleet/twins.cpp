/*
 * Turns a project's master review document plus one robot's calibration into that robot's own
 * files, and keeps the registry of such units on disk. Builds meet in the build_unit overload that
 * takes a record: the path overload loads a file and calls it, and rebuild_units calls it once per
 * stored calibration. That overload reads the project and registry afresh under a write session,
 * does its checks, then writes calibration, review document, export and registry in that order.
 * The registry file is the state shared between calls, as no Fleet is kept in memory from one
 * build to the next. stale_units and load_unit_review just read, and take no session.
 */
#include "vantorel/fleet/twins.h"

#include <algorithm>

#include "vantorel/assemble/visual_meshes.h"
#include "vantorel/design_sync/project.h"
#include "vantorel/design_sync/store.h"
#include "vantorel/fleet/approved_review.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/result_verdict.h"
#include "vantorel/util/crash_point.h"
#include "vantorel/util/file_names.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
namespace dd = design_sync;

// The longest list of changes a console line names.
constexpr std::size_t kMostListedBytes = 400;

// A missing key and a null both read as empty text, while a value of another type throws. The
// value is clipped in the message so that a large one cannot swamp it.
std::string text_member(const Json& d, const char* key) {
  const auto it = d.find(key);
  if (it == d.end() || it->is_null()) return "";
  if (!it->is_string()) throw std::invalid_argument("'" + std::string(key) + "' is not text: " +
                                                    util::clip_quoted(util::py_repr(*it)));
  return it->get<std::string>();
}

// The project and its registry as they stand under the caller's lock.
struct Opened {
  dd::SyncProject proj;
  Fleet fleet;
};

// Takes no lock itself: build_unit and rebuild_units call it inside their session. The registry is
// loaded before proj is moved into the result, since it needs proj's directory and name.
Opened open(const fs::path& project_dir) {
  dd::SyncProject proj = dd::SyncProject::load(project_dir);
  Fleet fleet = Fleet::load(proj.directory, proj.name);
  return {std::move(proj), std::move(fleet)};
}

// The refusal of a serial whose safe form already names another unit.
void refuse_collision(const UnitRecord* existing, const std::string& typed, const std::string& safe) {
  // A new unit has nothing to overwrite, and an entry without a recorded spelling gives nothing to
  // compare with, so both pass.
  if (existing == nullptr || existing->serial_given.empty()) return;
  // With "SN 001" stored as SN_001, both of those spellings reach the same unit again, while
  // "SN/001" is refused.
  if (typed == existing->serial_given || typed == existing->serial) return;
  throw std::invalid_argument("serial '" + util::clip_quoted(typed) + "' would overwrite unit '" +
                              util::clip_quoted(existing->serial_given) + "' (both stored as " +
                              util::clip_quoted(safe) + ")");
}

// The unit's robot name "<project>_<serial>" names its files as a
// conversion's robot name does: one the file system cannot hold is refused
// before anything is written.
void check_serial_fits(const std::string& project_name, const std::string& serial, std::string_view typed) {
  // Lengths are in bytes, so a letter outside ASCII counts more than once. The 1 in the sums is
  // the underscore between project name and serial.
  constexpr std::size_t kRoom = assemble::kMaxFileNameBytes - pipeline::kRobotNameRoom;
  if (project_name.size() + 1 + serial.size() <= kRoom) return;
  // The comparison guards an unsigned subtraction: a project name that fills the room by itself
  // gives 0, not a huge number. With a room of 100 bytes, a name of 90 would leave 9 for the
  // serial.
  const std::size_t most = kRoom > project_name.size() + 1 ? kRoom - project_name.size() - 1 : 0;
  throw std::invalid_argument("serial '" + util::clip_quoted(typed) + "' is too long for the unit's file names (" +
                              std::to_string(serial.size()) + " bytes; at most " + std::to_string(most) +
                              " beside the project's name)");
}

}  // namespace

std::string safe_serial(std::string_view serial) {
  const std::string safe = util::name_characters(serial);
  // Text with nothing but underscores left, or none at all, stops here, so find_last_not_of below
  // is sure to find a character. For "/SN 001/" the safe form is "_SN_001_", and the cut from
  // index 1 to 6 gives "SN_001".
  const std::size_t first = safe.find_first_not_of('_');
  if (first == std::string::npos) return "unit";
  return safe.substr(first, safe.find_last_not_of('_') - first + 1);
}

// --- Registry ------------------------------------------------------------------

Json UnitRecord::to_dict() const {
  return Json{{"serial", serial},
              {"master_version", master_version},
              {"updated", updated},
              {"calibrated_joints", calibrated_joints},
              {"notes", notes},
              {"serial_given", serial_given},
              {"not_carried", not_carried}};
}

// Only the serial is required. Other missing keys keep the record's defaults, so an entry without
// master_version counts as derived from version 1.
UnitRecord UnitRecord::from_dict(const Json& d) {
  if (!d.is_object()) throw std::invalid_argument("a registry entry is not an object: " +
                                                  util::clip_quoted(util::py_repr(d)));
  const auto serial = d.find("serial");
  if (serial == d.end()) throw dd::MissingKeyError("missing key 'serial' in a registry entry");
  UnitRecord r;
  r.serial = serial->is_string() ? serial->get<std::string>() : util::py_str(*serial);
  if (const auto it = d.find("master_version"); it != d.end()) r.master_version = dd::to_integer(*it, "master_version");
  r.updated = text_member(d, "updated");
  if (const auto it = d.find("calibrated_joints"); it != d.end()) {
    r.calibrated_joints = dd::to_integer(*it, "calibrated_joints");
  }
  r.notes = text_member(d, "notes");
  r.serial_given = text_member(d, "serial_given");
  // Read more leniently than the text members: a value that is no list is ignored and items that
  // are not text are dropped. The next build of the unit replaces the list anyway.
  if (const auto it = d.find("not_carried"); it != d.end() && it->is_array()) {
    for (const Json& change : *it) {
      if (change.is_string()) r.not_carried.push_back(change.get<std::string>());
    }
  }
  return r;
}

fs::path Fleet::path() const { return directory / FLEET_FILE; }
fs::path Fleet::units_dir() const { return directory / UNITS_DIR; }
// The safe form is taken here, so callers may pass a serial as typed or as stored.
fs::path Fleet::unit_dir(std::string_view serial) const { return util::contained_path(units_dir(), safe_serial(serial)); }

// Compares with the stored safe serial, so a typed one must go through safe_serial first. The
// pointer leads into units and is invalid once an append makes the vector grow.
UnitRecord* Fleet::get(std::string_view serial) {
  const auto it = std::find_if(units.begin(), units.end(), [&](const UnitRecord& r) { return r.serial == serial; });
  return it == units.end() ? nullptr : &*it;
}

fs::path Fleet::save() const {
  Json entries = Json::array();
  for (const UnitRecord& r : units) entries.push_back(r.to_dict());
  const Json registry{{"schema", FLEET_SCHEMA}, {"master_name", master_name}, {"units", entries}};
  util::write_file_atomic(path(), util::json_dumps(registry, {.indent = 2}));
  return path();
}

// The given master name is a fallback for a registry that has none stored.
Fleet Fleet::load(const fs::path& directory, const std::optional<std::string>& master_name) {
  Fleet fleet{directory, master_name.value_or("")};
  std::error_code ec;
  if (!fs::is_regular_file(fleet.path(), ec)) return fleet;
  const std::string text = util::read_text_file(fleet.path());
  // Checked before parsing so that the error names the file.
  if (!util::is_valid_utf8(text)) throw std::invalid_argument(fleet.path().string() + " is not valid UTF-8");
  const Json d = util::json_loads(text);
  if (!d.is_object()) throw std::invalid_argument(fleet.path().string() + " does not hold a JSON object");
  if (d.contains("master_name")) fleet.master_name = text_member(d, "master_name");
  if (const auto units = d.find("units"); units != d.end()) {
    if (!units->is_array()) throw std::invalid_argument("'units' of " + fleet.path().string() + " is not a list");
    // One unreadable entry fails the whole load. Skipping it would let the next save drop that
    // unit from the registry for good.
    for (const Json& entry : *units) fleet.units.push_back(UnitRecord::from_dict(entry));
  }
  return fleet;
}

// --- Builds -------------------------------------------------------------------------

std::string UnitBuild::summary() const {
  return "unit " + serial + ": " + std::to_string(applied.size()) + " calibrated joint(s) -> " +
         (urdf_path ? urdf_path->filename().string() : std::string("(no urdf)"));
}

std::string not_carried_text(const std::vector<std::string>& changes) {
  if (changes.empty()) return "";
  std::string list;
  for (const std::string& change : changes) list += (list.empty() ? "" : ", ") + change;
  // The count comes from the full list, so it stays right when the names after it are clipped.
  return std::to_string(changes.size()) + " approved change(s) of the master not carried: " +
         util::clip_text(list, kMostListedBytes);
}

const UnitExport& default_unit_export() {
  // A static local lives until the program ends, so the returned reference can serve as a default
  // argument. The sync services are looked up inside the lambda, at each export and not once at
  // creation.
  static const UnitExport exporter = [](const fs::path& review, const fs::path& out_dir,
                                        const pipeline::PipelineOptions& options) {
    return dd::default_sync_services().reexport(review, out_dir, options).result;
  };
  return exporter;
}

UnitBuild build_unit(const fs::path& project_dir, UnitCalibration& calibration, const UnitBuildOptions& options,
                     const UnitExport& exporter) {
  // This first load just finds the directory to lock. The project is loaded again once the session
  // is held, so a change made in between is seen.
  const dd::WriteSession session(dd::SyncProject::load(project_dir).directory);
  Opened o = open(project_dir);
  // A non-empty serial in the options wins over the calibration's unit_id. When both are empty,
  // safe_serial yields "unit", and typed takes that name too, so messages and the registry never
  // hold an empty serial.
  const std::string chosen = options.serial && !options.serial->empty() ? *options.serial : calibration.unit_id;
  const std::string serial = safe_serial(chosen);
  const std::string typed = chosen.empty() ? serial : chosen;
  // This check and the collision check below stand before the first write, so a refused serial
  // leaves no folder or file behind.
  check_serial_fits(o.proj.name, serial, typed);
  auto [unit_doc, applied] = apply_unit_calibration(o.proj.review_doc(), calibration);
  unit_doc.robot_name = o.proj.name + "_" + serial;
  // The unit's document lives in its own folder: its source must not depend on where this runs.
  unit_doc.source_input = dd::recorded_source(dd::source_to_open(o.proj.directory, unit_doc.source_input));
  o.fleet.master_name = o.proj.name;
  refuse_collision(o.fleet.get(serial), typed, serial);

  // Joint keys are matched against the master's document, not the calibrated copy, so the lists
  // describe the calibration as it was given.
  UnitBuild build{serial, o.fleet.unit_dir(serial), {}, std::nullopt, std::move(applied),
                  uncarried_approved_changes(o.proj), unmatched_joint_keys(o.proj.review_doc(), calibration)};
  // Every unmatched key has to be one of the calibration's joints, or this unsigned subtraction
  // would wrap. Five keys with two unmatched give 3.
  build.matched = calibration.joints.size() - build.unmatched.size();
  for (const auto& [link, entry] : calibration.links) build.links_kept.push_back(link);
  build.shadowed = shadowed_joint_keys(o.proj.review_doc(), calibration);
  build.review_path = util::contained_path(build.directory, unit_doc.robot_name + dd::REVIEW_SUFFIX);
  dd::create_directories_durably(build.directory);
  // An id already present is kept even when the options chose another serial, so the stored
  // calibration can name a different id than its folder. The caller's record is changed too.
  if (calibration.unit_id.empty()) calibration.unit_id = serial;
  calibration.save(build.directory / UNIT_CALIBRATION_FILE);
  util::crash_point("unit.after_calibration");
  // Must come before the export, which reads the review document from this path.
  util::write_file_atomic(build.review_path, review::document_text(unit_doc));
  util::crash_point("unit.after_review");
  if (options.export_unit) {
    pipeline::PipelineOptions defaults;
    // Binds to the caller's own options when given, so switching write_review off stays in effect
    // there after the call.
    pipeline::PipelineOptions& export_options = options.options ? *options.options : defaults;
    export_options.write_review = false;
    const models::ConversionResult exported = exporter(build.review_path, build.directory, export_options);
    build.urdf_path = exported.urdf_path;
    // An export that returns a failed result does not stop the build: the reason is kept and the
    // registry is still updated. An exporter that throws skips the registry.
    if (const auto why = pipeline::result_failure(exported)) build.failure = std::string(*why);
    util::crash_point("unit.after_export");
  }

  // Looked up again because the earlier pointer was not kept. For a new unit the append may move
  // the vector's storage, so the pointer is taken from back() afterwards, and the placeholder
  // values are filled in below.
  UnitRecord* entry = o.fleet.get(serial);
  if (entry == nullptr) {
    o.fleet.units.push_back({serial, o.proj.version, "", 0, "", ""});
    entry = &o.fleet.units.back();
  }
  entry->master_version = o.proj.version;
  entry->updated = dd::utc_timestamp();
  entry->calibrated_joints = static_cast<std::int64_t>(build.applied.size());
  entry->notes = calibration.notes;
  entry->not_carried = build.not_carried;
  // Given again by its stored name, a unit keeps the serial it was first given.
  if (entry->serial_given.empty() || typed != entry->serial) entry->serial_given = typed;
  // Until this save the entry keeps its old master version, so a unit whose build broke off is
  // still listed by stale_units if it was before.
  o.fleet.save();
  util::crash_point("unit.after_registry");
  return build;
}

UnitBuild build_unit(const fs::path& project_dir, const fs::path& calibration, const UnitBuildOptions& options,
                     const UnitExport& exporter) {
  const dd::SyncProject proj = dd::SyncProject::load(project_dir);  // its error comes first
  UnitCalibration loaded = UnitCalibration::load(calibration);
  // Read again for what the record cannot hold: the keys it dropped.
  const auto unread = UnitCalibration::unread_joint_fields(util::json_loads(util::read_text_file(calibration)));
  UnitBuild build = build_unit(project_dir, loaded, options, exporter);
  build.unread = unread;
  return build;
}

std::vector<UnitBuild> rebuild_units(const fs::path& project_dir, pipeline::PipelineOptions* options, bool export_units,
                                     const UnitExport& exporter, const std::function<void(const UnitRecord&)>& on_skip,
                                     const std::function<void(const UnitBuild&)>& on_built) {
  // Held over the whole loop so that no other writer gets in between two units. Each build_unit
  // opens its own session on the same directory inside this one, so sessions must allow nesting.
  const dd::WriteSession session(dd::SyncProject::load(project_dir).directory);
  // A snapshot from the start: each build loads and saves the registry for itself, so the records
  // handed to on_skip show the values from before the rebuild.
  const Opened o = open(project_dir);
  std::vector<UnitBuild> builds;
  for (const UnitRecord& entry : std::vector<UnitRecord>(o.fleet.units)) {
    const fs::path stored = o.fleet.unit_dir(entry.serial) / UNIT_CALIBRATION_FILE;
    std::error_code ec;
    if (!fs::is_regular_file(stored, ec)) {
      // A skipped unit keeps its registry entry and its old master version.
      if (on_skip) on_skip(entry);
      continue;
    }
    // Which unit and which file: one bad calibration among many would
    // otherwise be a bare parser message.
    UnitCalibration calibration;
    try {
      calibration = UnitCalibration::load(stored);
    } catch (const std::exception& e) {
      throw std::runtime_error("unit " + entry.serial + ": cannot read " + stored.string() + ": " + e.what());
    }
    try {
      // Passing the stored serial makes the build land in the same folder whatever unit_id the
      // calibration holds. It also passes the collision check and leaves the recorded spelling
      // alone.
      builds.push_back(build_unit(project_dir, calibration, {entry.serial, options, export_units}, exporter));
    } catch (const std::exception& e) {
      throw std::runtime_error("unit " + entry.serial + ": " + e.what());
    }
    // The reference is good for the length of the call, since the next append may move the builds.
    if (on_built) on_built(builds.back());
  }
  return builds;
}

std::vector<UnitRecord> stale_units(const fs::path& project_dir) {
  const Opened o = open(project_dir);
  std::vector<UnitRecord> stale;
  for (const UnitRecord& r : o.fleet.units) {
    // With the project at version 5, a unit from 4 is stale and one from 5 is not. A calibration
    // edited since the last build plays no part.
    if (r.master_version < o.proj.version) stale.push_back(r);
  }
  return stale;
}

review::ReviewDocument load_unit_review(const fs::path& project_dir, std::string_view serial) {
  const Opened o = open(project_dir);
  check_serial_fits(o.proj.name, safe_serial(serial), serial);
  const fs::path dir = o.fleet.unit_dir(serial);
  std::vector<fs::path> found;
  std::error_code ec;
  // With the error code a missing folder gives an empty range instead of a throw, so it ends in
  // the same NotFoundError as a folder without a review document.
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().ends_with(dd::REVIEW_SUFFIX)) found.push_back(e.path());
  }
  if (found.empty()) {
    throw NotFoundError("no review document for unit " + util::clip_quoted(serial) + " in " + dir.string());
  }
  // Directory order is unspecified, so sorting makes the choice the same on each run when several
  // documents match.
  std::sort(found.begin(), found.end());
  return review::load(found.front());
}

}  // namespace vantorel::fleet
