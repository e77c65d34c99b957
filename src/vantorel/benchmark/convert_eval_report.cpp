// The evaluation's records as JSON and as markdown tables.

#include <map>
#include <sstream>

#include "vantorel/benchmark/convert_eval.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::benchmark {
namespace {

// Robots pooled: how many there are and how many pass each frame test.
struct Pool {
  int robots = 0;
  int scored = 0;
  int root_right = 0;
  int turn_within_2 = 0;
  int tilt_within_5 = 0;
  JointTally tally = {};

  void add(const RobotEval& r) {
    ++robots;
    if (!r.error.empty()) return;
    ++scored;
    root_right += r.root_right ? 1 : 0;
    turn_within_2 += r.turn_deg <= 2.0 ? 1 : 0;
    tilt_within_5 += r.tilt_deg <= 5.0 ? 1 : 0;
    tally += r.tally;
  }

  Json to_json() const {
    return Json{{"robots", robots},           {"scored", scored},
                {"root_right", root_right},   {"turn_within_2deg", turn_within_2},
                {"tilt_within_5deg", tilt_within_5}, {"joints", tally.to_json()}};
  }
};

std::string ratio(double k, int n) {
  const std::string count = k == static_cast<int>(k) ? std::to_string(static_cast<int>(k)) : util::format_fixed(k, 1);
  return count + "/" + std::to_string(n);
}

std::string share(double k, int n) {
  if (n == 0) return "-";
  return ratio(k, n) + " (" + util::format_fixed(100.0 * k / n, 0) + "%)";
}

std::string degrees(double d) { return util::format_fixed(d, 1); }

double rounded(double v, int places) {
  const double scale = std::pow(10.0, places);
  return std::round(v * scale) / scale;
}

void robot_row(std::ostringstream& md, const RobotEval& r) {
  md << "| " << r.robot << " | " << r.group << " | ";
  if (!r.error.empty()) {
    md << "failed: " << r.error << " | | | | | | | |\n";
    return;
  }
  const JointTally& t = r.tally;
  md << (r.root_right ? "yes" : "no (" + r.output_root + ")") << " | " << degrees(r.tilt_deg) << " | "
     << degrees(r.turn_deg) << (r.reported_turn_deg ? " (says " + degrees(*r.reported_turn_deg) + ")" : std::string())
     << " | " << ratio(t.parents_right, t.paired) << " | " << ratio(t.kinds_right, t.matched) << " ("
     << ratio(t.revolute_true, t.matched) << ") | " << ratio(t.axes_right, t.movable) << " ("
     << ratio(t.axis_baseline, t.movable) << ") | " << ratio(t.hinges_right, t.revolute_movable) << " | "
     << ratio(t.auto_right, t.auto_accepted) << " |\n";
}

void pool_row(std::ostringstream& md, const std::string& name, const Pool& p) {
  const JointTally& t = p.tally;
  md << "| " << name << " | " << p.scored << "/" << p.robots << " | " << share(p.root_right, p.scored) << " | "
     << share(p.turn_within_2, p.scored) << " | " << share(p.tilt_within_5, p.scored) << " | "
     << share(t.parents_right, t.paired) << " | " << share(t.kinds_right, t.matched) << " | "
     << share(t.revolute_true, t.matched) << " | " << share(t.movable_fixed, t.movable) << " | "
     << share(t.axes_right, t.movable) << " | "
     << share(t.axis_baseline, t.movable) << " | " << share(t.hinges_right, t.revolute_movable) << " | "
     << share(t.auto_right, t.auto_accepted) << " |\n";
}

std::map<std::string, Pool> by_group(const std::vector<RobotEval>& robots) {
  std::map<std::string, Pool> groups;
  for (const RobotEval& r : robots) groups[r.group].add(r);
  return groups;
}

}  // namespace

JointTally& JointTally::operator+=(const JointTally& o) {
  true_joints += o.true_joints;
  paired += o.paired;
  parents_right += o.parents_right;
  matched += o.matched;
  kinds_right += o.kinds_right;
  revolute_true += o.revolute_true;
  movable += o.movable;
  movable_fixed += o.movable_fixed;
  axes_right += o.axes_right;
  axis_baseline += o.axis_baseline;
  revolute_movable += o.revolute_movable;
  hinges_right += o.hinges_right;
  auto_accepted += o.auto_accepted;
  auto_right += o.auto_right;
  return *this;
}

