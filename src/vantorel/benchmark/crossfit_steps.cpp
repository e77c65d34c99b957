/*
 * Carries a cross-fitting run from folder split to published files, in steps that hand over
 * through the run directory. lay_out_folds writes the plan, a training root and a robot list per
 * fold; score_robots writes one score file for one configuration and robot list; pool_run joins
 * the score files of all folds into figures, a report and a calibration; publish_run copies the
 * outcome to where serving reads it, with its provenance. The steps must run in that order, and
 * pooling finds a score file only at fold<N>/scores/<configuration id>.json. Training the models
 * is not done here.
 */
#include "vantorel/benchmark/crossfit_steps.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "vantorel/benchmark/crossfit.h"
#include "vantorel/benchmark/crossfit_calibration.h"
#include "vantorel/benchmark/run.h"
#include "vantorel/benchmark/yardsticks.h"
#include "vantorel/joints/calibration.h"
#include "vantorel/ml/serving.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;

void write_json(const fs::path& path, const Json& value) {
  write_report(path.string(), util::json_dumps(value, {.indent = 2}));
}

// The high-water mark of the whole process so far, not of one call, so loading the catalogue and
// models counts too. Linux gives ru_maxrss in kilobytes, the unit the score files and megabytes()
// use.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The permissive catalogue rows by name (licence and tags).
std::map<std::string, CatalogueRow> catalogue_rows(const Catalogue& catalogue) {
  std::map<std::string, CatalogueRow> rows;
  for (CatalogueRow& row : list_permissive_robots(catalogue)) {
    // The name is copied out first because the row that holds it is moved in the same call. Of two
    // rows with one name, emplace keeps the first.
    std::string name = row.name;
    rows.emplace(std::move(name), std::move(row));
  }
  return rows;
}

// Laying out, pooling and publishing all find a fold through this name: fold 2 is <run_dir>/fold2.
fs::path fold_dir(const fs::path& run_dir, int fold) { return run_dir / ("fold" + std::to_string(fold)); }

