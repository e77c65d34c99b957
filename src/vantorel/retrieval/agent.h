#pragma once
// The describe agent: a user's free text becomes the settings of a build
// plan (a named robot family to pick, whether to leave the gripper off), and
// follow-up instructions edit the plan. Keyword rules always run and need
// nothing; when ANTHROPIC_API_KEY is set (read from the process environment
// at each call, no .env file) one forced "edit_plan" tool call is sent as
// well, and its answer, once checked (a known family key, one of the tool's
// drives, known sensor types), replaces the keyword result whole. Any
// failure, refusal or unusable answer leaves the keyword result. The
// request goes to the public endpoint, with a short bound and one attempt;
// another address is taken only when it is a loopback host (tests).
//
// The build plan is a JSON object with "text", "drive", "sensors", "pick"
// and "no_gripper" and any key of the caller, copied through; an edit never
// modifies the plan it is given.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vantorel/util/json.h"

namespace vantorel::retrieval {

inline constexpr std::string_view kDefaultIntakeModel = "claude-haiku-4-5";
inline constexpr int kEditMaxTokens = 400;

// The key of the first family (in the family table's order) the text names:
// its key or a substring without slashes as a token ([a-z0-9]+ runs of the
// lower-cased text), or a substring as stored anywhere in the text.
std::optional<std::string> detect_named_pick(std::string_view text);
// A removal word and later in the same sentence a gripper word, and no
// addition word followed by a gripper word anywhere.
bool detect_no_gripper(std::string_view text);
// {"pick": key or null, "no_gripper": bool}.
Json plan_from_text(std::string_view text);

// Where the language-model edit goes.
struct AgentSettings {
  std::string base_url;       // empty: the public endpoint; else only a loopback host
  double timeout_s = 20.0;    // the whole exchange
};

// The "edit_plan" tool offered to the model.
const Json& edit_tool();
// The keyword edit.
Json edit_heuristic(const Json& plan, std::string_view instruction);
// The request body the language-model edit sends for this plan and text.
Json edit_request(const Json& plan, std::string_view instruction, const std::string& model);
// The model's deltas applied to a copy of `plan`; none when a value is of
// the wrong shape or names an unknown family, drive or sensor type.
std::optional<Json> apply_edit_deltas(const Json& plan, const Json& deltas);
// The language-model edit; none without a key, on any failure or for an
// answer that does not check.
std::optional<Json> edit_llm(const Json& plan, std::string_view instruction, const AgentSettings& settings = {});

// (new plan, "llm" or "heuristic").
std::pair<Json, std::string> apply_nl_edit(const Json& plan, std::string_view instruction,
                                           const AgentSettings& settings = {});

}  // namespace vantorel::retrieval
