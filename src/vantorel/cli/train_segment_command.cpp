#include "vantorel/cli/train_segment_command.h"

#include <optional>

#include "vantorel/cli/argparse.h"
#include "vantorel/ml/train_segment.h"

namespace vantorel::cli {
namespace {

ParserSpec train_segment_parser() {
  return {"vantorel-train-segment",
          "",
          {text_option({"--out"}, std::string("out/corpus"), std::nullopt),
           text_option({"--graphs"}, Value{}, std::nullopt), int_option({"--epochs"}, 200, std::nullopt),
           int_option({"--width"}, 96, std::nullopt),
           text_option({"--device"}, std::string("cpu"), std::nullopt).with_choices({"cpu", "cuda", "auto"})}};
}

}  // namespace

int train_segment_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(train_segment_parser(), argv, out, err, status);
  if (!parsed) return status;
  const Args& args = *parsed;
  std::optional<std::filesystem::path> graphs;
  if (const std::optional<std::string> given = args.optional_text("graphs")) graphs = *given;
  const Json metrics = ml::train_segment(args.text("out"), graphs, args.integer("epochs"), 0, args.integer("width"),
                                         args.text("device"));
  out << ml::segment_report(metrics) << std::flush;
  return 0;
}

}  // namespace vantorel::cli
