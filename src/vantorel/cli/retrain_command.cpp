#include "vantorel/cli/retrain_command.h"

#include <filesystem>
#include <sstream>
#include <streambuf>
#include <variant>
#include <vector>

#include "vantorel/cli/argparse.h"
#include "vantorel/cli/dataset_commands.h"
#include "vantorel/cli/flywheel_command.h"
#include "vantorel/cli/mining_commands.h"
#include "vantorel/cli/train_command.h"
#include "vantorel/cli/train_gnn_command.h"
#include "vantorel/cli/train_pointnet_command.h"
#include "vantorel/corpus/build.h"
#include "vantorel/corpus/training/build_examples.h"
#include "vantorel/corpus/training/build_graphs.h"
#include "vantorel/corpus/training/build_pointclouds.h"
#include "vantorel/corpus/training/build_segments.h"
#include "vantorel/corpus/training/uploads.h"
#include "vantorel/flywheel/corrections.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::cli {

// The segmentation trainer's command, when it is linked into the library.
// Declared weak so the chain builds without it and picks it up, unchanged,
// once its definition is part of the library.
[[gnu::weak]] int train_segment_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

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

ToolMain from_vector_main(int (*main)(const std::vector<std::string>&, std::ostream&, std::ostream&)) {
  return [main](std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
    return main(std::vector<std::string>(argv.begin(), argv.end()), out, err);
  };
}

ParserSpec retrain_parser() {
  return {"vantorel-retrain",
          "",
          {text_option({"--datasets"}, Value{}, "root of the URDF corpus").as_required(),
           text_option({"--out"}, Value{std::string("out/corpus")}, std::nullopt),
           int_option({"--epochs"}, 250, std::nullopt),
           text_option({"--device"}, Value{std::string("cpu")}, std::nullopt).with_choices({"cpu", "cuda", "auto"}),
           switch_option({"--with-corrections"}, "also materialise dataset/corrections.jsonl into training rows"),
           text_option({"--corrections"}, Value{std::string("dataset/corrections.jsonl")}, std::nullopt),
           switch_option({"--with-uploads"},
                         "fold the real-upload corpus (dataset/upload_corpus.jsonl) into Tier-1 training"),
           text_option({"--uploads"}, Value{std::string("dataset/upload_corpus.jsonl")}, std::nullopt),
           real_option({"--uploads-min-conf"}, 0.85, "confidence floor for upload joints used as training labels"),
           text_option({"--catalog"}, Value{},
                       "path to the multi-format catalog.json; when given, rebuilds the v2 corpus and regenerates "
                       "the lexical + motion priors from the 3x catalog (permissive-gated)"),
           text_option({"--catalog-out"}, Value{std::string("out/corpus_v2")}, std::nullopt),
           switch_option({"--skip-build"}, "reuse existing corpus artifacts"),
           switch_option({"--skip-tier1"}, std::nullopt),
           switch_option({"--skip-tier2"}, std::nullopt),
           switch_option({"--skip-tier3"}, std::nullopt),
           switch_option({"--with-segments"}, "also build + train the monolith-segmentation GNN"),
           int_option({"--segment-limit"}, std::nullopt, "cap robots for the (slow) segmentation data build")}};
}

// The chain's run: its counters and printing.
struct Chain {
  std::ostream& out;
  std::ostream& err;
  bool all_ok = true;

