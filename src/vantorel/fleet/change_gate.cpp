/*
 * Gates a candidate URDF against a project's current one and carries the change through approval,
 * promotion or rejection. gate_change diffs, audits and screens the candidate, turns the results
 * into blockers, skips and a status, then stores text and record before it promotes an automatic
 * approval. approve_change reaches the same promote from a stored record, so both paths share its
 * check that the project has not moved on. Each of these operations loads the project to find its
 * folder, takes the write session, then loads it again, because only the second load is sure to
 * show the state under the lock.
 */
#include "vantorel/fleet/change_gate.h"

#include "vantorel/corpus/mesh_resolver.h"
#include "vantorel/fleet/approved_review.h"
#include "vantorel/design_sync/store.h"
#include "vantorel/ros2/doctor/audit.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/sha256.h"
#include "vantorel/util/utf8.h"
#include "vantorel/validate/simulate.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
namespace dd = design_sync;

const char* const kDash = " \u2014 ";

// Where the current description lives, without reading it as a description.
struct CurrentFile {
  fs::path file;
  // The number of the snapshot folder the file came from, or the project's own counter when the
  // live file is used.
  std::int64_t version = 0;
};

// Walks the versions from the back and skips a folder without a URDF. With v1 complete, v2 empty
// and a counter of 7 the result is v1's file and version 1; with no snapshots at all it is the
// live file and version 7. The error_code overload makes a path that cannot be examined count as
// absent instead of throwing.
CurrentFile current_file(const dd::SyncProject& proj) {
  const std::vector<std::int64_t> versions = proj.versions();
  std::error_code ec;
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    const fs::path file = proj.version_dir(*it) / dd::SNAPSHOT_URDF;
    if (fs::is_regular_file(file, ec)) return {file, *it};
  }
  const fs::path live = proj.directory / (proj.name + ".urdf");
  if (!fs::is_regular_file(live, ec)) {
    throw NotFoundError("project '" + proj.name + "' has no current URDF to compare against (no version snapshot and no " +
                        proj.name + ".urdf)");
  }
  return {live, proj.version};
}

// The longest text of a screen's failure kept in a record.
constexpr std::size_t kMostReasonBytes = 400;

// Sorts findings by severity: an error is kept whole and also becomes a blocker line, a warning is
// only counted, anything else is dropped. An audit that did not run adds a skip and no blocker, so
// gate_change has to look at lint.ran itself to hold the change back.
void add_lint(ChangeRequest& cr, const LintReport& lint) {
  if (!lint.ran) {
    cr.lint_summary = lint.not_run;
    cr.skipped.push_back("lint: " + lint.not_run);
    return;
  }
  for (const Json& finding : lint.findings) {
    const std::string severity = finding.value("severity", "");
    if (severity == "warning") ++cr.lint_warnings;
    if (severity != "error") continue;
    cr.lint_errors.push_back(finding);
    cr.blockers.push_back("lint: " + util::py_str(finding.value("code", Json(""))) + " on " +
                          util::py_str(finding.value("target", Json(""))) + kDash +
                          util::py_str(finding.value("message", Json(""))));
  }
}

// Records the screen; true when the engine was there but could not screen
// the candidate.
bool add_sim(ChangeRequest& cr, const validate::SimReport& report) {
  cr.sim = report.to_dict();
  // A screen that could not run never blocks, and says why it did not run.
  std::string summary = report.summary();
  // The engine's own message is added only when there is one, giving for instance "sim validation
  // skipped (mujoco): physics worker crashed: signal 11". The same text goes into the record's
  // summary and its skip entry.
  if (!report.available && !report.error.empty()) summary += ": " + util::clip_text(report.error, kMostReasonBytes);
  cr.sim["summary"] = summary;
  if (!report.available) {
    cr.skipped.push_back("sim: " + summary);
    // A missing engine gives false and may still lead to automatic approval; a crash or a refused
    // file gives true and leaves the change pending.
    return !validate::is_missing_engine(report.engine);
  }
  for (const validate::SimJointResult& failed : report.failed()) {
    cr.blockers.push_back("sim: " + failed.child + kDash + failed.reason);
  }
  return false;
}