Json JointTally::to_json() const {
  return Json{{"true_joints", true_joints},
              {"paired", paired},
              {"parents_right", parents_right},
              {"matched", matched},
              {"kinds_right", kinds_right},
              {"baseline_all_revolute", revolute_true},
              {"movable", movable},
              {"movable_left_fixed", movable_fixed},
              {"axes_right", axes_right},
              {"baseline_random_world_axis", rounded(axis_baseline, 4)},
              {"revolute", revolute_movable},
              {"hinges_right", hinges_right},
              {"auto_accepted", auto_accepted},
              {"auto_right", auto_right}};
}

Json JointRow::to_json() const {
  Json j{{"parent", parent}, {"child", child}, {"true_kind", true_kind}, {"output_kind", output_kind},
         {"kind_right", kind_right}, {"source", source}};
  j["axis_error_deg"] = axis_error_deg ? Json(rounded(*axis_error_deg, 2)) : Json();
  j["confidence"] = confidence ? Json(rounded(*confidence, 4)) : Json();
  return j;
}

Json OutputRow::to_json() const {
  return Json{{"parent", parent},         {"child", child},   {"kind", kind},
              {"source", source},         {"confidence", rounded(confidence, 4)},
              {"auto_accepted", auto_accepted}, {"reasons", reasons}, {"paired", paired}, {"right", right}};
}

Json RobotEval::to_json() const {
  Json j{{"robot", robot}, {"folder", folder}, {"group", group}};
  if (!error.empty()) {
    j["error"] = error;
    return j;
  }
  j["root_right"] = root_right;
  j["true_root"] = true_root;
  j["output_root"] = output_root;
  j["tilt_deg"] = rounded(tilt_deg, 3);
  j["turn_deg"] = rounded(turn_deg, 3);
  j["reported_turn_deg"] = reported_turn_deg ? Json(rounded(*reported_turn_deg, 3)) : Json();
  j["registration_rms_m"] = rounded(registration_rms_m, 6);
  j["joints"] = tally.to_json();
  Json rows = Json::array();
  for (const JointRow& row : joint_rows) rows.push_back(row.to_json());
  j["joint_rows"] = std::move(rows);
  Json written = Json::array();
  for (const OutputRow& row : output_rows) written.push_back(row.to_json());
  j["output_rows"] = std::move(written);
  return j;
}

Json EvalReport::to_json() const {
  Json env = Json::object();
  for (const auto& [name, value] : options.env) env[name] = value;
  Json rows = Json::array();
  Pool all;
  for (const RobotEval& r : robots) {
    rows.push_back(r.to_json());
    all.add(r);
  }
  Json groups = Json::object();
  for (const auto& [name, pool] : by_group(robots)) groups[name] = pool.to_json();
  return Json{{"schema", "vantorel.convert-eval/1"},
              {"pose", std::string(input_pose_name(options.pose))},
              {"seed", options.seed},
              {"env", env},
              {"convert_flags", options.convert_flags},
              {"robots", rows},
              {"groups", groups},
              {"pooled", all.to_json()}};
}

std::string EvalReport::to_markdown() const {
  std::ostringstream md;
  md << "# Conversion end to end: " << input_pose_name(options.pose) << " input";
  if (options.pose == InputPose::kRandom) md << " (seed " << options.seed << ")";
  for (const auto& [name, value] : options.env) md << ", " << name << "=" << value;
  for (const std::string& flag : options.convert_flags) md << ", " << flag;
  md << "\n\n| robot | group | root right | tilt ° | turn ° | parents right | kinds right (all revolute) | "
        "axes within 15° (random world axis) | hinges within 1 cm | auto-accepted right |\n"
     << "|---|---|---|---|---|---|---|---|---|---|\n";
  Pool all;
  for (const RobotEval& r : robots) {
    robot_row(md, r);
    all.add(r);
  }
  md << "\n| group | scored | root right | turn ≤ 2° | tilt ≤ 5° | parents right | kinds right | all revolute | "
        "movable left fixed | axes within 15° | random world axis | hinges within 1 cm | auto-accepted right |\n"
     << "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const auto& [name, pool] : by_group(robots)) pool_row(md, name, pool);
  pool_row(md, "**all**", all);
  md << "\nParents: true joints whose two links an output joint pairs, hung the right way. Kinds: true joints "
        "paired or merged into one link (fixed); revolute and continuous are one family. Axes: true movable "
        "joints among those, as lines. Random world axis: the expected share for one of the input's three world "
        "axes picked at random (a uniformly random direction would score "
     << util::format_fixed(100.0 * (1.0 - std::cos(kAxisToleranceDeg * 3.141592653589793 / 180.0)), 1)
     << "%).\n";
  return md.str();
}

}  // namespace vantorel::benchmark
