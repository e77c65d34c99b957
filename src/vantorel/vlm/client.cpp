/*
 * Builds a forced tool-call request from a text and PNG images, sends it, and turns the reply into
 * the tool's input or nullopt with a reason. call_report_joints tests the key and the endpoint
 * before anything is sent, then passes the body from report_request to create_message and the
 * reply to tool_call_input. available() makes the same two tests in advance, without a request.
 * The default model is kept from its first read, while the endpoint is read again each time
 * default settings are made. Failure text that comes from outside has the key masked before the
 * caller sees it.
 */
#include "vantorel/vlm/client.h"

#include "vantorel/dotenv.h"
#include "vantorel/util/env.h"
#include "vantorel/util/http.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"
#include "vantorel/vlm/messages.h"
#include "vantorel/vlm/schema.h"

namespace vantorel::vlm {
namespace {

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte such as 0xff would otherwise extend its sign
    // over its neighbours' bits.
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  // One or two bytes are left over and the missing ones count as zero bits. "f" is 0x66, so n =
  // 0x660000, whose first two groups are 25 and 32: "Zg", then "==".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

ClientSettings default_client_settings() {
  ClientSettings settings;
  // An empty value counts as unset. A .env file can supply the key but cannot change where the key
  // is sent.
  if (auto base = dotenv::get_real_env("VANTOREL_VLM_BASE_URL"); base && !base->empty()) settings.base_url = *base;
  return settings;
}

bool usable_base_url(std::string_view base_url) {
  // Both the address parser and the TLS probe live in the HTTP library, so a
  // process that cannot load it can use no address at all.
  try {
    const auto parts = util::split_url(base_url);
    if (!parts || parts->has_user) return false;
    // Without TLS the key would cross the network in clear, so only a loopback host passes. That
    // path does not ask for TLS support.
    if (parts->scheme != "https") return util::is_loopback_host(parts->host);
    return util::https_supported();
  } catch (const util::HttpError&) {
    return false;
  }
}

const std::string& default_model() {
  // The first call fixes the name for the process, so the variable must be set before it.
  static const std::string model = util::get_env_or("VANTOREL_VLM_MODEL", "claude-haiku-4-5");
  return model;
}

const std::string& system_prompt() {
  // The client test pins this text at 1,110 code points and eight line breaks, so an edit here
  // needs new counts there. The tool named at its end must stay the one that report_request
  // forces.
  static const std::string text =
      "You are a mechanical-CAD analyst assisting a deterministic CAD->URDF engine. You are shown rendered views "
      "of a robot/mechanism assembly (each part a different color; movable-joint axes drawn as red lines with the "
      "child link name labelled) and a text list of candidate joints the geometry engine found.\n"
      "\n"
      "The geometry engine is already accurate for joint AXIS and STRUCTURE. Your job is ONLY the semantics "
      "geometry cannot recover from a single static pose:\n"
      "  - joint TYPE when ambiguous (revolute vs prismatic vs fixed vs continuous vs spherical; 'continuous' for "
      "free-spinning wheels/rollers; 'none' if a pair is clearly not a joint),\n"
      "  - ACTUATED intent (motor/servo/hydraulic-driven = true; passive/idler/caster = false),\n"
      "  - plausible motion LIMITS (degrees for rotary, millimetres for prismatic),\n"
      "  - a short PART identity (e.g. 'caster wheel', 'servo horn', 'hydraulic ram').\n"
      "\n"
      "Do NOT invent precise 3D axes \u2014 give only a coarse x/y/z hint (or 'unsure'); the engine owns the exact "
      "axis. Report EVERY candidate joint, keyed by its exact child name from the list. Reply ONLY by calling the "
      "report_joints tool.";
  return text;
}

bool available() {
  // This must come first, because the key may be found only in the .env file.
  dotenv::load_dotenv();
  if (util::get_env("VANTOREL_USE_VLM") == "0") return false;
  if (!api_key()) return false;
  return usable_base_url(default_client_settings().base_url);
}

// Keys keep the order in which they are assigned, and the tests compare the serialised text, so
// reordering these lines changes the result.
Json image_block(std::string_view png) {
  Json source = Json::object();
  source["type"] = "base64";
  source["media_type"] = "image/png";
  source["data"] = base64(png);
  Json block = Json::object();
  block["type"] = "image";
  block["source"] = std::move(source);
  return block;
}

Json report_request(const std::string& user_text, const std::vector<std::string>& images, const std::string& model,
                    int max_tokens) {
  Json content = Json::array();
  for (const auto& png : images) content.push_back(image_block(png));
  content.push_back(Json{{"type", "text"}, {"text", user_text}});
  Json system_block = Json::object();
  system_block["type"] = "text";
  system_block["text"] = system_prompt();
  // Marks the end of the part that is the same from call to call, so the service can reuse its
  // processing of it.
  system_block["cache_control"] = Json{{"type", "ephemeral"}};
  Json body = Json::object();
  body["model"] = model;
  body["max_tokens"] = max_tokens;
  body["system"] = Json::array({std::move(system_block)});
  body["tools"] = Json::array({report_tool()});
  // Forces the model to answer with this tool. The name must match the one that call_report_joints
  // looks for in the reply.
  body["tool_choice"] = Json{{"type", "tool"}, {"name", "report_joints"}};
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  body["messages"] = Json::array({std::move(message)});
  return body;
}

std::optional<Json> call_report_joints(const std::string& user_text, const std::vector<std::string>& images,
                                       const std::optional<std::string>& model, int max_tokens,
                                       const ClientSettings& settings, std::string* failure) {
  // Lets each failing exit be a single return. On success the caller's string is left as it was.
  const auto fail = [failure](std::string why) -> std::optional<Json> {
    if (failure != nullptr) *failure = std::move(why);
    return std::nullopt;
  };
  const auto key = api_key();
  if (!key) return fail("ANTHROPIC_API_KEY is not set");
  if (!usable_base_url(settings.base_url)) {
    return fail("the endpoint " + util::clip_quoted(settings.base_url) +
                " is not usable (https://, or http:// on this machine)");
  }
  const std::string chosen = model && !model->empty() ? *model : default_model();
  // A failure's text is the service's or the transport's; the key is taken
  // out of it wherever it was echoed.
  const auto without_key = [&key](std::string text) {
    // The search goes on past each mask: a key that is a piece of the mask
    // ("key", "e") would otherwise be found in it again for ever.
    constexpr std::string_view mask = "<key>";
    // An empty string is found at every position, so the loop below would insert masks without
    // end.
    if (key->empty()) return text;
    for (std::size_t at = text.find(*key); at != std::string::npos; at = text.find(*key, at + mask.size())) {
      text.replace(at, key->size(), mask);
    }
    return text;
  };
  try {
    // A status error, a timeout or a broken exchange leaves through the handlers below; a readable
    // reply without a usable call gives an empty optional here.
    std::optional<Json> input =
        tool_call_input(create_message(report_request(user_text, images, chosen, max_tokens), *key, settings),
                        "report_joints");
    if (!input) return fail("no tool result");
    return input;
  } catch (const util::HttpStatusError& e) {
    std::string why = "the service refused the request: " + std::to_string(e.status());
    if (!e.reason().empty()) why += " " + e.reason();
    // An error body can be any text, such as "oops". Parsing without exceptions then yields no
    // object, and the status line alone is the reason.
    const Json body = util::json_loads(e.response.body, /*allow_exceptions=*/false);
    // Each level is tested before it is read; a missing message becomes a null value, which is not
    // a string.
    if (body.is_object() && body.contains("error") && body["error"].is_object() &&
        body["error"].value("message", Json()).is_string()) {
      why += " (" + util::clip_quoted(body["error"]["message"].get<std::string>(), 200) + ")";
    }
    return fail(without_key(why));
  } catch (const util::HttpTimeoutError&) {
    // This text is built from our own setting alone, so there is no key to mask.
    return fail("the service did not answer within " + util::float_repr(settings.timeout_s) + " s");
  } catch (const util::HttpUnreachableError& e) {
    return fail(without_key(std::string("the service could not be reached: ") + e.what()));
  } catch (const std::exception& e) {
    // A key with a line break, a failed exchange, a reply that is not JSON.
    return fail(without_key(std::string("the exchange failed: ") + e.what()));
  }
}

}  // namespace vantorel::vlm
