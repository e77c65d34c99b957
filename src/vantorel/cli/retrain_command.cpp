/*
 * Turns a retrain command line into a flywheel::ChainOptions record and hands it, with a table of
 * callable steps, to flywheel::run_chain, which does the actual work. retrain_main parses first
 * and returns the parser's status without starting the chain when no options come back. The parser
 * takes its defaults from a default-constructed ChainOptions, so the command line and the record
 * cannot drift apart. The table of library tools is built once and serves as the default argument
 * of retrain_main, so a caller can pass a table of its own instead.
 */
#include "vantorel/cli/retrain_command.h"

#include <utility>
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
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/util/paths.h"

namespace vantorel::cli {

// The segmentation trainer's command, when it is linked into the library.
// Declared weak so the chain builds without it and picks it up, unchanged,
// once its definition is part of the library.
[[gnu::weak]] int train_segment_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

namespace {

using flywheel::ChainTools;
using flywheel::ToolMain;

// Adapts an entry point that wants a vector to the span signature of ToolMain. The arguments are
// copied on each call and the copy dies when the call returns, so a tool bound this way must not
// keep references into its argv.
ToolMain from_vector_main(int (*main)(const std::vector<std::string>&, std::ostream&, std::ostream&)) {
  return [main](std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
    return main(std::vector<std::string>(argv.begin(), argv.end()), out, err);
  };
}

// Each flag added here also needs a line in parse_retrain_options, or its value is parsed and then
// dropped. --robot-out, --corrections and --catalog carry an empty default and are read back as
// optional text, which is how the parser's caller tells "not given" from a value.
ParserSpec retrain_parser() {
  const flywheel::ChainOptions d;
  return {"vantorel-retrain",
          "",
          {text_option({"--datasets"}, Value{}, "root of the URDF corpus").as_required(),
           text_option({"--out"}, Value{d.out}, std::nullopt),
           int_option({"--epochs"}, d.epochs, std::nullopt),
           text_option({"--device"}, Value{d.device}, std::nullopt).with_choices({"cpu", "cuda", "auto"}),
           switch_option({"--with-corrections"},
                         "also materialise the correction log into training rows (default: the working folder's "
                         "dataset/corrections.jsonl)"),
           text_option({"--robot-out"}, Value{},
                       "the folder convert and apply wrote the robot to; its dataset/corrections.jsonl is the log "
                       "(implies --with-corrections)"),
           text_option({"--corrections"}, Value{}, "the correction log itself, in place of an output folder's"),
           switch_option({"--with-uploads"},
                         "fold the real-upload corpus (dataset/upload_corpus.jsonl) into Tier-1 training"),
           text_option({"--uploads"}, Value{d.uploads}, std::nullopt),
           real_option({"--uploads-min-conf"}, d.uploads_min_conf,
                       "confidence floor for upload joints used as training labels"),
           text_option({"--catalog"}, Value{},
                       "path to the multi-format catalog.json; when given, rebuilds the v2 corpus and regenerates "
                       "the lexical + motion priors from the 3x catalog (permissive-gated)"),
           text_option({"--catalog-out"}, Value{d.catalog_out}, std::nullopt),
           switch_option({"--skip-build"}, "reuse existing corpus artifacts"),
           switch_option({"--skip-tier1"}, std::nullopt),
           switch_option({"--skip-tier2"}, std::nullopt),
           switch_option({"--skip-tier3"}, std::nullopt),
           switch_option({"--with-segments"}, "also build + train the monolith-segmentation GNN"),
           int_option({"--segment-limit"}, std::nullopt, "cap robots for the (slow) segmentation data build").as_count()}};
}

}  // namespace

// The table is a function-local static: it is filled on the first call, with initialisation that
// is thread-safe by the language, and the returned reference stays valid until static destruction.
const flywheel::ChainTools& default_chain_tools() {
  static const ChainTools tools = [] {
    ChainTools t;
    t.build_catalog = [](std::span<const std::string> a, std::ostream& o, std::ostream& e) {
      return build_catalog_main(a, o, e);
    };
    t.train_priors = train_priors_main;
    t.priors = priors_main;
    // The entries wrapped in from_vector_main take their arguments as a vector; those assigned
    // directly, such as train_main, already fit ToolMain.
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
    // A weak function without a definition has a null address, so this test tells whether the
    // trainer was linked in. If it was not, the entry stays as default construction left it.
    if (&train_segment_main != nullptr) t.train_segment = train_segment_main;
    return t;
  }();
  return tools;
}

// Returns nullopt on two paths: parse_or_report gave no arguments back, or both log flags were
// named. On success this function does not itself write status, so a caller should read it only
// when the result is empty.
std::optional<flywheel::ChainOptions> parse_retrain_options(std::span<const std::string> argv, std::ostream& out,
                                                            std::ostream& err, int& status) {
  const std::optional<Args> args = parse_or_report(retrain_parser(), argv, out, err, status);
  if (!args) return std::nullopt;
  flywheel::ChainOptions o;
  using C = flywheel::ChainOptions;
  // Pairs each text field with the parser's name for its flag: the leading dashes go and inner
  // dashes become underscores, so --catalog-out is looked up as "catalog_out".
  const std::pair<std::string C::*, const char*> texts[] = {{&C::datasets, "datasets"},   {&C::out, "out"},
                                                           {&C::device, "device"},       {&C::uploads, "uploads"},
                                                           {&C::catalog_out, "catalog_out"}};
  for (const auto& [field, dest] : texts) o.*field = args->text(dest);
  // The log named, else the one apply wrote beside the robot, as the
  // flywheel finds it.
  const std::optional<std::string> robot_out = args->optional_text("robot_out");
  const std::optional<std::string> log = args->optional_text("corrections");
  // The conflict involves two flags that are each valid alone, so it is checked after parsing. The
  // parser is built again just for its usage text and program name, which gives this error the
  // usage text and status 2 that the header promises for argument errors.
  if (robot_out && log) {
    const ParserSpec spec = retrain_parser();
    err << format_usage(spec) << spec.prog << ": error: give --robot-out or --corrections, not both\n";
    status = 2;
    return std::nullopt;
  }
  // Naming the log only sets its path. Unlike --robot-out, --corrections does not switch
  // with_corrections on.
  if (log) o.corrections = *log;
  // The joined path is also normalised: "./out//arm/" becomes "out/arm/dataset/corrections.jsonl".
  if (robot_out) o.corrections = util::pure_path_text(std::filesystem::path(*robot_out) / pipeline::CORRECTIONS_LOG);
  const std::pair<bool C::*, const char*> flags[] = {
      {&C::with_corrections, "with_corrections"}, {&C::with_uploads, "with_uploads"}, {&C::skip_build, "skip_build"},
      {&C::skip_tier1, "skip_tier1"},             {&C::skip_tier2, "skip_tier2"},     {&C::skip_tier3, "skip_tier3"},
      {&C::with_segments, "with_segments"}};
  for (const auto& [field, dest] : flags) o.*field = args->flag(dest);
  // Must come after the flag loop, which assigns with_corrections from its own flag and would
  // overwrite the implied true with false.
  o.with_corrections = o.with_corrections || robot_out.has_value();
  o.epochs = args->integer("epochs");
  o.uploads_min_conf = args->real("uploads_min_conf");
  // An absent --catalog is stored as the empty string, so in the record it looks the same as a
  // catalog given as "".
  o.catalog = args->optional_text("catalog").value_or("");
  // The value holds an integer only when --segment-limit was given. Testing the held type, not the
  // number, keeps an explicit 0 as a limit of 0 while an absent flag leaves the record's default.
  if (const Value& limit = args->get("segment_limit"); std::holds_alternative<std::int64_t>(limit)) {
    o.segment_limit = std::get<std::int64_t>(limit);
  }
  return o;
}

int retrain_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                 const flywheel::ChainTools& tools) {
  int status = 0;
  const std::optional<flywheel::ChainOptions> options = parse_retrain_options(argv, out, err, status);
  // The status is 0 after --help and 2 after an argument error; in both cases no step has run.
  if (!options) return status;
  return flywheel::run_chain(*options, tools, out, err);
}

}  // namespace vantorel::cli
