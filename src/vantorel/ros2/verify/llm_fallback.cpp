/*
 * Turns failure evidence into one model request with a forced tool call and returns that tool's
 * input, or nothing. propose_fix drives it: it asks llm_fallback_available, which loads the .env
 * file first, then checks the key and the caller's endpoint, builds the body with propose_request
 * and hands the reply to vlm's reader. The model name, prompt and tool are built on first use and
 * shared for the rest of the process, so a default model asked for before the .env is loaded stays
 * as it was then.
 */
#include "vantorel/ros2/verify/llm_fallback.h"

#include <exception>

#include "vantorel/dotenv.h"
#include "vantorel/util/env.h"
#include "vantorel/vlm/messages.h"

namespace vantorel::ros2::verify {

namespace {
// Used in the tool's definition, in tool_choice and when searching the reply; the three have to
// agree or no call would be found.
constexpr const char* kTool = "propose_repair";
}  // namespace

const std::string& gate_default_model() {
  static const std::string model = util::get_env("VANTOREL_GATE_LLM_MODEL").value_or("claude-haiku-4-5");
  return model;
}

const std::string& repair_system_prompt() {
  static const std::string text =
      "You are a ROS 2 / Gazebo robotics engineer diagnosing why a generated workspace failed to build, launch, "
      "or complete its mission. You are given the combined stdout/stderr evidence from the failing gate stage. "
      "The deterministic failure taxonomy could not classify this failure (or has no automated fix for it) -- you "
      "are the fallback.\n"
      "\n"
      "Diagnose the root cause as specifically as the evidence allows, and describe the concrete fix (which file, "
      "what to change) in plain English. Do not invent ROS 2 APIs, plugin names, or parameters that aren't implied "
      "by the evidence. If the evidence is insufficient to diagnose confidently, say so plainly and set a low "
      "confidence rather than guessing. Reply ONLY by calling the propose_repair tool.";
  return text;
}

const Json& propose_repair_tool() {
  static const Json tool = [] {
    Json properties = Json::object();
    properties["diagnosis"] =
        Json{{"type", "string"}, {"description", "Specific root cause, grounded in the evidence given."}};
    properties["patch_description"] =
        Json{{"type", "string"}, {"description", "What to change, and where, in plain English."}};
    properties["confidence"] = Json{{"type", "number"}, {"description", "0..1 confidence in this diagnosis."}};
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = Json::array({"diagnosis", "patch_description", "confidence"});
    Json out = Json::object();
    out["name"] = kTool;
    out["description"] = "Report a diagnosis and a proposed (not auto-applied) fix for a gate failure.";
    out["input_schema"] = std::move(schema);
    return out;
  }();
  return tool;
}

bool llm_fallback_available() {
  // Has to come first, because the switch, the key and the endpoint read below may be set in that
  // file.
  dotenv::load_dotenv();
  if (util::get_env("VANTOREL_USE_LLM_FALLBACK") == "0") return false;
  if (!vlm::api_key()) return false;
  // Judges the default settings only. propose_fix checks the endpoint in its own options
  // separately, since a caller may have changed it.
  return vlm::usable_base_url(vlm::default_client_settings().base_url);
}

Json propose_request(const std::string& evidence_text, const std::string& model, int max_tokens) {
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = evidence_text;
  Json body = Json::object();
  body["model"] = model;
  body["max_tokens"] = max_tokens;
  body["system"] = repair_system_prompt();
  body["tools"] = Json::array({propose_repair_tool()});
  // Makes the model answer through this tool, so that the reply carries structured input instead
  // of free text.
  body["tool_choice"] = Json{{"type", "tool"}, {"name", kTool}};
  body["messages"] = Json::array({std::move(message)});
  return body;
}

std::optional<Json> propose_fix(const std::string& evidence_text, const ProposeOptions& options) {
  if (!llm_fallback_available()) return std::nullopt;
  const auto key = vlm::api_key();
  if (!key || !vlm::usable_base_url(options.settings.base_url)) return std::nullopt;
  // Read only after the availability check has loaded the .env file, so a model named there can
  // still take effect on the first use.
  const std::string model = options.model && !options.model->empty() ? *options.model : gate_default_model();
  try {
    return vlm::tool_call_input(vlm::create_message(propose_request(evidence_text, model, options.max_tokens),
                                                    *key, options.settings),
                                kTool);
  } catch (const std::exception&) {
    // A refused, failed, slow or garbled exchange, or text the body cannot
    // carry: no proposal, and the gate reports the failure as unrepaired.
    return std::nullopt;
  }
}

}  // namespace vantorel::ros2::verify
