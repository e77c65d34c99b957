#include "vantorel/benchmark/gate_fit.h"

#include <sstream>
#include <stdexcept>

#include "vantorel/benchmark/metrics.h"
#include "vantorel/joints/calibration.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/sha256.h"

namespace vantorel::benchmark {
namespace {

using joints::GuessSituation;

constexpr GuessSituation kSituations[] = {GuessSituation::kNoMotion, GuessSituation::kRoundLeaf};

// The reasons a low confidence gives; any other reason (a failed physics
// check, a guess) sends a joint to review whatever its cutoff.
bool only_confidence_reasons(const Json& reasons) {
  for (const Json& r : reasons) {
    const std::string text = r.is_string() ? r.get<std::string>() : std::string();
    if (text != review::LOW_CONFIDENCE_REASON && text != review::LOW_CONFIDENCE_FIXED_REASON) return false;
  }
  return true;
}

std::map<std::string, int> fold_of_folder(const Json& plan) {
  std::map<std::string, int> out;
  int fold = 0;
  for (const Json& members : plan.at("folds")) {
    for (const Json& folder : members) {
      const std::string key = folder.at("key").get<std::string>();
      out[key.substr(key.find('/') + 1)] = fold;
    }
    ++fold;
  }
  return out;
}

void add_rows(const Json& robot, FoldRows& rows) {
  for (const Json& row : robot.value("joint_rows", Json::array())) {
    const auto keys = joints::guess_keys(row.value("source", std::string()));
    if (!keys) continue;
    const std::string truth = family(row.value("true_kind", std::string()));
    rows.guesses[keys->first][truth] += 1;
    if (!keys->second.empty()) rows.guesses[keys->second][truth] += 1;
  }
  for (const Json& row : robot.value("output_rows", Json::array())) {
    const std::string source = row.value("source", std::string());
    if (review::guess_reason(source) || !only_confidence_reasons(row.value("reasons", Json::array()))) continue;
    rows.samples.push_back(
        {source, family(row.value("kind", std::string())), row.value("confidence", 0.0), row.value("right", false)});
  }
}

struct Tally {
  long accepted = 0;
  long right = 0;
  long eligible = 0;
  long eligible_right = 0;
};

Json share(long n, long d) {
  return Json{{"n", d}, {"right", n}, {"value", d > 0 ? Json(util::py_round(static_cast<double>(n) / d, 4)) : Json()}};
}

Tally judge(const std::vector<joints::GateSample>& samples, const joints::GateCutoffs& cutoffs, double flat) {
  Tally t;
  for (const joints::GateSample& s : samples) {
    const double cutoff = cutoffs.cutoff_for(s.source, s.family).value_or(flat);
    ++t.eligible;
    t.eligible_right += s.right ? 1 : 0;
    if (s.confidence < cutoff) continue;
    ++t.accepted;
    t.right += s.right ? 1 : 0;
  }
  return t;
}

std::vector<joints::GateSample> samples_except(const std::vector<FoldRows>& folds, int leave_out) {
  std::vector<joints::GateSample> out;
  for (std::size_t f = 0; f < folds.size(); ++f) {
    if (static_cast<int>(f) == leave_out) continue;
    out.insert(out.end(), folds[f].samples.begin(), folds[f].samples.end());
  }
  return out;
}

joints::KindGuesses guesses_except(const std::vector<FoldRows>& folds, int leave_out) {
  joints::KindGuesses out;
  for (std::size_t f = 0; f < folds.size(); ++f) {
    if (static_cast<int>(f) == leave_out) continue;
    for (const auto& [key, counts] : folds[f].guesses) {
      for (const auto& [fam, n] : counts) out.counts[key][fam] += n;
    }
  }
  return out;
}

}  // namespace

std::vector<FoldRows> rows_by_fold(const Json& report, const Json& plan, std::vector<std::string>* unplaced) {
  if (!report.is_object() || report.value("schema", std::string()) != "vantorel.convert-eval/1") {
    throw std::invalid_argument("not a conversion report (schema vantorel.convert-eval/1)");
  }
  const std::map<std::string, int> fold_of = fold_of_folder(plan);
  std::vector<FoldRows> folds(plan.at("folds").size());
  for (const Json& robot : report.at("robots")) {
    if (robot.contains("error")) continue;
    const auto fold = fold_of.find(robot.value("folder", std::string()));
    if (fold == fold_of.end()) {
      if (unplaced) unplaced->push_back(robot.value("robot", std::string()));
      continue;
    }
    add_rows(robot, folds[static_cast<std::size_t>(fold->second)]);
  }
  return folds;
}

GateFit fit_gate(const std::vector<FoldRows>& folds, double target, double flat_cutoff) {
  GateFit fit;
  fit.guesses = guesses_except(folds, -1);
  fit.cutoffs = joints::fit_gate_cutoffs(samples_except(folds, -1), target);
  Json per_fold = Json::array();
  Tally held_out;
  for (std::size_t f = 0; f < folds.size(); ++f) {
    const int fold = static_cast<int>(f);
    const joints::KindGuesses guesses = guesses_except(folds, fold);
    Json kinds = Json::object();
    for (const GuessSituation s : kSituations) {
      kinds[std::string(joints::situation_key(s))] = std::string(models::to_string(guesses.kind_for(s)));
    }
    for (const std::string_view detail : {joints::HELD_DETAIL, joints::SEAT_DETAIL, joints::UNREAD_DETAIL}) {
      kinds["no_motion/" + std::string(detail)] =
          std::string(models::to_string(guesses.kind_for(GuessSituation::kNoMotion, detail)));
    }
    const Tally t = judge(folds[f].samples, joints::fit_gate_cutoffs(samples_except(folds, fold), target), flat_cutoff);
    held_out.accepted += t.accepted;
    held_out.right += t.right;
    held_out.eligible += t.eligible;
    held_out.eligible_right += t.eligible_right;
    per_fold.push_back(Json{{"fold", fold}, {"guessed_kinds", kinds}, {"auto_accepted_right", share(t.right, t.accepted)}});
  }
  const Tally in_sample = judge(samples_except(folds, -1), fit.cutoffs, flat_cutoff);
  fit.figures = Json{{"target", target},
                     {"folds", std::move(per_fold)},
                     {"auto_accepted_right_out_of_fold", share(held_out.right, held_out.accepted)},
                     {"auto_share_out_of_fold", share(held_out.accepted, held_out.eligible)},
                     {"eligible_right", share(held_out.eligible_right, held_out.eligible)},
                     {"auto_accepted_right_in_sample", share(in_sample.right, in_sample.accepted)},
                     {"guesses", fit.guesses.to_json().at("situations")}};
  return fit;
}

std::string gate_fit_markdown(const GateFit& fit) {
  const Json& f = fit.figures;
  auto cell = [](const Json& s) {
    const Json& v = s.at("value");
    return (v.is_null() ? std::string("-") : util::format_fixed(100.0 * v.get<double>(), 1) + "%") + " (" +
           std::to_string(s.at("right").get<long>()) + "/" + std::to_string(s.at("n").get<long>()) + ")";
  };
  std::ostringstream md;
  md << "# Guessed kinds and gate cutoffs, cross-fitted by folder\n\n"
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
  return md.str();
}

GateFitFiles fit_gate_files(const GateFitRequest& request) {
  const std::optional<Json> report = util::read_json_file(request.eval);
  if (!report) throw std::runtime_error("cannot read the conversion report " + request.eval.string());
  const std::optional<Json> plan = util::read_json_file(request.folds);
  if (!plan) throw std::runtime_error("cannot read the fold plan " + request.folds.string());
  std::vector<std::string> unplaced;
  const GateFit fit = fit_gate(rows_by_fold(*report, *plan, &unplaced), request.target);
  Json robots = Json::array();
  for (const Json& robot : report->at("robots")) {
    if (!robot.contains("error")) robots.push_back(robot.value("folder", std::string()) + "/" + robot.value("robot", std::string()));
  }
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
                        {"robots", std::move(robots)},
                        {"unplaced", unplaced},
                        {"figures", fit.figures},
                        {"note", "fitted on what the converter writes for the corpus robots; every fold judged by "
                                 "the other folds' fit"}};
  std::filesystem::create_directories(request.out);
  const auto write = [](const std::filesystem::path& path, const Json& value) {
    util::write_file_atomic(path, util::json_dumps(value, {.indent = 2}) + "\n");
  };
  GateFitFiles files{request.out / "kind_guesses.json", request.out / "gate_cutoffs.json", request.out / "gate_fit.md",
                     gate_fit_markdown(fit)};
  write(files.guesses, fit.guesses.to_json());
  write(request.out / "kind_guesses.provenance.json", provenance);
  write(files.cutoffs, fit.cutoffs.to_json());
  write(request.out / "gate_cutoffs.provenance.json", provenance);
  write(request.out / "gate_fit.json", fit.figures);
  util::write_file_atomic(files.report, files.markdown);
  return files;
}

}  // namespace vantorel::benchmark
