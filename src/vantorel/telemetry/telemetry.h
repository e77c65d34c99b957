#pragma once
// Opt-out, anonymous usage events of the one-shot converter (`revuvuzariv`,
// the only caller): whether the tool is used and which versions, never who
// uses it. One event is one POST of seven fields: a random install id, the
// version, the event, the input's extension, whether the run succeeded, the
// operating system and the Python version this build was compiled against.
//
// Nothing leaves the machine without consent:
// - No endpoint is built in. Events go only to ORVANEL_TELEMETRY_URL as the
//   real environment gives it (a .env file can never supply it); while it is
//   unset or blank, `record` costs one test of a string held in memory: no
//   file, folder, thread, socket or notice.
// - Opting out: ORVANEL_NO_TELEMETRY or DO_NOT_TRACK set to 1, true, yes or
//   on (any case, surrounding blanks ignored), in the environment or in the
//   nearest .env; or an entry "telemetry_off" (file or folder) in the
//   configuration folder. Any doubt (no home folder, an unreadable .env)
//   counts as opted out.
// - The first event prints a notice naming every field sent and how to turn
//   it off, once: its marker is written first, so a folder that cannot be
//   written never shows it, and none shows it twice.
// - The install id is opened without following links and used only when it
//   is 32 lower-case hexadecimal digits, else "anon", so a link planted there
//   can never send another file's contents.
// - http or https only, redirects never followed, certificates verified, 1.5 s
//   for the whole send; the answer is never read. The caller waits at most
//   1.5 s, and a send still running when the converter ends never changes its
//   exit status (`finish`).
//
// The configuration folder: $XDG_CONFIG_HOME/orvanel-urdf when that is set
// and not empty, else ~/.config/orvanel-urdf.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "vantorel/util/json.h"

namespace vantorel::telemetry {

// Seconds: the longest a caller waits for a send, and the send's own limit.
inline constexpr double kSendSeconds = 1.5;

// The notice's last line: where the installed documentation says what is
// sent and how to turn it off.
inline constexpr const char* kDisableDoc =
    "Details and how to turn it off: docs/telemetry.md (installed as share/doc/vantorel/telemetry.md).";

// ORVANEL_TELEMETRY_URL of the real environment, surrounding blanks
// stripped; "" when unset or set by a .env load.
std::string endpoint_from_environment();

// Whether a variable's value opts out: 1, true, yes or on, any case.
bool opts_out(std::string_view value);

// Whether the user opted out (either variable in the environment or the
// nearest .env, or the configuration marker). True on any error. Never
// throws.
bool disabled();

// The configuration folder. Throws std::runtime_error when it needs the home
// folder and none can be found.
std::filesystem::path config_dir();

// The install's random id, made on first use (version 4 UUID, 32 lower-case
// hex digits, file mode 0600); "anon" on any failure or when the file holds
// anything else. Never throws.
std::string install_id();

// Prints the notice on `err` the first time an event is about to be sent.
// Never throws.
void maybe_disclose(std::ostream& err);

// {"install_id", "version", "event", "input_ext" (lower-cased, leading dots
// dropped), "ok", "os", "py"}.
Json event_payload(const std::string& event, const std::string& input_ext, std::optional<bool> ok);

// One POST of `payload` to `endpoint`; every failure is swallowed.
void post(const std::string& endpoint, const Json& payload);

// The whole event against an explicit endpoint: nothing at all when it is
// empty; else the opt-out test, the notice, the payload and the send on a
// thread of its own, waited for at most kSendSeconds. Never throws.
void record_to(const std::string& endpoint, const std::string& event, const std::string& input_ext,
               std::optional<bool> ok, std::ostream& err);

// record_to with the endpoint of this process's environment (read once, on
// first use) and standard error.
void record(const std::string& event, const std::string& input_ext = "", std::optional<bool> ok = std::nullopt);

// Sends still running (their caller stopped waiting).
int sends_in_flight();

// The converter's last step: `status` when no send is running; otherwise
// flushes the standard streams and ends the process with `status` at once,
// so a send that outlives its wait cannot race the exit handlers.
int finish(int status);

}  // namespace vantorel::telemetry

// The module at large (its place in the map, its rules and what it leans on):
//
// Opt-out anonymous usage events of the one-shot converter (`vantorel::telemetry`, `telemetry`):
// `record` (nothing at all while `ORVANEL_TELEMETRY_URL` of the real environment is unset or
// blank), the opt-outs `disabled` (`ORVANEL_NO_TELEMETRY`, `DO_NOT_TRACK` from the environment or
// the nearest `.env`, the "telemetry_off" marker), the configuration folder `config_dir`, the
// install id `install_id` (opened without following links, 32 hex digits or "anon"), the one-time
// notice `maybe_disclose`, the POST `post` through `util/http` on a thread waited for 1.5 s, and
// `finish` for the converter's exit; bound only by `revuvuzariv`'s entry into
// `cli::OneShotServices::record_telemetry`; what is sent in docs/telemetry.md.
//
// Its place in the module order: the opt-out usage events of the one-shot converter, over
// `util/http`, `dotenv` and `version`.
