#pragma once
// The tier-1 trainer's command line (`vantorel-train`): the shared argument
// parser in front of `ml::train`.

#include <ostream>
#include <span>
#include <string>

namespace vantorel::cli {

// Parses `argv` (the arguments after the program name: --examples PATH,
// default "out/corpus/examples.jsonl"; --out DIR, default "out/corpus"),
// trains, and prints the evaluation blocks and "[OK] models saved to
// <out>/models/" to `out`. Returns 0 after training (and after -h/--help), 2
// for an argument error (usage and message on `err`). Training errors are
// thrown to the caller; the process entry prints them and exits with 1.
int train_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
