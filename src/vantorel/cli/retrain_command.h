#pragma once
// The corpus build and training chain (`vantorel-retrain`): every corpus
// builder and trainer run in this process through its own command entry
// point, with the argument list it would get by hand, in a fixed order; a
// status block per step and a closing line naming the models directory.

#include <functional>
#include <ostream>
#include <span>
#include <string>

namespace vantorel::cli {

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

// The library's own tools. The segmentation trainer is bound at link time:
// the entry is empty until `train_segment_main` is part of the library.
const ChainTools& default_chain_tools();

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

// Parses `argv` (--datasets ROOT required; --out, --epochs, --device,
// --with-corrections, --corrections, --with-uploads, --uploads,
// --uploads-min-conf, --catalog, --catalog-out, --skip-build, --skip-tier1/2/3,
// --with-segments, --segment-limit) and runs the chain: catalog steps, build
// steps, correction and upload rows merged into the tier-1 examples, the
// three trainers, the segmentation build and trainer. Every step runs
// whatever the earlier ones did; returns 0 when all succeeded, 1 when any
// failed (after the closing line), 2 for an argument error of its own or of
// a step (no later step runs, no closing line). Errors outside the steps
// (the two summaries, a merge source that is not UTF-8) are thrown.
int retrain_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                 const ChainTools& tools = default_chain_tools());

}  // namespace vantorel::cli
