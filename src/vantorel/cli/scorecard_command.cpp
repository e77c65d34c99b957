#include "vantorel/cli/scorecard_command.h"

#include <ostream>
#include <variant>

#include "vantorel/cli/argparse.h"

namespace vantorel::cli {
namespace {

ParserSpec scorecard_parser() {
  return {"vantorel-scorecard",
          "Accuracy scorecard by input type (structure/type/axis/corrections).",
          {list_option({"--tags"}, "Filter harvested robots by tag (e.g. arm)."),
           int_option({"--limit"}, 8, "Max harvested robots (default 8)."),
           switch_option({"--all"}, "Run all matching robots."),
           switch_option({"--no-step"}, "Skip synthetic STEP cases."),
           switch_option({"--no-harvest"}, "Skip network harvest (STEP only)."),
           text_option({"--json"}, Value{}, "Write the scorecard JSON here."),
           text_option({"--md"}, Value{}, "Write the scorecard markdown here.")}};
}

}  // namespace

int scorecard_main(std::span<const std::string> argv, const benchmark::ScorecardServices& services) {
  const ParseOutcome outcome = parse_single(scorecard_parser(), argv);
  if (const auto* exit = std::get_if<ParseExit>(&outcome)) {
    *services.out << exit->out << std::flush;
    *services.err << exit->err << std::flush;
    return exit->status;
  }
  const Args& args = std::get<Args>(outcome);
  const benchmark::ScorecardRequest request{.tags = args.optional_list("tags"),
                                            .limit = static_cast<long>(args.integer("limit")),
                                            .all = args.flag("all"),
                                            .no_step = args.flag("no_step"),
                                            .no_harvest = args.flag("no_harvest"),
                                            .json = args.optional_text("json"),
                                            .md = args.optional_text("md")};
  return benchmark::run_scorecard(request, services);
}

}  // namespace vantorel::cli
