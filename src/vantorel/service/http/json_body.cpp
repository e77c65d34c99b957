#include "vantorel/service/http/json_body.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "vantorel/util/json_read.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service::http {
namespace {

// Where the first non-finite number of `value` stands, as a validation
// location below "body"; none when every number is finite. Walked with a
// list of its own (the reader has capped the nesting anyway).
std::optional<Json> non_finite_at(const Json& value) {
  std::vector<std::pair<const Json*, Json>> pending = {{&value, Json::array({"body"})}};
  while (!pending.empty()) {
    auto [at, loc] = std::move(pending.back());
    pending.pop_back();
    if (at->is_number_float() && !std::isfinite(at->get<double>())) return loc;
    if (at->is_object()) {
      for (auto it = at->rbegin(); it != at->rend(); ++it) {
        Json inner = loc;
        inner.push_back(it.key());
        pending.emplace_back(&it.value(), std::move(inner));
      }
    } else if (at->is_array()) {
      for (std::size_t i = at->size(); i-- > 0;) {
        Json inner = loc;
        inner.push_back(i);
        pending.emplace_back(&(*at)[i], std::move(inner));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Json read_json_object(BodyReader& body, std::uint64_t cap) {
  if (body.multipart()) {
    throw validation_error(Json::array(
        {validation_problem("model_attributes_type", Json::array({"body"}), "Input should be a valid dictionary",
                            "multipart form")}));
  }
  std::string text;
  bool over = false;
  const bool whole = body.read([&](std::string_view bytes) {
    if (text.size() + bytes.size() > cap) {
      over = true;
      return false;
    }
    text.append(bytes);
    return true;
  });
  if (over) throw HttpError(413, "The request body is larger than " + std::to_string(cap >> 20) + " MB.");
  if (!whole) throw HttpError(400, "There was an error parsing the body");
  if (text.empty()) {
    throw validation_error(Json::array({validation_problem("missing", Json::array({"body"}), "Field required", nullptr)}));
  }
  Json value;
  try {
    value = util::json_loads(text);
  } catch (const nlohmann::json::parse_error& error) {
    if (util::is_too_deep(error)) throw HttpError(400, too_deep_message("The JSON body"));
    Json problem = validation_problem("json_invalid", Json::array({"body", error.byte}), "JSON decode error",
                                      Json::object());
    problem["ctx"] = {{"error", "Expecting value"}};
    throw validation_error(Json::array({std::move(problem)}));
  }
  if (!value.is_object()) {
    // The value goes into the answer as it came, moved, never copied.
    throw validation_error(Json::array(
        {validation_problem("dict_type", Json::array({"body"}), "Input should be a valid dictionary", std::move(value))}));
  }
  // Python reads 1e999 and NaN as numbers; no edit can use one.
  if (std::optional<Json> loc = non_finite_at(value)) {
    throw validation_error(Json::array(
        {validation_problem("finite_number", std::move(*loc), "Input should be a finite number", nullptr)}));
  }
  return value;
}

std::string too_deep_message(std::string_view what) {
  return std::string(what) + " nests deeper than " + std::to_string(util::kMaxJsonDepth) + " levels.";
}

}  // namespace vantorel::service::http
