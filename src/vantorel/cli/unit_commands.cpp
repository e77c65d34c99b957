#include "vantorel/cli/unit_commands.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iostream>

#include "vantorel/cli/convert_command.h"
#include "vantorel/cli/handlers.h"
#include "vantorel/design_sync/project.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/utf8.h"

namespace vantorel::cli {
namespace {

// The options of a unit export: the format switches, no review document,
// no dataset log.
pipeline::PipelineOptions unit_options(const Args& args) {
  return format_options(args, Json{{"write_review", false}, {"log_dataset", false}});
}

// " (<why>)" after a unit whose export is no success; empty otherwise.
std::string failure_note(const fleet::UnitBuild& build) { return build.failure ? " (" + *build.failure + ")" : ""; }

}  // namespace

int run_unit_create(Args& args, const fleet::UnitExport& exporter, std::ostream& out, std::ostream& err) {
  fleet::UnitBuild build;
  try {
    pipeline::PipelineOptions options = unit_options(args);
    build = fleet::build_unit(args.text("project_dir"), std::filesystem::path(args.text("calibration")),
                              {args.optional_text("serial"), &options, !args.flag("no_export")}, exporter);
  } catch (const std::exception& e) {
    err << "error: unit-create failed: " << e.what() << std::endl;
    return 1;
  }
  // A unit whose export convert would fail (an MJCF asked for and not
  // written) is registered all the same, and its report and status say so.
  out << (build.failure ? "[FAIL] " : "[OK] ") << build.summary() << failure_note(build) << "\n";
  out << "  dir:    " << util::pure_path_text(build.directory) << "\n";
  out << "  review: " << build.review_path.filename().string() << "\n";
  for (const std::string& line : build.applied) out << "  calibrated " << line << "\n";
  // A measured delta typed under a name the robot lacks is not applied: said
  // by its key, or the unit would read as calibrated.
  for (const std::string& key : build.unmatched) {
    out << "  note: calibration entry '" << util::clip_quoted(key) << "' matched no joint in the master: not applied\n";
  }
  // A field typed under a name no entry has is dropped when the file is
  // read: said, or the measured value would be lost without a word.
  for (const auto& [key, field] : build.unread) {
    std::string fields;
    for (const char* name : fleet::kJointCalibrationFields) fields += (fields.empty() ? "" : ", ") + std::string(name);
    out << "  note: calibration entry '" << util::clip_quoted(key) << "' holds '" << util::clip_quoted(field)
        << "', no field of a joint entry: it was not read (the fields: " << fields << ")\n";
  }
  for (const auto& [key, read] : build.shadowed) {
    out << "  note: calibration entry '" << util::clip_quoted(key) << "' is for the joint of entry '" << util::clip_quoted(read)
        << "', which is the one read: not applied\n";
  }
  // A unit is derived from the master's joints: measured masses are kept in
  // its calibration file, and its URDF keeps the master's.
  if (!build.links_kept.empty()) {
    std::string links;
    for (const std::string& link : build.links_kept) links += (links.empty() ? "'" : ", '") + util::clip_quoted(link) + "'";
    out << "  note: the calibration's link entries (" << links
        << ") are kept with the unit but not applied: its URDF carries the master's masses\n";
  }
  // Only when no key at all answered a joint: a key that matched, though
  // its fields were unread or held nothing to apply, was not mistyped.
  if (build.matched == 0) {
    out << "  note: the calibration matched no joint in the master (check the 'joints' keys: 'parent->child' or the "
           "child link name).\n";
  }
  if (!build.not_carried.empty()) out << "  note: " << fleet::not_carried_text(build.not_carried) << "\n";
  out << std::flush;
  return build.failure ? 1 : 0;
}

int run_unit_list(Args& args, std::ostream& out, std::ostream& err) {
  design_sync::SyncProject proj;
  try {
    proj = design_sync::SyncProject::load(args.text("project_dir"));
  } catch (const std::exception& e) {
    err << "error: " << e.what() << std::endl;
    return 1;
  }
  const fleet::Fleet registry = fleet::Fleet::load(proj.directory, proj.name);
  const std::string version = std::to_string(proj.version);
  if (registry.units.empty()) {
    out << "No units registered for '" << proj.name << "' (v" << version << "). Add one with 'unit-create'." << std::endl;
    return 0;
  }
  out << "Fleet of '" << proj.name << "' \u2014 master v" << version << ", " << registry.units.size() << " unit(s):\n";
  for (const fleet::UnitRecord& unit : registry.units) {
    out << "  " << util::ljust(unit.serial, 16) << " from master v" << unit.master_version << "  "
        << unit.calibrated_joints << " calibrated joint(s)  " << unit.updated
        << (unit.master_version < proj.version ? " STALE (run 'unit-rebuild')" : "")
        << (unit.not_carried.empty() ? "" : " (" + fleet::not_carried_text(unit.not_carried) + ")") << "\n";
  }
  out << std::flush;
  return 0;
}

namespace {

void print_builds(const std::vector<fleet::UnitBuild>& builds, std::ostream& out) {
  for (const fleet::UnitBuild& build : builds) {
    out << "  " << build.summary() << failure_note(build) << "\n";
    if (!build.not_carried.empty()) out << "    " << fleet::not_carried_text(build.not_carried) << "\n";
  }
}

}  // namespace

int run_unit_rebuild(Args& args, const fleet::UnitExport& exporter, std::ostream& out, std::ostream& err) {
  std::vector<fleet::UnitBuild> builds;
  std::vector<std::string> skipped;
  try {
    pipeline::PipelineOptions options = unit_options(args);
    fleet::rebuild_units(
        args.text("project_dir"), &options, !args.flag("no_export"), exporter,
        [&](const fleet::UnitRecord& unit) { skipped.push_back(unit.serial); },
        [&](const fleet::UnitBuild& build) { builds.push_back(build); });
  } catch (const std::exception& e) {
    // The units rebuilt before the failure keep their new files and
    // registry entries: said, so the user knows which are current.
    if (!builds.empty()) {
      out << "rebuilt " << builds.size() << " unit(s) from the current master before the failure:\n";
      print_builds(builds, out);
      out << std::flush;
    }
    err << "error: unit-rebuild failed: " << e.what() << std::endl;
    return 1;
  }
  std::ptrdiff_t failed = 0;
  if (builds.empty()) {
    out << "No units to rebuild.\n";
  } else {
    failed = std::count_if(builds.begin(), builds.end(), [](const auto& b) { return b.failure.has_value(); });
    out << (failed ? "[FAIL]" : "[OK]") << " rebuilt " << builds.size() << " unit(s) from the current master"
        << (failed ? " (" + std::to_string(failed) + " not a success)" : std::string()) << ":\n";
    print_builds(builds, out);
  }
  // Passed over, they stay stale until they have a calibration again.
  for (const std::string& serial : skipped) out << "  skipped " << serial << ": no calibration.json\n";
  out << std::flush;
  return failed ? 1 : 0;
}

int cmd_unit_create(Args& args) { return run_unit_create(args, fleet::default_unit_export(), std::cout, std::cerr); }
int cmd_unit_list(Args& args) { return run_unit_list(args, std::cout, std::cerr); }
int cmd_unit_rebuild(Args& args) { return run_unit_rebuild(args, fleet::default_unit_export(), std::cout, std::cerr); }

}  // namespace vantorel::cli
