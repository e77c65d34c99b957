#pragma once
// `vantorel-retrain`: the command line of the corpus build and training
// chain (`flywheel/retrain_chain.h`, where the steps, their order and their
// argument lists live). Here: the flags parsed into the chain's options
// record, and the table binding each step to the library's own command entry
// point, which only the command line can reach.

#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "vantorel/flywheel/retrain_chain.h"

namespace vantorel::cli {

// The library's own tools. The segmentation trainer is bound at link time:
// the entry is empty until `train_segment_main` is part of the library.
const flywheel::ChainTools& default_chain_tools();

// Parses `argv` (--datasets ROOT required; --out, --epochs, --device,
// --with-corrections, --robot-out (the folder convert and apply wrote the
// robot to, whose dataset/corrections.jsonl becomes the log; it implies
// --with-corrections), --corrections (the log itself; with --robot-out an
// argument error), --with-uploads, --uploads,
// --uploads-min-conf, --catalog, --catalog-out, --skip-build, --skip-tier1/2/3,
// --with-segments, --segment-limit; defaults from `flywheel::ChainOptions`)
// into the chain's record; nullopt with `status` set (2 for an argument
// error after the usage text on `err`, 0 after --help) otherwise.
std::optional<flywheel::ChainOptions> parse_retrain_options(std::span<const std::string> argv, std::ostream& out,
                                                            std::ostream& err, int& status);

// Parses `argv` and runs the chain over `tools` (see `flywheel::run_chain`
// for its statuses); 2 for an argument error of its own, before any step.
int retrain_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                 const flywheel::ChainTools& tools = default_chain_tools());

}  // namespace vantorel::cli
