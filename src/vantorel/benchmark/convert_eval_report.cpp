// The evaluation's records as JSON and as markdown tables.

#include <algorithm>
#include <map>
#include <sstream>

#include "vantorel/benchmark/convert_eval.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::benchmark {
namespace {

// Robots pooled: how many there are and how many pass each frame test.
struct Pool {
  // Counts of robots: `robots` takes in failed runs too, `scored` leaves them out, so scored never
  // exceeds robots and the frame counts below never exceed scored.
  int robots = 0;
  int scored = 0;
  int root_right = 0;
  int turn_within_2 = 0;
  int tilt_within_5 = 0;
  JointTally tally = {};
  LinkTally links = {};
  int parts = 0;
  int true_links = 0;

  // A failed robot raises `robots` and nothing else. Without the early return its untouched zero
  // angles would pass both angle tests and lift the shares. Three robots with one failure give
  // robots 3, scored 2.
  void add(const RobotEval& r) {
    ++robots;
    if (!r.error.empty()) return;
    ++scored;
    root_right += r.root_right ? 1 : 0;
    // Both limits are inclusive and in degrees: a turn of exactly 2.0 passes, 2.1 does not.
    turn_within_2 += r.turn_deg <= 2.0 ? 1 : 0;
    tilt_within_5 += r.tilt_deg <= 5.0 ? 1 : 0;
    tally += r.tally;
    links += r.links;
    parts += r.true_parts;
    true_links += r.true_links;
  }