// The names of a robot list file, one a line, blank lines left out.
std::vector<std::string> listed_names(const fs::path& file) {
  std::vector<std::string> names;
  std::istringstream list(util::read_text_file(file));
  for (std::string line; std::getline(list, line);) {
    std::string name(util::py_strip(line));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::string train_root_name(const std::vector<fs::path>& folders) {
  if (folders.empty()) return "robots";
  fs::path first = folders.front().lexically_normal();
  // A path with a trailing slash, such as "shared/robots/", has an empty filename; its parent path
  // is "shared/robots", which gives "robots".
  if (first.filename().empty()) first = first.parent_path();
  return first.filename().string();
}

// The plan records folders and robots by name: one whose name is not UTF-8
// text has no JSON string, and renaming it is the only way on.
void refuse_unrecordable_name(const fs::path& path) {
  if (util::is_valid_utf8(path.string())) return;
  // The message has to be readable text itself, so the bad bytes are replaced before the name is
  // quoted, cut to 200.
  throw std::runtime_error("the name of '" + util::clip_quoted(util::to_valid_utf8(path.string()), 200) +
                           "' is not UTF-8 text, which folds.json cannot record: rename it");
}

std::string megabytes(long kb) { return util::format_fixed(static_cast<double>(kb) / 1024.0, 0) + " MB"; }

// One configuration's inference cost summed over its folds' score files
// (the peak is the largest fold's).
struct InferenceCost {
  double seconds = 0.0;
  long assemblies = 0;
  long joints = 0;
  long peak_kb = 0;

  // Seconds and counts add up over folds, while memory takes the maximum, since each score file
  // reports the peak of its own process. A score file without one of these keys throws.
  void add(const Json& scores) {
    seconds += scores.at("inference_s").get<double>();
    assemblies += scores.at("assemblies").get<long>();
    joints += scores.at("predicted_joints").get<long>();
    peak_kb = std::max(peak_kb, scores.at("peak_rss_kb").get<long>());
  }
};

// "phase<TAB>fold<TAB>seconds<TAB>peak_kb" lines, summed per phase.
Json timing_lines(const fs::path& tsv, const std::map<std::string, InferenceCost>& inference) {
  Json lines = Json::array();
  std::error_code ec;
  if (fs::is_regular_file(tsv, ec)) {
    std::map<std::string, std::pair<double, long>> phases;
    // The map sorts phases by name; this list keeps the order in which they first appear in the
    // file.
    std::vector<std::string> order;
    std::istringstream in(util::read_text_file(tsv));
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string phase, fold;
      double seconds = 0.0;
      long kb = 0;
      // Blank or malformed lines are passed over. Fields split at any white space, so a phase name
      // cannot hold a blank; the fold is read only to reach the numbers behind it.
      if (!(fields >> phase >> fold >> seconds >> kb)) continue;
      if (!phases.contains(phase)) order.push_back(phase);
      auto& [total, peak] = phases[phase];
      total += seconds;
      peak = std::max(peak, kb);
    }
    for (const std::string& phase : order) {
      const auto& [total, peak] = phases[phase];
      // Lines "train 0 12.5 2048" and "train 1 7.5 4096" become "train: 20.0 s, peak 4 MB". A
      // phase whose peak is 0 gets no memory figure.
      lines.push_back(phase + ": " + util::format_fixed(total, 1) + " s" + (peak > 0 ? ", peak " + megabytes(peak) : ""));
    }
  }
  // Walks the configuration list rather than the map, so the lines follow the list's order and a
  // configuration that was not pooled is passed over.
  for (const CrossfitConfig& each : crossfit_configs()) {
    const auto found = inference.find(each.id);
    if (found == inference.end()) continue;
    const std::string& config = each.id;
    // These names bind by position to the fields of InferenceCost. Reordering the fields there
    // would swap the two counts here without a compile error.
    const auto& [seconds, assemblies, joints, peak_kb] = found->second;
    std::string line = "inference, " + config + ": " + util::format_fixed(seconds, 2) + " s for " +
                       std::to_string(assemblies) + " assemblies and " + std::to_string(joints) + " joints";
    // The counts are checked because a run may have scored or predicted nothing. For 3 s over 60
    // assemblies and 240 joints the line says 50.0 ms per assembly and 12.50 ms per joint.
    if (assemblies > 0) line += "; " + util::format_fixed(1000.0 * seconds / static_cast<double>(assemblies), 1) + " ms per assembly";
    if (joints > 0) line += ", " + util::format_fixed(1000.0 * seconds / static_cast<double>(joints), 2) + " ms per joint";
    line += "; peak " + megabytes(peak_kb);
    lines.push_back(line);
  }
  return lines;
}

// The calibration of a run: samples of every configuration but the constant
// answers ("revolute", "nearest"), each fold valued by the calibration of the
// other folds (the share of auto-accepted answers right out of sample, per
// configuration), beside the raw confidences' share, and the calibration of
// all folds to ship.
struct CalibrationRun {
  std::map<std::string, Json> raw;
  std::map<std::string, Json> out_of_fold;
  std::map<std::string, Json> out_of_fold_share;
  joints::Calibration shipped;
};

// Each inner list of by_fold must hold k entries, indexed by fold; pool_run sees to that by
// dropping configurations with a missing fold. Samples of all configurations that count are pooled
// per fold before any fit, so one calibration serves them all.
CalibrationRun calibrate_folds(const std::map<std::string, std::vector<std::vector<RobotResult>>>& by_fold,
                               int k) {
  std::vector<SamplesBySource> samples(static_cast<std::size_t>(k));
  std::map<std::string, bool> seen;
  for (const auto& [config, folds] : by_fold) {
    // Matching by prefix also covers variants of these names. Such configurations give no samples,
    // but they are still tallied below, so the result maps hold an entry for each configuration
    // passed in.
    if (config.starts_with("revolute") || config.starts_with("nearest")) continue;
    for (int fold = 0; fold < k; ++fold) {
      add_calibration_samples(folds[static_cast<std::size_t>(fold)], samples[static_cast<std::size_t>(fold)], seen);
    }
  }
  // Joins the samples of all folds but one, source by source. With k = 3, merged(1) joins folds 0
  // and 2; -1 matches no fold and so joins all three.
  auto merged = [&](int leave_out) {
    SamplesBySource out;
    for (int fold = 0; fold < k; ++fold) {
      if (fold == leave_out) continue;
      for (const auto& [source, list] : samples[static_cast<std::size_t>(fold)]) {
        out[source].insert(out[source].end(), list.begin(), list.end());
      }
    }
    return out;
  };
  std::vector<joints::Calibration> held_out;
  // The entry at index f was fitted without fold f. The tally below relies on that index: pairing
  // a fold with another entry would value its answers by a calibration that had seen them.
  for (int fold = 0; fold < k; ++fold) held_out.push_back(joints::fit_calibration(merged(fold)));
  CalibrationRun run;
  for (const auto& [config, folds] : by_fold) {
    AcceptTally raw, calibrated;
    for (int fold = 0; fold < k; ++fold) {
      // A null calibration tallies the raw confidences. Both tallies are summed over the folds
      // before they become JSON, so a share is taken over all answers and is not a mean of
      // per-fold shares.
      raw.add(accept_tally(folds[static_cast<std::size_t>(fold)], nullptr));
      calibrated.add(accept_tally(folds[static_cast<std::size_t>(fold)], &held_out[static_cast<std::size_t>(fold)]));
    }
    run.raw[config] = accept_json(raw);
    run.out_of_fold[config] = accept_json(calibrated);
    run.out_of_fold_share[config] = accept_share_json(calibrated);
  }
  // Fitted on every fold, so no figure computed here measures this one; the out-of-fold tallies
  // stand in as its estimate.
  run.shipped = joints::fit_calibration(merged(-1));
  return run;
}

// The figures that choose the serving model, from a pooled report: per
// configuration the share the serving plan reads for each output.
ml::ServingFigures serving_figures_of(const Json& pooled) {
  ml::ServingFigures figures;
  for (const auto& [config, entry] : pooled.items()) {
    const Json& all = entry.at("all");
    auto put = [&](const char* name, const Json& value) {
      // A figure that is not a number, such as null, is left out instead of being entered as 0,
      // which would read as a measured failure.
      if (value.is_number()) figures[config][name] = value.get<double>();
    };
    put("type_accuracy_on_matched", all.at("type_accuracy_on_matched").at("value"));
    put("axis_within_15deg_all_true", all.at("axis_over_all_true").at("within_15deg"));
    put("structure_recall", all.at("structure_recall").at("value"));
  }
  return figures;
}

// The rules-only score files of a run, one per fold and mode scored.
std::vector<Json> rules_only_scores(const fs::path& run_dir, int k) {
  std::vector<Json> docs;
  for (int fold = 0; fold < k; ++fold) {
    for (const char* config : {"before", "before-bodies"}) {
      if (std::optional<Json> doc = util::read_json_file(fold_dir(run_dir, fold) / "scores" / (std::string(config) + ".json"))) {
        docs.push_back(std::move(*doc));
      }
    }
  }
  return docs;
}

// Where a run's figures and calibration came from: the command, folds,
// seed, the description folders scored with their sources and fold, the
// scene modes, and what was left out.
Json run_source(const fs::path& run_dir, const Json& plan, const std::string& command) {
  Json folders = Json::array();
  Json fold_folders = Json::array();
  int fold_index = 0;
  for (const Json& fold : plan.at("folds")) {
    for (const Json& folder : fold) {
      folders.push_back(folder.at("key"));
      fold_folders.push_back(Json{{"folder", folder.at("key")},
                                  {"fold", fold_index},
                                  {"repositories", folder.value("repositories", Json::array())},
                                  {"family", folder.value("family", std::string())}});
    }
    ++fold_index;
  }
  const std::vector<Json> scores = rules_only_scores(run_dir, plan.at("k").get<int>());
  Json modes = Json::array();
  for (const Json& doc : scores) {
    // A score file without a mode counts as "links". crossfit_left_out uses the same default, and
    // the two must agree for its entries to match the modes listed here.
    const Json mode = doc.value("mode", std::string("links"));
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
  }
  return Json{{"command", command},
              {"run_dir", run_dir.generic_string()},
              {"k", plan.at("k")},
              {"seed", plan.at("seed")},
              {"folders", std::move(folders)},
              {"fold_folders", std::move(fold_folders)},
              {"modes", std::move(modes)},
              {"left_out", crossfit_left_out(plan, scores)},
              {"note", "every robot scored with models trained on the other folds only, one part per link and one "
                       "part per body where both modes were scored; folds leave whole source repositories and "
                       "maker families out; the calibration is fitted on those out-of-fold answers, both modes "
                       "pooled, a joint hung the wrong way round counted as wrong"}};
}

}  // namespace

