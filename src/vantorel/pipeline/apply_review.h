#pragma once
// Review application: an edited review document re-exported as a corrected
// robot package. The source the document names is ingested again and its
// links rebuilt exactly as the conversion built them (same preparation, same
// joint stage, same orientation and grounding of the parts); the finish then
// runs with the document's corrected joints in place of derived ones, and
// the corrections are appended to the training-data log.
//
// The document's coordinates are final: its rows were taken after the
// conversion's orientation and grounding, so only the parts move here; an
// extra rotation moves parts and corrected joints together. The document
// itself is never rewritten.

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/review/document.h"
#include "vantorel/util/file_lock.h"
#include "vantorel/util/json.h"

namespace vantorel::pipeline {

// The correction log, relative to the output directory.
inline constexpr const char* CORRECTIONS_LOG = "dataset/corrections.jsonl";
// The lock an apply holds on its output folder, in that folder; there only
// while an apply holds it.
inline constexpr const char* APPLY_LOCK = ".vantorel-apply.lock";

// The source a document names does not exist (any more). `kept_scene`: the
// input scene its conversion wrote beside the document
// ("<robot>.original.glb"), when it is there: the parts as that conversion
// read them, which a person may name as the source instead.
struct SourceNotFoundError : std::runtime_error {
  explicit SourceNotFoundError(const std::string& what, std::optional<std::filesystem::path> scene = std::nullopt)
      : std::runtime_error(what), kept_scene(std::move(scene)) {}
  std::optional<std::filesystem::path> kept_scene;
};

struct ApplyArgs {
  // Where the package is written; default: the review file's folder, so the
  // earlier conversion is overwritten in place.
  std::optional<std::filesystem::path> out_dir = std::nullopt;
  // The options the conversion ran with (default: those of its run record
  // beside the review document, else the defaults). A copy is used with
  // write_review and write_original off; the caller's record is not changed.
  std::optional<PipelineOptions> options = std::nullopt;
  // Whether the applied corrections are appended to
  // <out_dir>/dataset/corrections.jsonl (which names the source as the
  // review document does); with none to append, the log is still made
  // there when missing, with no line. Without `options`, a conversion whose
  // run record says it logged nothing (`convert --no-log`) is applied with
  // no log either: nothing appended, nothing made.
  bool log = true;
  // Replace the document's source input and robot name: a service passes the
  // job's own stored upload and name, so it never opens a path a client
  // wrote into the document.
  std::optional<std::string> source_input = std::nullopt;
  std::optional<std::string> robot_name = std::nullopt;
  // Called once, before waiting, when another apply holds the output
  // folder (lock_output_folder).
  std::function<void()> on_wait = {};
};

// Holds `out_dir` (made when missing) for one apply: a second apply into
// the same folder, from this process or another, waits until the first is
// through, so neither reads the folder's correction log or earlier package
// while the other rewrites them; a conversion into the folder waits too,
// and the apply waits for one. The lock file is APPLY_LOCK in the folder,
// removed on release (util::FileLock::acquire_transient), and a folder this
// call made is removed again on release while it holds nothing; one removed
// so while this call waits on its lock is made again and locked anew. Both
// are noted (util/made_folders.h), so an interrupted apply leaves neither.
// `on_wait` as in ApplyArgs.
class OutputFolderLock {
 public:
  explicit OutputFolderLock(const std::filesystem::path& out_dir, const std::function<void()>& on_wait = {});
  ~OutputFolderLock();
  OutputFolderLock(const OutputFolderLock&) = delete;
  OutputFolderLock& operator=(const OutputFolderLock&) = delete;

 private:
  void forget_noted();

  std::filesystem::path made_;  // the folder, when this lock made it
  std::filesystem::path lock_file_;
  std::vector<std::filesystem::path> noted_;  // made for it: an interrupt removes them while empty
  std::optional<util::FileLock> lock_;
  std::optional<util::FileLock> folder_lock_;  // the folder itself, as a conversion holds it
};

// A row of the document the finish could not place: `link`, one of its
// ends, is no part of the re-ingested input.
struct UnappliedRow {
  std::string parent;
  std::string child;
  std::string link;
  // The link the document says `link` was merged into, when it lists
  // `link` as a merged body not marked to split; else empty.
  std::string merged_into = "";