  // The keys differ from the fields in places: "links" holds the whole link tally, while the plain
  // count `true_links` goes out as "links_with_geometry".
  Json to_json() const {
    return Json{{"robots", robots},           {"scored", scored},
                {"root_right", root_right},   {"turn_within_2deg", turn_within_2},
                {"tilt_within_5deg", tilt_within_5}, {"joints", tally.to_json()}, {"links", links.to_json()},
                {"parts", parts}, {"links_with_geometry", true_links}};
  }
};

// The numerator is a double because the random-axis baseline adds up thirds. A whole value prints
// without decimals, another with one: 2.0 of 5 gives "2/5", a single third of 1 gives "0.3/1".
std::string ratio(double k, int n) {
  const std::string count = k == static_cast<int>(k) ? std::to_string(static_cast<int>(k)) : util::format_fixed(k, 1);
  return count + "/" + std::to_string(n);
}

// A zero denominator gives "-", which keeps the division from being reached and tells "nothing to
// count" from "none right". 1 of 2 gives "1/2 (50%)".
std::string share(double k, int n) {
  if (n == 0) return "-";
  return ratio(k, n) + " (" + util::format_fixed(100.0 * k / n, 0) + "%)";
}

std::string degrees(double d) { return util::format_fixed(d, 1); }

// Scales, rounds halves away from zero and scales back: a third at 4 places becomes 3333.3, then
// 3333, then 0.3333. It shortens the JSON figures; the tables format their own text.
double rounded(double v, int places) {
  const double scale = std::pow(10.0, places);
  return std::round(v * scale) / scale;
}

// Both branches have to fill the ten columns of the header in to_markdown. A failed robot puts its
// error in the third cell and leaves the other seven blank.
void robot_row(std::ostringstream& md, const RobotEval& r) {
  md << "| " << r.robot << " | " << r.group << " | ";
  if (!r.error.empty()) {
    md << "failed: " << r.error << " | | | | | | | |\n";
    return;
  }
  // Each figure has its own denominator: parents over the paired joints, kinds over the matched
  // ones, axes over the movable ones, hinges over the revolute ones. The figure in brackets is the
  // trivial answer over the same denominator, so the two compare directly.
  const JointTally& t = r.tally;
  md << (r.root_right ? "yes" : "no (" + r.output_root + ")") << " | " << degrees(r.tilt_deg) << " | "
     << degrees(r.turn_deg) << (r.reported_turn_deg ? " (says " + degrees(*r.reported_turn_deg) + ")" : std::string())
     << " | " << ratio(t.parents_right, t.paired) << " | " << ratio(t.kinds_right, t.matched) << " ("
     << ratio(t.revolute_true, t.matched) << ") | " << ratio(t.axes_right, t.movable) << " ("
     << ratio(t.axis_baseline, t.movable) << ") | " << ratio(t.hinges_right, t.revolute_movable) << " | "
     << ratio(t.auto_right, t.auto_accepted) << " |\n";
}

// Thirteen cells, in the order of the second header in to_markdown; a change to one needs the same
// change to the other. Frame shares are over scored robots, joint shares over pooled joints, so a
// robot with many joints weighs more.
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

// The map sorts groups by name, so the tables come out in the same order however the robots were
// listed. A group seen for the first time starts from an empty Pool.
std::map<std::string, Pool> by_group(const std::vector<const RobotEval*>& robots) {
  std::map<std::string, Pool> groups;
  for (const RobotEval* r : robots) groups[r->group].add(*r);
  return groups;
}

// The report's modes in their order: the options', else those its robots have.
std::vector<SceneMode> modes_of(const EvalReport& report) {
  // Works on a copy, so the report stays as it was. A robot whose mode the options don't list
  // still gets a section, after the listed ones, in order of first appearance.
  std::vector<SceneMode> modes = report.options.modes;
  for (const RobotEval& r : report.robots) {
    if (std::find(modes.begin(), modes.end(), r.mode) == modes.end()) modes.push_back(r.mode);
  }
  // The list is never empty on return; EvalReport::to_json relies on that when it takes
  // modes.front(). A report without robots or modes thus shows one empty section per link.
  if (modes.empty()) modes.push_back(SceneMode::kLinks);
  return modes;
}

// The pointers lead into report.robots, so they hold only while the report lives and that vector
// isn't resized.
std::vector<const RobotEval*> robots_of(const EvalReport& report, SceneMode mode) {
  std::vector<const RobotEval*> out;
  for (const RobotEval& r : report.robots) {
    if (r.mode == mode) out.push_back(&r);
  }
  return out;
}

// The entries are RobotEval records whose `error` holds the reason for leaving them out. They go
// to their own list and enter no pool.
Json left_out_json(const std::vector<RobotEval>& left_out) {
  Json out = Json::array();
  for (const RobotEval& r : left_out) {
    out.push_back(Json{{"robot", r.robot}, {"folder", r.folder}, {"mode", std::string(scene_mode_name(r.mode))},
                       {"reason", r.error}});
  }
  return out;
}

// "k/n (k/n to two places)": a count per another.
std::string per(int k, int n) {
  // The cast keeps the quotient from being cut to a whole number: 10 and 4 give "10/4 (2.50)".
  // With n at 0 the brackets are dropped, so nothing is divided by zero.
  return std::to_string(k) + "/" + std::to_string(n) +
         (n > 0 ? " (" + util::format_fixed(static_cast<double>(k) / n, 2) + ")" : std::string());
}

// Written to follow the word "Scenes" in a heading as well as to stand alone in a table cell.
std::string_view mode_label(SceneMode mode) {
  return mode == SceneMode::kBodies ? "one part per body" : "one part per link";
}

// The links' figures of every mode, side by side, each beside the trivial
// answers on the output's own tree.
void links_table(std::ostringstream& md, const std::vector<std::pair<SceneMode, Pool>>& pools) {
  // The "0 /" in the rows below is fixed text: with every joint fixed, none inside a link is
  // movable and no movable joint has its kind right. With every joint revolute, all joints inside
  // a link are movable, hence `inside_written`.
  md << "\n| scenes | scored | parts / links | true movable joints | movable inside a link per true movable (all fixed / all "
        "revolute) | inside a link and auto-accepted | review rows per true movable | true movable with the right "
        "kind (all fixed / all revolute) | true movable auto-accepted right | auto-accepted right |\n"
     << "|---|---|---|---|---|---|---|---|---|---|\n";
  // One row per mode. The last cell reads the joint tally rather than the link tally, as that one
  // counts every accepted output joint, those inside a link included in per-body scenes.
  for (const auto& [mode, p] : pools) {
    const LinkTally& l = p.links;
    md << "| " << mode_label(mode) << " | " << p.scored << "/" << p.robots << " | " << p.parts << " / "
       << p.true_links << " | " << l.true_movable << " | "
       << per(l.inside_movable, l.true_movable) << " (0 / " << per(l.inside_written, l.true_movable) << ") | "
       << l.inside_auto << " | " << per(l.review_rows, l.true_movable) << " | "
       << share(l.movable_kinds_right, l.true_movable) << " (0 / " << share(l.rotary_paired, l.true_movable)
       << ") | " << share(l.movable_auto_right, l.true_movable) << " | "
       << share(p.tally.auto_right, p.tally.auto_accepted) << " |\n";
  }
  md << "\nBy true link: every output link belongs to the true link that holds most of its surface. Inside a link: "
        "an output joint between two links of one true link (right only when fixed). All fixed / all revolute: the "
        "output's own tree with every written joint fixed, or revolute.\n";
}

}  // namespace

