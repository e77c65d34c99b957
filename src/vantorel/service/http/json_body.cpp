#include "vantorel/service/http/json_body.h"

#include "vantorel/util/pytext.h"

namespace vantorel::service::http {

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
    Json problem = validation_problem("json_invalid", Json::array({"body", error.byte}), "JSON decode error",
                                      Json::object());
    problem["ctx"] = {{"error", "Expecting value"}};
    throw validation_error(Json::array({std::move(problem)}));
  }
  if (!value.is_object()) {
    throw validation_error(
        Json::array({validation_problem("dict_type", Json::array({"body"}), "Input should be a valid dictionary", value)}));
  }
  return value;
}

}  // namespace vantorel::service::http
