#include "vantorel/cli/train_gnn_command.h"

#include <optional>

#include "vantorel/cli/argparse.h"
#include "vantorel/ml/train_gnn.h"
#include "vantorel/ml/train_gnn_report.h"

namespace vantorel::cli {
namespace {

ParserSpec train_gnn_parser() {
  return {"vantorel-train-gnn",
          "",
          {text_option({"--graphs"}, std::string("out/corpus/graphs.npz"), std::nullopt),
           text_option({"--out"}, std::string("out/corpus"), std::nullopt),
           int_option({"--epochs"}, 250, std::nullopt), int_option({"--width"}, 128, std::nullopt),
           real_option({"--gamma"}, 1.0, std::nullopt),
           text_option({"--device"}, std::string("cpu"), std::nullopt).with_choices({"cpu", "cuda", "auto"})}};
}

}  // namespace

int train_gnn_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(train_gnn_parser(), argv, out, err, status);
  if (!parsed) return status;
  const Args& args = *parsed;
  const Json metrics = ml::train_gnn(args.text("graphs"), args.text("out"), args.integer("epochs"), 0,
                                     args.integer("width"), args.real("gamma"), args.text("device"));
  out << ml::gnn_report(metrics) << std::flush;
  return 0;
}

}  // namespace vantorel::cli
