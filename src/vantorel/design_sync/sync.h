#pragma once
// The sync cycle: brings a design-sync project up to date with its CAD
// model, whether the model changed or not. It converts the CAD file afresh,
// pairs every fresh joint with the stored joint it stands for, reports what
// the revision changed, carries the human's stored corrections onto the
// paired fresh rows, re-exports the corrected robot, records the new version
// and snapshots it. A correction whose joint no longer exists is dropped and
// handed back, never lost without a word.
//
// Nothing of a sync reaches the project's review document, metadata or
// snapshots unless all of it does. The fresh conversion runs into a scratch
// folder inside the project (".vantorel-scratch", removed afterwards), so
// the stored review document is never overwritten by an uncorrected one; the
// re-export replaces the project's exports as one staged move; then the
// carried-forward review document (and, when the robot's name differs from
// the project's, the fresh document under its own name), the metadata and
// the new version's snapshot are written as one journaled update of the
// project store, the metadata write being its commit point (store.h). A
// failure at any step leaves review, metadata and snapshots as they were;
// a kill at any moment leaves the old state or the whole sync once the next
// writing operation has settled the journal.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/design_sync/diff.h"
#include "vantorel/design_sync/identity.h"
#include "vantorel/design_sync/project.h"
#include "vantorel/models.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/review/document.h"
#include "vantorel/util/json.h"

namespace vantorel::design_sync {

// The scratch folder of a sync's fresh conversion, inside the project.
inline constexpr const char* SCRATCH_DIR_NAME = ".vantorel-scratch";

// "no CAD source to sync (pass cad_file or set the project's source_input)".
inline constexpr const char* NO_SOURCE_MESSAGE =
    "no CAD source to sync (pass cad_file or set the project's source_input)";

// The row fields a correction may carry onto a fresh row, in the order they
// are set.
inline constexpr std::array<std::string_view, 7> CARRY_FIELDS = {"kind",   "axis",     "origin_xyz", "origin_rpy",
                                                                 "limits", "actuated", "parent"};

struct SyncResult {
  SyncProject project;  // after the new version was recorded
  DiffReport diff;      // of the pairing, before any correction was carried
  std::int64_t carried = 0;
  std::vector<Json> dropped;  // corrections that found no fresh row, as received
  models::ConversionResult result;  // of the re-export
  // What the re-export did not do, as pipeline::ApplyResult says it: the
  // rows of the carried document it could not place, the bodies marked to
  // split that stay merged, the bodies not merged as the document lists.
  std::vector<pipeline::UnappliedRow> unapplied = {};
  std::vector<std::string> unsplit = {};
  std::vector<std::string> unmerged = {};

  // "sync v<version>: <diff summary>; <carried> review decision(s) carried,
  // <dropped> dropped".
  std::string summary() const;
};

struct CarryResult {
  std::int64_t carried = 0;
  std::vector<Json> dropped;
};

// Overlays the corrections of `stored` (pipeline::diff_corrections) onto
// the rows of `fresh` that `match` paired with their stored rows. `match`
// must pair the very rows of `stored` (its old list is stored.joints): a
// match over copies pairs no stored row and drops every correction.
// Corrections are looked up under their (parent, child), the later of rows
// sharing a pair winning, and land on the fresh row found under the paired
// fresh row's own pair. A stored row's notes reach its paired fresh row
// where that holds none; a merged body a person split (with its notes)
// stays split on the fresh body of the same name, counted as carried, and
// a split or noted body the fresh document lacks is dropped as
// {"parent": link, "child": body, "changes": {"split": ..., "notes": ...}}.
// The notes of a row nothing pairs are dropped with its correction, else as
// {"parent", "child", "changes": {"notes": {"from": "", "to": notes}}}. A parent a
// correction names that is no link of the fresh document
// (review::document_links: the revision renamed or removed it), or that the
// revision hung below the row's child (a loop of parents), is not
// carried: it is dropped as {"parent", "child", "changes": {"parent": ...}},
// and the correction's other changes still carry. Leaves `stored`
// unchanged.
CarryResult carry_forward(const review::ReviewDocument& stored, review::ReviewDocument& fresh,
                          const MatchResult& match);

// Sets each CARRY_FIELDS field named in `changes` to its "to" value; the
// row's snapshot and every other field stay. Throws std::invalid_argument
// for a value of the wrong type.
void apply_correction(review::JointReview& row, const Json& changes);

// The two conversions of a cycle.
struct SyncServices {
  // Converts the CAD source into the folder with the options (which write
  // the review document); pipeline::convert by default.
  std::function<models::ConversionResult(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                                         const pipeline::PipelineOptions& options)>
      convert;
  // Re-exports the robot of a review document into the folder;
  // pipeline::apply_review without the correction log by default.
  std::function<pipeline::ApplyResult(const std::filesystem::path& review, const std::filesystem::path& out_dir,
                                      const pipeline::PipelineOptions& options)>
      reexport;
};
const SyncServices& default_sync_services();

// Runs one cycle on the project in `project_dir`. `cad_file` (empty counts
// as absent) else the project's recorded source else the stored document's
// source is converted (a given file relative to the working folder, a stored
// relative one looked for in the project first; all recorded absolute from
// then on); none of them: std::invalid_argument NO_SOURCE_MESSAGE, with
// nothing written. `options` (default options when
// absent) serve both conversions, the first with the review document
// written, the re-export without; each also asks for every format the
// project's last run wrote (its run record), and takes that run's robot
// class where `options` names none. Every error reaches the caller: the
// project's errors (ProjectNotFoundError, ...), review::ReviewDocumentError,
// the conversions' errors, the store's errors.
SyncResult sync(const std::filesystem::path& project_dir, const std::optional<std::string>& cad_file = std::nullopt,
                const std::optional<pipeline::PipelineOptions>& options = std::nullopt,
                const SyncServices& services = default_sync_services());

}  // namespace vantorel::design_sync

// The module at large (its place in the map, its rules and what it leans on):
//
// Design-sync projects (`vantorel::design_sync`, the component's nine names: `SyncProject`,
// `SyncEntry`, `sync`, `SyncResult`, `carry_forward`, `match_joints`, `MatchResult`,
// `diff_matches`, `DiffReport`): the crash-safe project store every writing operation goes
// through, also the fleet's (`store`: the project lock `ProjectLock` on `.vantorel.lock`,
// re-entrant per thread, saying once on stderr that it waits; content-addressed
// `objects/sha256/<hex>` (`ObjectStore`, digests checked on reading); the journaled multi-file
// `Update` with its commit write and `settle_journal`, which completes or undoes what a killed
// update left; `WriteSession`: the lock, then the settling); the project record, its metadata
// file, registration and snapshots (`project`); the match records over the caller's rows by index
// and the four matching stages (`identity`, the measures in `identity_measures`); the revision
// diff read from the stored rows' snapshots (`diff`); carry-forward and the sync cycle, the fresh
// conversion in `.vantorel-scratch` inside the project and everything recorded as one update
// (`sync`, its conversion and re-export behind `SyncServices`); may use every module up to
// `pipeline`.
//
// Its place in the module order: design-sync projects on the crash-safe project store, over the
// conversion and the review re-application.
