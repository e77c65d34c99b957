#include "vantorel/cli/auto_flywheel_command.h"

#include <chrono>

#include "vantorel/cli/argparse.h"
#include "vantorel/flywheel/login.h"
#include "vantorel/flywheel/pull.h"
#include "vantorel/util/http.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {
namespace {

constexpr const char* kDescription =
    "Unattended correction flywheel: the loop from the hosted service to training, built to run on a schedule.\n"
    "\n"
    "  1. log in to the hosted service as an administrator (a fresh token every run);\n"
    "  2. pull the service's correction corpus into the local correction log;\n"
    "  3. hand over to the scheduled retrain, which retrains only when due and promotes\n"
    "     new models only when they do not score lower on the frozen validation set.\n"
    "\n"
    "A run on empty data (no users or corrections yet) trains nothing and succeeds.\n"
    "\n"
    "Credentials, each field from the first source that gives it:\n"
    "  VANTOREL_ADMIN_EMAIL, VANTOREL_ADMIN_PASSWORD (and VANTOREL_BACKEND_URL) in the environment,\n"
    "  else dataset/.flywheel_auth.json (readable by its owner only):\n"
    "    {\"backend_url\": \"https://host\", \"email\": \"admin@example.com\", \"password\": \"...\"}\n"
    "  The backend address comes from the same source as the password; plain http only to loopback hosts.\n"
    "\n"
    "Examples:\n"
    "  vantorel-auto-flywheel\n"
    "  vantorel-auto-flywheel --datasets datasets\n";

ParserSpec auto_flywheel_parser() {
  ParserSpec spec{"vantorel-auto-flywheel",
                  kDescription,
                  {text_option({"--datasets"}, Value{std::string("datasets")}, "Corpus root for the retrain step."),
                   text_option({"--out"}, Value{std::string("dataset/corrections.jsonl")},
                               "Where to write the pulled corpus."),
                   int_option({"--min-new"}, 25, "New corrections needed to trigger a retrain."),
                   switch_option({"--no-retrain"}, "Only pull; skip the retrain decision.")}};
  spec.raw_description = true;
  return spec;
}

// Why the backend address may not receive the password, or "" when it may.
std::string address_refusal(const std::string& url) {
  const std::optional<util::UrlParts> parts = util::split_url(url);
  if (!parts) return "the backend address is not an http(s) URL";
  if (parts->scheme == "http" && !util::is_loopback_host(parts->host)) {
    return "refusing to send the password over plain http to http://" + parts->host + ":" +
           std::to_string(parts->port) + "; use https (plain http is for loopback hosts only)";
  }
  return "";
}

std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int auto_flywheel_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                       const AutoFlywheelSettings& settings) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(auto_flywheel_parser(), argv, out, err, status);
  if (!parsed) return status;
  if (flywheel::auth_file_exposed()) {
    err << "[auto-flywheel] " << flywheel::AUTH_FILE.string()
        << " is readable by other users; make it private first (chmod 600 " << flywheel::AUTH_FILE.string()
        << ")\n";
    return 2;
  }
  const flywheel::Credentials auth = flywheel::load_auth();
  if (auth.email.empty() || auth.password.empty()) {
    err << "[auto-flywheel] no credentials. Set VANTOREL_ADMIN_EMAIL + VANTOREL_ADMIN_PASSWORD,\n"
        << "  or create " << flywheel::AUTH_FILE.string() << " with {\"email\":..,\"password\":..}.\n";
    return 2;
  }
  if (const std::string refusal = address_refusal(auth.backend_url); !refusal.empty()) {
    err << "[auto-flywheel] " << refusal << "\n";
    return 2;
  }
  std::string token;
  try {
    token = flywheel::login(auth.backend_url, auth.email, auth.password);
  } catch (const util::HttpStatusError& e) {
    err << "[auto-flywheel] login HTTP " << e.status() << ": " << e.reason() << "\n";
    return 1;
  } catch (const std::runtime_error& e) {
    err << "[auto-flywheel] login failed: " << e.what() << "\n";
    return 1;
  }
  std::string text;
  try {
    text = flywheel::fetch_corrections(auth.backend_url, token);
  } catch (const util::HttpStatusError& e) {
    err << "[auto-flywheel] export HTTP " << e.status() << ": " << e.reason() << "\n";
    return 1;
  } catch (const std::runtime_error& e) {
    err << "[auto-flywheel] export failed: " << e.what() << "\n";
    return 1;
  }
  const std::string out_text = util::pure_path_text(parsed->text("out"));
  const std::int64_t count = flywheel::count_lines(text);
  flywheel::store_corrections(text, out_text, false, settings.unix_time ? settings.unix_time() : now_seconds());
  out << "[auto-flywheel] pulled " << count << " correction record(s) -> " << out_text << "\n";
  if (count == 0) {
    out << "[auto-flywheel] no data yet (no users/corrections) \xE2\x80\x94 nothing to train. Done.\n";
    return 0;
  }
  if (parsed->flag("no_retrain")) return 0;
  flywheel::RetrainOptions options;
  options.datasets = parsed->text("datasets");
  options.corrections_path = out_text;
  options.min_new = parsed->integer("min_new");
  out << std::flush;
  const flywheel::RetrainResult result = settings.retrain ? settings.retrain(options) : [&] {
    flywheel::RetrainSeams seams = default_retrain_seams();
    seams.log = &out;
    return flywheel::run_retrain(options, seams);
  }();
  for (const std::string& warning : result.warnings) err << "[auto-flywheel] warning: " << warning << "\n";
  out << "[auto-flywheel] retrain: " << util::json_dumps(result.to_json()) << "\n";
  return 0;
}

}  // namespace vantorel::cli
