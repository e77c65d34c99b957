#pragma once
// End-to-end evaluation of the converter on real robot descriptions, as a
// user meets it: each description's rest pose is saved as one GLB scene
// (turned upright, at random or Y-up on the way in), the real command-line
// converter is run on it in a process of its own, and the URDF it writes is
// read back and scored against the description: the root link, the frame
// the robot comes out in, the parent links, kinds, axes and hinge lines of
// its joints and the share of auto-accepted joints that are right, each
// beside its trivial baseline (every joint revolute; a random world axis).
// The command is `vantorel-convert-eval` (cli/convert_eval_command.h).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vantorel/benchmark/robot_scene.h"
#include "vantorel/util/json.h"

namespace vantorel::benchmark {

// How the upright scene is handed to the converter.
enum class InputPose {
  kUpright,  // as the description has it: Z-up, base down
  kRandom,   // turned by a random rotation
  kYUp,      // exported Y-up, as CAD exporters write glTF: +Z becomes +Y
};
std::optional<InputPose> parse_input_pose(std::string_view text);  // "upright", "random", "yup"
std::string_view input_pose_name(InputPose pose);

// The rotation applied to a robot's upright scene. The random turn is drawn
// from a generator seeded by `seed` and the robot's key, so a robot gets the
// same turn whatever else is evaluated beside it.
Eigen::Matrix3d input_rotation(InputPose pose, std::uint64_t seed, std::string_view robot_key);

// A joint's line, angle and share thresholds of the score.
inline constexpr double kAxisToleranceDeg = 15.0;
inline constexpr double kHingeToleranceM = 0.01;
inline constexpr double kAutoAcceptConfidence = 0.85;

// The gate's word on one output joint.
struct GateDecision {
  double confidence = 0.0;
  bool auto_accepted = false;
  std::string source = {};  // the record's "source", where it has one
  std::vector<std::string> reasons = {};  // the gate's reasons for review, where the review document says them
};

// What a conversion wrote, read back: the output's links at zero pose in
// its own frame with the joints collapsed onto links with geometry, the
// rename map (input name to link name) and the gate's decisions by
// (parent, child) link names.
struct ConvertedRobot {
  RobotScene scene;
  std::map<std::string, std::string> renamed = {};
  std::map<std::pair<std::string, std::string>, GateDecision> gate = {};
  std::optional<double> reported_turn_deg = std::nullopt;  // the turn the result reports, when it reports one
};

// Counts of one robot or a pool of robots; every share is one count over
// another.
struct JointTally {
  int true_joints = 0;
  int paired = 0;          // true joints whose two links an output joint pairs, either way
  int parents_right = 0;   // ... with the parent the description has
  int matched = 0;         // paired, or merged into one output link (a fixed joint)
  int kinds_right = 0;     // same family: revolute and continuous one, fixed included
  int revolute_true = 0;   // matched joints of the revolute family: the "every joint revolute" baseline
  int movable = 0;         // matched true movable joints
  int movable_fixed = 0;   // ... that the output has fixed (or merged into one link)
  int axes_right = 0;      // ... whose output axis lies within 15 degrees of the true line
  double axis_baseline = 0.0;  // ... expected right for a random one of the input's world axes
  int revolute_movable = 0;    // matched true revolute-family joints
  int hinges_right = 0;        // ... with the output's line within 1 cm of the true origin
  int auto_accepted = 0;       // output joints the gate accepts
  int auto_right = 0;          // ... whose kind (and axis, when movable) is right

  JointTally& operator+=(const JointTally& other);
  Json to_json() const;
};

// What the output writes inside and across the truth's links, in either
// scene mode: every output link belongs to the true link that holds most of
// its surface, so bodies of one link written as links of their own are seen
// as one. Beside each figure the trivial answers on the output's own tree:
// every written joint fixed (nothing movable inside a link, no movable kind
// right) and every written joint revolute (`inside_written` movable inside,
// `rotary_paired` kinds right).
struct LinkTally {
  int true_movable = 0;         // the truth's movable joints
  int movable_kinds_right = 0;  // ... that an output joint pairs with their family
  int movable_auto_right = 0;   // ... and the gate accepts, its axis right
  int movable_paired = 0;       // ... that an output joint pairs, whatever its kind
  int rotary_paired = 0;        // ... of the revolute family
  int inside_written = 0;       // joints the output writes between two links of one true link
  int inside_movable = 0;       // ... movable
  int inside_auto = 0;          // ... movable and accepted by the gate
  int review_rows = 0;          // joints the gate sends to review

  LinkTally& operator+=(const LinkTally& other);
  Json to_json() const;
};

// One matched true joint beside the output's answer, for reading a score
// joint by joint (which source gave a wrong kind, with what confidence).
struct JointRow {
  std::string parent;  // the description's links
  std::string child;
  std::string true_kind;
  std::string output_kind;  // "fixed" where the two links were merged into one
  std::optional<double> axis_error_deg = std::nullopt;  // movable both ways: angle between the lines
  std::string source = {};
  std::optional<double> confidence = std::nullopt;
  bool kind_right = false;

  Json to_json() const;
};

// One joint the output writes, as the gate judged it, beside whether it is
// right: a true joint pairs its links and it has that joint's family (and,
// movable, its line within 15 degrees). The rows the gate cutoffs are fitted
// on.
struct OutputRow {
  std::string parent;  // the output's links
  std::string child;
  std::string kind;
  std::string source = {};
  double confidence = 0.0;
  bool auto_accepted = false;
  std::vector<std::string> reasons = {};
  bool paired = false;  // some true joint joins its two links
  bool right = false;   // its kind (and axis) that true joint's, either way round; fixed inside one true link
  bool reversed = false;     // paired, but hung the other way round (the child's true parent hangs from it)
  bool inside_link = false;  // its two links belong to one true link
  std::string true_kind = {};  // the kind of the true joint it pairs; empty when unpaired

