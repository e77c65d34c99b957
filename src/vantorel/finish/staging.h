#pragma once
// Output that is all there or not there at all. A conversion writes into a
// fresh staging folder beside its output folder and moves what it wrote into
// place at the end, so that an error, an interrupt or a kill at any moment
// before the move leaves the output folder exactly as it was, holding nothing
// of the new conversion, and a run that fails leaves no new folder behind.
//
// The move swaps each staged entry with its target by an atomic exchange
// (files one by one, folders such as a robot's mesh folder whole), so a
// target is always either its old or its new self, and the staging folder
// keeps the old ones until the move is through. Interrupt and termination
// signals are held back while the renames run and delivered after them. A
// kill between two renames (SIGKILL cannot be held) leaves the move's
// journal in the staging folder: the next run that stages in the same place
// swaps back what the killed move had put in place, so the earlier output
// is whole again before anything new is written. Lines staged under "dataset/" are appended to the logs of the
// same names instead of replacing them; a log staged without a line is made
// empty where it is missing. The appends are part of the move: a log that
// cannot take its lines (a full disk) is cut back to its length before, and
// the earlier output is put back, as a refusal halfway through the renames is.
// The journal keeps each log's length before and after its lines, so a kill
// once the logs took them, before the move is marked done, has the next run
// cut back a log that holds nothing after them (and remove one, and a
// "dataset" folder, the killed run made) as it puts the earlier output back.
//
// Nothing is written through a symbolic link: a link where an output of the
// robot goes is refused before the work starts and again before the move.
// The output folder's own path is the caller's and may pass through links.
//
// The staging folder is ".vantorel-staging-<host>-<pid>-XXXXXX" beside the
// output folder (inside it when the parent cannot be written or lies on
// another file system). A staging folder left by a run that was killed is
// removed by the next conversion that stages in the same place, or beside
// the output folder it staged inside, its cut-short move undone first.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantorel::finish {

class OutputStaging {
 public:
  // Checks `out_dir` (the working directory when empty): it must be a folder
  // that can be written, or not exist yet below a folder that can; creates
  // missing parents (removed again unless the conversion commits) and the
  // staging folder. Throws errors::OutputRefusedError naming the folder.
  explicit OutputStaging(const std::filesystem::path& out_dir);
  ~OutputStaging();
  OutputStaging(const OutputStaging&) = delete;
  OutputStaging& operator=(const OutputStaging&) = delete;

  // Where every writer of the conversion writes.
  const std::filesystem::path& dir() const { return staging_; }
  // The output folder, absolute.
  const std::filesystem::path& out_dir() const { return target_; }

  // Refuses (errors::OutputRefusedError) when an output of `robot_name` in
  // the output folder would go through a symbolic link: "meshes",
  // "meshes/<robot>", "dataset" and its logs, and every entry whose name is
  // the robot name followed by "." or "_". The `input` itself, a link into
  // the output folder converted where it lies, is passed over: nothing is
  // written to it (and commit() refuses should anything be).
  void check_targets(const std::string& robot_name, const std::filesystem::path& input = {}) const;

  // Moves everything staged into the output folder and removes the staging
  // folder. Every target is checked before the first rename (a symbolic
  // link, or a file where a folder goes or the reverse, refuses with
  // errors::OutputRefusedError and changes nothing). `owned` names entries
  // of the output folder that belong to this output (what earlier runs
  // wrote there): "name" or "name/" in the folder, "meshes/name" or
  // "meshes/name/" in its "meshes" folder (any other text names nothing).
  // Each file or folder of them this run did not stage is removed with the
  // move (a "meshes" folder left empty by that too), and put back if the
  // move is undone; a link is never removed. Call once.
  void commit(const std::vector<std::string>& owned = {});

  // Called after each entry commit() moves into place, with its name (a
  // test stops a move halfway through it).
  void set_move_observer(std::function<void(const std::string&)> observer) { move_observer_ = std::move(observer); }
  // Called after each step of commit() that changes the staging folder
  // around the moves (the journal written, each log appended to as
  // "appended <name>", the end mark written, each entry removed
  // afterwards), with the step's name (a test kills the run there).
  void set_step_observer(std::function<void(const std::string&)> observer) { step_observer_ = std::move(observer); }

  // `path` inside the staging folder as it will be after commit(), below the
  // output folder as the caller named it; any other path unchanged.
  std::filesystem::path final_path(const std::filesystem::path& path) const;

 private:
  std::filesystem::path given_;
  std::filesystem::path target_;
  std::filesystem::path staging_;
  std::vector<std::filesystem::path> created_;  // parents made for target_, outermost first
  std::vector<std::filesystem::path> noted_;    // the same, noted for an interrupt (util/made_folders)
  bool target_existed_ = false;
  bool committed_ = false;
  std::function<void(const std::string&)> move_observer_;
  std::function<void(const std::string&)> step_observer_;
};

// The staging folders beside or inside `folder` that belong to runs of this
// host whose process is gone, as the next conversion finds them.
std::vector<std::filesystem::path> stale_staging_folders(const std::filesystem::path& folder);

// For a process on its way to ending of a signal: waits for a move into
// place under way to finish, then keeps every later move and every new
// staging folder waiting for good, and returns the staging folders of this
// process that are neither moved into place nor removed, with how many
// outputs were moved. The caller removes the folders and ends the process
// (an interrupted command leaves nothing of a run behind, and never half a
// move).
struct HeldStaging {
  std::vector<std::filesystem::path> folders;
  std::size_t moved = 0;
};
HeldStaging hold_live_staging();

// What the next conversion staging in `folder` does first: each stale
// staging folder's cut-short move undone by its journal (a finished one left
// as it is; one an earlier build wrote in its first form undone too), then
// the folder removed. A folder whose journal is of a form this build does
// not know stays as it is, with the earlier entries it may hold. Returns how
// many were removed; never throws for a folder it cannot read.
std::size_t recover_stale_staging(const std::filesystem::path& folder);

}  // namespace vantorel::finish

// The module at large (its place in the map, its rules and what it leans on):
//
// Output a user can trust: `OutputStaging` (`staging`), the fresh staging folder
// ".vantorel-staging-<host>-<pid>-XXXXXX" beside the output folder that every writer of a
// conversion or a review application writes into, the symbolic-link refusal before the work and
// again before the move, the move into place (every entry that is there swapped with its
// replacement by `renameat2(RENAME_EXCHANGE)`, new ones renamed, the URDF last, interrupt and
// termination signals held while it runs, staged "dataset/" lines appended to the logs) with its
// journal (written whole, then renamed; removed first once the move is through, so a finished move
// is never taken for one that died), from which the next run staging in the same place undoes a
// move that a kill cut short, never an entry already published, and the removal of staging folders
// of dead runs (`recover_stale_staging`); the finish's promises about its output
// (`output`): the requests the build cannot serve (`unavailable_requests`), the robot's
// own mesh folder `meshes/<robot>/` (`robot_mesh_dir`), the mesh files its descriptions name
// (`referenced_mesh_files`, which alone go into the ZIP) and the pruning of the rest, the MuJoCo
// `<compiler meshdir>` hint and `FinishStepError`, which names the step and part that failed; the
// report's lines on where masses, limits, velocities and efforts came from, placeholders flagged
// for review (`assumptions`: `note_density_sources`, `assumption_lines`)
