#include "vantorel/cli/scorecard_command.h"

#include <ostream>

#include "vantorel/cli/argparse.h"
#include "vantorel/cli/command_tables.h"
#include "vantorel/cli/handlers.h"

namespace vantorel::cli {
namespace {

ParserSpec scorecard_parser() {
  return {"vantorel-scorecard", "Accuracy scorecard by input type (structure/type/axis/corrections).",
          tables::scorecard()};
}

}  // namespace

int scorecard_main(std::span<const std::string> argv, const benchmark::ScorecardServices& services) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(scorecard_parser(), argv, *services.out, *services.err, status);
  if (!parsed) return status;
  const Args& args = *parsed;
  const benchmark::ScorecardRequest request{.tags = args.optional_list("tags"),
                                            .limit = static_cast<long>(args.integer("limit")),
                                            .all = args.flag("all"),
                                            .no_step = args.flag("no_step"),
                                            .no_harvest = args.flag("no_harvest"),
                                            .json = args.optional_text("json"),
                                            .md = args.optional_text("md")};
  return benchmark::run_scorecard(request, services);
}

int cmd_scorecard(Args& args) {
  // The subcommand hands its options on as the scorecard's own arguments.
  std::vector<std::string> argv;
  if (const auto tags = args.optional_list("tags")) {
    argv.emplace_back("--tags");
    argv.insert(argv.end(), tags->begin(), tags->end());
  }
  argv.insert(argv.end(), {"--limit", std::to_string(args.integer("limit"))});
  if (args.flag("all")) argv.emplace_back("--all");
  if (args.flag("no_step")) argv.emplace_back("--no-step");
  if (args.flag("no_harvest")) argv.emplace_back("--no-harvest");
  if (const auto json = args.optional_text("json")) argv.insert(argv.end(), {"--json", *json});
  if (const auto md = args.optional_text("md")) argv.insert(argv.end(), {"--md", *md});
  return scorecard_main(argv);
}

}  // namespace vantorel::cli