  Json to_json() const;
};

// One robot's score.
struct RobotEval {
  std::string robot;   // the description's file stem
  std::string folder;  // its robot folder
  std::string group;   // arms, legged, hands or other
  SceneMode mode = SceneMode::kLinks;  // how the scene handed in was made
  std::string error;   // empty when converted and scored
  bool root_right = false;
  std::string true_root;
  std::string output_root;
  double tilt_deg = 0.0;  // angle between the truth's +Z, as the output has it, and +Z
  double turn_deg = 0.0;  // full angle of the output frame's turn against the upright truth
  double registration_rms_m = 0.0;
  std::optional<double> reported_turn_deg = std::nullopt;
  int true_parts = 0;  // the scene's parts handed in (per body: its bodies)
  int true_links = 0;  // ... and the links they belong to
  JointTally tally = {};
  LinkTally links = {};
  std::vector<JointRow> joint_rows = {};  // every matched true joint, in the description's order
  std::vector<OutputRow> output_rows = {};  // every joint the output writes, in its order

  Json to_json() const;
};

// Scores a conversion against the upright truth. `input_turn` is the
// rotation the input scene was given. Output links are matched to the
// description's parts by name, then through the rename map, then by geometry
// (every true part goes to the output link that holds most of its surface),
// so renamed and merged links are found; the output frame is registered to
// the truth's on the matched parts' geometry. A truth of one part per body
// is scored by its links (LinkTally's rule): a true joint is the output's
// joint between links of its two true links, a joint between links of one
// true link is inside it (right only when fixed). The root is right when the
// output's root is (or, per body, belongs to) the true root or a link welded
// to it: the description's root is often a marker welded to the body (a
// floating base's marker of a milligram), and a tree hung from the body it
// marks moves exactly as one hung from the marker.
RobotEval score_conversion(const RobotScene& truth, const Eigen::Matrix3d& input_turn, const ConvertedRobot& output);

// The robot groups of a robots folder's README table ("| robot | kind |
// ..."): folder name to arms, legged, hands or other, from the kind's words.
std::map<std::string, std::string> robot_groups_from_readme(const std::filesystem::path& robots_root);

// The command-line converter beside the running program when there is
// one, else "orvanel-urdf" (found on the PATH).
std::filesystem::path default_converter();

struct EvalOptions {
  std::vector<std::filesystem::path> roots;  // folders of robot description folders
  std::vector<std::string> robots = {};      // keep only these URDF stems or robot folders; empty: all
  InputPose pose = InputPose::kUpright;
  // The scene modes each robot is handed in as, each scored on its own (the
  // robots of the first mode first, then those of the next).
  std::vector<SceneMode> modes = {SceneMode::kLinks};
  std::uint64_t seed = 0;
  std::filesystem::path program = "orvanel-urdf";
  std::vector<std::string> convert_flags = {};  // added after "convert <glb> -o <dir>"
  std::vector<std::pair<std::string, std::string>> env = {};
  std::filesystem::path work_dir;  // inputs and outputs, one folder per robot
  double timeout_s = 1800.0;
  int jobs = 1;
  bool keep_outputs = true;  // false: each robot's folder goes once it is scored (a failed one stays)
};

struct EvalReport {
  EvalOptions options;
  std::vector<RobotEval> robots;  // in description order
  // Descriptions left out of the scores, with why (fewer than two links
  // with geometry): they say nothing about joints or frames.
  std::vector<RobotEval> left_out = {};

  // Keys "schema" ("vantorel.convert-eval/1"), "pose", "modes", "seed",
  // "env", "convert_flags", "robots" (each with its "mode"), "groups" and
  // "pooled" (of the first mode's robots, as a run of one mode has them), and
  // "by_mode" ({mode: {"groups", "pooled"}}), "left_out" ([{"robot",
  // "folder", "mode", "reason"}]).
  Json to_json() const;
  // Per-robot rows, then per group and pooled, with the baselines, and the
  // figures of the links of every mode side by side.
  std::string to_markdown() const;
};

// Reads a finished conversion in `out_dir` named `robot_name`: the URDF,
// `<robot>.names.json`, `<robot>.review.json` and `<robot>.provenance.json`
// (each optional but the URDF). Throws std::runtime_error when the URDF is
// missing or unreadable.
ConvertedRobot read_conversion(const std::filesystem::path& out_dir, const std::string& robot_name);

// One input file handed to the real converter in a process of its own
// (options.program with its environment, flags and time-out; the console in
// `dir`/convert.out and convert.err, the output in `dir`/out, emptied first),
// and what it wrote scored against `truth`, of which the input is the scene
// turned by `input_turn`. The robot is named by the input's stem, as the
// converter names it. Throws std::runtime_error when the conversion fails or
// writes no URDF.
RobotEval convert_and_score(const RobotScene& truth, const std::filesystem::path& input,
                            const Eigen::Matrix3d& input_turn, const std::filesystem::path& dir,
                            const EvalOptions& options);

// Every description under the roots (at least two links with geometry),
// converted and scored in order; one line of progress per robot goes to
// `progress` when given. A conversion that fails is scored as a row with its
// error.
EvalReport run_convert_eval(const EvalOptions& options, std::ostream* progress = nullptr);

}  // namespace vantorel::benchmark
