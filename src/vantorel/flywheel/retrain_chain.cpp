#include "vantorel/flywheel/retrain_chain.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <streambuf>

#include "vantorel/corpus/training/uploads.h"
#include "vantorel/flywheel/corrections.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::flywheel {
namespace {

namespace fs = std::filesystem;

// Forwards everything to another buffer and keeps the first bytes, so the
// chain can tell a tool's usage error from an ordinary failure.
class HeadTee : public std::streambuf {
 public:
  explicit HeadTee(std::streambuf* target) : target_(target) {}
  const std::string& head() const { return head_; }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    if (head_.size() < kHead) head_.push_back(traits_type::to_char_type(ch));
    return target_->sputc(traits_type::to_char_type(ch));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto room = static_cast<std::streamsize>(kHead - std::min(head_.size(), kHead));
    head_.append(s, static_cast<std::size_t>(std::min(room, n)));
    return target_->sputn(s, n);
  }
  int sync() override { return target_->pubsync(); }

 private:
  static constexpr std::size_t kHead = 16;
  std::streambuf* target_;
  std::string head_;
};

// The chain's run: its counters and printing.
struct Chain {
  std::ostream& out;
  std::ostream& err;
  std::vector<std::string> failed = {};  // the labels of the steps that failed

  void step(const std::string& label, const ToolMain& main, const char* program, const std::vector<std::string>& argv) {
    if (!run_step(label, main, program, argv, out, err)) failed.push_back(label);
  }
};

std::string join(const fs::path& dir, const char* name) { return util::pure_path_text(dir / name); }

// Concatenates the base examples and every extra source that exists into
// `merged`; the merged file's path, or nullopt when the write did not
// complete.
std::optional<std::string> merge_examples(const std::string& base, const std::vector<std::string>& extra,
                                          const std::string& merged, std::ostream& out) {
  try {
    std::string text;
    std::vector<std::string> sources{base};
    sources.insert(sources.end(), extra.begin(), extra.end());
    for (const std::string& source : sources) {
      std::error_code ec;
      if (!fs::is_regular_file(source, ec)) continue;
      const std::string bytes = util::read_text_file(source);
      if (!util::is_valid_utf8(bytes)) throw std::invalid_argument("merge source is not UTF-8 text: " + source);
      text += bytes;
    }
    util::write_text_file(merged, text);
    out << "  -> merged Tier-1 examples (" << extra.size() << " extra source(s)) -> " << merged << "\n";
    return merged;
  } catch (const fs::filesystem_error& e) {
    out << "  -> merge skipped: " << e.what() << "\n";
    return std::nullopt;
  }
}

// The builders read every file below --datasets: an output folder there is
// read back as input on the next step and every run nests one deeper.
std::optional<std::string> output_inside_input(const ChainOptions& options) {
  if (options.skip_build || options.datasets.empty()) return std::nullopt;
  const std::pair<const char*, const std::string*> outputs[] = {{"--out", &options.out},
                                                               {"--catalog-out", &options.catalog_out}};
  for (const auto& [flag, folder] : outputs) {
    if (std::string(flag) == "--catalog-out" && options.catalog.empty()) continue;
    if (!lies_within(*folder, options.datasets)) continue;
    return std::string(flag) + " '" + *folder + "' lies inside --datasets '" + options.datasets +
           "': the corpus build reads every file there and would read its own output; give " + flag +
           " a folder outside it";
  }
  return std::nullopt;
}

