/*
 * Runs one pass of login, export pull and retrain hand-over as a straight sequence with early
 * returns, so a step runs only on what the one before it produced. The credentials supply the
 * address and password for the login, the login supplies the token for the export, and the path
 * the export is stored at is the path the retrain reads. Nothing is kept between calls. The
 * retrain comes in through the settings, and so can the clock.
 */
#include "vantorel/flywheel/auto_flywheel.h"

#include <chrono>
#include <optional>
#include <stdexcept>

#include "vantorel/flywheel/login.h"
#include "vantorel/flywheel/pull.h"
#include "vantorel/util/http.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::flywheel {
namespace {

// Why the backend address may not receive the password, or "" when it may.
std::string address_refusal(const std::string& url) {
  const std::optional<util::UrlParts> parts = util::split_url(url);
  if (!parts) return "the backend address is not an http(s) URL";
  // Only plain http is tied to the host: https passes for any host, and http passes for a loopback
  // one such as 127.0.0.1.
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

int run_auto_flywheel(const AutoFlywheelRequest& request, std::ostream& out, std::ostream& err,
                      const AutoFlywheelSettings& settings) {
  if (!request.no_retrain && !settings.retrain) {
    err << "[auto-flywheel] no retrain to hand over to (the retrain seam is empty)\n";
    return 2;
  }
  if (auth_file_exposed()) {
    err << "[auto-flywheel] " << AUTH_FILE.string() << " is readable by other users; make it private first (chmod 600 "
        << AUTH_FILE.string() << ")\n";
    return 2;
  }
  const Credentials auth = load_auth();
  if (auth.email.empty() || auth.password.empty()) {
    err << "[auto-flywheel] no credentials. Set VANTOREL_ADMIN_EMAIL + VANTOREL_ADMIN_PASSWORD,\n"
        << "  or create " << AUTH_FILE.string() << " with {\"email\":..,\"password\":..}.\n";
    return 2;
  }
  if (const std::string refusal = address_refusal(auth.backend_url); !refusal.empty()) {
    err << "[auto-flywheel] " << refusal << "\n";
    return 2;
  }
  std::string token;
  try {
    token = login(auth.backend_url, auth.email, auth.password);
  } catch (const util::HttpStatusError& e) {
    err << "[auto-flywheel] login HTTP " << e.status() << ": " << e.reason() << "\n";
    return 1;
  } catch (const std::runtime_error& e) {
    // A login answered with status 200 can still end here, when the reply holds no token or the
    // account is not an administrator.
    err << "[auto-flywheel] login failed: " << e.what() << "\n";
    return 1;
  }
  std::string text;
  try {
    text = fetch_corrections(auth.backend_url, token);
  } catch (const util::HttpStatusError& e) {
    err << "[auto-flywheel] export HTTP " << e.status() << ": " << e.reason() << "\n";
    return 1;
  } catch (const std::runtime_error& e) {
    err << "[auto-flywheel] export failed: " << e.what() << "\n";
    return 1;
  }
  const std::string out_text = util::pure_path_text(request.out);
  const std::int64_t count = count_lines(text);
  // Storing comes before the zero check, so a blank export such as "\n  \n" counts 0 records and
  // still replaces the log.
  store_corrections(text, out_text, false, settings.unix_time ? settings.unix_time() : now_seconds());
  out << "[auto-flywheel] pulled " << count << " correction record(s) -> " << out_text << "\n";
  if (count == 0) {
    out << "[auto-flywheel] no data yet (no users/corrections) \xE2\x80\x94 nothing to train. Done.\n";
    return 0;
  }
  if (request.no_retrain) return 0;
  RetrainOptions options;
  options.datasets = request.datasets;
  options.corrections_path = out_text;
  options.min_new = request.min_new;
  // Pushes the progress lines out before the retrain starts, so they are visible during a long run
  // and precede what its steps write.
  out << std::flush;
  const RetrainResult result = settings.retrain(options);
  for (const std::string& warning : result.warnings) err << "[auto-flywheel] warning: " << warning << "\n";
  out << "[auto-flywheel] retrain: " << util::json_dumps(result.to_json()) << "\n";
  return 0;
}

}  // namespace vantorel::flywheel
