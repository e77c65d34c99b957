#pragma once
// What earlier runs left in an output folder, and what a new conversion may
// do with it. An output folder holds one conversion: the run records in it
// ("<robot>.run.json", run_record.h) name every entry the earlier runs wrote
// and the digest of each file's bytes. A new conversion replaces or removes
// every entry they name, another robot's included, so no file of a robot
// converted there before stays beside the new one; it touches nothing else
// but what it writes itself. The dataset logs are appended to, never
// removed.
//
// Guarded (the command line's `convert` without --force), a conversion
// refuses, before anything is read and again before the move:
// - an entry a record names whose file no longer holds the bytes the record
//   says were written: a review someone edited (its edits are carried into
//   the robot by `apply`, and a new conversion would replace them), a
//   description changed by hand;
// - to write where an entry stands that no record names: a hand-written
//   "<robot>.urdf".
//
// Only plain names inside the folder are acted on ("name", "name/",
// "meshes/name/"): an entry a record holds in any other form is passed
// over, so an edited record cannot make a run remove anything elsewhere.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::models {
struct ConversionResult;
}

namespace vantorel::pipeline {

// What the refusals of `convert` offer last, to replace the file anyway.
inline constexpr std::string_view kForceRemedy = "convert with --force to replace it";
// What they offer instead for a command with no --force.
inline constexpr std::string_view kOtherFolderRemedy = "convert into another folder with -o";

// What a conversion may do to what its output folder holds besides its own
// earlier output.
struct OutputPolicy {
  // Refuse what refuse_losses refuses, before the run and again before the
  // move (the command line's `convert`; --force turns it off). Off, a
  // changed or unrecorded file is replaced as any earlier output is, and the
  // robot's own descriptions no record names are removed when not written
  // again.
  bool keep_user_files = false;
  // The last way out each refusal names: `convert`'s --force, or for a
  // command without one another folder to write into.
  std::string replace_anyway = std::string(kForceRemedy);
  // A conversion holds its output folder from before it reads what earlier
  // runs left there until its output is in place: a second conversion or
  // an apply into the folder waits, and a conversion after it finds the
  // first's output as an earlier run's. Called once, before waiting, when
  // another conversion or an apply holds the folder.
  std::function<void()> on_wait = {};
  // Called with the result once the output is in place, the folder still
  // held: what the caller writes beside the output (the command line's
  // report and its line in the run record) lands before the next
  // conversion reads the folder.
  std::function<void(const models::ConversionResult&)> after_move = {};
};

// An entry an earlier run's record names.
struct EarlierEntry {
  std::string path = {};    // "name", "name/" (a folder) or "meshes/name/"
  std::string what = {};    // as the record says: "review", "urdf", "run", ...
  std::string sha256 = {};  // of a file as written; empty when the record kept none
};

// A run record that is there but cannot be read.
struct UnreadableRecord {
  std::string path = {};  // in the form of EarlierEntry::path
  std::string why = {};   // the refusal, naming the record
};

struct EarlierOutput {
  // The output folder as the caller named it (messages name files below it).
  std::filesystem::path folder = {};
  std::vector<EarlierEntry> entries = {};
  // The robots the readable records are of, in record order.
  std::vector<std::string> robots = {};
  // Each record that is there but could not be read, in record order: what
  // it names is unknown, so its files count as no conversion's.
  std::vector<UnreadableRecord> unreadable = {};

  // Whether an earlier record names `path` (a folder's with or without its
  // final "/").
  bool names(std::string_view path) const;
  // The entries as OutputStaging::commit's `owned`: each one this run does
  // not write again leaves with the move.
  std::vector<std::string> owned() const;
};

// The entries the readable run records in `out_dir` name (a record that
// cannot be read names nothing; each record names itself); none when the
// folder does not exist.
EarlierOutput read_earlier_output(const std::filesystem::path& out_dir);

// Refuses (errors::OutputRefusedError, one line per file, each saying what
// to do) every file an entry names that was changed since its run wrote it,
// and every one of `will_write` (paths in the form of EarlierEntry::path)
// where something stands that no entry names. Each line ends with
// `replace_anyway` as its last way out, or kOtherFolderRemedy where what
// stands there is of a kind the move into place never replaces (a folder or
// a link where a file goes, a file where a folder goes), forced or not.
// When records could not be read, a
// line for each says why before the files no entry names, which are then
// called unnamed by a readable record rather than written by no conversion;
// such a record that `will_write` would overwrite is said so on its own
// line, not listed among those files.
void refuse_losses(const EarlierOutput& earlier, const std::vector<std::string>& will_write,
                   std::string_view replace_anyway = kForceRemedy);

// The entries a run staged in `staging_dir`, in the form of
// EarlierEntry::path; the dataset logs (appended, never replaced) left out.
std::vector<std::string> staged_entries(const std::filesystem::path& staging_dir);

// The line that says the conversions of other robots than `robot_name` the
// folder held were replaced; none when it held none.
std::optional<std::string> replaced_robots_line(const EarlierOutput& earlier, const std::string& robot_name);
// Whether `line` is such a line (the console shows it whatever else it says).
bool is_replaced_robots_line(std::string_view line);

// What a conversion of `robot_name` writes whatever else it is asked for:
// the URDF, its run record, its mesh folder and, when `review`, the review.
std::vector<std::string> first_outputs(const std::string& robot_name, bool review);

}  // namespace vantorel::pipeline
