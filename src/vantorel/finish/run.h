#pragma once
// The working state of one finish, shared by the files that hold its steps.
// Internal to the pipeline module.

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/collision/rest_clearance.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/finish/written_urdf.h"
#include "vantorel/validate/model_input.h"

namespace vantorel::finish::detail {

// The collision files of the parts as they stand, to be put back when a
// later pass must cut them again for other groups.
struct CollisionFiles {
  std::vector<std::vector<Path>> paths;  // per part
  std::vector<std::pair<Path, std::string>> bytes;

  static CollisionFiles of(const std::vector<models::AssemblyPart>& parts, const Path& own_folder);
  void restore(std::vector<models::AssemblyPart>& parts) const;
};

// A guessed joint the check found misbehaving beside a joint that locked or
// was thrown about, retried movable before it may be written fixed, with
// two parts that joint moved against each other between them; a pair no
// weld spares (the joint's child's child against its parent) names no guess.
using SparedPair = finish::SparedPair;

struct FinishRun {
  const std::string& robot_name;
  std::vector<models::AssemblyPart>& parts;
  std::vector<models::JointPrediction>& joints;  // the caller's list, changed in place
  Path out_dir;
  Path mesh_dir;
  const PipelineOptions& options;
  const std::optional<std::vector<models::JointPrediction>>& loop_joints;
  AssemblyArgs assembly;
  const FinishServices& services;
  // Anchored or free and the root link's frame, decided once before the
  // first assembly and written into every format.
  BaseDecision base = {};
  // Link pairs whose collision geometry overlaps at rest and cannot be
  // trimmed apart: every format that can excludes their contacts.
  std::vector<std::pair<std::string, std::string>> excluded_contacts = {};
  // Part pairs the joint stage found touching at rest with no joint between
  // them (a loop the chain could not move in): excluded as well.
  std::vector<std::pair<std::string, std::string>> rest_contacts = {};
  // The joints that stand as given (InputRecord::settled), by their children.
  std::set<std::string> settled = {};
  // Pairs of the guesses retried movable: cut apart along the motion of
  // their joint, and excluded where the format can.
  std::vector<SparedPair> spared = {};
  // Whether MuJoCo checks the guesses as written after the screen, its
  // drive judging what the collision clearance alone would guess, and
  // whether the last clearance left it a guess to judge so (one whose
  // motion runs into the cut from its parent).
  bool guesses_checked = false;
  bool left_to_drive = false;

  std::vector<std::string> collision_warnings = {};
  // What steps 6 and 7 attached to the first result.
  std::vector<Json> sensors = {};
  std::optional<Json> mobility_report = std::nullopt;
  std::optional<models::ConversionResult> result = std::nullopt;
  Path urdf_path = {};
  // The round trip of the URDF and the MJCF as the behaviour check of
  // guessed joints read them, with their runs in MuJoCo: the closing
  // records keep those runs rather than make them twice.
  std::optional<RoundTripReport> verified = std::nullopt;
  // Past the joints MuJoCo is asked to simulate: the closing reads the
  // formats back without driving the robot.
  bool unscreened = false;
  // The MJCF the behaviour check read, written before the other exports:
  // the export step keeps it and its warnings, in their place.
  struct CheckedModel {
    std::optional<Path> mjcf_path = std::nullopt;
    std::vector<std::string> warnings = {};
  };
  std::optional<CheckedModel> checked_model = std::nullopt;
  // The collision files as the decomposition wrote them, before any cut,
  // kept where a guess may yet be written fixed and the pairs cut again for
  // the groups that makes.
  std::optional<CollisionFiles> uncut = std::nullopt;
  // Work begun on the side, waited on when it goes: the run's own (parts
  // measured, decompositions made ahead) before the finish returns.
  struct Ahead {
    std::vector<std::shared_future<void>> work;
    Ahead() = default;
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;
    ~Ahead() {
      for (const auto& w : work) w.wait();
    }
  };
  // The parts whose decompositions the clearance began making again while
  // it ran, each with the flag that stops it.
  std::map<std::size_t, std::shared_ptr<std::atomic<bool>>> bridging_ahead = {};
  Ahead ahead = {};
  // Pair checks of the collision clearance, shared by its passes.
  std::shared_ptr<collision::ClearanceMemo> clearance_memo = std::make_shared<collision::ClearanceMemo>();
  // The URDF as the exports begin, parsed while they run for the readers
  // during and after them (read_written_urdf takes it for the same bytes).
  std::unique_ptr<UrdfParseAhead> urdf_ahead = nullptr;
  // Set by the finish when a MuJoCo check of the URDF as written follows
  // the simulation screen: starts that check of the URDF as it stands now,
  // beside the screen's last run. The screen calls it once it knows the
  // URDF no longer changes unless a repair rewrites it.
  std::function<void()> check_ahead = nullptr;
  // The joints as the last simulation screen left them, with the limits it
  // estimated: a later pass, begun on other demotions, most often
  // estimates the same, and its check begins on them before its screen.
  std::optional<std::vector<models::JointPrediction>> last_screened = std::nullopt;

