#include "vantorel/fleet/change_request.h"

#include <algorithm>

#include "vantorel/design_sync/store.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/sha256.h"
#include "vantorel/util/utf8.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

[[noreturn]] void wrong_kind(const char* key, const Json& value, const char* kind) {
  throw std::invalid_argument("'" + std::string(key) + "' is not " + kind + ": " +
                              util::clip_quoted(util::py_repr(value)));
}

// A text member; missing or null gives `fallback`.
std::string text_member(const Json& d, const char* key, const std::string& fallback = "") {
  const auto it = d.find(key);
  if (it == d.end() || it->is_null()) return fallback;
  if (!it->is_string()) wrong_kind(key, *it, "text");
  return it->get<std::string>();
}

std::vector<Json> list_member(const Json& d, const char* key) {
  const auto it = d.find(key);
  if (it == d.end() || it->is_null()) return {};
  if (!it->is_array()) wrong_kind(key, *it, "a list");
  return {it->begin(), it->end()};
}

std::string digest_member(const Json& d, const char* key) {
  const auto it = d.find(key);
  if (it == d.end() || !it->is_string() || !util::is_sha256_hex(it->get<std::string>())) return "";
  return it->get<std::string>();
}

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// The names of the change directory's entries matching "c*.json", in code-point order.
std::vector<std::string> change_file_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('c') && name.ends_with(".json")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

ChangeRequest read_change(const fs::path& path) {
  const std::string text = util::read_text_file(path);
  if (!util::is_valid_utf8(text)) throw std::invalid_argument(path.string() + " is not valid UTF-8");
  const Json d = util::json_loads(text);
  if (!d.is_object()) throw std::invalid_argument(path.string() + " does not hold a JSON object");
  return ChangeRequest::from_dict(d);
}

std::string decision_line(const Json& decision) {
  const auto need = [&](const char* key) -> const Json& {
    if (!decision.is_object() || !decision.contains(key)) {
      throw design_sync::MissingKeyError("missing key '" + std::string(key) + "' in a decision entry");
    }
    return decision.at(key);
  };
  const std::string timestamp = util::py_str(need("timestamp"));
  const std::string action = util::py_str(need("action"));
  const Json who = decision.value("who", Json(nullptr));
  const Json note = decision.value("note", Json(nullptr));
  const bool has_who = !who.is_null() && !(who.is_string() && who.get<std::string>().empty());
  const bool has_note = !note.is_null() && !(note.is_string() && note.get<std::string>().empty());
  return "- " + timestamp + " **" + action + "** by " + (has_who ? util::py_str(who) : "unknown") +
         (has_note ? ": " + util::py_str(note) : "");
}

}  // namespace

bool is_change_id(std::string_view id) { return id.size() >= 5 && id[0] == 'c' && is_digits(id.substr(1)); }

std::string change_file(std::string_view change_id) {
  if (!is_change_id(change_id)) {
    throw std::invalid_argument("'" +
                                util::clip_quoted(change_id) + "' is not a change id (c and four or more digits)");
  }
  return std::string(CHANGES_DIR) + "/" + std::string(change_id) + ".json";
}

std::string report_file(std::string_view change_id) {
  std::string path = change_file(change_id);
  return path.replace(path.size() - 5, 5, ".md");
}

// --- The record -------------------------------------------------------------

Json ChangeRequest::to_dict() const {
  Json stored_diff = nullptr;
  if (diff) {
    stored_diff = diff->to_dict();
  } else if (diff_data.is_object() && !diff_data.empty()) {
    stored_diff = diff_data;
  }
  return Json{{"schema", CHANGE_SCHEMA},
              {"change_id", change_id},
              {"project", project},
              {"base_version", base_version},
              {"candidate", candidate},
              {"status", status},
              {"created", created},
              {"author", author},
              {"title", title},
              {"passed", passed()},
              {"blockers", blockers},
              {"lint_errors", lint_errors},
              {"lint_warnings", lint_warnings},
              {"sim", sim},
              {"diff", stored_diff},
              {"decisions", decisions},
              {"candidate_sha256", text_or_null(candidate_sha256)},
              {"base_sha256", text_or_null(base_sha256)},
              {"lint_summary", text_or_null(lint_summary)},
              {"skipped", skipped}};
}

std::string ChangeRequest::json_text() const { return util::json_dumps(to_dict(), {.indent = 2}); }