// The models trained on tables built from --datasets record its folders, as
// the shipped models' records do, so a scored robot the models were fitted
// on is known to be in sample. Tables built by an earlier run are of no
// folder this run knows: no record then.
void write_provenance(const ChainOptions& options) {
  std::error_code ec;
  const fs::path corpus(options.datasets);
  const fs::path models = fs::path(options.out) / "models";
  if (options.skip_build || options.datasets.empty() || !fs::is_directory(corpus, ec)) return;
  Json trained = Json::array();
  for (const char* name : {"joint_type.joblib", "joint_axis.joblib", "joint_pointnet.pt", "joint_gnn.pt",
                           "segment_gnn.pt"}) {
    if (fs::is_regular_file(models / name, ec)) trained.push_back(name);
  }
  if (trained.empty()) return;
  std::vector<std::string> folders;
  for (fs::directory_iterator it(corpus, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) folders.push_back(util::to_valid_utf8(it->path().filename().string()));
  }
  std::sort(folders.begin(), folders.end());
  Json record = Json::object();
  record["models"] = std::move(trained);
  record["commands"] = Json::array({"vantorel-retrain --datasets <corpus> --out <out>"});
  record["corpus"] = util::to_valid_utf8(corpus.lexically_normal().filename().empty()
                                             ? corpus.lexically_normal().parent_path().filename().string()
                                             : corpus.lexically_normal().filename().string());
  record["corpus_folders"] = folders;
  util::write_file_atomic(models / RETRAIN_PROVENANCE_FILE, util::json_dumps(record, {.indent = 2}) + "\n");
}

int run_steps(const ChainOptions& options, const ChainTools& tools, Chain& chain) {
  const std::string& D = options.datasets;
  const std::string& O = options.out;
  const fs::path out(O);
  const fs::path cat_out(options.catalog_out);
  const std::string& device = options.device;
  std::ostream& o = chain.out;

  if (!options.catalog.empty()) {
    chain.step("build v2 catalog corpus", tools.build_catalog, "vantorel-build-catalog",
               {"--catalog", options.catalog, "--out", util::pure_path_text(cat_out), "--permissive-only"});
    chain.step("build A2 motion priors", tools.train_priors, "vantorel-train-priors",
               {"--joints", join(cat_out, "joints.jsonl"), "--permissive-only"});
    std::vector<std::string> prior_argv{"--joints", join(cat_out, "joints.jsonl"), "--permissive-only"};
    std::error_code ec;
    if (fs::is_regular_file(out / "examples.jsonl", ec)) {
      prior_argv.insert(prior_argv.end(), {"--shapes-from", join(out, "examples.jsonl")});
    }
    chain.step("build A1 lexical priors (catalog)", tools.priors, "vantorel-priors", prior_argv);
  }
  const bool build = !options.skip_build;
  if (build) {
    chain.step("build corpus jsonl", tools.corpus, "vantorel-corpus", {"--datasets", D, "--out", O});
    chain.step("build examples (Tier-1)", tools.examples, "vantorel-corpus-examples", {"--datasets", D, "--out", O});
    chain.step("build pointclouds (Tier-2)", tools.pointclouds, "vantorel-pointclouds",
               {"--datasets", D, "--out", O});
    chain.step("build graphs (Tier-3, edge feats)", tools.graphs, "vantorel-graphs", {"--datasets", D, "--out", O});
    chain.step("build semantic priors", tools.priors, "vantorel-priors", {"--joints", join(out, "joints.jsonl")});
  }
  std::vector<std::string> extra_sources;
  if (options.with_corrections) {
    const std::string& log = options.corrections;
    o << "\n[corrections] " << summarize_corrections(fs::path(log)).summary() << "\n";
    chain.step("flywheel build", tools.flywheel, "vantorel-flywheel",
               {"--corrections", log, "--build", "--out", join(out, "correction_examples.jsonl")});
    extra_sources.push_back(join(out, "correction_examples.jsonl"));
  }
  if (options.with_uploads) {
    const std::string& corpus = options.uploads;
    const auto s = corpus::training::summarize_uploads(corpus);
    o << "\n[uploads] " << s.at("files").dump() << " file(s), " << s.at("rows").dump() << " joint row(s), "
      << s.at("high_confidence_rows").dump() << " high-confidence\n";
    chain.step("uploads build", tools.uploads, "vantorel-uploads",
               {"--corpus", corpus, "--build", "--out", join(out, "upload_examples.jsonl"), "--min-confidence",
                util::float_repr(options.uploads_min_conf)});
    extra_sources.push_back(join(out, "upload_examples.jsonl"));
  }
  std::string tier1_examples = join(out, "examples.jsonl");
  if (!extra_sources.empty()) {
    if (auto merged = merge_examples(tier1_examples, extra_sources, join(out, "examples_all.jsonl"), o)) {
      tier1_examples = *merged;
    }
  }
  if (!options.skip_tier1) {
    chain.step("train Tier-1", tools.train, "vantorel-train", {"--examples", tier1_examples, "--out", O});
  }
  if (!options.skip_tier2) {
    chain.step("train Tier-2 PointNet", tools.train_pointnet, "vantorel-train-pointnet",
               {"--npz", join(out, "pointclouds.npz"), "--out", O});
  }
  if (!options.skip_tier3) {
    chain.step("train Tier-3 GNN", tools.train_gnn, "vantorel-train-gnn",
               {"--graphs", join(out, "graphs.npz"), "--out", O, "--epochs", std::to_string(options.epochs),
                "--device", device});
  }
  if (options.with_segments) {
    std::vector<std::string> seg_argv{"--datasets", D, "--out", O};
    if (options.segment_limit) seg_argv.insert(seg_argv.end(), {"--limit", std::to_string(*options.segment_limit)});
    if (build) chain.step("build segments (boolean-union)", tools.segments, "vantorel-segments", seg_argv);
    chain.step("train Segment GNN", tools.train_segment, "vantorel-train-segment", {"--out", O, "--device", device});
  }
  // Corrections asked for and none made a row: the models were trained
  // without them, which the run must not pass off as a retrain on them.
  std::error_code ec;
  const fs::path correction_rows = join(out, "correction_examples.jsonl");
  if (options.with_corrections && !(fs::is_regular_file(correction_rows, ec) && fs::file_size(correction_rows, ec) > 0)) {
    o << "\n[corrections] no correction became a training row: no model was trained on corrections\n";
  }
  write_provenance(options);
  if (chain.failed.empty()) {
    o << "\n[done] retrain complete. Metrics in " << join(out, "models") << "\n" << std::flush;
    return 0;
  }
  o << "\n[done] retrain finished with " << chain.failed.size() << " failed step(s):";
  for (std::size_t i = 0; i < chain.failed.size(); ++i) o << (i ? ", " : " ") << chain.failed[i];
  o << ". Metrics in " << join(out, "models") << "\n" << std::flush;
  return 1;
}

}  // namespace