  void step(const std::string& label, const ToolMain& main, const char* program, const std::vector<std::string>& argv) {
    if (!run_step(label, main, program, argv, out, err)) all_ok = false;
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

int run_chain(const Args& args, const ChainTools& tools, Chain& chain) {
  const std::string& D = args.text("datasets");
  const std::string& O = args.text("out");
  const fs::path out(O);
  const fs::path cat_out(args.text("catalog_out"));
  const std::string device = args.text("device");
  std::ostream& o = chain.out;

  const std::optional<std::string> catalog = args.optional_text("catalog");
  if (catalog && !catalog->empty()) {
    chain.step("build v2 catalog corpus", tools.build_catalog, "vantorel-build-catalog",
               {"--catalog", *catalog, "--out", util::pure_path_text(cat_out), "--permissive-only"});
    chain.step("build A2 motion priors", tools.train_priors, "vantorel-train-priors",
               {"--joints", join(cat_out, "joints.jsonl"), "--permissive-only"});
    std::vector<std::string> prior_argv{"--joints", join(cat_out, "joints.jsonl"), "--permissive-only"};
    std::error_code ec;
    if (fs::is_regular_file(out / "examples.jsonl", ec)) {
      prior_argv.insert(prior_argv.end(), {"--shapes-from", join(out, "examples.jsonl")});
    }
    chain.step("build A1 lexical priors (catalog)", tools.priors, "vantorel-priors", prior_argv);
  }
  const bool build = !args.flag("skip_build");
  if (build) {
    chain.step("build corpus jsonl", tools.corpus, "vantorel-corpus", {"--datasets", D, "--out", O});
    chain.step("build examples (Tier-1)", tools.examples, "vantorel-corpus-examples", {"--datasets", D, "--out", O});
    chain.step("build pointclouds (Tier-2)", tools.pointclouds, "vantorel-pointclouds",
               {"--datasets", D, "--out", O});
    chain.step("build graphs (Tier-3, edge feats)", tools.graphs, "vantorel-graphs", {"--datasets", D, "--out", O});
    chain.step("build semantic priors", tools.priors, "vantorel-priors", {"--joints", join(out, "joints.jsonl")});
  }
  std::vector<std::string> extra_sources;
  if (args.flag("with_corrections")) {
    const std::string& log = args.text("corrections");
    o << "\n[corrections] " << flywheel::summarize_corrections(fs::path(log)).summary() << "\n";
    chain.step("flywheel build", tools.flywheel, "vantorel-flywheel",
               {"--corrections", log, "--build", "--out", join(out, "correction_examples.jsonl")});
    extra_sources.push_back(join(out, "correction_examples.jsonl"));
  }
  if (args.flag("with_uploads")) {
    const std::string& corpus = args.text("uploads");
    const Json s = corpus::training::summarize_uploads(corpus);
    o << "\n[uploads] " << s.at("files").dump() << " file(s), " << s.at("rows").dump() << " joint row(s), "
      << s.at("high_confidence_rows").dump() << " high-confidence\n";
    chain.step("uploads build", tools.uploads, "vantorel-uploads",
               {"--corpus", corpus, "--build", "--out", join(out, "upload_examples.jsonl"), "--min-confidence",
                util::float_repr(args.real("uploads_min_conf"))});
    extra_sources.push_back(join(out, "upload_examples.jsonl"));
  }
  std::string tier1_examples = join(out, "examples.jsonl");
  if (!extra_sources.empty()) {
    if (auto merged = merge_examples(tier1_examples, extra_sources, join(out, "examples_all.jsonl"), o)) {
      tier1_examples = *merged;
    }
  }
  if (!args.flag("skip_tier1")) {
    chain.step("train Tier-1", tools.train, "vantorel-train", {"--examples", tier1_examples, "--out", O});
  }
  if (!args.flag("skip_tier2")) {
    chain.step("train Tier-2 PointNet", tools.train_pointnet, "vantorel-train-pointnet",
               {"--npz", join(out, "pointclouds.npz"), "--out", O});
  }
  if (!args.flag("skip_tier3")) {
    chain.step("train Tier-3 GNN", tools.train_gnn, "vantorel-train-gnn",
               {"--graphs", join(out, "graphs.npz"), "--out", O, "--epochs", std::to_string(args.integer("epochs")),
                "--device", device});
  }
  if (args.flag("with_segments")) {
    std::vector<std::string> seg_argv{"--datasets", D, "--out", O};
    if (const Value& limit = args.get("segment_limit"); std::holds_alternative<std::int64_t>(limit)) {
      seg_argv.insert(seg_argv.end(), {"--limit", std::to_string(std::get<std::int64_t>(limit))});
    }
    if (build) chain.step("build segments (boolean-union)", tools.segments, "vantorel-segments", seg_argv);
    chain.step("train Segment GNN", tools.train_segment, "vantorel-train-segment", {"--out", O, "--device", device});
  }
  o << "\n[done] retrain complete. Metrics in " << join(out, "models") << "\n" << std::flush;
  return chain.all_ok ? 0 : 1;
}

}  // namespace

const ChainTools& default_chain_tools() {
  static const ChainTools tools = [] {
    ChainTools t;
    t.build_catalog = [](std::span<const std::string> a, std::ostream& o, std::ostream& e) {
      return build_catalog_main(a, o, e);
    };
    t.train_priors = train_priors_main;
    t.priors = priors_main;
    t.corpus = from_vector_main(corpus::corpus_main);
    t.examples = from_vector_main(corpus::training::examples_main);
    t.pointclouds = from_vector_main(corpus::training::pointclouds_main);
    t.graphs = from_vector_main(corpus::training::graphs_main);
    t.flywheel = [](std::span<const std::string> a, std::ostream& o, std::ostream& e) {
      return flywheel_main(a, o, e);
    };
    t.uploads = from_vector_main(corpus::training::uploads_main);
    t.train = train_main;
    t.train_pointnet = train_pointnet_main;
    t.train_gnn = train_gnn_main;
    t.segments = from_vector_main(corpus::training::segments::segments_main);
    if (&train_segment_main != nullptr) t.train_segment = train_segment_main;
    return t;
  }();
  return tools;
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

int retrain_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err, const ChainTools& tools) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(retrain_parser(), argv, out, err, status);
  if (!parsed) return status;
  Chain chain{out, err};
  try {
    return run_chain(*parsed, tools, chain);
  } catch (const ChainExit& exit) {
    out << std::flush;
    return exit.status;
  }
}

}  // namespace vantorel::cli
