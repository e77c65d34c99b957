/*
 * Measures a converter by running it on robots whose structure is already known. Each URDF is read
 * as the truth, turned, saved as a GLB and handed to the converter as a separate process; the URDF
 * and JSON files it writes are read back and scored against the truth. run_convert_eval first
 * lists all tasks, then works on them in several threads, each filling its own slot of the report.
 * A failure stays with its robot as an error text and does not stop the run.
 */
#include "vantorel/benchmark/convert_eval.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <sstream>

#include <Eigen/Geometry>

#include "vantorel/benchmark/crossfit.h"
#include "vantorel/util/job_threads.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/made_folders.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/random.h"
#include "vantorel/util/subprocess.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;

// Serves as both the exception text and the mark by which run_convert_eval sorts out such scenes,
// so it has to reach RobotEval::error without any prefix.
constexpr std::string_view kTooFewLinks = "fewer than two links with geometry";

// FNV-1a of the key: a robot's share of the random turn's seed.
std::uint64_t key_hash(std::string_view key) {
  std::uint64_t h = 1469598103934665603ULL;
  // Unsigned, so bytes of 128 and above are not sign-extended before the XOR. The multiplication
  // wraps modulo 2^64.
  for (const unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// A file that cannot be opened and one that does not parse both give nullopt, so callers treat a
// broken record like an absent one.
std::optional<Json> read_json_file(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json parsed = util::parse_json(text, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// The robot's words, as the crossfit groups read a catalogue entry's tags.
std::string group_of_kind(const std::string& kind) {
  std::vector<std::string> words;
  std::string word;
  // The added space ends the last word. Digits and hyphens separate words here, so "six-axis arm"
  // gives "six", "axis", "arm".
  for (const char c : kind + " ") {
    if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return robot_group(words);
}

// An empty selection means all robots. Otherwise a name must equal the file stem or the folder
// exactly; a folder name selects every URDF in it.
bool wanted(const EvalOptions& options, const fs::path& urdf, const fs::path& root) {
  if (options.robots.empty()) return true;
  const std::string stem = urdf.stem().string();
  const std::string folder = robot_folder(urdf, root);
  return std::any_of(options.robots.begin(), options.robots.end(),
                     [&](const std::string& r) { return r == stem || r == folder; });
}

// Each joint's confidence and, where the record has one, the gate's status
// ("auto" or "review"); without a status the gate's threshold decides.
void read_gate(const Json& joints, std::map<std::pair<std::string, std::string>, GateDecision>& gate) {
  if (!joints.is_array()) return;
  for (const Json& joint : joints) {
    // The contains checks must come before the lookups, because operator[] on a const object may
    // not be given a missing key.
    if (!joint.is_object() || !joint.contains("parent") || !joint.contains("child")) continue;
    if (!joint["parent"].is_string() || !joint["child"].is_string()) continue;
    GateDecision decision;
    const Json confidence = joint.value("confidence", Json());
    // A missing confidence counts as 0.0 in the threshold comparison below.
    decision.confidence = confidence.is_number() ? confidence.get<double>() : 0.0;
    const Json status = joint.value("status", Json());
    decision.auto_accepted = status.is_string() ? status.get<std::string>() == "auto"
                                                : decision.confidence >= kAutoAcceptConfidence;
    const Json source = joint.value("source", Json());
    if (source.is_string()) decision.source = source.get<std::string>();
    // Assignment replaces the whole decision, so a second document read into the same map
    // overrides the first joint by joint, and joints it does not mention stay.
    gate[{joint["parent"].get<std::string>(), joint["child"].get<std::string>()}] = decision;
  }
}

// The gate summary's decisions laid over the joints already read: status
// and reasons, the confidence and source kept.
void read_gate_decisions(const Json& decisions, std::map<std::pair<std::string, std::string>, GateDecision>& gate) {
  if (!decisions.is_array()) return;
  for (const Json& d : decisions) {
    if (!d.is_object() || !d.contains("parent") || !d.contains("child")) continue;
    if (!d["parent"].is_string() || !d["child"].is_string()) continue;
    const auto found = gate.find({d["parent"].get<std::string>(), d["child"].get<std::string>()});
    // Decisions only amend joints that read_gate has stored; a pair it did not see is ignored, not
    // added.
    if (found == gate.end()) continue;
    const Json status = d.value("status", Json());
    if (status.is_string()) found->second.auto_accepted = status.get<std::string>() == "auto";
    // Reasons are replaced, not appended, and end up empty when the decision lists none.
    found->second.reasons.clear();
    for (const Json& reason : d.value("reasons", Json::array())) {
      if (reason.is_string()) found->second.reasons.push_back(reason.get<std::string>());
    }
  }
}

// One URDF in one scene mode; with two modes, the same file gives two tasks.
struct Task {
  fs::path root;
  fs::path urdf;
  std::string group;
  SceneMode mode = SceneMode::kLinks;
};

// Exceptions derived from std::exception become the result's error text, so the worker thread goes
// on to the next robot.
RobotEval evaluate_one(const Task& task, const EvalOptions& options) {
  const std::string stem = task.urdf.stem().string();
  const std::string folder = robot_folder(task.urdf, task.root);
  RobotEval eval;
  try {
    const RobotScene truth = build_robot_scene(task.urdf, task.root, task.mode);
    if (truth.link_names().size() < 2) throw std::runtime_error(std::string(kTooFewLinks));
    // Keyed by the stem alone, so a robot gets the same turn in both modes, whatever the thread or
    // order it runs in.
    const Eigen::Matrix3d turn = input_rotation(options.pose, options.seed, stem);
    // Each mode's scene and conversion in a folder of its own; the one-part
    // scenes where they always were.
    const fs::path dir = options.work_dir / folder / (task.mode == SceneMode::kLinks ? stem : stem + "-bodies");
    // Noted: an interrupt before anything is written here removes it again.
    const std::vector<fs::path> made = util::make_noted_folders(dir);
    const fs::path glb = dir / (stem + ".glb");
    // Only the saved input is turned. The truth stays as read, and the turn goes along separately
    // so that scoring can account for it.
    save_scene_glb(rotated_scene(truth, turn), glb);
    eval = convert_and_score(truth, glb, turn, dir, options);
    // Reached only after successful scoring: an exception skips it, and the files of a failed
    // conversion remain for inspection. The error code keeps a failed removal from turning a
    // scored robot into an error.
    if (!options.keep_outputs) {
      std::error_code ec;
      fs::remove_all(dir, ec);
      util::forget_made_folders(made);
    }
  } catch (const std::exception& e) {
    eval = RobotEval{};
    eval.error = e.what();
  }
  // Filled in after the try block because both the scoring result and the error path assign a
  // whole new eval.
  eval.robot = stem;
  eval.folder = folder;
  eval.group = task.group;
  eval.mode = task.mode;
  return eval;
}

}  // namespace

// The match is exact and case-sensitive; these are the words input_pose_name gives back.
std::optional<InputPose> parse_input_pose(std::string_view text) {
  if (text == "upright") return InputPose::kUpright;
  if (text == "random") return InputPose::kRandom;
  if (text == "yup") return InputPose::kYUp;
  return std::nullopt;
}

std::string_view input_pose_name(InputPose pose) {
  switch (pose) {
    case InputPose::kRandom:
      return "random";
    case InputPose::kYUp:
      return "yup";
    case InputPose::kUpright:
      break;
  }
  return "upright";
}

Eigen::Matrix3d input_rotation(InputPose pose, std::uint64_t seed, std::string_view robot_key) {
  if (pose == InputPose::kYUp) {
    // glTF's convention: (x, y, z) of a Z-up model is written as (x, z, -y).
    return Eigen::AngleAxisd(-std::numbers::pi / 2, Eigen::Vector3d::UnitX()).toRotationMatrix();
  }
  if (pose == InputPose::kRandom) {
    // The generator is made afresh for each call, so the turn depends on seed and key alone. Four
    // normal draws, normalised, give a rotation spread evenly over all orientations.
    util::Rng rng(seed ^ key_hash(robot_key));
    Eigen::Quaterniond q(rng.normal(), rng.normal(), rng.normal(), rng.normal());
    return q.normalized().toRotationMatrix();
  }
  return Eigen::Matrix3d::Identity();
}

// Columns are taken by position, folder first and kind second. A missing README gives an empty
// map, and the run then files its robots under "other".
std::map<std::string, std::string> robot_groups_from_readme(const fs::path& robots_root) {
  std::map<std::string, std::string> groups;
  std::ifstream in(robots_root / "README.md");
  std::string line;
  while (std::getline(in, line)) {
    // "| folder | kind | ..." rows; the header and the rule have no folder.
    if (!line.starts_with("|")) continue;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    std::string cell;
    while (std::getline(row, cell, '|')) cells.emplace_back(util::py_strip(cell));
    if (cells.size() < 2 || cells[0].empty() || cells[0] == "robot" || cells[0].find('-') == 0) continue;
    // "ur_description (UR5)": the folder is the first word.
    const std::string folder = cells[0].substr(0, cells[0].find(' '));
    // A later row for the same folder replaces the earlier one.
    groups[folder] = group_of_kind(cells[1]);
  }
  return groups;
}

// The URDF is required and its absence throws. The JSON files beside it are optional and add
// renames, gate decisions and the reported turn where present.
ConvertedRobot read_conversion(const fs::path& out_dir, const std::string& robot_name) {
  const fs::path urdf = out_dir / (robot_name + ".urdf");
  if (!fs::is_regular_file(urdf)) throw std::runtime_error("no URDF written: " + urdf.string());
  ConvertedRobot out;
  out.scene = build_robot_scene(urdf, out_dir);
  if (const auto names = read_json_file(out_dir / (robot_name + ".names.json"))) {
    const Json renamed = names->value("renamed", Json::object());
    for (const auto& [old_name, new_name] : renamed.items()) {
      if (new_name.is_string()) out.renamed[old_name] = new_name.get<std::string>();
    }
  }
  if (const auto provenance = read_json_file(out_dir / (robot_name + ".provenance.json"))) {
    read_gate(provenance->value("joints", Json::array()), out.gate);
    const Json orientation = provenance->value("orientation", Json::object());
    if (orientation.is_object() && orientation.contains("turn_deg") && orientation["turn_deg"].is_number()) {
      out.reported_turn_deg = orientation["turn_deg"].get<double>();
    }
  }
  // A review document, when the build writes one, has the gate's own word:
  // its summary's status and reasons.
  if (const auto review = read_json_file(out_dir / (robot_name + ".review.json"))) {
    // Has to follow the provenance file: joints listed here replace those read before, and the
    // summary's decisions are laid on last because they can only change joints already in the map.
    read_gate(review->value("joints", Json::array()), out.gate);
    const Json summary = review->value("gate_summary", Json::object());
    read_gate_decisions(summary.is_object() ? summary.value("decisions", Json::array()) : Json::array(), out.gate);
  }
  return out;
}

fs::path default_converter() {
  std::error_code ec;
  // The link exists on Linux; where it cannot be read, or no converter sits beside this
  // executable, the bare program name is returned.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path() / "orvanel-urdf";
    if (fs::is_regular_file(beside, ec)) return beside;
  }
  return "orvanel-urdf";
}

RobotEval convert_and_score(const RobotScene& truth, const fs::path& input, const Eigen::Matrix3d& input_turn,
                            const fs::path& dir, const EvalOptions& options) {
  const fs::path out = dir / "out";
  // Output left by an earlier run must go, or a converter that wrote nothing could be scored on
  // the old URDF.
  fs::remove_all(out);
  util::ProcessRequest request{.program = options.program,
                               .args = {"convert", input.string(), "-o", out.string()},
                               .env = options.env,
                               .stdout_file = dir / "convert.out",
                               .stderr_file = dir / "convert.err",
                               .timeout_s = options.timeout_s};
  request.args.insert(request.args.end(), options.convert_flags.begin(), options.convert_flags.end());
  const util::ProcessOutcome outcome = util::run_process(request);
  if (!outcome.ok()) throw std::runtime_error("convert: " + outcome.describe() + " (see " + (dir / "convert.err").string() + ")");
  // The converter is expected to name its files after the input, so "arm.glb" is looked up as
  // "arm.urdf".
  return score_conversion(truth, input_turn, read_conversion(out, input.stem().string()));
}

EvalReport run_convert_eval(const EvalOptions& options, std::ostream* progress) {
  std::vector<Task> tasks;
  for (const SceneMode mode : options.modes) {
    for (const fs::path& root : options.roots) {
      const auto groups = robot_groups_from_readme(root);
      for (const fs::path& urdf : find_robot_urdfs(root)) {
        if (!wanted(options, urdf, root)) continue;
        const std::string folder = robot_folder(urdf, root);
        const auto g = groups.find(folder);
        tasks.push_back({root, urdf, g != groups.end() ? g->second : std::string("other"), mode});
      }
    }
  }
  // Sized before the threads start, so each task writes its own element without a lock or
  // reallocation, and results keep task order whatever finishes first.
  EvalReport report{options, std::vector<RobotEval>(tasks.size())};
  std::atomic<std::size_t> done{0};
  std::mutex print;
  util::run_on_threads(tasks.size(), options.jobs, [&](std::size_t i) {
    // An interrupted run begins no robot: it is ending.
    if (util::processes_stopping()) return;
    const auto start = std::chrono::steady_clock::now();
    report.robots[i] = evaluate_one(tasks[i], options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The increment hands each finished robot its own number, but it is taken before the print
    // lock, so lines can appear slightly out of order.
    const std::size_t count = ++done;
    if (progress == nullptr) return;
    const std::string line = "[" + std::to_string(count) + "/" + std::to_string(tasks.size()) + "] " +
                             report.robots[i].robot + (tasks[i].mode == SceneMode::kBodies ? " (per body)" : "") +
                             ": " + (report.robots[i].error.empty() ? std::string("scored") : report.robots[i].error) +
                             " (" + util::format_fixed(seconds, 1) + " s)\n";
    // A conversion the interrupt ended is no finding about the robot: once
    // the run is stopped, no robot's line is said.
    const std::lock_guard lock(print);
    util::unless_stopping([&] { *progress << line << std::flush; });
  });
  // Scenes with fewer than two links say nothing about joints or frames.
  for (const RobotEval& r : report.robots) {
    // Copied out before the erase below, which uses the same test, so a scene ends up in exactly
    // one of the two lists.
    if (r.error == kTooFewLinks) report.left_out.push_back(r);
  }
  std::erase_if(report.robots, [](const RobotEval& r) { return r.error == kTooFewLinks; });
  return report;
}

}  // namespace vantorel::benchmark
