/*
 * Converts and scores labelled inputs, then renders the scores as a JSON card or a Markdown one.
 * score_written hands each input to score_one on a worker thread, which stores its result in the
 * slot of the input's own index; a conversion that throws becomes an error text in its case rather
 * than the end of the run. The card holds the raw cases, and to_dict and to_markdown each pool
 * them anew, per input type and over all. Both take their figures from Pool::to_json and their
 * explanation from screw_ahead_text, so the two renderings agree.
 */
#include "vantorel/quality/written_scorecard.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>
#include <tuple>

#include "vantorel/benchmark/metrics.h"
#include "vantorel/benchmark/yardsticks.h"
#include "vantorel/util/job_threads.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::quality {
namespace {

namespace fs = std::filesystem;
using benchmark::JointTally;
using benchmark::RobotEval;

// Scales, rounds to a whole number and scales back: 2/3 becomes 6666.67, then 6667, then 0.6667.
double rounded4(double v) { return std::round(v * 1e4) / 1e4; }

// Null rather than zero when there is nothing to divide by, so a figure that was not measured does
// not read as a bad one.
Json share(double k, double n) { return n > 0 ? Json(rounded4(k / n)) : Json(); }

// The cases of one input type, or of all, pooled.
struct Pool {
  int cases = 0;
  int converted = 0;
  int root_right = 0;
  // Written joints the gate did not accept by itself, counted over converted cases.
  int corrections = 0;
  int written = 0;
  JointTally tally = {};
  // Summed over the cases that have this yardstick, so it can cover fewer true joints than the
  // converter's tally.
  JointTally screw = {};
  JointTally nearest = {};

  // A failed case is counted and its tallies are added before the early return, so its true joints
  // still lower the recall: 5 paired of 5 in good cases plus 3 true joints of a failed one give
  // 5/8 = 0.625. The root, correction and written counts come after the return and describe
  // converted cases alone.
  void add(const WrittenCase& c) {
    ++cases;
    tally += c.converter.tally;
    if (c.screw_alone) screw += c.screw_alone->tally;
    if (c.nearest_touch) nearest += c.nearest_touch->tally;
    if (!c.converter.error.empty()) return;
    ++converted;
    root_right += c.converter.root_right ? 1 : 0;
    for (const benchmark::OutputRow& row : c.converter.output_rows) {
      ++written;
      corrections += row.auto_accepted ? 0 : 1;
    }
  }

