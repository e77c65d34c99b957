/*
 * Posts one JSON body to the Messages endpoint and hands back the parsed reply. The key that
 * api_key reads from the environment is passed to create_message as an argument, and the document
 * create_message returns is what tool_call_input searches for the forced call's input. No state is
 * kept between calls.
 */
#include "vantorel/vlm/messages.h"

#include "vantorel/util/env.h"
#include "vantorel/util/http.h"
#include "vantorel/util/pytext.h"

namespace vantorel::vlm {
namespace {

constexpr std::size_t kReplyCap = std::size_t{16} << 20;

std::string messages_url(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/v1/messages";
}

}  // namespace

std::optional<std::string> api_key() {
  auto key = util::get_env("ANTHROPIC_API_KEY");
  if (!key || key->empty()) return std::nullopt;
  return key;
}

Json create_message(const Json& body, const std::string& key, const ClientSettings& settings) {
  // Checked before the request is built, so a refused address throws before the key or the body
  // goes anywhere.
  if (!usable_base_url(settings.base_url)) {
    throw std::invalid_argument("the language-model endpoint must be https://, or http:// on this machine");
  }
  util::HttpRequest request;
  request.method = "POST";
  request.url = messages_url(settings.base_url);
  request.headers = {{"x-api-key", key},
                     {"anthropic-version", std::string(kApiVersion)},
                     {"content-type", "application/json"},
                     {"accept", "application/json"}};
  request.body = util::json_dumps(body);
  // Bounded as a whole, so a server that trickles bytes cannot hold the
  // caller either.
  request.timeout_s = settings.timeout_s;
  request.total_timeout_s = settings.timeout_s;
  request.max_body_bytes = kReplyCap;
  request.ca_file = settings.ca_file;
  const util::HttpResponse answer = util::http_request(request);
  // With exceptions off, unparsable text comes back as a discarded value, so it ends in the same
  // MessagesReplyError as valid JSON of another shape, such as "[1]".
  Json reply = util::json_loads(answer.body, /*allow_exceptions=*/false);
  if (reply.is_discarded() || !reply.is_object()) throw MessagesReplyError("the language-model reply is not a JSON object");
  return reply;
}

std::optional<Json> tool_call_input(const Json& reply, std::string_view tool) {
  if (!reply.is_object()) return std::nullopt;
  const auto content = reply.find("content");
  if (content == reply.end() || !content->is_array()) return std::nullopt;
  for (const Json& block : *content) {
    if (!block.is_object()) continue;
    const auto type = block.find("type");
    const auto name = block.find("name");
    if (type == block.end() || name == block.end() || *type != "tool_use" || *name != tool) continue;
    const auto input = block.find("input");
    // The first call of that name decides: if its input is not an object the search ends here,
    // even when a later block would fit.
    if (input == block.end() || !input->is_object()) return std::nullopt;
    return *input;
  }
  return std::nullopt;
}

}  // namespace vantorel::vlm