// Compares the robots the plan lists with those the score files hold, separately for each mode
// found in the files. A robot can therefore be left out in one mode and scored in another, and
// without score files both lists come back empty.
Json crossfit_left_out(const Json& plan, const std::vector<Json>& score_docs) {
  std::vector<std::string> modes;
  std::map<std::string, std::set<std::string>> scored;                   // per mode
  std::map<std::string, std::map<std::string, std::string>> skip_reason;  // per mode, robot
  for (const Json& doc : score_docs) {
    const std::string mode = doc.value("mode", std::string("links"));
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
    for (const Json& robot : doc.at("robots")) scored[mode].insert(robot.at("name").get<std::string>());
    for (const Json& skip : doc.value("skipped", Json::array())) {
      // The first reason given for a robot in a mode stands; later score files do not overwrite
      // it.
      skip_reason[mode].emplace(skip.at("robot").get<std::string>(), skip.at("reason").get<std::string>());
    }
  }
  Json folders = Json::array();
  Json robots = Json::array();
  for (const Json& members : plan.at("folds")) {
    for (const Json& member : members) {
      const std::string key = member.at("key").get<std::string>();
      const Json listed = member.value("robots", Json::array());
      for (const std::string& mode : modes) {
        std::string first_reason;
        int kept = 0;
        for (const Json& name : listed) {
          const std::string robot = name.get<std::string>();
          if (scored[mode].contains(robot)) {
            ++kept;
            continue;
          }
          const auto why = skip_reason[mode].find(robot);
          // A listed robot that appears neither among the scored nor among the skipped still gets
          // a reason, so it does not drop out of the account.
          const std::string reason = why != skip_reason[mode].end() ? why->second : "not scored";
          if (first_reason.empty()) first_reason = robot + ": " + reason;
          robots.push_back(Json{{"robot", robot}, {"folder", key}, {"mode", mode}, {"reason", reason}});
        }
        // A folder is left out only if none of its robots was scored. With robots a and b and only
        // a scored, b enters the robot list and the folder does not; with neither scored, the
        // folder is entered too, under a's reason.
        if (kept > 0) continue;
        std::string reason = first_reason;
        // From here on the folder listed no robots at all, so the reason comes from the plan, the
        // more specific ones first: no description, then no permissive licence, then nothing in
        // the catalogue.
        if (reason.empty()) reason = no_description_reason(member, plan);
        if (reason.empty() && !member.value("not_permissive", Json::array()).empty()) {
          reason = "no robot of a permissive licence";
        }
        if (reason.empty()) reason = "no robot of it in the catalogue";
        folders.push_back(Json{{"folder", key}, {"mode", mode}, {"reason", reason}});
      }
    }
  }
  return Json{{"folders", std::move(folders)}, {"robots", std::move(robots)}};
}

