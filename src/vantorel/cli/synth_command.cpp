/*
 * Parses the arguments, hands them to generate_dataset and prints the totals from the summary it
 * returns, so the path shown is the summary's `out` and not the raw --out text.
 */
#include "vantorel/cli/synth_command.h"

#include "vantorel/cli/argparse.h"
#include "vantorel/synthetic/dataset.h"

namespace vantorel::cli {

int synth_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  const ParserSpec parser{"vantorel-synth",
                          "",
                          {text_option({"--out"}, Value{std::string("datasets/synthetic")}, std::nullopt),
                           int_option({"--n"}, 50, std::nullopt), int_option({"--seed"}, 0, std::nullopt).as_signed()}};
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(parser, argv, out, err, status);
  // Help and usage errors both end here, before the generator runs; parse_or_report has already
  // printed the text and set `status`.
  if (!parsed) return status;
  const Args& args = *parsed;
  const Json summary = synthetic::generate_dataset(args.text("out"), args.integer("n"), args.integer("seed"));
  out << "[OK] wrote " << summary["n_robots"].get<std::int64_t>() << " synthetic robots ("
      << summary["n_joints"].get<std::int64_t>() << " joints) -> " << summary["out"].get<std::string>() << "\n";
  return 0;
}

}  // namespace vantorel::cli
