#include "vantorel/cli/train_pointnet_command.h"

#include <filesystem>
#include <optional>
#include <variant>

#include "vantorel/cli/argparse.h"
#include "vantorel/ml/train.h"
#include "vantorel/ml/train_pointnet.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

ParserSpec train_pointnet_parser() {
  return {"vantorel-train-pointnet",
          "",
          {text_option({"--npz"}, std::string("out/corpus/pointclouds.npz"), std::nullopt),
           text_option({"--out"}, std::string("out/corpus"), std::nullopt),
           int_option({"--epochs"}, 120, std::nullopt), int_option({"--width"}, 256, std::nullopt),
           int_option({"--bs"}, 64, std::nullopt)}};
}

}  // namespace

int train_pointnet_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  const ParseOutcome outcome = parse_single(train_pointnet_parser(), argv);
  if (const auto* exit = std::get_if<ParseExit>(&outcome)) {
    out << exit->out << std::flush;
    err << exit->err << std::flush;
    return exit->status;
  }
  const Args& args = std::get<Args>(outcome);
  const std::filesystem::path out_dir = args.text("out");
  const Json metrics = ml::train_pointnet(args.text("npz"), out_dir, args.integer("epochs"), 0, args.integer("width"),
                                          args.integer("bs"));
  out << ml::pointnet_report(metrics, ml::tier1_type_accuracy(out_dir / "models")) << std::flush;
  return 0;
}

}  // namespace vantorel::cli
