/*
 * Walks the route table once and builds one JSON document from it, each row becoming an operation
 * under its path and lower-case method. Small helpers turn a parameter into either a parameter
 * entry or a form field, and the loop gathers the named schemas that operations point to by $ref.
 * Those schemas are attached at the end, so a reference and its definition are written in
 * different places and must keep the same name.
 */
#include "vantorel/service/http/openapi.h"

#include <cctype>

#include "vantorel/util/pytext.h"

namespace vantorel::service::http {
namespace {

// The template with "{name:path}" written "{name}".
std::string path_format(std::string path) {
  // Erasing 5 characters from the colon drops ":path" and keeps the brace, so "/files/{path:path}"
  // becomes "/files/{path}".
  for (std::size_t at = path.find(":path}"); at != std::string::npos; at = path.find(":path}")) path.erase(at, 5);
  return path;
}

// Each underscore becomes a space and the letter after it is raised; other letters stay as they
// are, so "job_id" gives "Job Id".
std::string title_case(const std::string& name) {
  std::string out;
  bool start = true;
  for (char c : name) {
    if (c == '_') {
      out += ' ';
      start = true;
      continue;
    }
    out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    start = false;
  }
  return out;
}

Json type_schema(const Param& param) {
  Json schema;
  const char* type = param.type == ParamType::Boolean   ? "boolean"
                     : param.type == ParamType::Number  ? "number"
                     : param.type == ParamType::Integer ? "integer"
                                                        : "string";
  // Only an optional parameter whose default is null may itself be null; one with a default such
  // as 0.84 keeps its plain type.
  if (!param.required && param.default_value.is_null()) {
    schema["anyOf"] = Json::array({Json{{"type", type}}, Json{{"type", "null"}}});
  } else {
    schema["type"] = type;
  }
  if (!param.description.empty()) schema["description"] = param.description;
  if (!param.required) schema["default"] = param.default_value;
  schema["title"] = title_case(param.name);
  return schema;
}

Json parameter(const Param& param) {
  Json entry;
  // A client must send the header's own name, while the checked value is stored under param.name.
  entry["name"] = param.in == ParamIn::Header ? param.header_name : param.name;
  entry["in"] = param.in == ParamIn::Path ? "path" : param.in == ParamIn::Header ? "header" : "query";
  // OpenAPI demands "required": true for path parameters, whatever the row says.
  entry["required"] = param.required || param.in == ParamIn::Path;
  entry["schema"] = type_schema(param);
  if (!param.description.empty()) entry["description"] = param.description;
  return entry;
}

// A file part is binary text; a text field is a string with its default,
// so a client sees that it may leave it out.
Json form_field_schema(const Param& param) {
  Json field = {{"type", "string"}};
  if (param.in == ParamIn::FormFile) field["format"] = "binary";
  field["title"] = title_case(param.name);
  if (!param.description.empty()) field["description"] = param.description;
  if (param.in == ParamIn::FormText && !param.required) field["default"] = param.default_value;
  return field;
}

Json json_content(Json schema) { return Json{{"application/json", {{"schema", std::move(schema)}}}}; }

// HTTPValidationError points to ValidationError by name, so both have to be published together and
// under these keys.
Json validation_schemas() {
  Json error = {{"properties",
                 {{"loc",
                   {{"items", {{"anyOf", Json::array({Json{{"type", "string"}}, Json{{"type", "integer"}}})}}},
                    {"type", "array"},
                    {"title", "Location"}}},
                  {"msg", {{"type", "string"}, {"title", "Message"}}},
                  {"type", {{"type", "string"}, {"title", "Error Type"}}}}},
                {"type", "object"},
                {"required", Json::array({"loc", "msg", "type"})},
                {"title", "ValidationError"}};
  Json http = {{"properties",
                {{"detail",
                  {{"items", {{"$ref", "#/components/schemas/ValidationError"}}},
                   {"type", "array"},
                   {"title", "Detail"}}}}},
               {"type", "object"},
               {"title", "HTTPValidationError"}};
  return Json{{"HTTPValidationError", std::move(http)}, {"ValidationError", std::move(error)}};
}

// A route's own refusal: {"detail": what happened}.
Json refusal_schema() {
  return {{"properties", {{"detail", {{"type", "string"}, {"title", "Detail"}}}}},
          {"type", "object"},
          {"required", Json::array({"detail"})},
          {"title", "HTTPError"}};
}

}  // namespace

std::string operation_id(const Route& route) {
  // For "get_job" and "/jobs/{job_id}" the joined text "get_job/jobs/{job_id}" becomes
  // "get_job_jobs__job_id_", and the method then adds "_get".
  std::string id = route.name + path_format(route.path);
  for (char& c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  }
  return id + "_" + util::ascii_lower(route.method);
}

Json openapi_document(const RouteTable& table, const ApiInfo& info) {
  Json paths = Json::object();
  Json schemas = Json::object();
  bool any_validation = false;
  for (const Route& route : table.routes()) {
    Json op;
    op["summary"] = title_case(route.name);
    if (!route.description.empty()) op["description"] = route.description;
    op["operationId"] = operation_id(route);
    Json parameters = Json::array();
    Json form = Json::object();
    Json form_required = Json::array();
    for (const Param& param : route.params) {
      // Form fields go into the body's schema below, since OpenAPI 3 has no parameter location for
      // them.
      if (param.in != ParamIn::FormFile && param.in != ParamIn::FormText) {
        parameters.push_back(parameter(param));
        continue;
      }
      form[param.name] = form_field_schema(param);
      if (param.required) form_required.push_back(param.name);
    }
    if (!parameters.empty()) op["parameters"] = std::move(parameters);
    if (route.body == BodyKind::Form) {
      // The operation id in the name keeps the form schemas of different operations apart.
      const std::string name = "Body_" + operation_id(route);
      schemas[name] = {{"properties", std::move(form)},
                       {"type", "object"},
                       {"required", std::move(form_required)},
                       {"title", name}};
      op["requestBody"] = {{"content", {{"multipart/form-data", {{"schema", {{"$ref", "#/components/schemas/" + name}}}}}}},
                           {"required", true}};
    } else if (route.body == BodyKind::JsonObject) {
      op["requestBody"] = {{"content", json_content({{"type", "object"}, {"title", "Payload"}})}, {"required", true}};
    }
    Json responses = Json::object();
    responses[std::to_string(route.status)] = {{"description", "Successful Response"},
                                               {"content", json_content(Json::object())}};
    for (const Refusal& refusal : route.refusals) {
      // Written again for each refusal with the same content, so it appears only when some row has
      // one.
      schemas["HTTPError"] = refusal_schema();
      // Keyed by status: a second refusal with the same status replaces the first.
      responses[std::to_string(refusal.status)] = {
          {"description", refusal.description},
          {"content", json_content({{"$ref", "#/components/schemas/HTTPError"}})}};
    }
    if (!route.params.empty() || route.body != BodyKind::None) {
      any_validation = true;
      // Set after the refusals, so this entry replaces a refusal that also uses 422.
      responses["422"] = {{"description", "Validation Error"},
                          {"content", json_content({{"$ref", "#/components/schemas/HTTPValidationError"}})}};
    }
    op["responses"] = std::move(responses);
    // Rows with the same path share one path item, so GET and POST on "/jobs/{job_id}" become its
    // "get" and "post".
    paths[path_format(route.path)][util::ascii_lower(route.method)] = std::move(op);
  }
  Json doc = {{"openapi", "3.1.0"},
              {"info", {{"title", info.title}, {"summary", info.summary}, {"version", info.version}}},
              {"paths", std::move(paths)}};
  if (any_validation) {
    // A named object is needed because items() only refers to it; a temporary would be gone before
    // the loop body ran.
    const Json shared = validation_schemas();
    for (const auto& [name, schema] : shared.items()) schemas[name] = schema;
  }
  if (!schemas.empty()) doc["components"] = {{"schemas", std::move(schemas)}};
  return doc;
}

}  // namespace vantorel::service::http
