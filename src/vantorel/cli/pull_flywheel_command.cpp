#include "vantorel/cli/pull_flywheel_command.h"

#include <chrono>
#include <optional>

#include "vantorel/cli/argparse.h"
#include "vantorel/flywheel/corrections.h"
#include "vantorel/flywheel/pull.h"
#include "vantorel/util/env.h"
#include "vantorel/util/http.h"
#include "vantorel/util/paths.h"

namespace vantorel::cli {
namespace {

constexpr const char* kDescription =
    "Pull the production correction-flywheel corpus to a training host (the data pipe).\n"
    "\n"
    "The production server keeps the human joint corrections in its database. This\n"
    "command downloads them in the dataset/corrections.jsonl format that the trainer\n"
    "and the confidence calibration already read, so the loop can run away from the\n"
    "server:\n"
    "\n"
    "  VANTOREL_ADMIN_TOKEN=... vantorel-pull-flywheel --url https://host --out dataset/corrections.jsonl\n"
    "  vantorel-calibrate                    # data-driven review gate threshold\n"
    "  orvanel-urdf retrain --if-stale       # gated retrain\n"
    "\n"
    "Only the platform's HTTP client is needed. An admin token (an ADMIN_EMAILS user)\n"
    "is required, by --token or, kept off the command line, in VANTOREL_ADMIN_TOKEN.";

ParserSpec pull_parser() {
  return {"vantorel-pull-flywheel",
          kDescription,
          {text_option({"--url"}, Value{}, "Backend base URL (e.g. https://host).").as_required(),
           text_option({"--token"}, Value{},
                       "Admin JWT (an ADMIN_EMAILS user); default: the VANTOREL_ADMIN_TOKEN environment variable."),
           text_option({"--out"}, Value{flywheel::DEFAULT_CORRECTIONS.string()}, "Where to write the corpus."),
           real_option({"--since"}, 0.0, "Only records at/after this epoch."),
           switch_option({"--append"}, "Append instead of overwrite.")},
          true};
}

int usage_error(const ParserSpec& spec, std::ostream& err, const std::string& message) {
  err << format_usage(spec) << spec.prog << ": error: " << message << "\n";
  return 2;
}

// Why the address may not carry the token, or nullopt when it may: plain
// http only to this machine.
std::optional<std::string> refused_address(const std::string& url) {
  const auto parts = util::split_url(url);
  if (!parts || parts->scheme != "http" || util::is_loopback_host(parts->host)) return std::nullopt;
  return "argument --url: refusing to send the admin token over plain http to " + parts->host +
         "; use https (plain http is for loopback hosts only)";
}

std::int64_t now_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int pull_flywheel_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                       const PullSettings& settings) {
  const ParserSpec spec = pull_parser();
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(spec, argv, out, err, status);
  if (!parsed) return status;
  const std::string& url = parsed->text("url");
  if (const auto refused = refused_address(url)) return usage_error(spec, err, *refused);
  std::optional<std::string> token = parsed->optional_text("token");
  if (!token) token = util::get_env(ADMIN_TOKEN_ENV);
  if (!token || token->empty()) {
    return usage_error(spec, err,
                       std::string("the following arguments are required: --token (or ") + ADMIN_TOKEN_ENV + ")");
  }

  std::string text;
  try {
    text = flywheel::fetch_corrections(url, *token, parsed->real("since"), settings.timeout_s);
  } catch (const util::HttpStatusError& e) {
    err << "[pull-flywheel] HTTP " << e.status() << ": " << e.reason() << " (is the token an admin JWT?)\n";
    return 1;
  } catch (const util::HttpUnreachableError& e) {
    err << "[pull-flywheel] connection failed: " << e.what() << "\n";
    return 1;
  } catch (const util::HttpTimeoutError& e) {
    err << "[pull-flywheel] connection failed: " << e.what() << "\n";
    return 1;
  }

  const std::int64_t count = flywheel::count_lines(text);
  // As a path object reads it: "./a//b/" is the file a/b.
  const std::filesystem::path out_path = util::pure_path_text(parsed->text("out"));
  const bool append = parsed->flag("append");
  const std::int64_t time = settings.unix_time ? settings.unix_time() : now_unix();
  const flywheel::StoreResult stored = flywheel::store_corrections(text, out_path, append, time);
  if (stored.backup) {
    out << "[pull-flywheel] the local log held line(s) the export lacks; kept it as "
        << util::pure_path_text(*stored.backup) << "\n";
  }
  out << "[pull-flywheel] " << count << " correction record(s) -> " << util::pure_path_text(out_path) << " ("
      << (append ? "appended" : "written") << ")\n"
      << "  next: vantorel-calibrate (per-source confidence calibration), then orvanel-urdf retrain --if-stale\n"
      << std::flush;
  return 0;
}

}  // namespace vantorel::cli
