#pragma once
// The corpus build and training chain: every corpus builder and trainer run
// in this process through its own command entry point, with the argument
// list it would get by hand, in a fixed order; a status block per step and a
// closing line naming the models directory.
//
// The chain lives here, beside the correction log it folds in, rather than
// in the command line: the staged retrain and the scheduled flywheel run it
// too. The entry points themselves belong to the command line, which sits
// above every module, so the chain takes them as a table (`ChainTools`) the
// caller fills; `cli::default_chain_tools()` binds the library's own, and
// `cli::retrain_main` (`vantorel-retrain`) parses the options record.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace vantorel::flywheel {

// A tool's command entry point: its arguments (after the program name), its
// standard output and error; returns the exit status. A tool that rejects
// its arguments returns 2 after printing its usage text to the error stream.
using ToolMain = std::function<int(std::span<const std::string>, std::ostream&, std::ostream&)>;

// The tools the chain calls, by their programs' names. An empty entry is a
// tool not built into this library: its step reports
// "  -> ERROR: <program> is not available in this build" and the chain goes on.
struct ChainTools {
  ToolMain build_catalog;   // vantorel-build-catalog
  ToolMain train_priors;    // vantorel-train-priors
  ToolMain priors;          // vantorel-priors
  ToolMain corpus;          // vantorel-corpus
  ToolMain examples;        // vantorel-corpus-examples
  ToolMain pointclouds;     // vantorel-pointclouds
  ToolMain graphs;          // vantorel-graphs
  ToolMain flywheel;        // vantorel-flywheel
  ToolMain uploads;         // vantorel-uploads
  ToolMain train;           // vantorel-train
  ToolMain train_pointnet;  // vantorel-train-pointnet
  ToolMain train_gnn;       // vantorel-train-gnn
  ToolMain segments;        // vantorel-segments
  ToolMain train_segment;   // vantorel-train-segment
};

// The chain's options, one field per flag of `vantorel-retrain`; the field
// defaults are the flags' defaults (the command line's parser takes them
// from here). Paths stay text: the steps get them as their users typed them.
// The record the chain writes beside the models it trained on a corpus it
// built the tables from: {"models": the model files there, "commands",
// "corpus": the folder's name, "corpus_folders": the folders directly under
// it, in code-point order}, as the shipped models' records say what they
// were fitted on (a scored robot of those folders is in sample).
inline constexpr const char* RETRAIN_PROVENANCE_FILE = "retrain.provenance.json";

struct ChainOptions {
  std::string datasets{};                                 // --datasets (required)
  std::string out = "out/corpus";                         // --out
  std::int64_t epochs = 250;                              // --epochs
  std::string device = "cpu";                             // --device: cpu, cuda or auto
  bool with_corrections = false;                          // --with-corrections (or --robot-out)
  // --corrections, else dataset/corrections.jsonl of --robot-out, the folder
  // convert and apply wrote the robot to, else of the working folder.
  std::string corrections = "dataset/corrections.jsonl";
  bool with_uploads = false;                              // --with-uploads
  std::string uploads = "dataset/upload_corpus.jsonl";    // --uploads
  double uploads_min_conf = 0.85;                         // --uploads-min-conf
  std::string catalog{};                                  // --catalog; empty: no catalog steps
  std::string catalog_out = "out/corpus_v2";              // --catalog-out
  bool skip_build = false;                                // --skip-build
  bool skip_tier1 = false;                                // --skip-tier1
  bool skip_tier2 = false;                                // --skip-tier2
  bool skip_tier3 = false;                                // --skip-tier3
  bool with_segments = false;                             // --with-segments
  std::optional<std::int64_t> segment_limit{};            // --segment-limit

  bool operator==(const ChainOptions&) const = default;
};

// One step: prints "\n=== <label> ===\n  argv: <args joined by spaces>", runs
// `main` and prints "  -> OK", "  -> FAILED (rc=<status>)" or
// "  -> ERROR: <message>" (a thrown std::exception, or an empty `main` named
// `program`). Returns whether it succeeded. A tool that rejects its argument
// list ends the whole run: ChainExit is thrown with its status.
struct ChainExit {
  int status;
};
bool run_step(const std::string& label, const ToolMain& main, const std::string& program,
              const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

// Runs the chain: catalog steps, build steps, correction and upload rows
// merged into the tier-1 examples, the three trainers, the segmentation
// build and trainer. Every step runs whatever the earlier ones did; returns
// 0 when all succeeded, 1 when any failed (after the closing line), 2 when a
// step rejected its argument list (no later step runs, no closing line).
// An output folder (--out, or --catalog-out with a catalog) that is the
// --datasets folder or lies inside it, when the build steps run, is refused
// before any step: "error: --out '<out>' lies inside --datasets '<d>': ..."
// on `err`, status 2, nothing written. So is a correction log that is not
// there when the corrections are asked for: flywheel::missing_log_refusal
// (the output folder named by --robot-out) on `err`, status 2.
// Errors outside the steps (the two summaries, a merge source that is not
// UTF-8) are thrown. After the steps, when the tables were built from a
// --datasets folder and <out>/models holds a model file,
// RETRAIN_PROVENANCE_FILE is written there.
int run_chain(const ChainOptions& options, const ChainTools& tools, std::ostream& out, std::ostream& err);

// Whether `inner` is `outer` or lies below it, links resolved as far as the
// folders exist (an output folder is usually made later).
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace vantorel::flywheel
