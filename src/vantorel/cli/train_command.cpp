#include "vantorel/cli/train_command.h"

#include <variant>

#include "vantorel/cli/argparse.h"
#include "vantorel/ml/train.h"

namespace vantorel::cli {
namespace {

ParserSpec train_parser() {
  return {"vantorel-train",
          "Train the tier-1 joint-type and joint-axis classifiers on an example table.",
          {text_option({"--examples"}, Value{std::string("out/corpus/examples.jsonl")}, "Example table (JSONL)."),
           text_option({"--out"}, Value{std::string("out/corpus")}, "Output directory; models go to <out>/models/.")}};
}

}  // namespace

int train_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  const ParseOutcome outcome = parse_single(train_parser(), argv);
  if (const auto* exit = std::get_if<ParseExit>(&outcome)) {
    out << exit->out << std::flush;
    err << exit->err << std::flush;
    return exit->status;
  }
  const Args& args = std::get<Args>(outcome);
  const std::string& out_dir = args.text("out");
  ml::train(args.text("examples"), out_dir, out);
  out << "\n[OK] models saved to " << out_dir << "/models/\n" << std::flush;
  return 0;
}

}  // namespace vantorel::cli