  // Why it was not applied: "names link '<link>', which the re-ingested
  // input does not have", or for a merged body "names '<link>', a body
  // merged into link '<merged_into>', not a link of its own: set its
  // 'split' to true in 'merged_bodies' to make it one" (the names as
  // util::clip_quoted gives them).
  std::string reason() const;
  bool operator==(const UnappliedRow&) const = default;
};

// The corrections (diff_corrections records) of the rows the finish placed,
// in their order: a correction of a row in `unplaced` (same parent and
// child) was not applied.
std::vector<Json> placed_corrections(const std::vector<Json>& corrections, const std::vector<UnappliedRow>& unplaced);

struct ApplyResult {
  models::ConversionResult result;
  // What was applied: the changed rows (at least one changed field) the
  // finish placed, and the removed rows (`removed`).
  int num_joints_changed = 0;
  std::vector<Json> corrections;   // diff_corrections of the document
  // The options the re-export ran with: the caller's, else those of the
  // conversion's run record, with every output that run wrote asked for.
  PipelineOptions options = {};
  // The parts no row of the document hangs from another part, but the root
  // (the root of the re-derived tree where no row hangs it, as the
  // conversion rooted the robot there; else the first such part in part
  // order): their rows were removed, and each is welded to the root. Part
  // order.
  std::vector<std::string> removed = {};
  // The rows the finish could not place, in row order; each is also a
  // "[WARNING] " line of the result.
  std::vector<UnappliedRow> unapplied = {};
  // The corrections this apply appended to the log: those of the rows the
  // finish placed, then those of the rows removed (removal_corrections),
  // then those of the bodies split out without a row (split_corrections),
  // that the log did not hold yet (dataset::unlogged_corrections); none
  // with the log off.
  std::vector<Json> logged = {};
  // The bodies the document marks to split that stay merged, the
  // re-derived robot having no link of that name (a body renamed or gone
  // since the conversion, or a typo), in name order; each is also
  // a "[WARNING] " line of the result.
  std::vector<std::string> unsplit = {};
  // The bodies the document lists as merged (not split) that the re-derived
  // robot does not hold merged into the link listed: a link of its own
  // there (apply merges no body its conversion did not) or merged into
  // another link than a body the document splits out (which takes the
  // bodies merged onto it along, an "[INFO] " line each). In the document's
  // order; each is also a "[WARNING] " line of the result. Only where the
  // apply ran or read the joint stage.
  std::vector<std::string> unmerged = {};
};

// Why the re-export is no success, as `orvanel-urdf apply` heads its report
// "[FAIL] ... (<why>)": "<n> review row(s) not applied" when a row of the
// document was not applied and "<n> merged body(ies) not split" when a body
// it marks to split stays merged and "<n> merged body(ies) not merged as
// listed" when one it lists as merged is not (those that hold, joined by
// "; "), else
// result_failure of its result (an invalid description, failed checks);
// none for a success.
std::optional<std::string> apply_failure(const ApplyResult& applied);

// Applies the review document at `review_path`. In order: load the document,
// check its source, convert its rows (the first refused row ends the call)
// and diff them, so a bad document fails before anything is read or
// written; then ingest the source (Onshape, a declared file as
// declared_file tells it, or a mesh or CAD file). A declared input (an
// assembly contract, a SolidWorks package) is read by its door's loader
// (its "[WARNING] " lines kept), repaired when options.normalize, never
// oriented nor derived again, and grounded on its declared joints with its
// ports, as its door set it down; for a mesh or CAD file, run the joint
// stage at most once (to rebuild consolidated links and to choose the up
// axis), orient and ground the parts (the frame and the base decided on the
// robot the conversion read, each body the document splits out held in the
// link it was merged into, and the split parts turned alike). Then apply options.extra_rotation (a 3x3 matrix not close
// to the identity) to parts and corrected joints with a re-grounding, run the
// finish under safe_name(robot name) with the loops the joint stage cut
// (moved with the parts; none whose pair a row of the document joins; they
// are the result's loop_joints; what the joint stage said of the links it
// rebuilt, add_joint_stage_lines, is said as a conversion says it), and append the corrections of the
// rows the finish placed to the log when `log` is on and at least one such
// row changed since the log last recorded it (after the finish): a changed
// row naming a link the input lacks was not applied and is never logged,
// and a correction the log holds already is not logged again; when none is
// left, the log is left there (made empty when missing) without a new
// record.
// The rows a person removed are logged too (removal_corrections, against
// the re-derived tree when the apply derived or read one), after the rows
// placed, unless a row was not applied (its part is welded to the root as
// well, and cannot be told from a removed one). A row a person gave a body split out of its link (no conversion's
// row, so any snapshot it holds was copied from another) is compared with
// the joint the re-derived tree hangs the body from, the joint the apply
// would write without it: a difference is a correction like any other,
// counted, listed and logged. A body split out with no row of its own is
// logged as the merge undone (split_corrections), after the rows removed;
// it changes no row, so it is neither counted nor listed among them.
// The rows nobody edited stand as the conversion wrote them (its screen
// judged them on its robot): the finish writes no guess among them fixed and
// estimates or narrows none of their ranges (finish::InputRecord::settled),
// whatever a person's edit of another row does to the robot in a simulator.
// That is so only where the conversion's run record is found (below) and
// the settings that decide the screen (the simulation check, its limit
// estimation and repair, the collision geometry) are the ones it ran with;
// otherwise its screen may not have judged them as this one would, and
// they are screened as a conversion screens them.
// Applies into one output folder run one at a time (OutputFolderLock, held
// from before the earlier outputs are read until the package is in place).
// Rows naming a link the re-ingested input does not have, or a merged body
// no one split out, are listed as "[WARNING] " lines of the result (the
// finish cannot place them). A merged
// body the document marks `split` stays out of every merge of the joint
// stage and joins the corrected joints by the joint the re-derived tree
// hangs it from (an "[INFO] " line says which), unless a row gives it one.
// Every output the conversion wrote (its run record beside the review
// document, run_record.h, named after safe_name of the document's robot
// name whatever name the re-export is given; for a package without one, the
// outputs found there by that name; where neither is there, the record or
// outputs of the folder written to, the package a document moved away from
// its own is applied into) is asked for again (apply_review_outputs.h); one it could
// not write again is a "[WARNING] " line saying which and why. The run
// record is written anew, with the options the re-export ran with. A robot
// renamed in the document itself (no record of its name beside it, another
// robot's listing it as its review) is the conversion of that robot, its
// record read for the outputs: applied in place, its package under the new
// name replaces the old name's, whose files are removed but the document,
// the input scene, the part names and the logs, and a "[WARNING] " line
// says so.
// The package and the log lines are written into a staging folder and moved
// over the earlier package only at the end (OutputStaging, as `convert`
// does): a failure, an interrupt or a kill before that leaves the earlier
// package byte for byte as it was; a symbolic link where an output goes and
// a robot name too long for a file name are refused before any input is
// read (errors::OutputRefusedError).
//
// Throws: ReviewDocumentError for a document that cannot be read;
// std::invalid_argument "<file> has no 'source_input'; cannot re-ingest the
// CAD. Re-run 'convert' to regenerate a complete review document." and the
// row errors of review::to_prediction; std::invalid_argument with
// review::check_no_loop's words, after the source is read and before
// anything is written, for rows whose parents loop back through a body
// split out with no row of its own (it hangs from the link its contact
// reads); SourceNotFoundError "source CAD file
// '<source>' (from review document) not found" (source_to_read found no
// file); the preflight's errors; and
// the errors of every stage unchanged.
ApplyResult apply_review(const std::filesystem::path& review_path, const ApplyArgs& args = {},
                         const Stages& stages = default_stages());

// The correction record of every changed row with a snapshot, in row order:
// {"parent": current parent, "child", "changes": {field: {"from", "to"}},
// "inferred_source" (only when the snapshot's source is non-empty)} over the
// fields "kind", "axis", "limits", "actuated", "parent", each compared only
// when the snapshot holds it.
std::vector<Json> diff_corrections(const review::ReviewDocument& document);
// One row's record, or none when nothing changed or there is no snapshot.
std::optional<Json> joint_diff(const review::JointReview& row);
// The records of the rows a person removed. The finish welds each part of
// `removed` to `root`, so the joint `tree` (the re-derived tree) hung it by
// became a fixed joint to the root: joint_diff of that joint with its kind
// made "fixed" and its parent the root, and nothing else changed, since a
// weld has no axis, limits or actuation a person could have corrected. A
// part the tree hangs by no joint, or by a weld to the root already, gives
// none. In the order of `removed`.
std::vector<Json> removal_corrections(const std::vector<std::string>& removed, const std::string& root,
                                      const Joints& tree);
// The records of the bodies `document` marks to split that no row of it
// names: the conversion merged each into its link, a weld, and the finish
// hangs it by the joint `corrected` gives it (the re-derived tree's):
// joint_diff of that joint against the weld (kind "fixed", parent the link
// it was merged into, source the merge's), so only its kind and parent can
// have changed, as a person changed nothing else. A body that stays merged,
// or hangs from that link by a weld, gives none. In the document's order.
std::vector<Json> split_corrections(const review::ReviewDocument& document, const Joints& corrected);
// The row side of the comparison: {"kind" (normalised), "axis", "limits",
// "actuated", "parent"}.
Json current_values(const review::JointReview& row);

// "onshape:..." or an "http..." address on Onshape's web domain (scheme and
// domain in any case); any other text is a file path.
bool is_onshape_source(std::string_view source);

// A source as a review document records it: a local path made absolute
// against the working folder and lexically normal, so the document applies
// from any folder; an Onshape source and the empty text as they are.
std::string recorded_source(const std::string& source);

// The file to read for the local source `source` of the document at
// `review_path`: an absolute path as it is; a relative one (written before
// sources were recorded absolute, relative to the folder that conversion ran
// in) below the working folder when it is there, else below the document's
// folder or the nearest folder above it that holds it. `note` is set when
// the file is read from elsewhere than the working folder. None when no
// such file exists.
std::optional<std::filesystem::path> source_to_read(const std::string& source, const std::filesystem::path& review_path,
                                                    std::string& note);

}  // namespace vantorel::pipeline

// The module at large (its place in the map, its rules and what it leans on):
//
// The review loop's pipeline side: `apply_review` (re-ingests the document's source as the
// conversion did, runs the joint stage at most once, the finish with the corrected joints and
// every output the conversion's run record lists, then the correction log; every stage through
// `Stages`) and `diff_corrections` (`apply_review`); the outputs asked for again and those lost,
// with why (`apply_review_outputs`); the conversion's review document with the gate under `CalibrationCutoffs` and
// `features::signature_key` (`review_stage`); the browser preview's simulation spec
// `build_simspec`, bound in the finish's services (`simspec`)
