#pragma once
// A change request: one proposed change of a design-sync project's robot
// description, with what it changes against the project's current version,
// every automated check run on it, its status and every decision taken on
// it. Each lives in "<project>/changes/<id>.json" ("vantorel.fleet.change/1")
// with a Markdown report "<id>.md" beside it.
//
// Beyond the sixteen members every reader knows, a change file records the
// content addresses of the candidate as gated and of the description it was
// gated against ("candidate_sha256", "base_sha256"), when the URDF audit
// could not run, why ("lint_summary"), and every check that did not run on
// the candidate with why ("skipped"); the candidate's bytes are kept in the
// project's objects/ (design_sync/store.h), so a promotion never depends on
// the file the record names. Other readers ignore these members.
//
// Change ids are "c" and at least four digits; an id of any other form is
// never turned into a file name. Saving goes through the project store: the
// JSON file (the commit point) and the report are one journaled update.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/design_sync/project.h"
#include "vantorel/fleet/versions.h"
#include "vantorel/util/json.h"

namespace vantorel::fleet {

inline constexpr const char* CHANGES_DIR = "changes";
inline constexpr const char* CHANGE_SCHEMA = "vantorel.fleet.change/1";

inline constexpr const char* PENDING = "needs_approval";
inline constexpr const char* APPROVED = "approved";
inline constexpr const char* BLOCKED = "blocked";
inline constexpr const char* REJECTED = "rejected";
inline constexpr const char* NO_CHANGE = "no_change";

struct ChangeRequest {
  std::string change_id;
  std::string project;
  std::int64_t base_version = 1;
  std::string candidate;  // the candidate URDF's path as the gate was given it
  std::string status = PENDING;
  std::string created = design_sync::utc_timestamp();
  std::string author = "";
  std::string title = "";
  std::optional<DescriptionDiff> diff = std::nullopt;  // only on a record the gate has just built
  Json diff_data = Json::object();                     // the diff's to_dict(); all a stored record has
  std::vector<Json> lint_errors{};                     // the audit's error findings, as maps
  std::int64_t lint_warnings = 0;
  Json sim = Json::object();  // the screen's record, with a "summary"
  std::vector<std::string> blockers{};
  std::vector<Json> decisions{};  // {"timestamp", "action", "who", "note"}, oldest first
  std::string candidate_sha256 = "";  // the candidate's bytes as gated; empty on older records
  std::string base_sha256 = "";       // the current description's bytes at gate time
  std::string lint_summary = "";      // why the audit did not run; empty when it ran
  std::vector<std::string> skipped{};  // "<check>: <why it did not run>", in gate order

  // No blockers (status, lint and sim are not looked at).
  bool passed() const { return blockers.empty(); }
  // The change file's members in order: "schema", "change_id", "project",
  // "base_version", "candidate", "status", "created", "author", "title",
  // "passed", "blockers", "lint_errors", "lint_warnings", "sim", "diff"
  // (the diff's map, else diff_data, else null), "decisions", then
  // "candidate_sha256", "base_sha256" and "lint_summary" (null when empty)
  // and "skipped".
  Json to_dict() const;
  // The change file's text: two-space indent, ASCII only, no final line break.
  std::string json_text() const;
  // "change_id" required (design_sync::MissingKeyError); the others default;
  // "base_version" and "lint_warnings" read as Python's int() reads them
  // (std::invalid_argument otherwise); a member of the wrong kind is
  // std::invalid_argument; "schema" and "passed" are not read.
  static ChangeRequest from_dict(const Json& d);
  // The report: title line with an em dash, project, candidate, author,
  // status, checks, blockers, the diff and the history. A decision without
  // "timestamp" or "action" throws design_sync::MissingKeyError.
  std::string to_markdown() const;
};

// Whether `id` is "c" followed by four or more decimal digits.
bool is_change_id(std::string_view id);

// <project>/changes, created (with its parents) when missing.
std::filesystem::path changes_dir(const design_sync::SyncProject& proj);

// "c" and one more than the highest number of a "c<digits>.json" file in
// the change directory, at least four digits ("c0006", "c10000").
std::string next_change_id(const design_sync::SyncProject& proj);

// The files of one record relative to the project ("changes/c0001.json",
// "changes/c0001.md"). std::invalid_argument for an id of another form.
std::string change_file(std::string_view change_id);
std::string report_file(std::string_view change_id);

// Writes the record's JSON file and report as one update under the
// project's lock; returns the JSON file's path.
std::filesystem::path save_change(const design_sync::SyncProject& proj, const ChangeRequest& cr);

// The record `change_id` of the project in `project_dir`. NotFoundError "no
// change '<id>' in <project>/changes" when there is no such file or the id
// is not a change id; the reader's error for a damaged file.
ChangeRequest load_change(const std::filesystem::path& project_dir, std::string_view change_id);

// Every record in "changes/c*.json", in file-name order. A file that cannot
// be read as a record is skipped and, when `on_skip` is given, named to it
// with the reason.
using SkipNotice = std::function<void(const std::filesystem::path& file, const std::string& why)>;
std::vector<ChangeRequest> list_changes(const std::filesystem::path& project_dir, const SkipNotice& on_skip = {});

}  // namespace vantorel::fleet