  // The shares have different denominators: true joints for recall, matched joints for type
  // accuracy, converted cases for the per-robot figures. The last can therefore exceed 1, as 4
  // corrections over 2 converted cases give 2.0. The screw's accuracy is over the joints it
  // matched itself, not over the converter's.
  Json to_json() const {
    return Json{{"cases", cases},
                {"converted", converted},
                {"structure_recall", share(tally.paired, tally.true_joints)},
                {"structure_recall_nearest_touch", share(nearest.paired, nearest.true_joints)},
                {"type_accuracy_on_matched", share(tally.kinds_right, tally.matched)},
                {"type_accuracy_every_joint_revolute", share(tally.revolute_true, tally.matched)},
                {"type_accuracy_contact_screw_alone", share(screw.kinds_right, screw.matched)},
                {"corrections_per_robot", share(corrections, converted)},
                {"corrections_every_joint_in_review", share(written, converted)},
                {"root_right", share(root_right, converted)},
                {"joints", tally.to_json()}};
  }
};

// Drops the detail in brackets so that like sources are counted together: "guess:no-motion(held)"
// becomes "guess:no-motion". Without a bracket, find gives npos and substr keeps the whole text.
std::string source_group(const std::string& source) {
  if (source.empty()) return "no source";
  return source.substr(0, source.find('('));
}

// A kind by its family, as the card names it.
std::string kind_word(const std::string& kind) {
  const std::string f = benchmark::family(kind);
  return f == "rotary" ? "revolute" : f;
}

// Joints both the converter and the contact screw alone match, where one
// of them has the kind right and the other not: counted by the true kind,
// the converter's kind and the converter's source.
struct Disagreement {
  // The map order of this key also decides the order of equal counts in the explanation.
  std::map<std::tuple<std::string, std::string, std::string>, int> screw_right;  // the converter wrong
  int converter_right = 0;                                                        // the screw alone wrong
  int screw_right_total = 0;
};

// Joins the two evaluations of a case by the ordered pair of parent and child. Cases without a
// screw evaluation or with a failed conversion have nothing to compare and are passed over.
Disagreement disagreement(const std::vector<WrittenCase>& cases) {
  Disagreement d;
  for (const WrittenCase& c : cases) {
    if (!c.screw_alone || !c.converter.error.empty()) continue;
    // Holds pointers into the case's own rows, which stay put because the cases are const here and
    // the map ends with the loop pass.
    std::map<std::pair<std::string, std::string>, const benchmark::JointRow*> screw;
    // If a pair occurs twice, the later row replaces the earlier one.
    for (const auto& row : c.screw_alone->joint_rows) screw[{row.parent, row.child}] = &row;
    for (const auto& row : c.converter.joint_rows) {
      const auto other = screw.find({row.parent, row.child});
      // Both right or both wrong says nothing about which is ahead, so such a joint is left out of
      // all the counts.
      if (other == screw.end() || row.kind_right == other->second->kind_right) continue;
      if (row.kind_right) {
        ++d.converter_right;
        continue;
      }
      ++d.screw_right_total;
      ++d.screw_right[{kind_word(row.true_kind), kind_word(row.output_kind), source_group(row.source)}];
    }
  }
  return d;
}

// A null share is shown as a dash; a number keeps its four decimals, so 0.8 prints as 0.8000.
std::string fixed4(const Json& v) { return v.is_number() ? util::format_fixed(v.get<double>(), 4) : "-"; }

// The explanation when the contact screw alone types a larger share right,
// else empty.
std::string screw_ahead_text(const Pool& all, const std::vector<WrittenCase>& cases) {
  // The comparison runs on the pooled shares already rounded to four decimals, so a lead that
  // vanishes in the rounding yields no text.
  const Json pooled = all.to_json();
  const Json ours = pooled["type_accuracy_on_matched"];
  const Json screw = pooled["type_accuracy_contact_screw_alone"];
  // A tie or a null on either side also returns the empty text, which to_dict turns into null and
  // to_markdown leaves out.
  if (!ours.is_number() || !screw.is_number() || screw.get<double>() <= ours.get<double>()) return {};
  const Disagreement d = disagreement(cases);
  std::vector<std::pair<int, std::tuple<std::string, std::string, std::string>>> rows;
  for (const auto& [key, n] : d.screw_right) rows.emplace_back(n, key);
  // Puts the largest groups first. The rows arrive in key order from the map, and the stable sort
  // keeps that order among equal counts, so the same cases give the same text.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::ostringstream text;
  text << "The contact screw alone types " << fixed4(screw) << " of the joints it matches right, the converter "
       << fixed4(ours) << ". Of the joints both match, the screw alone has " << d.screw_right_total
       << " right that the converter has wrong, and the converter " << d.converter_right
       << " that the screw alone has wrong. The converter's wrong ones:";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [n, key] = rows[i];
    const auto& [truth, written, source] = key;
    text << (i == 0 ? " " : "; ") << n << " truly " << truth << " written " << written << " from " << source;
  }
  text << ". A \"guess:\" source is a joint guessed where the contact shows no motion (the screw alone writes it "
          "fixed, or a slide where the calibration voided the slide it read); the gate sends every guess to review, so it costs a person's look, not a wrong joint taken "
          "unseen.";
  return text.str();
}