// Joins the skips with "; ". A single skipped screen gives "non-kinematic change, the checks that
// ran passed; skipped: sim: not run (--no-sim)".
std::string auto_approve_note(const ChangeRequest& cr) {
  if (cr.skipped.empty()) return AUTO_APPROVE_NOTE;
  std::string note = AUTO_APPROVE_SKIPPED_NOTE;
  for (std::size_t i = 0; i < cr.skipped.size(); ++i) note += (i == 0 ? "" : "; ") + cr.skipped[i];
  return note;
}

std::string promotion_summary(const ChangeRequest& cr) {
  const bool has = cr.diff_data.is_object() && cr.diff_data.contains("summary");
  return "change " + cr.change_id + ": " + (has ? util::py_str(cr.diff_data.at("summary")) : std::string("approved"));
}

// The project's review document with the approved candidate's kinds and
// limits folded in, when that changes it; none without a readable document.
std::optional<std::string> folded_review(const dd::SyncProject& proj, const std::string& urdf,
                                         const std::string& change_id, const GatedDescriptions* gated) {
  std::error_code ec;
  if (!fs::is_regular_file(proj.review_path(), ec)) return std::nullopt;
  review::ReviewDocument review;
  try {
    review = proj.review_doc();
  } catch (const review::ReviewDocumentError&) {
    return std::nullopt;  // copied as it stands, as before
  }
  std::optional<Description> parsed;
  std::optional<DescriptionDiff> parsed_diff;
  // Without the gate's own descriptions both sides are parsed here. This has to happen before the
  // promotion is written: afterwards the current description would be the candidate itself and the
  // diff would be empty.
  if (gated == nullptr) {
    parsed = Description::from_text(urdf);
    parsed_diff = diff_descriptions(current_description(proj).description, *parsed);
  }
  const ReviewFold fold = gated ? fold_approved(review, gated->candidate, gated->diff, change_id)
                                : fold_approved(review, *parsed, *parsed_diff, change_id);
  if (fold.folded.empty()) return std::nullopt;
  return review::document_text(fold.document);
}

// The project as it stands once this operation holds its lock (a settled
// journal may have changed it).
dd::SyncProject locked_reload(const fs::path& project_dir) { return dd::SyncProject::load(project_dir); }

}  // namespace

LintReport lint_candidate(const GateCandidate& candidate) {
  const xml::Element root = xml::parse(candidate.text);
  std::vector<fs::path> folders = mesh_folders(candidate);
  // The first folder is passed apart from the rest, so mesh_folders must return at least one.
  const corpus::MeshResolver resolver(folders.front(), {folders.begin() + 1, folders.end()});
  LintReport report;
  report.ran = true;
  report.not_run.clear();
  for (const ros2::doctor::Finding& finding : ros2::doctor::audit_urdf(root, resolver)) {
    report.findings.push_back(finding.to_dict());
  }
  return report;
}

const GateServices& default_gate_services() {
  // Built once on first use and kept for the life of the program, so the reference used as
  // gate_change's default argument stays valid.
  static const GateServices services{
      lint_candidate,
      [](const GateCandidate& candidate) { return screen_candidate(candidate); },
  };
  return services;
}

Json decision(const std::string& action, const std::string& who, const std::string& note) {
  return Json{{"timestamp", dd::utc_timestamp()}, {"action", action}, {"who", who}, {"note", note}};
}

CurrentDescription current_description(const dd::SyncProject& proj) {
  const CurrentFile where = current_file(proj);
  const std::string bytes = util::read_text_file(where.file);
  // Parsed text and digest come from one read, so they describe the same bytes. promote hashes
  // what the same read function returns; changing how either side reads would make every
  // comparison fail.
  return {Description::from_text(bytes), where.version, where.file, util::sha256_hex(bytes)};
}

