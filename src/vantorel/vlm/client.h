#pragma once
// The one part of the second opinion that talks to the hosted
// vision-language model: one forced "report_joints" call over the Messages
// API (POST <base>/v1/messages), through util/http. Fails soft: every
// failure of the exchange gives nullopt. Nothing here logs or prints, and the
// API key goes nowhere but its request header.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::vlm {

inline constexpr std::string_view kPublicBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kApiVersion = "2023-06-01";
inline constexpr double kDefaultTimeoutS = 120.0;

// Where and how requests go.
struct ClientSettings {
  std::string base_url = std::string(kPublicBaseUrl);
  // Longest wait for the whole exchange, seconds.
  double timeout_s = kDefaultTimeoutS;
  // Trust anchors instead of the system store (a private endpoint's CA).
  std::optional<std::filesystem::path> ca_file = std::nullopt;
};

// The settings of this process: the public endpoint, or
// VANTOREL_VLM_BASE_URL when the real environment (never a .env file) sets
// it.
ClientSettings default_client_settings();

// Whether requests may go to `base_url`: an absolute https:// address, or
// http:// to a loopback host, without a user part; for https, the HTTP
// library loadable and speaking TLS. Never throws.
bool usable_base_url(std::string_view base_url);

// The model used when the caller names none: VANTOREL_VLM_MODEL as first
// read, else "claude-haiku-4-5".
const std::string& default_model();

// The fixed system text of every request (1,110 characters, nine lines).
const std::string& system_prompt();

// Whether the second opinion can be attempted: loads the nearest .env
// first; false when VANTOREL_USE_VLM is exactly "0", ANTHROPIC_API_KEY is
// unset or empty, or the configured endpoint cannot be reached by this
// build's client.
bool available();

// {"type": "image", "source": {"type": "base64", "media_type": "image/png",
// "data": <standard base64 of png>}}.
Json image_block(std::string_view png);

// The request body: images in order, then the user text, the forced tool.
Json report_request(const std::string& user_text, const std::vector<std::string>& images, const std::string& model,
                    int max_tokens);

// Sends one forced "report_joints" request (images in order, then the text)
// and returns the first matching tool call's input when it is an object;
// nullopt on any failure (no key, an unusable endpoint, a refused or failed
// request, a reply that is not JSON, no such tool call), with why in
// `failure` when given: a text that never holds the key ("no tool result"
// for a reply without the call). `model` absent or empty means
// default_model(). Throws only what building the body throws (text that is
// not UTF-8).
std::optional<Json> call_report_joints(const std::string& user_text, const std::vector<std::string>& images,
                                       const std::optional<std::string>& model = std::nullopt, int max_tokens = 2048,
                                       const ClientSettings& settings = default_client_settings(),
                                       std::string* failure = nullptr);

}  // namespace vantorel::vlm