  // Assembles with `js` and makes the fresh result current, carrying over
  // what the first pass attached to the result (collision warnings at the
  // head, sensors, mobility report) so a re-export loses none of it.
  Path reexport(const std::vector<models::JointPrediction>& js);
  // The first assembly; puts the collision warnings in front.
  void first_assembly();
};

// Steps 2 to 4: decimation, display meshes, collision geometry.
void prepare_meshes(FinishRun& run);
void collision_stage(FinishRun& run);
// Collision pieces of links that may collide trimmed apart where they
// overlap at rest; what cannot be trimmed becomes `excluded_contacts`.
void clearance_stage(FinishRun& run);
// Writes fixed each joint guessed for want of evidence (a "guess:" source)
// whose child overlaps at rest, beyond what a trim can take, a link other
// than its parent, or whose motion runs into the cut from its parent
// (`cleared`): as written it could only lock or be thrown about. Its axis
// and limits go, its source stays (it stays in review). With `driven` (the
// written files are checked in MuJoCo next) a cut across a joint's motion
// welds nothing: a gripper's knuckle or a finger set in its housing turns
// clear of such a cut as often as it runs into it (on the corpus's scenes,
// both modes, 12 of 16 such welds were real joints), and the check's drive
// finds the ones that lock. A guess whose child is in `settled` stands as
// given, a movable joint like any other. Returns the children changed.
std::vector<std::string> fix_guesses_held_by_overlaps(std::vector<models::JointPrediction>& joints,
                                                      const collision::ClearanceResult& cleared, bool driven = false,
                                                      const std::set<std::string>& settled = {});
// The movable guesses (by their children) twinned with those of
// `children` as the joint stage twins them (joints::twin_groups: same-shaped
// children of one parent or of same-shaped parents), without those given.
std::vector<std::string> twin_guesses(const std::vector<models::AssemblyPart>& parts,
                                      const std::vector<models::JointPrediction>& joints,
                                      const std::vector<std::string>& children);
// A joint guessed for want of evidence, written fixed: its axis and limits
// go, its source stays, so it stays in review.
void write_guess_fixed(models::JointPrediction& joint);
bool is_movable_guess(const models::JointPrediction& joint);
// A movable guess the finish may write fixed: no person or calibration
// stated its travel.
bool open_guess(const models::JointPrediction& joint);
// An open guess the finish may still write fixed: none whose child is in
// `settled` (FinishRun::settled), which stands as given.
bool weldable_guess(const models::JointPrediction& joint, const std::set<std::string>& settled);
// The movable guessed joints to write fixed after the written files were
// checked in MuJoCo (`report.motion`), by their children: each guess that
// was locked or thrown past the speed bound; each guess beside a joint that
// was (sharing a link with it), for a new hinge can lock or shake its
// neighbour, except a guess that looks like a real joint (real_looking_guesses)
// beside a failing guess, which is written fixed alone; every guess when
// the robot as a whole failed (it went
// non-finite, or a free base did not come to rest on its floor). A model
// that would not load, or was not checked, blames no joint. Empty when every
// check behaved or none ran. No guess is blamed for sitting beside a
// reading of `uncured` (by its child): one that welding its neighbours did
// not mend.
std::vector<std::string> misbehaving_guesses(const std::vector<models::AssemblyPart>& parts,
                                             const std::vector<models::JointPrediction>& joints,
                                             const RoundTripReport& report,
                                             const std::set<std::string>& uncured = {});
// The joints that are no open guess (readings, declared joints, guesses of
// stated travel) that `report` found locked or thrown past the speed bound,
// by their children.
std::set<std::string> failing_readings(const std::vector<models::AssemblyPart>& parts,
                                       const std::vector<models::JointPrediction>& joints,
                                       const RoundTripReport& report);
// The pairs to retry the guesses of `misbehaving_guesses` with before any
// of them is written fixed: for each joint that locked or was thrown past
// the speed bound, and each guess beside it (sharing a link with it), the
// two parts that joint moves against each other that would be one body with
// its neighbour had the guess been welded: the joint's child against its
// parent's parent and its siblings when the guess is the joint itself;
// against the guess's parent when the guess holds the joint's parent;
// against the guess's child when the guess is its sibling; the guess's child
// against the joint's parent when the guess hangs from the joint's child.
// Beside those, whatever its neighbours are, the joint's child and the
// child's own children against its parent's parent and its siblings, and
// the children against its parent: pairs no weld of a neighbour spares, the
// `guess` the joint itself when it is one (its weld ends the motion), else
// empty. Only pairs whose parts come within `near` (m) of each other at
// rest, and joints with an axis. Empty when the robot as a whole failed.
std::vector<SparedPair> spared_pairs(const std::vector<models::AssemblyPart>& parts,
                                     const std::vector<models::JointPrediction>& joints, const RoundTripReport& report,
                                     double near);
// Of the pairs a conversion cut apart (InputRecord::spared), those this
// finish cuts again: both parts there, the joint `via` movable and with its
// guess (if any) among the joints that stand as given.
std::set<SparedPair> spared_as_converted(const FinishRun& run, const std::vector<SparedPair>& converted);
// The line that says so, naming the joints whose motion the pairs are cut
// along.
std::string cut_again_line(const FinishRun& run);
// Of the guesses (by their children) in `children`, those that look like
// real joints: hinges or slides as guessed (`joints`) whose child carries a
// movable joint of its own as written (a link mid-chain, as a limb's are,
// not a cover or a bolt on one). A guess whose child is in `welded` is
// written fixed: it carries nothing movable for its parent.
std::vector<std::string> real_looking_guesses(const std::vector<models::JointPrediction>& joints,
                                              const std::vector<std::string>& children,
                                              const std::set<std::string>& welded = {});
// The names joined with ", ", as the finish's warning lines list links.
std::string comma_list(const std::vector<std::string>& names);
// "; N of them look like real joints, ... (names)" for the guesses of
// `children` that do (real_looking_guesses over the joints as `guessed`,
// those of `welded` written fixed), else nothing: how a line that writes
// guesses fixed says which of them were most likely real joints.
std::string real_looking_note(const std::vector<models::JointPrediction>& guessed,
                              const std::vector<std::string>& children, const std::set<std::string>& welded);
// With the screen asked for and more movable joints than the simulation
// screen and the behaviour check of guessed joints take on
// (validate::MOST_SIMULATED_JOINTS), the warning that says it was not run;
// otherwise none.
std::optional<std::string> too_many_to_simulate(const PipelineOptions& options,
                                                const std::vector<models::JointPrediction>& joints);
// Step 8.
void simulation_stage(FinishRun& run);
// Steps 9 to 14.
void export_stage(FinishRun& run);
// The MJCF alone (when asked for and there), for the behaviour check to read
// beside the URDF before the other exports are written (`checked_model`).
void export_checked_model(FinishRun& run);
// Steps 15 to 21.
void closing_stage(FinishRun& run);

}  // namespace vantorel::finish::detail