// The ten cells must keep the order and number of the header columns that to_markdown writes; a
// new figure needs a change in both places and in the separator line.
void pool_row(std::ostringstream& md, const std::string& label, const Pool& p) {
  const Json j = p.to_json();
  md << "| " << label << " | " << p.converted << "/" << p.cases << " | " << fixed4(j["structure_recall"]) << " | "
     << fixed4(j["structure_recall_nearest_touch"]) << " | " << fixed4(j["type_accuracy_on_matched"]) << " | "
     << fixed4(j["type_accuracy_every_joint_revolute"]) << " | " << fixed4(j["type_accuracy_contact_screw_alone"])
     << " | " << fixed4(j["corrections_per_robot"]) << " | " << fixed4(j["corrections_every_joint_in_review"])
     << " | " << fixed4(j["root_right"]) << " |\n";
}

// Indexing creates an empty pool the first time a type is met. The map sorts by name, so the types
// come in the same order in both renderings, whatever the input order.
std::map<std::string, Pool> by_type(const std::vector<WrittenCase>& cases) {
  std::map<std::string, Pool> pools;
  for (const WrittenCase& c : cases) pools[c.input_type].add(c);
  return pools;
}

// Adds the cases themselves instead of averaging the per-type shares, so a type with many joints
// weighs more than one with few.
Pool pooled(const std::vector<WrittenCase>& cases) {
  Pool all;
  for (const WrittenCase& c : cases) all.add(c);
  return all;
}

