#pragma once
// The prose mission intake: a mission told in plain language becomes a
// validated draft MissionSpec through one forced "report_mission" tool call
// of the hosted language-model service (the Messages API exchange of
// vlm/messages.h), re-prompted with the validation message while attempts
// remain. Every field the model guessed, inferred or found ambiguous or
// conflicting comes back as a FieldNote, so a person can review the draft
// before anything is built.
//
// Callers: the review bundle (ros2/intake/hitl) for every prose mission of
// the ROS 2 workflow, and the composer's free-text intake, which calls
// parse_mission(prose) and looks through the cause of an
// IntakeUnavailableError (std::rethrow_if_nested) to tell a refused key
// (util::HttpStatusError 401/403) from other failures.
//
// The intake does not fail soft: an unusable service is IntakeUnavailableError
// (503); an invalid mission never leaves it (re-prompted, or its last
// SchemaValidationError raised). It prints and logs nothing, and the key goes
// nowhere but the request header.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/errors.h"
#include "vantorel/ros2/schema/mission.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::intake {

// The intake cannot run, or its request failed. A failed request's error is
// nested as the cause (thrown with std::throw_with_nested).
VANTOREL_DECLARE_ERROR(IntakeUnavailableError, "intake_unavailable", 503);

// What `available` asks for, by the settings that give it: this build talks
// to the service itself, so a key is all it needs.
inline constexpr const char* UNAVAILABLE_MESSAGE =
    "Natural-language intake needs ANTHROPIC_API_KEY (in the environment or .env), an https or loopback "
    "VANTOREL_VLM_BASE_URL when one is set, and VANTOREL_USE_NL_INTAKE not 0. Set the key, or pass "
    "--plan/a MissionSpec/StackPlan directly.";
inline constexpr const char* CALL_FAILED_MESSAGE = "The LLM call failed (network/SDK error) -- see logs.";

// One flagged field of the draft; `kind` is "inferred", "ambiguous" or
// "conflict" as the tool schema asks, carried untested.
struct FieldNote {
  std::string field;
  std::string kind;
  std::string note;

  // {"field", "kind", "note"}.
  Json to_dict() const;
  // "field" and "kind" required (nlohmann's out_of_range otherwise), "note"
  // optional (empty); values must be text (nlohmann's type_error otherwise).
  static FieldNote from_dict(const Json& d);
  bool operator==(const FieldNote&) const = default;
};

// The draft mission and every field the model had to guess or flag.
struct IntakeResult {
  schema::MissionSpec mission;
  std::vector<FieldNote> notes = {};
  std::string raw_prose = "";  // exactly as the caller gave it, never a re-prompt

  // True when a note is "ambiguous" or "conflict".
  bool needs_review() const;
  // {"mission", "notes", "raw_prose"}.
  Json to_dict() const;
};

// VANTOREL_INTAKE_MODEL as it stood when the library was loaded (set but
// empty gives ""), else "claude-haiku-4-5".
const std::string& default_model();
// The fixed system text (1,703 characters, five paragraphs).
const std::string& system_prompt();
// The "report_mission" tool definition, the same for every request.
const Json& report_mission_tool();

// How requests reach the service: whether this build's client can be used
// now, and one Messages API "create" (the request body in, the reply
// document out; any failure thrown). The default is vlm::create_message with
// the environment's key and the process's client settings.
struct IntakeClient {
  std::function<bool()> usable;
  std::function<Json(const Json& body)> create;
};
const IntakeClient& default_intake_client();

// Loads the nearest .env (once per process), then: false when
// VANTOREL_USE_NL_INTAKE is exactly "0", when ANTHROPIC_API_KEY is unset or
// empty, or when the client cannot be used; true otherwise. Sends nothing.
bool available(const IntakeClient& client = default_intake_client());

// The request body: model (`model` unless absent or empty, else
// default_model()), max_tokens, the system text as one cached block, the tool,
// the forced tool choice, one user message holding `user_text`.
Json report_mission_request(const std::string& user_text, const std::optional<std::string>& model, int max_tokens);

// One request: the input of the first "report_mission" tool call when it is
// an object, nullopt when the client cannot be used (nothing sent), when no
// block matches or the matching block's input is no object. A failed
// request throws IntakeUnavailableError CALL_FAILED_MESSAGE with the error
// nested as its cause.
std::optional<Json> call_report_mission(const std::string& user_text, const std::optional<std::string>& model = std::nullopt,
                                        int max_tokens = 2048, const IntakeClient& client = default_intake_client());

struct ParseOptions {
  std::optional<std::string> model = std::nullopt;  // absent or empty: default_model()
  int max_retries = 1;                              // re-prompts after an invalid mission
  const IntakeClient* client = nullptr;             // none: default_intake_client()
};

// At most max_retries + 1 requests, one after another. Throws
// IntakeUnavailableError UNAVAILABLE_MESSAGE when !available() (nothing
// sent), CALL_FAILED_MESSAGE when a request fails (cause nested) or brings no
// tool input (no cause, never re-prompted); the last attempt's
// SchemaValidationError unchanged; std::invalid_argument for a negative
// max_retries; a note without "field" or "kind" fails the parse with the
// reading error. Each re-prompt is the prose followed by the latest error
// alone: "\n\n[Your previous attempt was invalid: <message>. Re-extract the
// MissionSpec, fixing that specific problem.]".
IntakeResult parse_mission(const std::string& prose, const ParseOptions& options = {});

}  // namespace vantorel::ros2::intake

// The module at large (its place in the map, its rules and what it leans on):
//
// The prose mission intake (`vantorel::ros2::intake`): `parse_mission`, `available`, the records
// `FieldNote` and `IntakeResult`, `IntakeUnavailableError`, the system text and the
// "report_mission" tool (`intake`); over the Messages API exchange of `vlm`, the mission contract
// of `ros2/schema` and the `.env` loader.
//
// Its place in the module order: the prose mission intake; `vlm`, `ros2/schema`, `dotenv`.
