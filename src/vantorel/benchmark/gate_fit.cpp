/*
 * Turns a conversion report and a fold plan into guess counts, confidence calibration curves and
 * gate cutoffs, together with figures on how well they hold on robots they were not fitted on. The
 * report's robots become samples and guess counts grouped by fold. Those are fitted once on all
 * folds for the shipped tables, and once per fold without it for the held-out figures. Cutoffs are
 * always fitted on confidences that the matching calibration has already converted, so calibration
 * comes first. The figures JSON is shared state: the left-out list and the check set's results
 * must be in it before the provenance and the markdown are built.
 */
#include "vantorel/benchmark/gate_fit.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "vantorel/benchmark/crossfit.h"
#include "vantorel/benchmark/metrics.h"
#include "vantorel/joints/calibration.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"
#include "vantorel/util/markdown.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/sha256.h"

namespace vantorel::benchmark {
namespace {

using joints::GuessSituation;

constexpr GuessSituation kSituations[] = {GuessSituation::kNoMotion, GuessSituation::kRoundLeaf,
                                         GuessSituation::kSlideOrTurn, GuessSituation::kBallLeaf};

// Why a folder of the plan gives the report no robot at all.
std::string not_in_report(const Json& member, const Json& plan) {
  // An empty reason means the plan does not explain the folder's absence, so the general wording
  // is used instead.
  const std::string reason = no_description_reason(member, plan);
  return reason.empty() ? "not in the conversion report (none of its robots was converted)" : reason;
}

// The reasons a low confidence gives; any other reason (a failed physics
// check, a guess) sends a joint to review whatever its cutoff.
bool only_confidence_reasons(const Json& reasons) {
  // An empty list passes, so a joint with no reasons counts as one the gate could accept. A reason
  // that is not a string is tested as empty text.
  for (const Json& r : reasons) {
    const std::string text = r.is_string() ? r.get<std::string>() : std::string();
    if (!review::is_confidence_reason(text)) return false;
  }
  return true;
}

// Maps each folder name, without its shared folder, to the position of its fold in the plan, since
// the report's robots name only the folder: "corpus/a" in the first list gives "a" -> 0. A name
// met twice keeps the later fold.
std::map<std::string, int> fold_of_folder(const Json& plan) {
  std::map<std::string, int> out;
  int fold = 0;
  for (const Json& members : plan.at("folds")) {
    for (const Json& folder : members) {
      const std::string key = folder.at("key").get<std::string>();
      // For a key without a slash, find gives npos and npos + 1 wraps to 0, so the whole key is
      // kept.
      out[key.substr(key.find('/') + 1)] = fold;
    }
    ++fold;
  }
  return out;
}

// A robot without a mode counts as a "links" scene, the same default used for a report that lists
// no modes.
std::string mode_of(const Json& robot) { return robot.value("mode", std::string("links")); }

// Counts of judged samples. The two eligible counts ignore the cutoff and give the baseline of
// accepting everything; accepted and right cover only samples that reach their cutoff, so right <=
// accepted <= eligible.
struct Tally {
  long accepted = 0;
  long right = 0;
  long eligible = 0;
  long eligible_right = 0;
};

// Takes the part first and the whole second; the whole is written as "n" and the part as "right".
// 7 of 12 gives 0.5833, and a whole of 0 gives a null value rather than a division by zero.
Json share(long n, long d) {
  return Json{{"n", d}, {"right", n}, {"value", d > 0 ? Json(util::py_round(static_cast<double>(n) / d, 4)) : Json()}};
}

// The samples of `rows` judged by `cutoffs`; with `mode`, only those of its scenes.
Tally judge(const FoldRows& rows, const joints::GateCutoffs& cutoffs, double flat, const std::string& mode = "") {
  Tally t;
  for (std::size_t i = 0; i < rows.samples.size(); ++i) {
    if (!mode.empty() && rows.sample_modes[i] != mode) continue;
    const joints::GateSample& s = rows.samples[i];
    // The flat cutoff applies only where cutoff_for returns no value for this source and family.
    const double cutoff = cutoffs.cutoff_for(s.source, s.family).value_or(flat);
    // Counted before the cutoff is tested, so the accepted share is taken over all samples of the
    // scenes asked for.
    ++t.eligible;
    t.eligible_right += s.right ? 1 : 0;
    // A confidence equal to the cutoff is accepted. This matters for cutoffs raised exactly to the
    // target, where a calibrated confidence of 0.9 must pass a cutoff of 0.9.
    if (s.confidence < cutoff) continue;
    ++t.accepted;
    t.right += s.right ? 1 : 0;
  }
  return t;
}

// Pools the samples of every fold but one; -1 matches no index and so pools them all. The guess
// counts are not carried over, because guesses_except pools those.
FoldRows rows_except(const std::vector<FoldRows>& folds, int leave_out) {
  FoldRows out;
  for (std::size_t f = 0; f < folds.size(); ++f) {
    if (static_cast<int>(f) == leave_out) continue;
    // Samples and modes are appended in the same fold order, so index i still names the same joint
    // in both vectors, as judge requires.
    out.samples.insert(out.samples.end(), folds[f].samples.begin(), folds[f].samples.end());
    out.sample_modes.insert(out.sample_modes.end(), folds[f].sample_modes.begin(), folds[f].sample_modes.end());
  }
  return out;
}

// The samples whose source reads evidence, as the evidence calibration fits them.
std::vector<joints::EvidenceSample> evidence_samples(const FoldRows& rows) {
  std::vector<joints::EvidenceSample> out;
  for (std::size_t i = 0; i < rows.samples.size(); ++i) {
    const joints::GateSample& s = rows.samples[i];
    if (joints::reads_evidence(s.source)) out.push_back({s.source, s.family, s.confidence, s.right});
  }
  return out;
}

// The cutoffs fitted on `rows`, calibrated by `evidence`. A source whose
// confidence is calibrated answer by answer is accepted alone only where
// each answer is itself worth the target: the pooled rule would let a step
// of answers right seven times in ten ride on the steps above it. The
// cutoff of a family over every source, which judges sources the corpus
// never showed by their raw confidence, is fitted on raw confidences only.
joints::GateCutoffs cutoffs_for(const FoldRows& rows, const joints::Calibration& evidence, double target) {
  // The first fit pools every sample; the steps below then tighten or replace single entries of
  // it.
  joints::GateCutoffs cutoffs = joints::fit_gate_cutoffs(rows.samples, target);
  for (const auto& [key, curve] : evidence.curves) {
    const auto found = cutoffs.cutoffs.find(key);
    // Example with a target of 0.9: 60 sure readings all right and 15 weaker ones with 12 right
    // make 72 of 75, or 96% pooled, so a cutoff low enough to admit the weaker step could pass.
    // Raising it to 0.9 shuts that step out, since its calibrated confidence is below 0.9. A
    // cutoff already above the target stays, and an entry with no cutoff stays without one.
    if (found != cutoffs.cutoffs.end() && found->second) found->second = std::max(*found->second, target);
  }
  // Samples of evidence sources are dropped here because their confidences have already been
  // converted and no longer compare with raw ones.
  std::vector<joints::GateSample> raw;
  for (const joints::GateSample& s : rows.samples) {
    if (!joints::reads_evidence(s.source)) raw.push_back(s);
  }
  const joints::GateCutoffs raw_cutoffs = joints::fit_gate_cutoffs(raw, target);
  for (auto& [key, cutoff] : cutoffs.cutoffs) {
    if (!key.starts_with("*|")) continue;
    const auto found = raw_cutoffs.cutoffs.find(key);
    // A family that only evidence sources showed has no entry in the raw fit. Its key is kept
    // without a cutoff, so the value from the mixed fit does not survive.
    cutoff = found == raw_cutoffs.cutoffs.end() ? std::nullopt : found->second;
  }
  return cutoffs;
}

// `rows` with every sample at the confidence `calibration` gives its raw one.
FoldRows calibrated(FoldRows rows, const joints::Calibration& calibration) {
  // Works on its own copy, so the caller keeps the raw confidences. fit_gate depends on that: each
  // held-out round calibrates the same folds afresh with another curve, and converting a converted
  // value would look it up as if it were raw.
  for (joints::GateSample& s : rows.samples) {
    s.confidence = joints::evidence_confidence(calibration, s.source, s.family, s.confidence);
  }
  return rows;
}

// Folds are pooled by adding counts, not by averaging shares: a fold with 0 of 0 and one with 7 of
// 12 give 7 of 12, so a fold with nothing accepted does not distort the result.
void add_tally(Tally& into, const Tally& t) {
  into.accepted += t.accepted;
  into.right += t.right;
  into.eligible += t.eligible;
  into.eligible_right += t.eligible_right;
}

Json tally_json(const Tally& t) {
  return Json{{"auto_accepted_right", share(t.right, t.accepted)},
              {"auto_share", share(t.accepted, t.eligible)},
              {"eligible_right", share(t.eligible_right, t.eligible)}};
}

// The modes the samples come from, in the order met.
std::vector<std::string> modes_of(const std::vector<FoldRows>& folds) {
  // Only modes with at least one sample appear; a mode whose robots gave none gets no row in the
  // per-mode figures.
  std::vector<std::string> modes;
  for (const FoldRows& f : folds) {
    for (const std::string& m : f.sample_modes) {
      if (std::find(modes.begin(), modes.end(), m) == modes.end()) modes.push_back(m);
    }
  }
  return modes;
}

// The guess counterpart of rows_except, with the same meaning of -1. Counts are summed per true
// family, so a fold with more guesses weighs more.
joints::KindGuesses guesses_except(const std::vector<FoldRows>& folds, int leave_out) {
  joints::KindGuesses out;
  for (std::size_t f = 0; f < folds.size(); ++f) {
    if (static_cast<int>(f) == leave_out) continue;
    for (const auto& [key, counts] : folds[f].guesses) {
      for (const auto& [fam, n] : counts) out.counts[key][fam] += n;
    }
    for (const auto& [mode, by_key] : folds[f].mode_guesses) {
      for (const auto& [key, counts] : by_key) {
        // The nesting changes here: a fold holds mode, then key, while KindGuesses holds key, then
        // mode.
        for (const auto& [fam, n] : counts) out.mode_counts[key][mode][fam] += n;
      }
    }
  }
  return out;
}

void count_guess(FoldRows& rows, const std::string& mode, const std::pair<std::string, std::string>& keys,
                 const std::string& truth) {
  // One guess is counted under both of its keys, so totals must not be summed across keys. An
  // empty key means there is nothing to count for it.
  for (const std::string& key : {keys.first, keys.second}) {
    if (key.empty()) continue;
    rows.guesses[key][truth] += 1;
    rows.mode_guesses[mode][key][truth] += 1;
  }
}

}  // namespace

// Reads a robot's two row lists for different ends: the true joints supply the answers to guesses,
// and the written joints supply the samples the gate is judged on. Rows are added to what is
// already there, so several robots can share one FoldRows.
void add_robot_rows(const Json& robot, FoldRows& rows) {
  const std::string mode = mode_of(robot);
  for (const Json& row : robot.value("joint_rows", Json::array())) {
    const auto keys = joints::guess_keys(row.value("source", std::string()));
    // The family counted is that of the true joint, since the table should learn what a guess
    // ought to have been. Sources that are not guesses have no keys and are skipped.
    if (keys) count_guess(rows, mode, *keys, family(row.value("true_kind", std::string())));
  }
  for (const Json& row : robot.value("output_rows", Json::array())) {
    const std::string source = row.value("source", std::string());
    // A guess between two bodies of one true link answers no true joint: the
    // truth there is fixed.
    if (row.value("inside_link", false)) {
      if (const auto keys = joints::guess_keys(source)) count_guess(rows, mode, *keys, "fixed");
    }
    // Runs for inside-link rows too: a guess there has been counted above and is dropped here,
    // while a measured joint inside a link goes on to become a sample.
    if (review::guess_reason(source) || !only_confidence_reasons(row.value("reasons", Json::array()))) continue;
    // A joint hung the wrong way round makes the child's true parent hang
    // from it: taken alone, it is wrong.
    const bool right = row.value("right", false) && !row.value("reversed", false);
    // The family here is that of the written kind, not the true one, because the written kind is
    // all the gate knows when it looks up a cutoff.
    rows.samples.push_back({source, family(row.value("kind", std::string())), row.value("confidence", 0.0), right});
    // Must stay paired with the push above: judge reads both vectors by the same index.
    rows.sample_modes.push_back(mode);
  }
}

std::vector<FoldRows> rows_by_fold(const Json& report, const Json& plan, std::vector<std::string>* unplaced) {
  if (!report.is_object() || report.value("schema", std::string()) != "vantorel.convert-eval/1") {
    throw std::invalid_argument("not a conversion report (schema vantorel.convert-eval/1)");
  }
  const std::map<std::string, int> fold_of = fold_of_folder(plan);
  // One entry per fold of the plan, even for folds that end up empty, so the positions from
  // fold_of_folder are valid indexes.
  std::vector<FoldRows> folds(plan.at("folds").size());
  for (const Json& robot : report.at("robots")) {
    // Tested before the fold lookup, so a failed robot is not listed as unplaced; left_out_of_fit
    // reports it with its error.
    if (robot.contains("error")) continue;
    const auto fold = fold_of.find(robot.value("folder", std::string()));
    if (fold == fold_of.end()) {
      if (unplaced) unplaced->push_back(robot.value("robot", std::string()));
      continue;
    }
    add_robot_rows(robot, folds[static_cast<std::size_t>(fold->second)]);
  }
  return folds;
}

// Expects raw confidences in the folds. The tables to ship come from all folds, while the figures
// come from one round per fold in which every fit is repeated without it.
GateFit fit_gate(const std::vector<FoldRows>& folds, double target, double flat_cutoff) {
  GateFit fit;
  fit.guesses = guesses_except(folds, -1);
  const FoldRows all = rows_except(folds, -1);
  // The order matters: the curves are fitted on raw confidences, the samples are then converted by
  // them, and only then are cutoffs fitted, so cutoffs and confidences are on the same scale.
  fit.evidence = joints::fit_evidence_calibration(evidence_samples(all));
  const FoldRows all_calibrated = calibrated(all, fit.evidence);
  fit.cutoffs = cutoffs_for(all_calibrated, fit.evidence, target);
  // Collected over all folds, so each fold is judged for every mode; a fold without samples of a
  // mode adds zeros.
  const std::vector<std::string> modes = modes_of(folds);
  Json per_fold = Json::array();
  Tally held_out;
  std::map<std::string, Tally> held_out_by_mode;
  for (std::size_t f = 0; f < folds.size(); ++f) {
    const int fold = static_cast<int>(f);
    // Shows which kinds this fold would get from the others' counts. They are reported per fold to
    // show how stable the guesses are, and do not enter the tallies.
    const joints::KindGuesses guesses = guesses_except(folds, fold);
    Json kinds = Json::object();
    for (const GuessSituation s : kSituations) {
      kinds[std::string(joints::situation_key(s))] = std::string(models::to_string(guesses.kind_for(s)));
    }
    for (const std::string_view detail :
         {joints::HELD_DETAIL, joints::SEAT_DETAIL, joints::UNREAD_DETAIL, joints::VOID_SLIDE_DETAIL}) {
      // The markdown report looks up "no_motion/held", "no_motion/seat" and "no_motion/unread" by
      // these exact names, so a changed detail string must be changed there too.
      kinds["no_motion/" + std::string(detail)] =
          std::string(models::to_string(guesses.kind_for(GuessSituation::kNoMotion, detail)));
    }
    // Every fit the held-out fold is judged by leaves it out: the evidence
    // calibration, and the cutoffs fitted on the confidences it gives.
    const FoldRows rest = rows_except(folds, fold);
    const joints::Calibration evidence = joints::fit_evidence_calibration(evidence_samples(rest));
    const joints::GateCutoffs others = cutoffs_for(calibrated(rest, evidence), evidence, target);
    // The held-out samples go through the other folds' curve, the same one their cutoffs were
    // fitted behind.
    const FoldRows held = calibrated(folds[f], evidence);
    const Tally t = judge(held, others, flat_cutoff);
    add_tally(held_out, t);
    // Each sample has one mode, so the per-mode tallies add up to the pooled one.
    for (const std::string& mode : modes) add_tally(held_out_by_mode[mode], judge(held, others, flat_cutoff, mode));
    per_fold.push_back(Json{{"fold", fold}, {"guessed_kinds", kinds}, {"auto_accepted_right", share(t.right, t.accepted)}});
  }
  // Judges the shipped cutoffs on the very samples that chose them. It is kept under its own name
  // because it does not measure performance on new robots.
  const Tally in_sample = judge(all_calibrated, fit.cutoffs, flat_cutoff);
  Json by_mode = Json::object();
  for (const std::string& mode : modes) by_mode[mode] = tally_json(held_out_by_mode[mode]);
  fit.figures = Json{{"target", target},
                     {"folds", std::move(per_fold)},
                     {"auto_accepted_right_out_of_fold", share(held_out.right, held_out.accepted)},
                     {"auto_share_out_of_fold", share(held_out.accepted, held_out.eligible)},
                     {"eligible_right", share(held_out.eligible_right, held_out.eligible)},
                     {"out_of_fold_by_mode", std::move(by_mode)},
                     {"auto_accepted_right_in_sample", share(in_sample.right, in_sample.accepted)},
                     {"guesses", fit.guesses.to_json().at("situations")},
                     {"evidence_curves", fit.evidence.to_json().value("curves", Json::object())}};
  return fit;
}

// Needs no fold plan and fits nothing: the check robots are pooled into one set and judged with
// the curves and cutoffs already in the fit.
Json judge_check_set(const GateFit& fit, const Json& check_report, double flat_cutoff) {
  if (!check_report.is_object() || check_report.value("schema", std::string()) != "vantorel.convert-eval/1") {
    throw std::invalid_argument("not a conversion report (schema vantorel.convert-eval/1)");
  }
  FoldRows rows;
  for (const Json& robot : check_report.at("robots")) {
    if (!robot.contains("error")) add_robot_rows(robot, rows);
  }
  // The report holds raw confidences while the fitted cutoffs apply to calibrated ones, so this
  // must come before any judging.
  rows = calibrated(std::move(rows), fit.evidence);
  Json by_mode = Json::object();
  for (const std::string& mode : modes_of({rows})) by_mode[mode] = tally_json(judge(rows, fit.cutoffs, flat_cutoff, mode));
  Json out = tally_json(judge(rows, fit.cutoffs, flat_cutoff));
  out["by_mode"] = std::move(by_mode);
  return out;
}

// Works per folder and mode, since a robot may convert in one scene and fail in the other. A
// folder is listed for a mode only when no robot of it was scored there; robots left out are
// listed even when their folder is not.
Json left_out_of_fit(const Json& report, const Json& plan) {
  std::vector<std::string> modes;
  for (const Json& m : report.value("modes", Json::array({"links"}))) modes.push_back(m.get<std::string>());
  // Per (folder, mode): scored robots, and the reasons of those left out.
  std::map<std::pair<std::string, std::string>, int> scored;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> reasons;
  Json robots = Json::array();
  // Records a robot twice over: its reason under folder and mode, to explain the folder later, and
  // a row of its own in the result.
  const auto leave = [&](const Json& robot, const std::string& reason) {
    const std::string folder = robot.value("folder", std::string());
    reasons[{folder, mode_of(robot)}].push_back(reason);
    robots.push_back(Json{{"robot", robot.value("robot", std::string())}, {"folder", folder}, {"mode", mode_of(robot)},
                          {"reason", reason}});
  };
  for (const Json& robot : report.at("robots")) {
    if (robot.contains("error")) {
      leave(robot, "conversion failed: " + robot.at("error").get<std::string>());
    } else {
      // Any robot without an error counts as scored, even if none of its joints became a sample.
      ++scored[{robot.value("folder", std::string()), mode_of(robot)}];
    }
  }
  // Added after the failed conversions, so when a folder has both kinds of reason, a conversion
  // failure is the one shown.
  for (const Json& robot : report.value("left_out", Json::array())) leave(robot, robot.value("reason", std::string()));
  Json folders = Json::array();
  for (const Json& members : plan.at("folds")) {
    for (const Json& member : members) {
      const std::string key = member.at("key").get<std::string>();
      // Stripped as in fold_of_folder, to match the robots' folder names; the full key is still
      // what the result shows.
      const std::string folder = key.substr(key.find('/') + 1);
      for (const std::string& mode : modes) {
        if (scored[{folder, mode}] > 0) continue;
        const auto& why = reasons[{folder, mode}];
        // The first recorded reason speaks for the folder. Without one, no robot of it was
        // reported in this mode, and the plan is asked why.
        folders.push_back(
            Json{{"folder", key}, {"mode", mode}, {"reason", why.empty() ? not_in_report(member, plan) : why.front()}});
      }
    }
  }
  return Json{{"folders", std::move(folders)}, {"robots", std::move(robots)}};
}

// Renders only what is in the figures. The check set and the left-out folders are optional and are
// added by fit_gate_files, so a fit straight from fit_gate shows dashes for the first and no
// section for the second.
std::string gate_fit_markdown(const GateFit& fit) {
  const Json& f = fit.figures;
  // Formats a share as percentage and counts, such as "58.3% (7/12)"; a null value gives "-
  // (0/0)".
  auto cell = [](const Json& s) {
    const Json& v = s.at("value");
    return (v.is_null() ? std::string("-") : util::format_fixed(100.0 * v.get<double>(), 1) + "%") + " (" +
           std::to_string(s.at("right").get<long>()) + "/" + std::to_string(s.at("n").get<long>()) + ")";
  };
  std::ostringstream md;
  md << "# Guessed kinds and gate cutoffs, cross-fitted by source repository\n\n"
     << "Each fold leaves whole source repositories and maker families out and is judged by the other folds' "
        "fit; every scene mode of the report is pooled, a robot's scenes in its fold.\n\n"
     << "| fold | no motion read (held / seat / unread) | round leaf part | auto-accepted right (held out) |\n"
     << "|---|---|---|---|\n";
  for (const Json& fold : f.at("folds")) {
    const Json& kinds = fold.at("guessed_kinds");
    md << "| " << fold.at("fold").get<int>() << " | " << kinds.at("no_motion/held").get<std::string>() << " / "
       << kinds.at("no_motion/seat").get<std::string>() << " / " << kinds.at("no_motion/unread").get<std::string>()
       << " | " << kinds.at("round_leaf").get<std::string>() << " | " << cell(fold.at("auto_accepted_right")) << " |\n";
  }
  md << "\nAuto-accepted right out of fold: " << cell(f.at("auto_accepted_right_out_of_fold")) << " (target "
     << util::format_fixed(100.0 * f.at("target").get<double>(), 0) << "%); auto share of eligible joints "
     << cell(f.at("auto_share_out_of_fold")) << "; every eligible joint accepted would be right "
     << cell(f.at("eligible_right")) << "; in sample " << cell(f.at("auto_accepted_right_in_sample")) << ".\n";
  // Out of fold per scene mode, beside the check set judged by the shipped cutoffs.
  md << "\n| scenes | out of fold: auto-accepted right | auto share | check set: auto-accepted right | auto share |\n"
     << "|---|---|---|---|---|\n";
  const Json check = f.value("check_set", Json());
  // Serves both the whole check set and one mode of it, since both carry the same two shares.
  // Anything that is not an object gives two dashes, which keeps the table's column count.
  const auto check_cells = [&](const Json& figures) {
    return figures.is_object() ? cell(figures.at("auto_accepted_right")) + " | " + cell(figures.at("auto_share"))
                               : std::string("- | -");
  };
  // Kept as a named object because items() only refers to it; a temporary would be gone while the
  // loop still reads it.
  const Json by_mode = f.value("out_of_fold_by_mode", Json::object());
  for (const auto& [mode, figures] : by_mode.items()) {
    // A mode missing from the check set gives null and so dashes. Rows follow the out-of-fold
    // modes, so a mode found only in the check set gets no row, though it counts in the last one.
    const Json checked = check.is_object() ? check.at("by_mode").value(mode, Json()) : Json();
    md << "| " << (mode == "bodies" ? "one part per body" : "one part per link") << " | "
       << cell(figures.at("auto_accepted_right")) << " | " << cell(figures.at("auto_share")) << " | "
       << check_cells(checked) << " |\n";
  }
  md << "| **all** | " << cell(f.at("auto_accepted_right_out_of_fold")) << " | " << cell(f.at("auto_share_out_of_fold"))
     << " | " << check_cells(check) << " |\n";
  md << "\nA joint hung the wrong way round counts as wrong; a joint between two bodies of one true link is right "
        "only when fixed.\n";
  const Json curves = f.value("evidence_curves", Json::object());
  if (!curves.empty()) {
    md << "\nConfidence calibrated from the reading's own (from each raw confidence, the share right it is worth), "
          "fitted on every fold; each fold is judged by the other folds' curve:\n\n";
    for (const auto& [key, knots] : curves.items()) {
      md << "- " << util::markdown_code(key) << ":";
      // Each knot is a pair: the raw confidence the step starts from, then the share right it is
      // worth.
      for (const Json& knot : knots) {
        md << " from " << util::format_fixed(knot[0].get<double>(), 4) << ": "
           << util::format_fixed(knot[1].get<double>(), 4) << ";";
      }
      md << "\n";
    }
  }
  const Json left_out = f.value("left_out", Json());
  if (left_out.is_object() && !left_out.at("folders").empty()) {
    md << "\nFolders left out of the fit:\n\n";
    for (const Json& entry : left_out.at("folders")) {
      md << "- " << util::markdown_code(entry.at("folder").get<std::string>()) << " ("
         << entry.at("mode").get<std::string>() << "): " << util::markdown_text(entry.at("reason").get<std::string>())
         << "\n";
    }
  }
  return md.str();
}

// Reads and judges everything before creating the output folder, so an unreadable input throws
// with nothing written.
GateFitFiles fit_gate_files(const GateFitRequest& request) {
  const std::optional<Json> report = util::read_json_file(request.eval);
  if (!report) throw std::runtime_error("cannot read the conversion report " + request.eval.string());
  const std::optional<Json> plan = util::read_json_file(request.folds);
  if (!plan) throw std::runtime_error("cannot read the fold plan " + request.folds.string());
  std::vector<std::string> unplaced;
  // Only the target comes from the request; the flat cutoff keeps its default here and in the
  // check set's judging.
  GateFit fit = fit_gate(rows_by_fold(*report, *plan, &unplaced), request.target);
  const Json left_out = left_out_of_fit(*report, *plan);
  // Goes into the figures as well as the provenance, because the markdown report sees only the
  // figures.
  fit.figures["left_out"] = left_out;
  // Stays empty when no check report is given, and is recorded that way.
  std::string check_sha;
  if (!request.check_eval.empty()) {
    const std::optional<Json> check = util::read_json_file(request.check_eval);
    if (!check) throw std::runtime_error("cannot read the check set's conversion report " + request.check_eval.string());
    fit.figures["check_set"] = judge_check_set(fit, *check);
    check_sha = util::sha256_hex(util::read_text_file(request.check_eval));
  }
  Json fold_folders = Json::array();
  int fold_index = 0;
  for (const Json& members : plan->at("folds")) {
    for (const Json& member : members) {
      fold_folders.push_back(Json{{"folder", member.at("key")},
                                  {"fold", fold_index},
                                  {"repositories", member.value("repositories", Json::array())},
                                  {"family", member.value("family", std::string())}});
    }
    ++fold_index;
  }
  Json robots = Json::array();
  // Lists the robots converted without error, unplaced ones included. A robot scored in both
  // scenes appears twice, since the mode is not part of the name.
  for (const Json& robot : report->at("robots")) {
    if (!robot.contains("error")) robots.push_back(robot.value("folder", std::string()) + "/" + robot.value("robot", std::string()));
  }
  // One record serves all three tables, as they come from the same fit. It copies the figures, so
  // they must be complete by now.
  const Json provenance{{"command", request.command},
                        {"eval", request.eval.generic_string()},
                        // The report itself, wherever it was kept, and the
                        // converter that wrote it.
                        {"eval_sha256", util::sha256_hex(util::read_text_file(request.eval))},
                        {"converter_commit", request.commit},
                        {"eval_env", report->value("env", Json::object())},
                        {"folds", request.folds.generic_string()},
                        {"k", plan->value("k", Json())},
                        {"seed", plan->value("seed", Json())},
                        {"modes", report->value("modes", Json::array({"links"}))},
                        {"fold_folders", std::move(fold_folders)},
                        {"robots", std::move(robots)},
                        {"unplaced", unplaced},
                        {"left_out", left_out},
                        {"check_eval", request.check_eval.generic_string()},
                        {"check_eval_sha256", check_sha},
                        {"figures", fit.figures},
                        {"note", "fitted on what the converter writes for the corpus robots, every scene mode of the "
                                 "report pooled (a robot's scenes share its fold); folds leave whole source "
                                 "repositories and maker families out; every fold judged by the other folds' fit; "
                                 "a joint hung the wrong way round counts as wrong; the check set is judged by the "
                                 "tables shipped, never fitted on"}};
  std::filesystem::create_directories(request.out);
  const auto write = [](const std::filesystem::path& path, const Json& value) {
    util::write_file_atomic(path, util::json_dumps(value, {.indent = 2}) + "\n");
  };
  // The markdown is rendered once here, so the text returned to the caller is the text written to
  // the report file.
  GateFitFiles files{request.out / "kind_guesses.json", request.out / "gate_cutoffs.json",
                     request.out / "evidence_calibration.json", request.out / "gate_fit.md", gate_fit_markdown(fit)};
  write(files.guesses, fit.guesses.to_json());
  write(request.out / "kind_guesses.provenance.json", provenance);
  write(files.cutoffs, fit.cutoffs.to_json());
  write(request.out / "gate_cutoffs.provenance.json", provenance);
  // Uses the calibration's own text form rather than the JSON writer above, which is why the
  // newline is added by hand.
  util::write_file_atomic(files.evidence, joints::calibration_text(fit.evidence) + "\n");
  write(request.out / "evidence_calibration.provenance.json", provenance);
  write(request.out / "gate_fit.json", fit.figures);
  util::write_file_atomic(files.report, files.markdown);
  return files;
}

}  // namespace vantorel::benchmark
