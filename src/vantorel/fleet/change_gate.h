#pragma once
// The change gate: every proposed change of a design-sync project's URDF
// passes it before it can become the project's next version. A candidate is
// diffed against the project's current description (the newest snapshot
// URDF, else the live URDF), audited, screened in physics simulation, then
// recorded as a change request that is blocked, approved automatically (a
// clean change of masses, inertia or meshes only) or left for a person. An
// approved change is promoted: live URDF replaced, the candidate's joint
// kinds and limits folded into the review document (approved_review.h),
// version raised, history entry added, new version snapshotted.
//
// Every operation holds the project's lock from its first read to its last
// write, so change ids are never shared and decisions never interleave. The
// candidate's bytes go into the project's objects/ when it is gated and a
// promotion writes exactly those bytes (digest checked), never the file the
// record names, which may have changed since. A promotion is one journaled
// update: the snapshot folder (written whole), the live URDF, the metadata
// (its commit point) and the change record; a kill leaves it undone or done
// once the next writing operation settles it.
//
// A promotion refuses when the project's current description (its version
// and bytes) is no longer the one the change was gated against: approving
// an older change after a newer promotion would silently revert it, and
// approving a change twice would add a second version.
//
// The neighbours the gate calls, the URDF doctor's audit and the physics
// screen, sit behind GateServices. Both check the very bytes being gated,
// not the file again, with meshes found beside the candidate or else in the
// project (candidate_screen.h). A check that did not run is recorded with
// why ("skipped"), blocks nothing and is named in an automatic approval's
// note, never "all checks passed". A change the audit did not check, or that
// the physics engine was there for but could not screen (a file it refused,
// a crash), never approves itself; an engine missing on this machine, or a
// screen switched off, still lets a clean non-kinematic change through.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/design_sync/project.h"
#include "vantorel/fleet/candidate_screen.h"
#include "vantorel/fleet/change_request.h"
#include "vantorel/fleet/description.h"
#include "vantorel/util/json.h"
#include "vantorel/validate/sim_report.h"

namespace vantorel::fleet {

inline constexpr const char* LINT_UNAVAILABLE = "not run (the URDF audit is not available in this build)";
inline constexpr const char* SIM_OFF_SUMMARY = "not run (--no-sim)";
inline constexpr const char* AUTO_APPROVE_NOTE = "non-kinematic change, all checks passed";
// The note of an automatic approval after a skipped check; the skips follow.
inline constexpr const char* AUTO_APPROVE_SKIPPED_NOTE = "non-kinematic change, the checks that ran passed; skipped: ";

// What the URDF audit said of a candidate: its findings in audit order, each
// {"severity", "category", "code", "target", "message"}, or why it did not run.
struct LintReport {
  bool ran = false;
  std::vector<Json> findings{};
  std::string not_run = LINT_UNAVAILABLE;
};

struct GateServices {
  std::function<LintReport(const GateCandidate& candidate)> lint;
  std::function<validate::SimReport(const GateCandidate& candidate)> simulate;
};

// The URDF doctor's audit of a candidate's text, its meshes resolved from
// the candidate's folder, then the project's; every finding in audit order
// (structure, physical, simulation readiness). XML errors propagate.
LintReport lint_candidate(const GateCandidate& candidate);

// lint_candidate and screen_candidate with the screen's default settings.
const GateServices& default_gate_services();

struct GateOptions {
  std::string title = "";
  std::string author = "";
  bool run_sim = true;
  bool auto_approve_safe = true;
};

// The description a candidate is diffed against, with where it was read and
// the digest of its bytes.
struct CurrentDescription {
  Description description;
  std::int64_t version = 0;
  std::filesystem::path file;
  std::string sha256;
};

// The newest snapshot holding "robot.urdf", else the live <name>.urdf at
// the project's version counter; NotFoundError "project '<name>' has no
// current URDF to compare against (no version snapshot and no <name>.urdf)".
CurrentDescription current_description(const design_sync::SyncProject& proj);

// Gates `candidate` (used as passed, relative to the working directory):
// NotFoundError "candidate URDF not found: <candidate>"; std::invalid_argument
// for a candidate that is not UTF-8. Parse errors of either description come
// before an id is taken. Every outcome is saved under a new id and returned.
ChangeRequest gate_change(const std::filesystem::path& project_dir, const std::filesystem::path& candidate,
                          const GateOptions& options = {}, const GateServices& services = default_gate_services());

// Approves change `change_id` (refused for a blocked or rejected change) and,
// with `promote`, makes its candidate the project's next version.
ChangeRequest approve_change(const std::filesystem::path& project_dir, std::string_view change_id,
                             const std::string& who = "", const std::string& note = "", bool promote = true);

// Rejects change `change_id` whatever its status; a version promoted from it stays.
ChangeRequest reject_change(const std::filesystem::path& project_dir, std::string_view change_id,
                            const std::string& who = "", const std::string& note = "");

// The promotion of `cr` into `proj` (both as loaded under the caller's
// lock), the record with its "promoted" decision written in the same update.
// `proj` and `cr` hold the new state afterwards. `gated`, when the caller
// has just gated the change under the same lock, is what it read: the
// candidate as a description and its diff against the current one, used
// instead of parsing both again.
struct GatedDescriptions {
  const Description& candidate;
  const DescriptionDiff& diff;
};
void promote(design_sync::SyncProject& proj, ChangeRequest& cr, const std::string& who,
             const GatedDescriptions* gated = nullptr);

// A decision entry stamped now.
Json decision(const std::string& action, const std::string& who, const std::string& note);

}  // namespace vantorel::fleet
