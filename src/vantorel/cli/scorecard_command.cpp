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

// The subcommand shares the scorecard's own option table, so one parse
// serves both.
benchmark::ScorecardRequest request_of(const Args& args) {
  return {.tags = args.optional_list("tags"),
          .limit = static_cast<long>(args.integer("limit")),
          .all = args.flag("all"),
          .no_step = args.flag("no_step"),
          .no_harvest = args.flag("no_harvest"),
          .json = args.optional_text("json"),
          .md = args.optional_text("md")};
}

}  // namespace

int scorecard_main(std::span<const std::string> argv, const benchmark::ScorecardServices& services) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(scorecard_parser(), argv, *services.out, *services.err, status);
  if (!parsed) return status;
  return benchmark::run_scorecard(request_of(*parsed), services);
}

int cmd_scorecard(Args& args) { return benchmark::run_scorecard(request_of(args)); }

}  // namespace vantorel::cli