// Every check that can refuse the plan comes before folds.json is written and before a training
// root is removed. Keep new checks above that point, or a refused request would leave a
// half-changed run directory.
fs::path lay_out_folds(const FoldsRequest& request, std::ostream& out, std::ostream& err) {
  const std::vector<fs::path>& folders = request.folders;
  const FoldPlan plan = assign_folds(description_folders(folders), request.k, request.seed);
  // A fold that no group reaches would be scored on no robot while its
  // training root held every folder: a fold plan that claims a split it
  // does not make.
  if (plan.groups.size() < static_cast<std::size_t>(plan.k)) {
    // Below two groups no fold count is allowed: the advice would name one
    // that is refused.
    const std::string advice = plan.groups.size() >= 2
                                   ? "give --k at most " + std::to_string(plan.groups.size())
                                   : "no fold count splits them; cross-fitting needs robot folders of at least 2 "
                                     "groups";
    throw FoldCountError(std::to_string(plan.k) + " folds need at least " + std::to_string(plan.k) +
                         " groups of folders kept together, and the shared folders hold " +
                         std::to_string(plan.groups.size()) + ": " + advice);
  }
  const fs::path& run_dir = request.run_dir;

  const Catalogue catalogue = local_catalogue(folders);
  const std::vector<CatalogueEntry> entries = catalogue.descriptions();
  for (const DescriptionFolder& folder : plan.folders) refuse_unrecordable_name(folder.dir);
  for (const CatalogueEntry& entry : entries) refuse_unrecordable_name(entry.urdf_path);
  const std::map<std::string, CatalogueRow> rows = catalogue_rows(catalogue);
  std::vector<std::vector<std::string>> robots(static_cast<std::size_t>(plan.k));
  // Per folder, its robots scored and those of a licence that is not permissive.
  std::map<std::string, Json> scored_of, unlicensed_of;
  for (const CatalogueEntry& entry : entries) {
    const std::optional<std::size_t> folder = folder_of_entry(plan, entry);
    if (!folder) {
      // Only robots that could have been scored are reported; one without a permissive licence
      // would not count in any fold.
      if (rows.contains(entry.name)) err << "  (not in any fold: " << entry.name << ")\n";
      continue;
    }
    const std::string& key = plan.folders[*folder].key;
    if (!rows.contains(entry.name)) {
      // Remembered instead of dropped, so that crossfit_left_out can later tell a folder without
      // permissive robots from one with no robots. Appending to a new entry turns its null into an
      // array.
      unlicensed_of[key].push_back(entry.name);
      continue;
    }
    // Each robot is recorded twice: by folder for folds.json and by fold for the fold's
    // robots.txt.
    scored_of[key].push_back(entry.name);
    robots[static_cast<std::size_t>(plan.fold_of[*folder])].push_back(entry.name);
  }
  // With no robot to score in any fold, every model would be trained for a
  // table that holds no figure; the usual cause is a user's own folder whose
  // descriptions carry no licence record.
  if (std::ranges::all_of(robots, [](const std::vector<std::string>& fold) { return fold.empty(); })) {
    // The count picks the message: robots refused for their licence get advice on recording one,
    // otherwise the folders held no listed description.
    std::size_t unlicensed = 0;
    for (const auto& [key, names] : unlicensed_of) unlicensed += names.size();
    throw std::runtime_error(
        "no fold holds a robot to score: " +
        (unlicensed > 0
             ? "none of the " + std::to_string(unlicensed) +
                   " robot description(s) in the folders has a permissive licence on record (a '- Licence: "
                   "<SPDX id>' line under the robot's '## <robot> \xE2\x80\x94 `<path>`' heading in LICENSES.md "
                   "beside its folder, or a 'license: <SPDX id>' line in the README.md of its description folder)"
             : std::string("the folders hold no robot description the catalogue lists")));
  }
  Json plan_json = fold_plan_json(plan);
  for (Json& members : plan_json.at("folds")) {
    for (Json& member : members) {
      const std::string key = member.at("key").get<std::string>();
      // A folder without such robots gets an empty array, so both keys are present for each member
      // of the plan.
      member["robots"] = scored_of.contains(key) ? scored_of[key] : Json::array();
      member["not_permissive"] = unlicensed_of.contains(key) ? unlicensed_of[key] : Json::array();
    }
  }
  write_json(run_dir / "folds.json", plan_json);
  for (int fold = 0; fold < plan.k; ++fold) {
    const fs::path dir = fold_dir(run_dir, fold);
    // The training root holds links to files only; a stale one is replaced whole. It
    // is named after the first shared folder, as the robots folder's URDFs
    // reach their meshes through that name ("package://<pkg>/robots/...").
    fs::remove_all(dir / "train");
    const fs::path train = dir / "train" / train_root_name(folders);
    fs::create_directories(train);
    std::set<std::string> used;
    int folders_in_fold = 0;
    for (std::size_t i = 0; i < plan.folders.size(); ++i) {
      // The fold's own folders are only counted, not linked. This is what keeps the robots a fold
      // is scored on out of the data its models train on.
      if (plan.fold_of[i] == fold) {
        folders_in_fold += 1;
        continue;
      }
      std::string link = plan.folders[i].dir.filename().string();
      // Two shared folders may hold a folder of the same name.
      if (!used.insert(link).second) link += "__" + std::to_string(plan.folders[i].source);
      used.insert(link);
      mirror_folder(plan.folders[i].dir, train / link);
    }
    std::string list;
    for (const std::string& name : robots[static_cast<std::size_t>(fold)]) list += name + "\n";
    // One name a line, the form listed_names reads back. A fold without robots still gets its
    // file, an empty one, which pool_run counts as 0.
    util::write_text_file(dir / "robots.txt", list);
    out << "fold " << fold << ": " << folders_in_fold << " description folders, "
        << robots[static_cast<std::size_t>(fold)].size() << " benchmark robots\n";
  }
  return run_dir / "folds.json";
}

