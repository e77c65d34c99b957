/*
 * Runs four project commands and turns their results into text lines and an exit status. In each,
 * the arguments go into one fleet call inside a try block; an exception becomes an error line on
 * `err` and status 1, and otherwise the returned record is printed to `out`. The run_ functions
 * take their streams as parameters, so a caller can capture the text, and the cmd_ functions at
 * the end bind them to the process's own streams.
 */
#include "vantorel/cli/change_commands.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>

#include "vantorel/cli/handlers.h"
#include "vantorel/fleet/versions.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/shell_quote.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// An argument that holds anything but an integer gives nullopt, which leaves the choice of that
// version to diff_versions.
std::optional<std::int64_t> optional_integer(const Args& args, std::string_view name) {
  if (const auto* value = std::get_if<std::int64_t>(&args.get(name))) return *value;
  return std::nullopt;
}

void name_lines(std::ostream& out, const char* marker, const std::vector<std::string>& names) {
  for (const std::string& name : names) out << marker << name << "\n";
}

// Prints one line per changed field, not per entry, so a link with two changed fields gives two
// lines with the same name. `name_key` is the entry's key for that name, "link" or "joint".
void change_lines(std::ostream& out, const char* marker, const std::vector<Json>& entries, const char* name_key) {
  for (const Json& entry : entries) {
    for (const auto& [field, change] : entry.at("changes").items()) {
      out << marker << util::py_str(entry.at(name_key)) << " " << field << ": " << util::py_str(change.at("from"))
          << " -> " << util::py_str(change.at("to")) << "\n";
    }
  }
}

// A missing, null or empty "who" all read as "unknown", so the decision line never ends in a bare
// "by".
std::string who_of(const Json& decision) {
  const Json who = decision.value("who", Json(nullptr));
  if (who.is_null() || (who.is_string() && who.get<std::string>().empty())) return "unknown";
  return util::py_str(who);
}

}  // namespace

// An empty --markdown value counts as none given. Differences between the versions do not affect
// the status: it is 0 whenever the diff could be made and written.
int run_version_diff(Args& args, std::ostream& out, std::ostream& err) {
  const std::optional<std::string> markdown = args.optional_text("markdown");
  // A folder cannot take the file: said before the report, not as a
  // file-system error after it.
  if (markdown && !markdown->empty()) {
    std::error_code ec;
    const fs::path path(*markdown);
    // A path ending in a slash, such as reports/, has no filename and is refused even when no such
    // folder exists. The error_code overload keeps is_directory from throwing on a path that is
    // not there yet.
    if (!path.has_filename() || fs::is_directory(path, ec)) {
      err << "error: version-diff failed: --markdown " << *markdown
          << " is a folder: give the path of a file to write the markdown into" << std::endl;
      return 1;
    }
  }
  fleet::VersionDiffResult r;
  try {
    r = fleet::diff_versions(args.text("project_dir"), optional_integer(args, "from_version"),
                             optional_integer(args, "to_version"));
  } catch (const std::exception& e) {
    err << "error: version-diff failed: " << e.what() << std::endl;
    return 1;
  }
  // Refers into `r`, which is declared outside the try block so that it is still alive here.
  const fleet::DescriptionDiff& d = r.diff;
  const std::string title =
      r.proj.name + ": v" + std::to_string(r.old_version) + " -> v" + std::to_string(r.new_version);
  out << title << ": " << d.summary() << "\n";
  name_lines(out, "  + link  ", d.links_added);
  name_lines(out, "  - link  ", d.links_removed);
  change_lines(out, "  ~ link  ", d.link_changes, "link");
  name_lines(out, "  + joint ", d.joints_added);
  name_lines(out, "  - joint ", d.joints_removed);
  change_lines(out, "  ~ joint ", d.joint_changes, "joint");
  out << std::flush;
  if (markdown && !markdown->empty()) {
    const fs::path path(*markdown);
    // A bare name such as diff.md has no parent path, so there is no folder to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    util::write_text_file(path, d.to_markdown(title));
    out << "  markdown -> " << *markdown << std::endl;
  }
  return 0;
}