ChangeRequest gate_change(const fs::path& project_dir, const fs::path& candidate, const GateOptions& options,
                          const GateServices& services) {
  const dd::WriteSession session(dd::SyncProject::load(project_dir).directory);
  const dd::SyncProject proj = locked_reload(project_dir);
  std::error_code ec;
  if (!fs::is_regular_file(candidate, ec)) throw NotFoundError("candidate URDF not found: " + candidate.string());
  const CurrentDescription current = current_description(proj);
  // The candidate as it is now is what this change is about.
  const std::string text = dd::text_copy(util::read_text_file(candidate), candidate);
  const Description candidate_description = Description::from_text(text);
  const DescriptionDiff diff = diff_descriptions(current.description, candidate_description);

  ChangeRequest cr;
  // Taken after both descriptions have parsed, so a malformed file leaves no record behind.
  cr.change_id = next_change_id(proj);
  cr.project = proj.name;
  cr.base_version = current.version;
  cr.candidate = candidate.string();
  cr.title = options.title;
  cr.author = options.author;
  cr.diff = diff;
  cr.diff_data = diff.to_dict();
  // The digest is of the converted text, not the raw file: a candidate with CRLF line ends is
  // hashed, checked and stored with LF ends. promote later looks the text up in the object store
  // by this value.
  cr.candidate_sha256 = util::sha256_hex(text);
  cr.base_sha256 = current.sha256;

  const GateCandidate gated{candidate, text, proj.directory};
  const LintReport lint = services.lint(gated);
  add_lint(cr, lint);
  bool unscreened = false;
  if (options.run_sim) {
    unscreened = add_sim(cr, services.simulate(gated));
  } else {
    cr.sim = Json{{"summary", SIM_OFF_SUMMARY}};
    cr.skipped.push_back(std::string("sim: ") + SIM_OFF_SUMMARY);
  }

  // The order decides. An unchanged candidate is "no change" even with blockers, which stay in the
  // record; blockers come before the question of approval; and approval needs a non-kinematic
  // diff, the option switched on, an audit that ran and no failed attempt to screen. A mass edit
  // with a crashed screen is therefore pending, the same edit with the screen switched off is
  // approved.
  if (!diff.changed()) {
    cr.status = NO_CHANGE;
  } else if (!cr.blockers.empty()) {
    cr.status = BLOCKED;
  } else if (diff.kinematic_changed() || !options.auto_approve_safe || !lint.ran || unscreened) {
    cr.status = PENDING;
  } else {
    cr.status = APPROVED;
    cr.decisions.push_back(decision("auto-approved", "ci", auto_approve_note(cr)));
  }
  // Stored before the record that refers to it by digest, so a saved record does not point at text
  // that was never kept.
  dd::ObjectStore(proj.directory).put(text);
  // Saved before a promotion, so a failed promotion leaves the record.
  save_change(proj, cr);
  if (cr.status == APPROVED) {
    // promote changes the project it is given, so it works on a copy; cr is passed itself and
    // returns with the "promoted" decision added.
    dd::SyncProject promoted = proj;
    const GatedDescriptions gated{candidate_description, diff};
    promote(promoted, cr, "ci", &gated);
  }
  return cr;
}