// Runs one configuration over one robot list and collects the results through callbacks. These
// capture local variables by reference, so they are valid only while this function is running, and
// the document is put together after run() has returned.
int score_robots(const ScoreRequest& request, std::ostream& out, std::ostream& err) {
  RunnerServices services = default_runner_services();
  services.catalogue = local_catalogue(request.folders);
  services.out = &out;
  services.err = &err;
  const std::map<std::string, CatalogueRow> rows = catalogue_rows(services.catalogue);

  std::vector<std::pair<std::string, std::string>> names;
  for (const std::string& name : listed_names(request.robots_file)) {
    const auto row = rows.find(name);
    // A name the catalogue does not list as permissive stays in the list with an empty licence
    // instead of vanishing silently.
    names.emplace_back(name, row != rows.end() ? row->second.license_spdx : "");
  }

  double inference_s = 0.0;
  long predicted = 0;
  // The yardsticks ("revolute", "screw") answer on their own; every other
  // configuration is joint inference as the environment sets it up.
  auto infer = configuration_inference(request.config);
  // The clock runs around the inference call alone, so reading robots and scoring answers do not
  // count towards the time per assembly. The steady clock is not moved by changes to the system
  // time.
  services.infer_joints = [&](std::vector<models::AssemblyPart>& parts) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<models::JointPrediction> predictions = infer(parts);
    inference_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    predicted += static_cast<long>(predictions.size());
    return predictions;
  };
  Json robots = Json::array();
  Json skipped = Json::array();
  services.mode = request.mode;
  services.on_skipped = [&](const std::string& name, const std::string& reason) {
    skipped.push_back(Json{{"robot", name}, {"reason", reason}});
  };
  services.on_scored = [&](const RobotSample& sample, const std::vector<models::JointPrediction>& predictions,
                           const RobotScore& score) {
    const auto row = rows.find(sample.name);
    const std::vector<std::string> no_tags;
    // Binds to the row's tags or to the empty list without a copy; no_tags must therefore live as
    // long as this reference.
    const std::vector<std::string>& tags = row != rows.end() ? row->second.tags : no_tags;
    RobotResult result = robot_result(sample, predictions, request.mode);
    result.group = robot_group(tags);
    result.num_predicted = score.num_predicted;
    result.humanoid_like = humanoid_like(tags);
    robots.push_back(robot_result_json(result));
  };
  const int status = run(names, request.runner_json, services);

  Json doc = Json::object();
  doc["config"] = request.config;
  doc["mode"] = std::string(scene_mode_name(request.mode));
  doc["use_ml"] = util::get_env_or("VANTOREL_USE_ML", "0");
  doc["model_dir"] = util::get_env_or("VANTOREL_MODEL_DIR", "");
  // The size has to be taken before `robots` is moved into the document below. It counts scored
  // robots, so a skipped one is not an assembly here even if inference ran on it.
  doc["assemblies"] = robots.size();
  doc["predicted_joints"] = predicted;
  doc["inference_s"] = inference_s;
  doc["peak_rss_kb"] = peak_rss_kb();
  doc["robots"] = std::move(robots);
  doc["skipped"] = std::move(skipped);
  write_json(request.out, doc);
  // The status of the run is handed on only after the score file is written, so a run that ends
  // with a failure status still leaves its results on disk.
  return status;
}