ChangeRequest ChangeRequest::from_dict(const Json& d) {
  if (!d.is_object()) throw std::invalid_argument("a change record is not an object: " +
                                                  util::clip_quoted(util::py_repr(d)));
  const auto id = d.find("change_id");
  if (id == d.end()) throw design_sync::MissingKeyError("missing key 'change_id' in a change record");
  if (!id->is_string()) wrong_kind("change_id", *id, "text");
  ChangeRequest cr;
  cr.change_id = id->get<std::string>();
  cr.project = text_member(d, "project");
  if (const auto it = d.find("base_version"); it != d.end()) cr.base_version = design_sync::to_integer(*it, "base_version");
  cr.candidate = text_member(d, "candidate");
  cr.status = text_member(d, "status", PENDING);
  cr.created = text_member(d, "created");
  cr.author = text_member(d, "author");
  cr.title = text_member(d, "title");
  cr.lint_errors = list_member(d, "lint_errors");
  if (const auto it = d.find("lint_warnings"); it != d.end()) {
    cr.lint_warnings = design_sync::to_integer(*it, "lint_warnings");
  }
  if (const auto it = d.find("sim"); it != d.end() && !it->is_null()) {
    if (!it->is_object()) wrong_kind("sim", *it, "an object");
    cr.sim = *it;
  }
  for (const Json& blocker : list_member(d, "blockers")) {
    if (!blocker.is_string()) wrong_kind("blockers", blocker, "a list of texts");
    cr.blockers.push_back(blocker.get<std::string>());
  }
  cr.decisions = list_member(d, "decisions");
  if (const auto it = d.find("diff"); it != d.end() && it->is_object() && !it->empty()) cr.diff_data = *it;
  cr.candidate_sha256 = digest_member(d, "candidate_sha256");
  cr.base_sha256 = digest_member(d, "base_sha256");
  cr.lint_summary = text_member(d, "lint_summary");
  for (const Json& skip : list_member(d, "skipped")) {
    if (!skip.is_string()) wrong_kind("skipped", skip, "a list of texts");
    cr.skipped.push_back(skip.get<std::string>());
  }
  return cr;
}

std::string ChangeRequest::to_markdown() const {
  std::vector<std::string> lines = {
      "# Change " + change_id + " \u2014 " + (title.empty() ? "description update" : title),
      "",
      "- project: `" + project + "` (base v" + std::to_string(base_version) + ")",
      "- candidate: `" + candidate + "`",
      "- author: " + (author.empty() ? "unknown" : author),
      "- status: **" + status + "**",
      "",
      "## Checks",
  };
  if (!lint_summary.empty()) {
    lines.push_back("- lint: " + lint_summary);
  } else {
    lines.push_back("- lint: " + (lint_errors.empty() ? std::string("PASS") : std::to_string(lint_errors.size()) + " error(s)") +
                    " (" + std::to_string(lint_warnings) + " warning(s))");
  }
  lines.push_back("- sim: " + (sim.contains("summary") ? util::py_str(sim.at("summary")) : std::string("not run")));
  for (const std::string& skip : skipped) lines.push_back("- skipped: " + skip);
  if (!blockers.empty()) {
    lines.insert(lines.end(), {"", "## Blockers"});
    for (const std::string& blocker : blockers) lines.push_back("- " + blocker);
  }
  if (diff) {
    // The diff report without its own title line.
    const std::string report = diff->to_markdown("Diff vs current version");
    lines.emplace_back();
    lines.push_back(report.substr(report.find('\n') + 1));
  } else if (diff_data.is_object() && !diff_data.empty()) {
    lines.insert(lines.end(), {"", "## Diff vs current version", ""});
    lines.push_back(diff_data.contains("summary") ? util::py_str(diff_data.at("summary")) : "");
  }
  if (!decisions.empty()) {
    lines.emplace_back("## History");
    for (const Json& decision : decisions) lines.push_back(decision_line(decision));
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
  return text + "\n";
}

// --- The store --------------------------------------------------------------

fs::path changes_dir(const design_sync::SyncProject& proj) {
  const fs::path dir = proj.directory / CHANGES_DIR;
  design_sync::create_directories_durably(dir);
  return dir;
}

std::string next_change_id(const design_sync::SyncProject& proj) {
  std::uint64_t highest = 0;
  for (const std::string& name : change_file_names(changes_dir(proj))) {
    const std::string_view digits = std::string_view(name).substr(1, name.size() - 6);
    if (!is_digits(digits)) continue;
    const std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    // Numbers beyond 19 digits cannot come from this store; they are not ids it can follow.
    if (significant.size() > 18) continue;
    highest = std::max<std::uint64_t>(highest, significant.empty() ? 0 : std::stoull(std::string(significant)));
  }
  std::string number = std::to_string(highest + 1);
  if (number.size() < 4) number.insert(0, 4 - number.size(), '0');
  return "c" + number;
}

fs::path save_change(const design_sync::SyncProject& proj, const ChangeRequest& cr) {
  const std::string record = change_file(cr.change_id);
  const design_sync::WriteSession session(proj.directory);
  changes_dir(proj);
  design_sync::Update update(proj.directory, "change");
  update.write_commit(record, cr.json_text(), "record");
  update.write(report_file(cr.change_id), cr.to_markdown(), "report");
  update.run();
  return proj.directory / record;
}

ChangeRequest load_change(const fs::path& project_dir, std::string_view change_id) {
  const design_sync::SyncProject proj = design_sync::SyncProject::load(project_dir);
  const fs::path dir = changes_dir(proj);
  const std::string missing = "no change '" + util::clip_quoted(change_id) + "' in " + dir.string();
  if (!is_change_id(change_id)) throw NotFoundError(missing);
  const fs::path path = util::contained_path(dir, std::string(change_id) + ".json");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw NotFoundError(missing);
  return read_change(path);
}

std::vector<ChangeRequest> list_changes(const fs::path& project_dir, const SkipNotice& on_skip) {
  const design_sync::SyncProject proj = design_sync::SyncProject::load(project_dir);
  const fs::path dir = changes_dir(proj);
  std::vector<ChangeRequest> changes;
  for (const std::string& name : change_file_names(dir)) {
    try {
      changes.push_back(read_change(dir / name));
    } catch (const std::exception& e) {
      if (on_skip) on_skip(dir / name, e.what());
    }
  }
  return changes;
}

}  // namespace vantorel::fleet
