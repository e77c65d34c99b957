#pragma once
// One exchange with the hosted language-model service's Messages API
// (POST <base>/v1/messages), for every caller that forces a tool call: the
// joint second opinion, plan edits, the prose mission intake, the release
// gate's repair proposal. Callers build their own request body; this file
// owns the transport rules they share: https unless the host is loopback, a
// bound on the whole exchange, one attempt (no retry), the key in its header
// and nowhere else, the reply's size capped.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vantorel/util/json.h"
#include "vantorel/vlm/client.h"

namespace vantorel::vlm {

// ANTHROPIC_API_KEY of the environment, when set and not empty.
std::optional<std::string> api_key();

// The reply was not a JSON object.
struct MessagesReplyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Sends `body` as it stands and returns the reply document. Errors keep
// their kind: util::HttpStatusError (with the status, e.g. 401, 429, 529),
// util::HttpUnreachableError, util::HttpTimeoutError, util::HttpError,
// MessagesReplyError; std::invalid_argument for an address this client may
// not use (see usable_base_url) or a key that holds a line break.
Json create_message(const Json& body, const std::string& key, const ClientSettings& settings = default_client_settings());

// The input of the first "tool_use" block named `tool`, when that input is
// an object; nullopt otherwise (no such call, or a call of another shape).
std::optional<Json> tool_call_input(const Json& reply, std::string_view tool);

}  // namespace vantorel::vlm
