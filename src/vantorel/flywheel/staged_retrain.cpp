#include "vantorel/flywheel/staged_retrain.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "vantorel/benchmark/crossfit.h"
#include "vantorel/flywheel/corrections.h"
#include "vantorel/flywheel/examples.h"
#include "vantorel/ml/model_dir.h"
#include "vantorel/ml/predict.h"
#include "vantorel/ml/predict_gnn.h"
#include "vantorel/ml/torch_plugin.h"
#include "vantorel/ml/predict_segment.h"
#include "vantorel/ml/predict_pointnet.h"
#include "vantorel/ml/train_gnn.h"
#include "vantorel/ml/train_pointnet.h"
#include "vantorel/ml/train_segment.h"
#include "vantorel/ml/train_data.h"
#include "vantorel/util/env.h"
#include "vantorel/util/file_lock.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::flywheel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr double kTolerance = 1e-6;

struct KindFiles {
  const char* name;
  std::vector<const char*> models;
  const char* metrics;
};

// Index = ModelKind.
const KindFiles kKinds[4] = {
    {"tier-1", {"joint_type.joblib", "joint_axis.joblib"}, "metrics.json"},
    {"point-cloud network", {"joint_pointnet.pt"}, "pointnet_metrics.json"},
    {"graph network", {"joint_gnn.pt"}, "gnn_metrics.json"},
    {"segmentation network", {"segment_gnn.pt"}, "segment_metrics.json"},
};

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool has_kind(const fs::path& models, const KindFiles& kind) {
  for (const char* name : kind.models) {
    if (is_file(models / name)) return true;
  }
  return false;
}

// An exclusive lock on "<state>.lock", or nullopt when another process (or
// another run of this one) holds it.
std::optional<util::FileLock> lock_state(const fs::path& state_path) {
  const fs::path lock = fs::path(state_path.string() + ".lock");
  if (lock.has_parent_path()) fs::create_directories(lock.parent_path());
  return util::FileLock::try_acquire(lock);
}

// Copies `from` over `to` through a temporary file renamed into place, with
// the source's permission bits and modification time, so a running service
// never opens half a model.
void copy_atomic(const fs::path& from, const fs::path& to) {
  const fs::path tmp = util::temp_path_beside(to);
  try {
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing);
    fs::permissions(tmp, fs::status(from).permissions());
    fs::last_write_time(tmp, fs::last_write_time(from));
    fs::rename(tmp, to);
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
}

// The folder names of the frozen validation set: read from `file`, or at
// the first run fold 0 of the corpus's five folds (seed 0, robot groups kept
// whole), stored there. Throws std::runtime_error for a listed folder that
// is no longer in the corpus or a file of another schema.
std::vector<std::string> validation_folders(const fs::path& file, const fs::path& root) {
  std::vector<std::string> names;
  if (is_file(file)) {
    const Json doc = util::json_loads(util::read_text_file(file));
    if (!doc.is_object() || doc.value("schema", "") != VALIDATION_SET_SCHEMA) {
      throw std::runtime_error("not a validation set file: " + file.string());
    }
    for (const Json& name : doc.at("folders")) names.push_back(name.get<std::string>());
    for (const std::string& name : names) {
      std::error_code ec;
      if (!fs::is_directory(root / name, ec)) {
        throw std::runtime_error("validation folder " + name + " is gone from " + root.string() +
                                 " (the frozen set in " + file.string() + " names it)");
      }
    }
    return names;
  }
  const benchmark::FoldPlan plan = benchmark::assign_folds(benchmark::description_folders({root}), 5, 0);
  for (std::size_t i = 0; i < plan.folders.size(); ++i) {
    if (plan.fold_of[i] == 0) names.push_back(plan.folders[i].dir.filename().string());
  }
  Json doc = {{"schema", VALIDATION_SET_SCHEMA}, {"k", 5}, {"seed", 0}, {"fold", 0}, {"folders", names}};
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  util::write_file_atomic(file, util::json_dumps(doc, {.indent = 2}) + "\n");
  return names;
}

