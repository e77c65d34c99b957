/*
 * Keeps the routes in the order they were added, finds the first one that fits a method and path,
 * and turns the request's text into typed JSON values. A match carries the path arguments that
 * check_params takes along with the request head, and the values it returns are in the form the
 * RouteCall accessors read. Bad input is collected as a list of problems and thrown as one 422, so
 * values come back only when every parameter checked there has passed.
 */
#include "vantorel/service/http/route_table.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service::http {
namespace {

// A rest segment also satisfies is_param, so code that tells them apart must test this one first.
bool is_rest(std::string_view segment) { return segment.starts_with('{') && segment.ends_with(":path}"); }
bool is_param(std::string_view segment) { return segment.starts_with('{') && segment.ends_with('}'); }
std::string param_name(std::string_view segment) {
  segment = segment.substr(1, segment.size() - 2);
  return std::string(segment.substr(0, segment.find(':')));
}

// The path must start with "/", as the scan begins at index 1; "/" alone gives one empty segment.
// The views point into path_template and last only as long as its text.
std::vector<std::string_view> template_segments(std::string_view path_template) {
  std::vector<std::string_view> segments;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = path_template.find('/', start);
    segments.push_back(path_template.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

// The last value the query gives for `name`.
std::optional<std::string> last_query_value(const RequestHead& head, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [key, value] : head.query) {
    if (key == name) found = value;
  }
  return found;
}

const char* location_name(ParamIn in) {
  switch (in) {
    case ParamIn::Query: return "query";
    case ParamIn::Path: return "path";
    case ParamIn::Header: return "header";
    case ParamIn::FormFile:
    case ParamIn::FormText: return "body";
  }
  return "query";
}

// The checked value of one parameter given as text.
Json typed_value(const Param& param, const std::string& text, Json& problems) {
  const Json loc = Json::array({location_name(param.in), param.name});
  if (param.type == ParamType::Boolean) {
    if (const std::optional<bool> value = parse_bool_form(text)) return *value;
    problems.push_back(
        validation_problem("bool_parsing", loc, "Input should be a valid boolean, unable to interpret input", text));
    return nullptr;
  }
  if (param.type == ParamType::Integer) {
    if (const std::optional<std::int64_t> value = util::parse_py_int(text)) return *value;
    problems.push_back(validation_problem("int_parsing", loc,
                                          "Input should be a valid integer, unable to parse string as an integer", text));
    return nullptr;
  }
  if (param.type == ParamType::Number) {
    // Blanks around a number are allowed, so " 1e-1 " gives 0.1, while the boolean branch takes
    // the text unstripped.
    if (const std::optional<double> value = util::parse_py_float(util::py_strip(text))) return *value;
    problems.push_back(validation_problem("float_parsing", loc,
                                          "Input should be a valid number, unable to parse string as a number", text));
    return nullptr;
  }
  return text;
}

}  // namespace

// Throws for a name that is not in values; check_params leaves form fields out, so those must be
// put there before they are read.
const Json& RouteCall::value(std::string_view name) const { return values.at(std::string(name)); }

std::string RouteCall::text(std::string_view name) const {
  const Json& v = value(name);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> RouteCall::optional_text(std::string_view name) const {
  const Json& v = value(name);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Throws when the value is null, so a boolean that may be null needs optional_flag instead.
bool RouteCall::flag(std::string_view name) const { return value(name).get<bool>(); }

std::optional<bool> RouteCall::optional_flag(std::string_view name) const {
  const Json& v = value(name);
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

double RouteCall::number(std::string_view name) const { return value(name).get<double>(); }

void RouteTable::add(Route route) {
  if (!route.path.starts_with('/')) throw std::invalid_argument("route path must start with '/': " + route.path);
  const auto segments = template_segments(route.path);
  // The last segment is left out of the loop, being the one place a rest may stand.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (is_rest(segments[i])) throw std::invalid_argument("{...:path} must end the route path: " + route.path);
  }
  // Growing the vector can move the rows and leave the pointer in an earlier RouteMatch dangling,
  // so add rows before matching starts.
  routes_.push_back(std::move(route));
}

std::optional<RouteMatch> RouteTable::match(std::string_view method, std::string_view path) const {
  for (const Route& route : routes_) {
    // A HEAD request is also served by a GET row, and whichever fitting row comes first wins.
    if (route.method != method && !(method == "HEAD" && route.method == "GET")) continue;
    if (std::optional<Pairs> args = match_template(route.path, path)) return RouteMatch{&route, std::move(*args)};
  }
  return std::nullopt;
}

std::vector<std::string> RouteTable::methods_for(std::string_view path) const {
  std::vector<std::string> methods;
  for (const Route& route : routes_) {
    if (!match_template(route.path, path)) continue;
    if (std::find(methods.begin(), methods.end(), route.method) == methods.end()) methods.push_back(route.method);
  }
  return methods;
}

std::optional<Pairs> match_template(std::string_view path_template, std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  Pairs args;
  std::size_t pos = 0;
  for (std::string_view segment : template_segments(path_template)) {
    // Each segment needs its own slash, so "/jobs/a/files" does not fit a template ending in
    // "/files/{path:path}", but "/jobs/a/files/" does, with an empty rest.
    if (pos >= path.size() || path[pos] != '/') return std::nullopt;
    ++pos;
    if (is_rest(segment)) {
      args.emplace_back(param_name(segment), std::string(path.substr(pos)));
      return args;
    }
    const std::size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view piece = path.substr(pos, end - pos);
    if (is_param(segment)) {
      if (piece.empty()) return std::nullopt;
      args.emplace_back(param_name(segment), std::string(piece));
    } else if (piece != segment) {
      return std::nullopt;
    }
    pos = end;
  }
  // Text left over means the path is longer than the template: "/jobs/a/b" against
  // "/jobs/{job_id}" stops at 7 of 9.
  if (pos != path.size()) return std::nullopt;
  return args;
}

Json check_params(const Route& route, const RequestHead& head, const Pairs& path_args) {
  Json values = Json::object();
  Json problems = Json::array();
  for (const Param& param : route.params) {
    std::optional<std::string> given;
    switch (param.in) {
      case ParamIn::Query: given = last_query_value(head, param.name); break;
      case ParamIn::Header: given = head.header(param.header_name); break;
      case ParamIn::Path:
        for (const auto& [name, value] : path_args) {
          if (name == param.name) given = value;
        }
        break;
      case ParamIn::FormFile:
      case ParamIn::FormText: continue;  // read with the body
    }
    // A parameter sent with empty text counts as given, so the default applies only when it is
    // absent.
    if (!given) {
      if (param.required) {
        problems.push_back(validation_problem(
            "missing", Json::array({location_name(param.in), param.name}), "Field required", nullptr));
      }
      values[param.name] = param.default_value;
      continue;
    }
    values[param.name] = typed_value(param, *given, problems);
  }
  // Thrown after the loop so that one answer reports all the problems, in the order of
  // route.params.
  if (!problems.empty()) throw validation_error(std::move(problems));
  return values;
}

Json validation_problem(std::string_view type, Json loc, std::string_view msg, Json input) {
  return Json{{"type", type}, {"loc", std::move(loc)}, {"msg", msg}, {"input", std::move(input)}};
}

HttpError validation_error(Json problems) { return HttpError(422, std::move(problems)); }

std::optional<bool> parse_bool_form(std::string_view text) {
  // Only case is folded; "true " with a trailing blank gives no value.
  const std::string lower = util::ascii_lower(text);
  for (std::string_view yes : {"true", "1", "yes", "on", "t", "y"}) {
    if (lower == yes) return true;
  }
  for (std::string_view no : {"false", "0", "no", "off", "f", "n"}) {
    if (lower == no) return false;
  }
  return std::nullopt;
}

}  // namespace vantorel::service::http
