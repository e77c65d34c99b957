#include "vantorel/cli/benchmark_command.h"

#include <ostream>

#include "vantorel/cli/argparse.h"

namespace vantorel::cli {
namespace {

ParserSpec benchmark_parser() {
  return {"vantorel-benchmark",
          "Heuristic joint-inference benchmark on permissively-licensed robots.",
          {switch_option({"--list"}, "List permissive robots and exit."),
           list_option({"--robots"}, "Explicit robot_descriptions names to run."),
           list_option({"--tags"}, "Filter robots by tag (e.g. arm quadruped)."),
           int_option({"--limit"}, 8, "Max robots to run (default 8).").as_count(),
           switch_option({"--all"}, "Run all matching robots (ignore --limit)."),
           text_option({"--json"}, Value{}, "Write a JSON report here.")}};
}

}  // namespace

int benchmark_main(std::span<const std::string> argv, const benchmark::RunnerServices& services) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(benchmark_parser(), argv, *services.out, *services.err, status);
  if (!parsed) return status;
  const Args& args = *parsed;
  const benchmark::RunRequest request{.list = args.flag("list"),
                                      .robots = args.optional_list("robots"),
                                      .tags = args.optional_list("tags"),
                                      .limit = static_cast<long>(args.integer("limit")),
                                      .all = args.flag("all"),
                                      .json = args.optional_text("json")};
  return benchmark::run_request(request, services);
}

}  // namespace vantorel::cli
