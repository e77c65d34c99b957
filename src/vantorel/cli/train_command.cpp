#include "vantorel/cli/train_command.h"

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
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(train_parser(), argv, out, err, status);
  if (!parsed) return status;
  const Args& args = *parsed;
  const std::string& out_dir = args.text("out");
  ml::train(args.text("examples"), out_dir, out);
  out << "\n[OK] models saved to " << out_dir << "/models/\n" << std::flush;
  return 0;
}

}  // namespace vantorel::cli