// A yardstick's joints over a copy of the parts, scored as a conversion;
// none when it raises.
std::optional<RobotEval> yardstick(const std::function<std::vector<models::JointPrediction>(
                                       std::vector<models::AssemblyPart>&)>& infer,
                                   const benchmark::RobotScene& truth, const std::vector<models::AssemblyPart>& parts) {
  // An unset yardstick is allowed and gives no evaluation; calling an empty std::function would
  // throw.
  if (!infer) return std::nullopt;
  try {
    // The yardstick takes its parts by mutable reference and may change them. The copy keeps the
    // case's own parts as they were, and the scoring below uses the copy as the yardstick left it.
    std::vector<models::AssemblyPart> copy = parts;
    const std::vector<models::JointPrediction> joints = infer(copy);
    return benchmark::score_conversion(truth, Eigen::Matrix3d::Identity(), written_over_parts(copy, joints));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

WrittenCase score_one(const LabelledInput& input, const WrittenScoring& scoring) {
  const benchmark::ScorecardCase& c = input.labelled;
  WrittenCase out;
  out.name = c.name;
  out.input_type = c.input_type;
  // Built ahead of the try block because the handler needs its joint count.
  const benchmark::RobotScene truth = truth_scene(c);
  try {
    // From here on, a throw of a standard exception, a folder that cannot be created included, is
    // recorded as this case's failure and the other cases go on.
    const fs::path dir = util::contained_path(scoring.convert.work_dir, c.name);
    fs::create_directories(dir);
    out.converter = benchmark::convert_and_score(truth, input.input, Eigen::Matrix3d::Identity(), dir, scoring.convert);
    if (!scoring.keep_outputs) {
      // Must come after the scoring, which reads the output. The error_code overload reports a
      // failed removal without throwing; a throw would land in the handler below and turn a scored
      // case into a failed one.
      std::error_code ec;
      fs::remove_all(dir / "out", ec);
    }
  } catch (const std::exception& e) {
    // Starts from an empty evaluation so that no figure of an interrupted step stands beside the
    // error.
    out.converter = RobotEval{};
    out.converter.error = e.what();
    // Without this count the failure would drop out of the recall; with it, a case of 3 true
    // joints adds 0 paired of 3.
    out.converter.tally.true_joints = static_cast<int>(truth.joints.size());
  }
  out.converter.robot = c.name;
  // The yardsticks run even when the conversion failed, since they need the parts and not the
  // converter's output.
  out.screw_alone = yardstick(scoring.screw_alone, truth, c.parts);
  out.nearest_touch = yardstick(scoring.nearest_touch, truth, c.parts);
  return out;
}

}  // namespace

// Links keep the part order. link_of is either empty or as long as links, one entry per part, so
// the two can be read side by side.
benchmark::RobotScene truth_scene(const benchmark::ScorecardCase& labelled) {
  benchmark::RobotScene scene;
  scene.robot_name = labelled.name;
  for (const models::AssemblyPart& part : labelled.parts) {
    mesh::TriMesh m;
    m.vertices = part.mesh.vertices;
    // A part without faces still becomes a link, with vertices alone, so the link count matches
    // the part count.
    if (part.mesh.faces) m.faces = *part.mesh.faces;
    scene.links.emplace_back(part.mesh.name, std::move(m));
    // A scene made one part per body is scored by link.
    if (!labelled.link_of_part.empty()) {
      // A part the map does not name stands for itself, which keeps link_of in step with links.
      const auto link = labelled.link_of_part.find(part.mesh.name);
      scene.link_of.push_back(link != labelled.link_of_part.end() ? link->second : part.mesh.name);
    }
  }
  for (const benchmark::GroundTruthJoint& j : labelled.gt_joints) {
    benchmark::TrueJoint t{j.parent, j.child, j.joint_type};
    if (j.world_axis) t.axis_world = *j.world_axis;
    if (j.world_origin) t.origin_world = *j.world_origin;
    // Every family but "fixed" counts as one movable joint, whatever its degrees of freedom.
    t.movable_joints = benchmark::family(j.joint_type) == "fixed" ? 0 : 1;
    scene.joints.push_back(std::move(t));
  }
  return scene;
}

benchmark::ConvertedRobot written_over_parts(const std::vector<models::AssemblyPart>& parts,
                                             const std::vector<models::JointPrediction>& joints) {
  benchmark::ConvertedRobot out;
  benchmark::ScorecardCase labelled;
  labelled.parts = parts;
  // Going through truth_scene with a case that holds nothing but parts builds the links exactly as
  // the truth's are built. With no link_of_part given, link_of stays empty.
  out.scene = truth_scene(labelled);
  for (const models::JointPrediction& j : joints) {
    benchmark::TrueJoint t{j.parent, j.child, std::string(models::to_string(j.kind))};
    if (j.axis) t.axis_world = *j.axis;
    t.origin_world = j.origin_xyz;
    t.movable_joints = j.kind == models::JointKind::FIXED ? 0 : 1;
    out.scene.joints.push_back(std::move(t));
    // The gate is keyed by parent and child, so a second joint over the same pair replaces the
    // first one's decision, while both joints stay in the scene.
    out.gate[{j.parent, j.child}] = benchmark::GateDecision{.confidence = j.confidence, .source = j.source};
  }
  return out;
}

// The job count and keep_outputs stay at the defaults of WrittenScoring, one conversion at a time
// with outputs kept.
WrittenScoring default_written_scoring(const fs::path& program, const fs::path& work_dir) {
  WrittenScoring scoring;
  scoring.convert.program = program;
  scoring.convert.work_dir = work_dir;
  scoring.screw_alone = benchmark::screw_alone_joints;
  scoring.nearest_touch = benchmark::nearest_touch_joints;
  return scoring;
}

WrittenScorecard score_written(const std::vector<LabelledInput>& inputs, std::vector<SkippedCase> skipped,
                               const WrittenScoring& scoring, std::ostream* progress) {
  // The cases are sized up front, so the vector does not grow while threads run. Each worker
  // writes its own element, which needs no lock and keeps the input order whatever case finishes
  // first.
  WrittenScorecard card{std::vector<WrittenCase>(inputs.size()), std::move(skipped)};
  std::atomic<std::size_t> done{0};
  std::mutex print;
  util::run_on_threads(inputs.size(), scoring.jobs, [&](std::size_t i) {
    const auto start = std::chrono::steady_clock::now();
    card.cases[i] = score_one(inputs[i], scoring);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Taken before the print lock, so two cases that finish together may print their numbers out
    // of order, but no number is printed twice.
    const std::size_t count = ++done;
    if (progress == nullptr) return;
    // Held for the whole line, so that lines from different threads do not mix.
    const std::lock_guard lock(print);
    const std::string& error = card.cases[i].converter.error;
    *progress << "  [" << count << "/" << inputs.size() << "] " << card.cases[i].name << ": "
              << (error.empty() ? std::string("converted and scored") : "conversion failed: " + error) << " ("
              << util::format_fixed(seconds, 1) << " s)" << std::endl;
  });
  return card;
}

Json WrittenScorecard::to_dict() const {
  Json types = Json::object();
  for (const auto& [type, pool] : by_type(cases)) types[type] = pool.to_json();
  Json failed = Json::array();
  Json rows = Json::array();
  for (const WrittenCase& c : cases) {
    // A failed case appears twice: here by name and error, and again among the rows with its
    // evaluation.
    if (!c.converter.error.empty()) failed.push_back(Json{{"name", c.name}, {"error", c.converter.error}});
    Json row = c.converter.to_json();
    row["input_type"] = c.input_type;
    // Null tells a yardstick that gave no evaluation from one that scored zero.
    row["screw_alone"] = c.screw_alone ? c.screw_alone->tally.to_json() : Json();
    row["nearest_touch"] = c.nearest_touch ? c.nearest_touch->tally.to_json() : Json();
    rows.push_back(std::move(row));
  }
  Json skips = Json::array();
  for (const SkippedCase& s : skipped) skips.push_back(Json{{"name", s.name}, {"reason", s.reason}});
  const Pool all = pooled(cases);
  const std::string ahead = screw_ahead_text(all, cases);
  return Json{{"schema", "vantorel.written-scorecard/1"},
              {"scored", "the URDF the converter writes for each labelled input, read back and scored end to end"},
              {"overall", all.to_json()},
              {"by_input_type", types},
              {"screw_alone_ahead", ahead.empty() ? Json() : Json(ahead)},
              {"failed", failed},
              {"skipped", skips},
              {"per_case", rows}};
}

std::string WrittenScorecard::to_markdown() const {
  std::ostringstream md;
  md << "# Accuracy of what the converter writes\n\n"
     << "Each labelled input converted by the converter in a process of its own; its URDF read back and scored end "
        "to end.\n\n"
     << "| input type | converted | structure recall | nearest touches | type accuracy | every joint revolute | "
        "contact screw alone | corrections per robot | every joint in review | root right |\n"
     << "|---|---|---|---|---|---|---|---|---|---|\n";
  // Types come first in name order, and the pooled row closes the table.
  for (const auto& [type, pool] : by_type(cases)) pool_row(md, type, pool);
  const Pool all = pooled(cases);
  pool_row(md, "**all**", all);
  md << "\nStructure recall: true joints whose two links a written joint pairs (the tree of nearest touches beside "
        "it). Type accuracy: true joints paired or merged into one link whose kind family the output has (revolute "
        "and continuous one family), beside every joint revolute on the same joints and the contact screw alone "
        "(fixed where it reads no motion) on the joints it matches. Corrections: written joints the review sends to "
        "a person, beside every written joint.\n";
  if (const std::string ahead = screw_ahead_text(all, cases); !ahead.empty()) md << "\n" << ahead << "\n";
  bool any_failed = false;
  for (const WrittenCase& c : cases) {
    if (c.converter.error.empty()) continue;
    // The heading is written at the first failure, so a card without failures has no empty
    // section.
    if (!any_failed) md << "\nConversions that failed (their true joints count as unpaired):\n";
    any_failed = true;
    md << "- " << c.name << ": " << c.converter.error << "\n";
  }
  if (!skipped.empty()) md << "\nNot scored:\n";
  for (const SkippedCase& s : skipped) md << "- " << s.name << ": " << s.reason << "\n";
  return md.str();
}

}  // namespace vantorel::quality
