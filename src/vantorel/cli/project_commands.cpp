#include "vantorel/cli/project_commands.h"

#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "vantorel/cli/convert_command.h"
#include "vantorel/cli/handlers.h"
#include "vantorel/design_sync/project.h"
#include "vantorel/design_sync/store.h"
#include "vantorel/fleet/approved_review.h"
#include "vantorel/fleet/twins.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/util/paths.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

std::string link_pair(const Json& entry) { return text_of(entry.at("parent")) + "->" + text_of(entry.at("child")); }

// ": kind, notes" for a dropped decision's changes, in their order; empty
// without any.
std::string dropped_fields(const Json& entry) {
  const auto changes = entry.find("changes");
  if (changes == entry.end() || !changes->is_object() || changes->empty()) return "";
  std::string names;
  for (const auto& [name, value] : changes->items()) names += (names.empty() ? ": " : ", ") + name;
  return names;
}

}  // namespace

int run_project_init(Args& args, const design_sync::SyncServices& services, std::ostream& out, std::ostream& err) {
  const fs::path dir(args.text("output"));
  pipeline::PipelineOptions options = format_options(args);
  options.robot_class = args.optional_text_or_none("robot_class");
  options.write_review = true;
  // A folder that exists is held from the check to the registration, so no
  // second registration slips in while this one converts.
  std::optional<design_sync::WriteSession> session;
  models::ConversionResult result;
  try {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) session.emplace(dir);
    design_sync::refuse_existing_project(dir);
    result = services.convert(fs::path(args.text("input")), dir, options);
  } catch (const std::exception& e) {
    err << "error: project init failed: " << e.what() << std::endl;
    return 1;
  }
  const fs::path review = pipeline::review_path_for(dir, result.robot_name);
  const design_sync::SyncProject project =
      design_sync::SyncProject::init(dir, review, design_sync::ExistingProject::Refuse);
  // The project stands whatever its first conversion wrote, but a robot the
  // convert command would fail (an invalid description, an MJCF asked for
  // and not written) heads the report and the status as it does there.
  const auto failed = result_failure(result);
  out << (failed ? "[FAIL]" : "[OK]") << " DudareDere project '" << project.name << "' initialized (v"
      << project.version << ")" << (failed ? " (" + std::string(*failed) + ")" : std::string()) << "\n";
  out << "  dir:    " << util::pure_path_text(project.directory) << "\n";
  out << "  source: " << project.source_input << "\n";
  out << "  review: " << project.review_path().filename().string() << "  (edit limits/intent, then re-run 'sync')\n";
  out << std::flush;
  return result_status(result, err);
}

int run_sync(Args& args, const design_sync::SyncServices& services, std::ostream& out, std::ostream& err) {
  pipeline::PipelineOptions options = format_options(args);
  options.write_review = true;
  // What a promotion put in the live URDF that no review row holds (a mass,
  // an origin) the re-export from the CAD replaces: told as unit-create tells
  // it, and read before the sync's own version hides the promotion.
  std::vector<std::string> uncarried;
  // Why what the promotion left uncarried could not be read (a base snapshot
  // that is no URDF): the sync goes on, and says it could not tell.
  std::optional<std::string> uncarried_unread;
  std::optional<design_sync::SyncProject> project;
  try {
    project.emplace(design_sync::SyncProject::load(args.text("project_dir")));
  } catch (const std::exception&) {
    // No project to read: the sync says so itself.
  }
  if (project) {
    try {
      uncarried = fleet::uncarried_approved_changes(*project);
    } catch (const std::exception& e) {
      uncarried_unread = e.what();
    }
  }
  design_sync::SyncResult result;
  try {
    result = design_sync::sync(args.text("project_dir"), args.optional_text("cad"), options, services);
  } catch (const std::exception& e) {
    err << "error: sync failed: " << e.what() << std::endl;
    return 1;
  }
  // The re-export is an apply of the carried document, judged as one: what
  // it left undone heads the report and fails the command, as it does apply.
  pipeline::ApplyResult reexport;
  reexport.result = result.result;
  reexport.unapplied = result.unapplied;
  reexport.unsplit = result.unsplit;
  reexport.unmerged = result.unmerged;
  const std::optional<std::string> failed = pipeline::apply_failure(reexport);
  out << (failed ? "[FAIL] " : "[OK] ") << result.summary() << (failed ? " (" + *failed + ")" : "") << "\n";
  for (const Json& joint : result.diff.added) out << "  + added   " << link_pair(joint) << " (" << text_of(joint.at("kind")) << ")\n";
  for (const Json& joint : result.diff.removed) out << "  - removed " << link_pair(joint) << " (" << text_of(joint.at("kind")) << ")\n";
  for (const design_sync::JointChange& change : result.diff.modified) {
    std::string names;
    for (const auto& [name, value] : change.fields.items()) names += (names.empty() ? "" : ", ") + name;
    out << "  ~ changed " << change.parent << "->" << change.child << ": " << names << "\n";
  }
  if (!uncarried.empty()) out << "  ! " << fleet::not_carried_text(uncarried) << "\n";
  if (uncarried_unread) out << "  ! what the promotion left uncarried could not be told: " << *uncarried_unread << "\n";
  if (!result.dropped.empty()) {
    // A joint the revision removed, a link it renamed, a body it lacks: what
    // was dropped is named with the fields a person had set on it.
    out << "  ! " << result.dropped.size() << " review decision(s) dropped (the revision has no place for them):\n";
    for (const Json& entry : result.dropped) out << "      " << link_pair(entry) << dropped_fields(entry) << "\n";
  }
  for (const pipeline::UnappliedRow& row : result.unapplied) {
    out << "  ! not applied " << row.parent << "->" << row.child << ": " << row.reason() << "\n";
  }
  for (const std::string& body : result.unsplit) {
    out << "  ! not split   " << body << ": marked to split, it stays merged (the re-exported robot has no link of "
           "that name)\n";
  }
  for (const std::string& body : result.unmerged) {
    out << "  ! not merged  " << body << ": not merged into the link the review lists (the re-export makes no merge "
           "its conversion did not)\n";
  }
  out << std::flush;
  return failed ? 1 : 0;
}

int cmd_project_init(Args& args) {
  return run_project_init(args, design_sync::default_sync_services(), std::cout, std::cerr);
}

int cmd_sync(Args& args) { return run_sync(args, design_sync::default_sync_services(), std::cout, std::cerr); }

}  // namespace vantorel::cli