int run_change_gate(Args& args, const fleet::GateServices& services, std::ostream& out, std::ostream& err) {
  const std::string project_dir = args.text("project_dir");
  fleet::ChangeRequest cr;
  try {
    // Both switches are worded as negatives and inverted here: with neither given, the last two
    // values are true.
    cr = fleet::gate_change(project_dir, args.text("candidate"),
                            {args.text("title"), args.text("author"), !args.flag("no_sim"), !args.flag("require_approval")},
                            services);
  } catch (const std::exception& e) {
    err << "error: change-gate failed: " << e.what() << std::endl;
    return 1;
  }
  out << "Change " << cr.change_id << " vs v" << cr.base_version << ": " << cr.status << "\n";
  if (cr.diff) {
    out << "  diff: " << cr.diff->summary() << "\n";
    out << "  kinematic change: " << (cr.diff->kinematic_changed() ? "yes" : "no") << "\n";
  }
  // A lint summary takes the place of the counts, so an audit that did not run is not shown as 0
  // errors and 0 warnings.
  if (!cr.lint_summary.empty()) {
    out << "  lint: " << cr.lint_summary << "\n";
  } else {
    out << "  lint: " << cr.lint_errors.size() << " error(s), " << cr.lint_warnings << " warning(s)\n";
  }
  out << "  sim:  " << (cr.sim.contains("summary") ? util::py_str(cr.sim.at("summary")) : std::string("not run")) << "\n";
  // Blockers are printed whatever the status is; a no_change result can carry one and still exit
  // with 0.
  for (const std::string& blocker : cr.blockers) out << "  BLOCKER: " << blocker << "\n";
  if (cr.status == fleet::PENDING) {
    // Both words are quoted for the shell, so the printed command can be pasted even when the
    // project path holds spaces.
    out << "  -> approve with: orvanel-urdf change-approve " << util::shell_quote(project_dir) << " "
        << util::shell_quote(cr.change_id) << "\n";
  }
  out << std::flush;
  return cr.status == fleet::BLOCKED ? 1 : 0;
}

int run_change_approve(Args& args, std::ostream& out, std::ostream& err) {
  fleet::ChangeRequest cr;
  try {
    const std::string& dir = args.text("project_dir");
    const std::string& id = args.text("change_id");
    // The reject branch does not read no_promote, so --reject together with --no-promote is
    // accepted and simply rejects.
    cr = args.flag("reject") ? fleet::reject_change(dir, id, args.text("who"), args.text("note"))
                             : fleet::approve_change(dir, id, args.text("who"), args.text("note"), !args.flag("no_promote"));
  } catch (const std::exception& e) {
    err << "error: " << e.what() << std::endl;
    return 1;
  }
  out << "[OK] change " << cr.change_id << " -> " << cr.status << "\n";
  // Shows at most the last two decisions, enough for an approval and the promotion that follows
  // it. The min keeps the unsigned subtraction from wrapping: 5 decisions start at 3, 1 starts at
  // 0, and none skips the loop.
  const std::size_t first = cr.decisions.size() - std::min<std::size_t>(cr.decisions.size(), 2);
  for (std::size_t i = first; i < cr.decisions.size(); ++i) {
    const Json& d = cr.decisions[i];
    out << "  " << util::py_str(d.value("timestamp", Json(""))) << " " << util::py_str(d.value("action", Json("")))
        << " by " << who_of(d) << "\n";
  }
  out << std::flush;
  return 0;
}

int run_change_list(Args& args, std::ostream& out, std::ostream& err) {
  std::vector<fleet::ChangeRequest> changes;
  try {
    // A change file that cannot be used is reported through this callback and the listing goes on;
    // only an exception ends the command.
    changes = fleet::list_changes(args.text("project_dir"), [&](const fs::path& file, const std::string& why) {
      err << "skipped " << file.string() << ": " << why << "\n";
    });
  } catch (const std::exception& e) {
    err << "error: " << e.what() << std::endl;
    return 1;
  }
  // Flushed before the table, so the skip lines come first when both streams share a terminal.
  err << std::flush;
  if (changes.empty()) {
    out << "No proposed changes recorded." << std::endl;
    return 0;
  }
  for (const fleet::ChangeRequest& cr : changes) {
    // 14 is the length of "needs_approval", so the base column lines up for statuses up to that
    // length.
    out << "  " << cr.change_id << "  " << util::ljust(cr.status, 14) << " base v" << cr.base_version << "  "
        << (cr.title.empty() ? "(no title)" : cr.title) << "  [" << (cr.author.empty() ? "unknown" : cr.author) << "]\n";
  }
  out << std::flush;
  return 0;
}

int cmd_version_diff(Args& args) { return run_version_diff(args, std::cout, std::cerr); }
int cmd_change_gate(Args& args) { return run_change_gate(args, fleet::default_gate_services(), std::cout, std::cerr); }
int cmd_change_approve(Args& args) { return run_change_approve(args, std::cout, std::cerr); }
int cmd_change_list(Args& args) { return run_change_list(args, std::cout, std::cerr); }

}  // namespace vantorel::cli