// Works in two passes over the configurations: the first loads score files and the second computes
// figures. The calibration sits between them because it needs the results of every complete
// configuration at once.
PooledRun pool_run(const fs::path& run_dir, std::ostream& err) {
  const std::optional<Json> plan = util::read_json_file(run_dir / "folds.json");
  if (!plan) throw std::runtime_error("cannot read " + (run_dir / "folds.json").string());
  const int k = plan->at("k").get<int>();

  Json pooled = Json::object();
  std::map<std::string, InferenceCost> inference;
  Json fold_robots = Json::array();
  for (int fold = 0; fold < k; ++fold) {
    fold_robots.push_back(listed_names(fold_dir(run_dir, fold) / "robots.txt").size());
  }
  // Every configuration's results, fold by fold; configurations missing a
  // fold are left out whole.
  std::map<std::string, std::vector<std::vector<RobotResult>>> by_fold;
  for (const CrossfitConfig& config : crossfit_configs()) {
    std::vector<std::vector<RobotResult>> folds(static_cast<std::size_t>(k));
    std::vector<int> missing;
    InferenceCost cost;
    for (int fold = 0; fold < k; ++fold) {
      const fs::path file = fold_dir(run_dir, fold) / "scores" / (config.id + ".json");
      const std::optional<Json> doc = util::read_json_file(file);
      if (!doc) {
        std::error_code ec;
        // Reading gives nothing both for an absent and for a broken file. An absent one means the
        // fold was not scored; a broken one stops the pooling, so it is not mistaken for a fold
        // that was left out.
        if (fs::exists(file, ec)) throw std::runtime_error("cannot read score file " + file.string());
        missing.push_back(fold);
        continue;
      }
      for (const Json& robot : doc->at("robots")) {
        folds[static_cast<std::size_t>(fold)].push_back(robot_result_from_json(robot));
      }
      cost.add(*doc);
    }
    if (!missing.empty()) {
      // A configuration with no score file at all was simply not run and is dropped without a
      // word. One with 2 of 5 missing is reported, since its figures would cover only part of the
      // robots.
      if (static_cast<int>(missing.size()) < k) {
        err << "  (" << config.id << " left out: no score file for " << missing.size() << " of " << k << " folds)\n";
      }
      continue;
    }
    by_fold[config.id] = std::move(folds);
    inference[config.id] = cost;
  }
  const CalibrationRun calibration = calibrate_folds(by_fold, k);
  for (const CrossfitConfig& config : crossfit_configs()) {
    const auto found = by_fold.find(config.id);
    if (found == by_fold.end()) continue;
    // The pointers lead into by_fold, which must not change while they are in use.
    std::vector<const RobotResult*> all;
    std::map<std::string, std::vector<const RobotResult*>> by_group;
    for (const auto& fold : found->second) {
      for (const RobotResult& r : fold) {
        all.push_back(&r);
        by_group[r.group].push_back(&r);
        // A humanoid-like robot is entered under this group besides its own, so the group sizes
        // can add up to more than the total.
        if (r.humanoid_like) by_group[std::string(kHumanoidLikeGroup)].push_back(&r);
      }
    }
    Json groups = Json::object();
    for (const std::string& group : crossfit_groups()) {
      // Only groups that crossfit_groups names and that hold a robot are reported; results of any
      // other group still count in the overall figures.
      if (by_group.contains(group)) groups[group] = pooled_figures(by_group[group]);
    }
    Json figures = pooled_figures(all);
    // These lookups throw for an unknown configuration; calibrate_folds was given the same map, so
    // each one has its entries.
    figures["auto_accepted_raw"] = calibration.raw.at(config.id);
    figures["auto_accepted_calibrated"] = calibration.out_of_fold.at(config.id);
    figures["auto_share_calibrated"] = calibration.out_of_fold_share.at(config.id);
    pooled[config.id] = Json{{"all", std::move(figures)}, {"groups", std::move(groups)}};
  }
  joints::save_calibration(calibration.shipped, run_dir / "calibration.json");
  Json extras = Json{{"k", k}, {"seed", plan->at("seed")}, {"folds", fold_robots}};
  extras["timing"] = timing_lines(run_dir / "timings.tsv", inference);
  // A copy, so that the extras passed to the markdown stay free of the figures, which go there as
  // an argument of their own.
  Json report = extras;
  report["figures"] = pooled;
  write_json(run_dir / "crossfit.json", report);
  PooledRun run{.markdown = crossfit_markdown(pooled, extras),
                .markdown_file = run_dir / "crossfit.md",
                .json_file = run_dir / "crossfit.json"};
  util::write_text_file(run.markdown_file, run.markdown);
  return run;
}

