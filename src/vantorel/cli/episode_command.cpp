/*
 * Puts a command line in front of the episode capture. The parser either yields arguments or
 * settles the exit status itself; after that, ground truth, capture and console report run in
 * order inside one try block, so an exception from any of them becomes one error line and status
 * 1.
 */
#include "vantorel/cli/episode_command.h"

#include <ostream>

#include "vantorel/cli/argparse.h"

namespace vantorel::cli {
namespace {

ParserSpec episode_parser() {
  return {"vantorel-episode",
          "Capture one CAD-file conversion as an episode packet.",
          {positional("file", "CAD/mesh file to convert."),
           text_option({"--out"}, Value{}, "Output directory for the episode packet.").as_required(),
           text_option({"--gt"}, Value{}, "Ground-truth JSON (expected_dof/expected_kinds/...)."),
           int_option({"--expect-dof"}, std::nullopt, "Quick GT: expected movable DOF count.").as_count(),
           switch_option({"--no-collision"}, "Skip collision meshes (faster prep).")}};
}

// Keeps an option that was not given apart from an explicit 0. The name must belong to an integer
// option, since std::get throws on another type.
std::optional<std::int64_t> optional_integer(const Args& args, const char* name) {
  const Value& value = args.get(name);
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return std::get<std::int64_t>(value);
}

}  // namespace

int episode_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                 const quality::EpisodeServices& services) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(episode_parser(), argv, out, err, status);
  if (!parsed) return status;
  try {
    const std::optional<Json> gt =
        quality::load_ground_truth(parsed->optional_text("gt"), optional_integer(*parsed, "expect_dof"));
    const std::string& packet = parsed->text("out");
    // The switch is negative, the parameter positive: --no-collision passes false.
    const Json summary =
        quality::capture_episode(parsed->text("file"), packet, gt, !parsed->flag("no_collision"), services);
    out << quality::episode_console(summary, packet) << std::flush;
    return 0;
  } catch (const std::exception& e) {
    // Flushed first so earlier output precedes the error when both streams share a terminal.
    out << std::flush;
    err << "error: " << quality::failure_text(e) << std::endl;
    return 1;
  }
}

}  // namespace vantorel::cli
