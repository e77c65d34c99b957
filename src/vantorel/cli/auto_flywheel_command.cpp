/*
 * Command line of the unattended flywheel: arguments become a request, which is run with the
 * caller's settings. Parsing is split from running, so a help request or a usage error ends with
 * its status before the flywheel starts. When the settings bring no retrain step, the standard one
 * is bound in, logging to the same output stream.
 */
#include "vantorel/cli/auto_flywheel_command.h"

#include "vantorel/cli/argparse.h"
#include "vantorel/cli/staged_retrain.h"

namespace vantorel::cli {
namespace {

// Shown exactly as laid out here, so line lengths and indentation have to be kept readable by
// hand.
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
  // A default-constructed request supplies the option defaults, so they are defined in one place
  // only.
  const flywheel::AutoFlywheelRequest d;
  ParserSpec spec{"vantorel-auto-flywheel",
                  kDescription,
                  {text_option({"--datasets"}, Value{d.datasets}, "Corpus root for the retrain step."),
                   text_option({"--out"}, Value{d.out}, "Where to write the pulled corpus."),
                   int_option({"--min-new"}, d.min_new, "New corrections needed to trigger a retrain."),
                   switch_option({"--no-retrain"}, "Only pull; skip the retrain decision.")}};
  // Without this the numbered steps, the JSON sample and the example commands would be wrapped
  // into running text.
  spec.raw_description = true;
  return spec;
}

}  // namespace

std::optional<flywheel::AutoFlywheelRequest> parse_auto_flywheel_request(std::span<const std::string> argv,
                                                                         std::ostream& out, std::ostream& err,
                                                                         int& status) {
  const std::optional<Args> args = parse_or_report(auto_flywheel_parser(), argv, out, err, status);
  if (!args) return std::nullopt;
  // The names are the long flags with inner dashes as underscores, so --min-new is read as
  // min_new. Renaming a flag without its read here still compiles but throws std::out_of_range at
  // run time.
  return flywheel::AutoFlywheelRequest{.datasets = args->text("datasets"),
                                       .out = args->text("out"),
                                       .min_new = args->integer("min_new"),
                                       .no_retrain = args->flag("no_retrain")};
}

int auto_flywheel_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                       const flywheel::AutoFlywheelSettings& settings) {
  int status = 0;
  const std::optional<flywheel::AutoFlywheelRequest> request = parse_auto_flywheel_request(argv, out, err, status);
  // The status is already set by the parser: 0 after help, 2 after a usage error.
  if (!request) return status;
  // The caller's settings are const, so the missing step is filled in on a copy.
  flywheel::AutoFlywheelSettings bound = settings;
  // A retrain step supplied by the caller is kept, which lets a run go through without the
  // standard one.
  if (!bound.retrain) {
    // The stream is captured by reference, which holds because the copy that stores this lambda
    // ends with this function, while the stream belongs to the caller. The seams are built anew on
    // each call.
    bound.retrain = [&out](const flywheel::RetrainOptions& options) {
      flywheel::RetrainSeams seams = default_retrain_seams();
      seams.log = &out;
      return flywheel::run_retrain(options, seams);
    };
  }
  return flywheel::run_auto_flywheel(*request, out, err, bound);
}

}  // namespace vantorel::cli