// Lays out the training and validation roots under `roots`: every corpus
// folder linked into one of them, the validation ones apart. Both keep the
// corpus root's own name, which package references in its URDFs may use.
std::pair<fs::path, fs::path> link_roots(const fs::path& root, const std::vector<std::string>& validation,
                                         const fs::path& roots) {
  fs::remove_all(roots);
  std::string name = util::pure_name(fs::path(util::pure_path_text(root)));
  if (name.empty() || name == "." || name == "..") name = "corpus";
  const fs::path train = roots / "train" / name;
  const fs::path held = roots / "validation" / name;
  fs::create_directories(train);
  fs::create_directories(held);
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    if (!entry.is_directory()) continue;
    const std::string folder = entry.path().filename().string();
    const bool is_held = std::find(validation.begin(), validation.end(), folder) != validation.end();
    benchmark::mirror_folder(entry.path(), (is_held ? held : train) / folder);
  }
  return {train, held};
}

// A scorer's answer; a model it cannot read or run counts as one it cannot score.
std::optional<double> try_score(const ScoreFn& scorer, const fs::path& models, const fs::path& tables) {
  try {
    return scorer(models, tables);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::string> model_dir_warnings(const fs::path& live) {
  const std::optional<std::string> variable = util::get_env("VANTOREL_MODEL_DIR");
  std::error_code ec1, ec2;
  if (variable && fs::weakly_canonical(ml::resolve_model_dir(variable, {}), ec1) == fs::weakly_canonical(live, ec2)) {
    return {};
  }
  const std::string serving = variable ? "VANTOREL_MODEL_DIR names " + ml::resolve_model_dir(variable, {}).string()
                                       : "VANTOREL_MODEL_DIR is not set";
  return {serving + ": inference does not load the promoted models in " + live.string() +
          " (set VANTOREL_MODEL_DIR=" + live.string() + " to serve them)"};
}

Json score_json(const std::optional<double>& s) { return s ? Json(*s) : Json(nullptr); }

// What a run needs of its seams that this module cannot fill itself, or ""
// when all is there.
std::string missing_seam(const RetrainSeams& seams) {
  if (!seams.retrain && !seams.chain) return "no training chain to run (the retrain and chain seams are empty)";
  if (!seams.build_tables) return "no validation table builder (the build_tables seam is empty)";
  return "";
}

struct KindScores {
  std::optional<double> live;
  std::optional<double> staged;
  bool go = false;
};

// The roots and tables are staged beside --out and the build reads every
// file below --datasets: an output there is read back as input and nests
// one level deeper on every pass. Refused before anything is written.
std::optional<std::string> out_inside_datasets(const RetrainOptions& options) {
  const fs::path asked_out(util::pure_path_text(options.out));
  if (options.datasets.empty() ||
      !(lies_within(asked_out, options.datasets) || lies_within(staging_dir(asked_out), options.datasets))) {
    return std::nullopt;
  }
  return "--out '" + options.out.string() + "' lies inside --datasets '" + options.datasets +
         "': the retrain reads every file there and would read its own output; give --out a folder "
         "outside it";
}

// Runs the training chain on `argv`; the error text when it did not finish.
std::optional<std::string> run_chain(const std::vector<std::string>& argv, const RetrainSeams& seams) {
  try {
    const int status = seams.retrain ? seams.retrain(argv) : [&] {
      // The same inputs give the same staged files: one thread count for
      // the networks' arithmetic whatever the machine (the trainers' seeds
      // are fixed).
      if (const vt_torch_api* api = ml::torch_plugin()) api->set_num_threads(4);
      std::ostringstream sink;
      std::ostream& log = seams.log ? *seams.log : sink;
      return seams.chain(argv, log, log);
    }();
    if (status != 0) return "retrain rc=" + std::to_string(status);
  } catch (const ChainExit& exit) {
    return "retrain rc=" + std::to_string(exit.status);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// Copies the staged files of every kind that goes live into `live`; on the
// first promotion the shipped models this run did not replace stay live
// beside the new ones. The number of model files copied.
int promote(const KindScores (&kinds)[4], const fs::path& staged, const fs::path& live, const fs::path& live_scoring,
            bool first_promotion) {
  int n_models = 0;
  fs::create_directories(live);
  for (int k = 0; k < 4; ++k) {
    if (!kinds[k].go) continue;
    std::vector<const char*> files = kKinds[k].models;
    files.push_back(kKinds[k].metrics);
    for (const char* name : files) {
      if (!is_file(staged / name)) continue;
      copy_atomic(staged / name, live / name);
      ++n_models;
    }
  }
  // What the promoted models were fitted on goes live with them.
  if (n_models > 0 && is_file(staged / RETRAIN_PROVENANCE_FILE)) {
    copy_atomic(staged / RETRAIN_PROVENANCE_FILE, live / RETRAIN_PROVENANCE_FILE);
  }
  if (first_promotion && live_scoring != live) {
    for (const char* name : MODEL_FILES) {
      if (!is_file(live / name) && is_file(live_scoring / name)) copy_atomic(live_scoring / name, live / name);
    }
  }
  return n_models;
}

}  // namespace

Json RetrainResult::to_json() const {
  return Json{{"ran", ran},
              {"reason", reason},
              {"promoted", promoted},
              {"old_score", score_json(old_score)},
              {"new_score", score_json(new_score)},
              {"n_models", n_models},
              {"error", error}};
}

fs::path staging_dir(const fs::path& out) {
  const fs::path clean(util::pure_path_text(out));
  return clean.parent_path() / (util::pure_name(clean) + "_staging");
}

std::optional<double> score_tier1(const fs::path& models, const fs::path& tables) {
  const fs::path examples = tables / "examples.jsonl";
  if (!is_file(models / "joint_type.joblib") || !is_file(examples)) return std::nullopt;
  const std::shared_ptr<const ml::Tier1Models> loaded = ml::load_tier1_models(models);
  if (!loaded || !loaded->type) return std::nullopt;
  const ml::ExampleTable table = ml::load_examples(examples);
  if (table.rows() == 0) return std::nullopt;
  std::size_t correct = 0;
  for (std::size_t i = 0; i < table.rows(); ++i) {
    const std::span<const double> row(table.X.data() + i * ml::N_FEATURES, ml::N_FEATURES);
    if (ml::most_probable(*loaded->type, row).first == table.types[i]) ++correct;
  }
  return static_cast<double>(correct) / static_cast<double>(table.rows());
}

void build_validation_tables(const fs::path& root, const fs::path& tables, bool segments, const ChainTools& tools) {
  fs::create_directories(tables);
  const std::vector<std::string> argv = {"--datasets", root.string(), "--out", tables.string()};
  std::vector<std::pair<const char*, const ToolMain*>> builds = {
      {"examples", &tools.examples}, {"pointclouds", &tools.pointclouds}, {"graphs", &tools.graphs}};
  if (segments) builds.emplace_back("segments", &tools.segments);
  for (const auto& [what, tool] : builds) {
    std::ostringstream out, err;
    if (const int status = (*tool)(argv, out, err); status != 0) {
      throw std::runtime_error(std::string("the validation ") + what + " build failed (rc=" + std::to_string(status) +
                               "): " + err.str());
    }
  }
}

RetrainSeams library_retrain_seams() {
  RetrainSeams seams;
  seams.scorers[static_cast<int>(ModelKind::Tier1)] = score_tier1;
  seams.scorers[static_cast<int>(ModelKind::PointNet)] = [](const fs::path& models, const fs::path& tables) {
    return ml::pointnet_type_accuracy(models / ml::kPointNetCheckpoint, tables / "pointclouds.npz");
  };
  seams.scorers[static_cast<int>(ModelKind::Gnn)] = [](const fs::path& models, const fs::path& tables) {
    return ml::gnn_type_accuracy(models / ml::kGnnCheckpoint, tables / "graphs.npz");
  };
  seams.scorers[static_cast<int>(ModelKind::Segment)] = [](const fs::path& models, const fs::path& tables) {
    return ml::segment_merge_ari(models / ml::kSegmentCheckpoint, tables / "segments" / "graphs.npz");
  };
  return seams;
}

RetrainDue retrain_due(const RetrainOptions& options, const RetrainSeams& seams) {
  const ml::RetrainState state = ml::load_state(options.state_path);
  const long long count = ml::count_corrections(options.corrections_path);
  auto [fire, reason] = ml::should_retrain(state, count,
                                           {.min_new = options.min_new,
                                            .max_age_days = options.max_age_days,
                                            .now = seams.now ? std::optional<double>(seams.now()) : std::nullopt});
  return {.due = fire, .reason = std::move(reason), .corrections = count};
}

namespace {

// Each kind's staged models scored against the live ones: a kind goes live
// when it scores within kTolerance of them, or, without a scorer in this
// build, when nothing of its kind is live yet.
void judge_staged(KindScores (&kinds)[4], const fs::path& staged, const fs::path& live_scoring,
                  const fs::path& tables, const RetrainSeams& seams) {
  for (int k = 0; k < 4; ++k) {
    KindScores& s = kinds[k];
    if (!has_kind(staged, kKinds[k])) continue;
    if (seams.scorers[k]) {
      s.staged = try_score(seams.scorers[k], staged, tables);
      s.go = !s.live || (s.staged && *s.staged >= *s.live - kTolerance);
    } else {
      s.go = !has_kind(live_scoring, kKinds[k]);
    }
  }
}

// The run recorded in the retrain state beside the corrections it read; a
// promotion consumes them all but those that made no row and still may,
// which wait for the next retrain new corrections make due.
void record_run(ml::RetrainState& state, const RetrainResult& result, long long count, long long waiting,
                const RetrainSeams& seams, const fs::path& state_path) {
  state.last_run = seams.now ? seams.now() : ml::unix_now();
  if (result.promoted) {
    state.corrections_consumed = std::max(0LL, count - waiting);
    state.corrections_waiting = std::min(waiting, count);
    if (result.new_score) state.score = *result.new_score;
  }
  state.history.push_back(Json{{"ts", state.last_run},
                               {"reason", result.reason},
                               {"promoted", result.promoted},
                               {"old_score", score_json(result.old_score)},
                               {"new_score", score_json(result.new_score)},
                               {"corrections", count}});
  ml::save_state(state, state_path);
}

}  // namespace

namespace {

// The correction log as it stands, copied to `copy` up to its last whole
// line (one being appended is the next run's), and the count of the copy.
long long copy_corrections_read(const fs::path& log, const fs::path& copy) {
  std::string text = util::read_text_file(log);
  const std::size_t last = text.rfind('\n');
  text.erase(last == std::string::npos ? 0 : last + 1);
  util::write_text_file(copy, text);
  return ml::count_corrections(copy);
}

}  // namespace

RetrainResult run_retrain(const RetrainOptions& options, const RetrainSeams& seams) {
  const RetrainDue due = retrain_due(options, seams);
  RetrainResult result;
  result.reason = due.reason;
  if (!due.due && !options.force) return result;
  if (const std::string missing = missing_seam(seams); !missing.empty()) {
    result.error = missing;
    return result;
  }

  if (auto refused = out_inside_datasets(options)) {
    result.error = std::move(*refused);
    return result;
  }
  // The chain trains with the corrections and refuses a missing log, but
  // only after the validation tables are built and in the words of its own
  // options: refuse here, before any work, naming the option this run has.
  if (auto missing = missing_log(options.corrections_path)) {
    result.error = *missing + "; name the log (--corrections PATH)";
    return result;
  }
  const std::optional<util::FileLock> lock = lock_state(options.state_path);
  if (!lock) {
    result.error = "another retrain is running on " + options.state_path.string();
    return result;
  }
  ml::RetrainState state = ml::load_state(options.state_path);  // as the run before ours left it

  const fs::path out(util::pure_path_text(options.out));
  const fs::path live = out / "models";
  const fs::path staging = staging_dir(out);
  const fs::path staged = staging / "models";
  const fs::path tables = staging / "validation";
  const bool first_promotion = !fs::exists(live);
  const fs::path live_scoring =
      first_promotion ? (seams.shipped_models.empty() ? ml::default_model_dir() : seams.shipped_models) : live;

  fs::path train_root, validation_root;
  try {
    const fs::path set_file = options.state_path.parent_path() / "validation_set.json";
    const std::vector<std::string> held = validation_folders(set_file, options.datasets);
    std::tie(train_root, validation_root) = link_roots(options.datasets, held, staging / "roots");
    fs::remove_all(tables);
    const bool segments = std::find(options.retrain_argv.begin(), options.retrain_argv.end(), "--with-segments") !=
                          options.retrain_argv.end();
    seams.build_tables(validation_root, tables, segments);
  } catch (const std::exception& e) {
    result.error = std::string("validation set: ") + e.what();
    return result;
  }

  KindScores kinds[4];
  for (int k = 0; k < 4; ++k) {
    if (seams.scorers[k] && has_kind(live_scoring, kKinds[k])) {
      kinds[k].live = try_score(seams.scorers[k], live_scoring, tables);
    }
  }
  // Only this run's models may go live, and only its rows say which corrections it used.
  for (const char* name : MODEL_FILES) fs::remove(staged / name);
  fs::remove(staging / "correction_examples.jsonl");

  // The log as this run reads it: what is logged from here on is new for
  // the next run, whatever the chain would have read of it.
  const fs::path corrections_read = staging / CORRECTIONS_READ;
  long long count = 0;
  try {
    count = copy_corrections_read(options.corrections_path, corrections_read);
  } catch (const std::exception& e) {
    result.error = std::string("correction log: ") + e.what();
    return result;
  }
  std::vector<std::string> argv = {"--datasets", train_root.string(), "--out", staging.string(), "--with-corrections",
                                   "--corrections", corrections_read.string()};
  argv.insert(argv.end(), options.retrain_argv.begin(), options.retrain_argv.end());
  result.ran = true;
  if (auto failed = run_chain(argv, seams)) {
    result.error = std::move(*failed);
    return result;
  }

  const UnusedCorrections unused = unused_corrections(corrections_read, staging / "correction_examples.jsonl");
  judge_staged(kinds, staged, live_scoring, tables, seams);
  const KindScores& headline = kinds[static_cast<int>(ModelKind::Gnn)].live || kinds[static_cast<int>(ModelKind::Gnn)].staged
                                   ? kinds[static_cast<int>(ModelKind::Gnn)]
                                   : kinds[static_cast<int>(ModelKind::Tier1)];
  result.old_score = headline.live;
  result.new_score = headline.staged;

  bool any = false;
  for (int k = 0; k < 4; ++k) {
    any = any || kinds[k].go;
    if (!has_kind(staged, kKinds[k])) continue;
    auto text = [](const std::optional<double>& v) { return v ? util::float_repr(*v) : std::string("none"); };
    result.kind_lines.push_back(std::string(kKinds[k].name) + ": live " + text(kinds[k].live) + " staged " +
                                text(kinds[k].staged) + (kinds[k].go ? " -> promoted" : " -> kept") +
                                (seams.scorers[k] ? "" : " (no scorer in this build)"));
  }
  if (any) result.n_models = promote(kinds, staged, live, live_scoring, first_promotion);
  result.promoted = result.n_models > 0;

  record_run(state, result, count, unused.waiting_count(), seams, options.state_path);
  result.warnings = unused.lines();
  for (std::string& warning : model_dir_warnings(live)) result.warnings.push_back(std::move(warning));
  return result;
}

}  // namespace vantorel::flywheel
