#pragma once
// The gate's rare, expensive repair path: a failed build's output handed to
// the hosted language model as one forced "propose_repair" tool call, which
// answers with a diagnosis, a fix described in plain words and a
// confidence. The proposal is reported, never applied. Fails soft: when the
// path is switched off (VANTOREL_USE_LLM_FALLBACK exactly "0"), there is no
// key, the endpoint cannot be used, or the exchange fails in any way, the
// answer is none. The exchange is vlm/messages' (https unless loopback, a
// bound on the whole exchange, one attempt, the key in its header only).

#include <optional>
#include <string>

#include "vantorel/util/json.h"
#include "vantorel/vlm/client.h"

namespace vantorel::ros2::verify {

// VANTOREL_GATE_LLM_MODEL as first read (an empty value stays empty), else
// "claude-haiku-4-5".
const std::string& gate_default_model();
// The fixed system text of every request (two paragraphs, 732 characters).
const std::string& repair_system_prompt();
// The one tool: "name", "description", "input_schema" (diagnosis,
// patch_description, confidence; all three required).
const Json& propose_repair_tool();

// Loads the nearest .env (never overriding), then: false when
// VANTOREL_USE_LLM_FALLBACK is exactly "0", ANTHROPIC_API_KEY is unset or
// empty, or the configured endpoint cannot be used by this build.
bool llm_fallback_available();

struct ProposeOptions {
  std::optional<std::string> model = std::nullopt;  // absent or empty: gate_default_model()
  int max_tokens = 1024;
  vlm::ClientSettings settings = vlm::default_client_settings();
};

// The request body of one proposal: the evidence is the one user message,
// unchanged.
Json propose_request(const std::string& evidence_text, const std::string& model, int max_tokens);

// The tool input of the first "propose_repair" call when it is an object,
// exactly as the model gave it (keys are not checked); none otherwise and
// on every failure. At most one request.
std::optional<Json> propose_fix(const std::string& evidence_text, const ProposeOptions& options = {});

}  // namespace vantorel::ros2::verify