// A new counter needs a line here as well as in to_json. Left out here, it would still be right
// per robot but stay at zero in each pool.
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

// Some keys say more than the fields: `revolute_true` goes out as the all-revolute baseline,
// `movable_fixed` as the movable joints left fixed. The axis baseline is rounded because it is a
// sum of thirds.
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

// Plain sums of counts, with no ratios stored, so adding robots in another order gives the same
// pool.
LinkTally& LinkTally::operator+=(const LinkTally& o) {
  true_movable += o.true_movable;
  movable_kinds_right += o.movable_kinds_right;
  movable_auto_right += o.movable_auto_right;
  movable_paired += o.movable_paired;
  rotary_paired += o.rotary_paired;
  inside_written += o.inside_written;
  inside_movable += o.inside_movable;
  inside_auto += o.inside_auto;
  review_rows += o.review_rows;
  return *this;
}

Json LinkTally::to_json() const {
  return Json{{"true_movable", true_movable},
              {"movable_kinds_right", movable_kinds_right},
              {"movable_auto_right", movable_auto_right},
              {"movable_paired", movable_paired},
              {"baseline_all_revolute_movable_kinds_right", rotary_paired},
              {"inside_written", inside_written},
              {"inside_movable", inside_movable},
              {"inside_auto", inside_auto},
              {"review_rows", review_rows}};
}

// A missing axis error or confidence is written as null with its key kept, so a reader can tell
// "not measured" from an error of 0 degrees.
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
              {"auto_accepted", auto_accepted}, {"reasons", reasons}, {"paired", paired}, {"right", right},
              {"reversed", reversed}, {"inside_link", inside_link}, {"true_kind", true_kind}};
}

Json RobotEval::to_json() const {
  Json j{{"robot", robot}, {"folder", folder}, {"group", group}, {"mode", std::string(scene_mode_name(mode))}};
  // A failed robot's record ends here with its identity and the error. A reader has to look for
  // "error" first, since none of the score keys exist in that case.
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
  j["parts"] = true_parts;
  j["links_with_geometry"] = true_links;
  j["joints"] = tally.to_json();
  j["links"] = links.to_json();
  // Two views of one conversion: joint_rows run over the true joints that were matched,
  // output_rows over the joints the output wrote.
  Json rows = Json::array();
  for (const JointRow& row : joint_rows) rows.push_back(row.to_json());
  j["joint_rows"] = std::move(rows);
  Json written = Json::array();
  for (const OutputRow& row : output_rows) written.push_back(row.to_json());
  j["output_rows"] = std::move(written);
  return j;
}

