#include "vantorel/cli/train_pointnet_command.h"

#include <filesystem>
#include <optional>

#include "vantorel/cli/argparse.h"
#include "vantorel/ml/train.h"
#include "vantorel/ml/train_pointnet.h"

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
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(train_pointnet_parser(), argv, out, err, status);
  if (!parsed) return status;
  const Args& args = *parsed;
  const std::filesystem::path out_dir = args.text("out");
  const Json metrics = ml::train_pointnet(args.text("npz"), out_dir, args.integer("epochs"), 0, args.integer("width"),
                                          args.integer("bs"));
  out << ml::pointnet_report(metrics, ml::tier1_type_accuracy(out_dir / "models")) << std::flush;
  return 0;
}

}  // namespace vantorel::cli