// Needs the files of both the layout and the pooling step and loads all three before it writes
// anything, so an incomplete run does not replace part of what was published earlier.
PublishedFiles publish_run(const PublishRequest& request) {
  const fs::path& run_dir = request.run_dir;
  const std::optional<Json> report = util::read_json_file(run_dir / "crossfit.json");
  const std::optional<Json> plan = util::read_json_file(run_dir / "folds.json");
  const std::optional<joints::Calibration> calibration = joints::load_calibration(run_dir / "calibration.json");
  if (!report || !plan || !calibration) {
    throw std::runtime_error("no pooled run in " + run_dir.string() + " (run the pool step first)");
  }
  const Json source = run_source(run_dir, *plan, request.command);
  fs::path provenance = request.calibration;
  // Only the last extension is replaced: "calibration.json" gives "calibration.provenance.json"
  // beside it.
  provenance.replace_extension(".provenance.json");
  const PublishedFiles files{.figures = request.models / ml::kCrossfitFigures,
                             .calibration = request.calibration,
                             .provenance = std::move(provenance)};
  // The same source record goes into the figures and the provenance file, so both name one run.
  write_json(files.figures, ml::serving_figures_json(serving_figures_of(report->at("figures")), source));
  joints::save_calibration(*calibration, files.calibration);
  write_json(files.provenance, source);
  return files;
}

}  // namespace vantorel::benchmark