void promote(dd::SyncProject& proj, ChangeRequest& cr, const std::string& who, const GatedDescriptions* gated) {
  // Callers already hold a session on this folder, so this depends on sessions being nestable.
  const dd::WriteSession session(proj.directory);
  if (!cr.base_sha256.empty()) {
    const CurrentFile now = current_file(proj);
    // The version catches a newer promotion, the digest an edit under the same version. If c0001
    // and c0002 were both gated against v1 and c0002 becomes v2, promoting c0001 compares 2 with 1
    // and throws. A record without a base digest skips the test.
    if (now.version != cr.base_version || util::sha256_hex(util::read_text_file(now.file)) != cr.base_sha256) {
      throw std::invalid_argument("change " + cr.change_id + " was gated against v" + std::to_string(cr.base_version) +
                                  "; the project has moved on, re-run the gate");
    }
  }
  // A record from before the candidate was kept in objects/ still names only its path.
  const std::string urdf = cr.candidate_sha256.empty()
                               ? dd::text_copy(util::read_text_file(cr.candidate), cr.candidate)
                               : dd::ObjectStore(proj.directory).get(cr.candidate_sha256);

  // From here proj and cr run ahead of the disk. The metadata and record texts below are made from
  // them, so the version, history entry and decision must be in place first; after an exception
  // the caller should drop both objects.
  const std::int64_t version = proj.version + 1;
  proj.version = version;
  proj.history.push_back({version, dd::utc_timestamp(), cr.candidate, promotion_summary(cr), 0, 0});
  cr.decisions.push_back(decision("promoted", who.empty() ? "ci" : who, "now v" + std::to_string(version)));

  std::vector<std::pair<std::string, std::string>> snapshot;
  const std::optional<std::string> folded = folded_review(proj, urdf, cr.change_id, gated);
  std::error_code ec;
  // The snapshot gets the folded review, else a copy of the existing one, else no review at all.
  // The live review is rewritten only in the first case.
  if (folded) {
    snapshot.emplace_back(dd::SNAPSHOT_REVIEW, *folded);
  } else if (fs::is_regular_file(proj.review_path(), ec)) {
    snapshot.emplace_back(dd::SNAPSHOT_REVIEW, dd::text_copy(util::read_text_file(proj.review_path()), proj.review_path()));
  }
  snapshot.emplace_back(dd::SNAPSHOT_URDF, urdf);

  dd::Update update(proj.directory, "promote");
  const std::string folder = std::string(dd::VERSIONS_DIR) + "/v" + std::to_string(version);
  // symlink_status does not follow links, so even a dangling link under that name counts as
  // present.
  if (!fs::exists(fs::symlink_status(proj.directory / folder, ec))) {
    update.write_directory(folder, std::move(snapshot), "snapshot");
  } else {
    // A folder of that name is there already: its files are replaced one by one.
    for (auto& [name, bytes] : snapshot) update.write(folder + "/" + name, std::move(bytes), "snapshot_" + name);
  }
  update.write(proj.name + ".urdf", urdf, "urdf");
  if (folded) update.write(proj.name + dd::REVIEW_SUFFIX, *folded, "review");
  update.write_commit(proj.name + dd::META_SUFFIX, proj.meta_text(), "meta");
  update.write(change_file(cr.change_id), cr.json_text(), "record");
  update.write(report_file(cr.change_id), cr.to_markdown(), "report");
  update.run();
}

// Only blocked and rejected changes are refused: one marked "no change" can still be approved, and
// its promotion adds a version with the same content.
ChangeRequest approve_change(const fs::path& project_dir, std::string_view change_id, const std::string& who,
                             const std::string& note, bool promote_it) {
  const dd::WriteSession session(dd::SyncProject::load(project_dir).directory);
  dd::SyncProject proj = locked_reload(project_dir);
  ChangeRequest cr = load_change(project_dir, change_id);
  const std::string id(change_id);
  if (cr.status == BLOCKED) {
    throw std::invalid_argument("change " +
                                util::clip_quoted(id) + " is blocked by " + std::to_string(cr.blockers.size()) +
                                " failing check(s); fix the candidate and re-run the gate");
  }
  if (cr.status == REJECTED) throw std::invalid_argument("change " + util::clip_quoted(id) + " was rejected");
  cr.status = APPROVED;
  cr.decisions.push_back(decision("approved", who, note));
  if (promote_it) {
    // The approval is not saved separately. If promote refuses, the exception leaves the stored
    // record with its earlier status and without the new decision.
    promote(proj, cr, who);
  } else {
    save_change(proj, cr);
  }
  return cr;
}

// Checks no status, so rejecting twice records two decisions. approve_change refuses the change
// from then on, and the candidate has to be gated again under a new id.
ChangeRequest reject_change(const fs::path& project_dir, std::string_view change_id, const std::string& who,
                            const std::string& note) {
  const dd::WriteSession session(dd::SyncProject::load(project_dir).directory);
  const dd::SyncProject proj = locked_reload(project_dir);
  ChangeRequest cr = load_change(project_dir, change_id);
  cr.status = REJECTED;
  cr.decisions.push_back(decision("rejected", who, note));
  save_change(proj, cr);
  return cr;
}

}  // namespace vantorel::fleet
