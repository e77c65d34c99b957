#pragma once
// The service's one route table. Each row is a route: method, path template,
// success status, handler name, published description, parameters (with
// their types, defaults and descriptions) and the handler. The table drives
// dispatch (rows are tried in order, so an earlier row wins), the checks of
// query, path and header parameters (the 422 answer), and the generated API
// description (openapi.h). New routes are added by appending rows in their
// place of the published order.
//
// Path templates: "/jobs/{job_id}" (one non-empty segment) and a last
// "{path:path}" that takes the rest of the path, slashes included, possibly
// empty. Paths are matched after percent-decoding.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/service/http/exchange.h"
#include "vantorel/util/json.h"

namespace vantorel::service::http {

// FormFile is an uploaded file part; FormText a text field of the same form,
// published with its type and default (both are read with the body).
enum class ParamIn { Query, Path, Header, FormFile, FormText };
enum class ParamType { Text, Boolean, Number, Integer };

struct Param {
  std::string name = {};
  ParamIn in = ParamIn::Query;
  ParamType type = ParamType::Text;
  bool required = false;
  Json default_value = nullptr;  // when not required; null: none
  std::string description = {};  // published; empty: none
  std::string header_name = {};  // ParamIn::Header: the header it reads
};

// The body a route takes: none, a multipart form (its file parameters), or
// one JSON object.
enum class BodyKind { None, Form, JsonObject };

struct RouteCall;
using RouteHandler = std::function<Answer(RouteCall&)>;

// An answer other than its success that a route gives of its own (the
// framework's 422 and the layers' answers are not listed), as the API
// description publishes it: {"detail": text}.
struct Refusal {
  int status = 400;
  std::string description = {};
};

struct Route {
  std::string method = {};
  std::string path = {};
  int status = 200;
  std::string name = {};
  std::string description = {};
  std::vector<Param> params = {};
  BodyKind body = BodyKind::None;
  RouteHandler handler = {};
  std::vector<Refusal> refusals = {};
};

// One request on its way through a route: the head, the body and the
// checked parameters (by name: text, boolean, number or null).
struct RouteCall {
  const Route& route;
  const RequestHead& head;
  BodyReader& body;
  Json values;

  const Json& value(std::string_view name) const;
  std::string text(std::string_view name) const;  // "" when null
  std::optional<std::string> optional_text(std::string_view name) const;
  bool flag(std::string_view name) const;
  std::optional<bool> optional_flag(std::string_view name) const;
  double number(std::string_view name) const;
};

struct RouteMatch {
  const Route* route = nullptr;
  Pairs path_args;
};

class RouteTable {
 public:
  // Appends a row. Throws std::invalid_argument for a template that is not
  // "/"-rooted or has "{name:path}" before its end.
  void add(Route route);
  const std::vector<Route>& routes() const { return routes_; }

  // The first row whose method and template match.
  std::optional<RouteMatch> match(std::string_view method, std::string_view path) const;
  // The methods of the rows whose template matches `path` (for a 405's Allow).
  std::vector<std::string> methods_for(std::string_view path) const;

 private:
  std::vector<Route> routes_;
};

// Whether `path` fits `path_template`; the template's parameters in order.
std::optional<Pairs> match_template(std::string_view path_template, std::string_view path);

// The route's query, path and header parameters read and checked: every
// problem becomes one entry of the framework's validation list (type, loc,
// msg, input), and a request with any problem throws HttpError 422 with it.
Json check_params(const Route& route, const RequestHead& head, const Pairs& path_args);

// One entry of a validation list, {"type", "loc", "msg", "input"}.
Json validation_problem(std::string_view type, Json loc, std::string_view msg, Json input);
// HttpError 422 with the given problems.
HttpError validation_error(Json problems);

// Boolean query text in the framework's forms: "true", "1", "yes", "on",
// "t", "y" and "false", "0", "no", "off", "f", "n", any case.
std::optional<bool> parse_bool_form(std::string_view text);

}  // namespace vantorel::service::http