bool lies_within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec_inner, ec_outer;
  const fs::path a = fs::weakly_canonical(fs::absolute(inner), ec_inner);
  const fs::path b = fs::weakly_canonical(fs::absolute(outer), ec_outer);
  if (ec_inner || ec_outer) return false;
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // the trailing "" of a folder written with a final "/"
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

bool run_step(const std::string& label, const ToolMain& main, const std::string& program,
              const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  out << "\n=== " << label << " ===\n  argv: ";
  for (std::size_t i = 0; i < argv.size(); ++i) out << (i ? " " : "") << argv[i];
  out << "\n" << std::flush;
  if (!main) {
    out << "  -> ERROR: " << program << " is not available in this build\n";
    return false;
  }
  HeadTee tee(err.rdbuf());
  std::ostream step_err(&tee);
  int status = 0;
  try {
    status = main(argv, out, step_err);
  } catch (const std::exception& e) {
    out << "  -> ERROR: " << e.what() << "\n";
    return false;
  }
  step_err.flush();
  if (status == 2 && tee.head().starts_with("usage: ")) throw ChainExit{2};
  if (status == 0) {
    out << "  -> OK\n";
    return true;
  }
  out << "  -> FAILED (rc=" << status << ")\n";
  return false;
}

int run_chain(const ChainOptions& options, const ChainTools& tools, std::ostream& out, std::ostream& err) {
  // Refused before anything is written.
  if (const auto refusal = output_inside_input(options)) {
    err << "error: " << *refusal << std::endl;
    return 2;
  }
  // A correction log that is not there is no log of nobody's corrections:
  // training without them would read as a retrain that took them in.
  if (options.with_corrections) {
    if (const auto refusal = missing_log_refusal(options.corrections, "--robot-out <folder>")) {
      err << *refusal << std::endl;
      return 2;
    }
  }
  Chain chain{out, err};
  try {
    return run_steps(options, tools, chain);
  } catch (const ChainExit& exit) {
    out << std::flush;
    return exit.status;
  }
}

}  // namespace vantorel::flywheel