// Robots of every mode share one "robots" list and are told apart by their "mode" key; the pools
// are built per mode, so a robot scored in two modes isn't counted twice in one figure.
Json EvalReport::to_json() const {
  Json env = Json::object();
  for (const auto& [name, value] : options.env) env[name] = value;
  Json rows = Json::array();
  for (const RobotEval& r : robots) rows.push_back(r.to_json());
  const std::vector<SceneMode> modes = modes_of(*this);
  Json by_mode = Json::object();
  Json mode_names = Json::array();
  for (const SceneMode mode : modes) {
    const std::vector<const RobotEval*> of_mode = robots_of(*this, mode);
    Pool all;
    for (const RobotEval* r : of_mode) all.add(*r);
    Json groups = Json::object();
    for (const auto& [name, pool] : by_group(of_mode)) groups[name] = pool.to_json();
    by_mode[std::string(scene_mode_name(mode))] = Json{{"groups", groups}, {"pooled", all.to_json()}};
    mode_names.push_back(std::string(scene_mode_name(mode)));
  }
  // The top-level "groups" and "pooled" repeat those of the first mode, so the order of the
  // options' modes decides what they show. The others are found under "by_mode".
  const std::string first(scene_mode_name(modes.front()));
  return Json{{"schema", "vantorel.convert-eval/1"},
              {"pose", std::string(input_pose_name(options.pose))},
              {"modes", mode_names},
              {"seed", options.seed},
              {"env", env},
              {"convert_flags", options.convert_flags},
              {"robots", rows},
              {"groups", by_mode[first]["groups"]},
              {"pooled", by_mode[first]["pooled"]},
              {"by_mode", by_mode},
              {"left_out", left_out_json(left_out)}};
}

std::string EvalReport::to_markdown() const {
  std::ostringstream md;
  md << "# Conversion end to end: " << input_pose_name(options.pose) << " input";
  // The seed is printed for random poses alone, the case in which it belongs to the description of
  // the input.
  if (options.pose == InputPose::kRandom) md << " (seed " << options.seed << ")";
  for (const auto& [name, value] : options.env) md << ", " << name << "=" << value;
  for (const std::string& flag : options.convert_flags) md << ", " << flag;
  md << "\n";
  const std::vector<SceneMode> modes = modes_of(*this);
  std::vector<std::pair<SceneMode, Pool>> pools;
  for (const SceneMode mode : modes) {
    const std::vector<const RobotEval*> of_mode = robots_of(*this, mode);
    // The per-mode heading appears once there are two modes to tell apart; with one, the tables
    // follow the title directly.
    if (modes.size() > 1) md << "\n## Scenes " << mode_label(mode) << "\n";
    // The limits in this header and the next are text. The counts behind them come from Pool::add
    // and the tolerance constants, so a changed limit has to be changed here too.
    md << "\n| robot | group | root right | tilt ° | turn ° | parents right | kinds right (all revolute) | "
          "axes within 15° (random world axis) | hinges within 1 cm | auto-accepted right |\n"
       << "|---|---|---|---|---|---|---|---|---|---|\n";
    Pool all;
    for (const RobotEval* r : of_mode) {
      robot_row(md, *r);
      all.add(*r);
    }
    md << "\n| group | scored | root right | turn ≤ 2° | tilt ≤ 5° | parents right | kinds right | all revolute | "
          "movable left fixed | axes within 15° | random world axis | hinges within 1 cm | auto-accepted right |\n"
       << "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const auto& [name, pool] : by_group(of_mode)) pool_row(md, name, pool);
    pool_row(md, "**all**", all);
    // Keeps each mode's overall pool, since the links' table comes last and sets the modes side by
    // side.
    pools.emplace_back(mode, all);
  }
  // The last percentage is the share of a half sphere within the tolerance of a line, 1 -
  // cos(tolerance): at 15 degrees 1 - 0.966, or 3.4%.
  md << "\nParents: true joints whose two links an output joint pairs, hung the right way. Kinds: true joints "
        "paired or merged into one link (fixed); revolute and continuous are one family. Axes: true movable "
        "joints among those, as lines. Random world axis: the expected share for one of the input's three world "
        "axes picked at random (a uniformly random direction would score "
     << util::format_fixed(100.0 * (1.0 - std::cos(kAxisToleranceDeg * 3.141592653589793 / 180.0)), 1)
     << "%).\n";
  links_table(md, pools);
  return md.str();
}

}  // namespace vantorel::benchmark
