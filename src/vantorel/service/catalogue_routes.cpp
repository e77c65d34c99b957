/*
 * Answers the lookup requests of the service by turning query fields into a status and a JSON
 * body, and publishes those handlers as a route table. Handlers that need a parameter check it
 * first and answer 422 with a single problem in a "detail" array; otherwise they call the schema,
 * template or retrieval code and wrap what it returns. Fields arrive as text, so counts are parsed
 * and names split into words here, before the library code sees them. The retrieval index is
 * passed in as a function, and the table's last handler carries its own copy of it.
 */
#include "vantorel/service/catalogue_routes.h"

#include <algorithm>
#include <optional>

#include "vantorel/review/tools/templates.h"
#include "vantorel/schema/archetypes.h"
#include "vantorel/schema/classify.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service {
namespace {

// The framework's answer to a request that fails validation: one problem.
RouteAnswer unprocessable(Json problem) { return {422, Json{{"detail", Json::array({std::move(problem)})}}}; }

// "input" is null because nothing was sent; not_an_integer echoes the offending text there
// instead.
RouteAnswer missing(const std::string& name) {
  return unprocessable(
      Json{{"type", "missing"}, {"loc", {"query", name}}, {"msg", "Field required"}, {"input", nullptr}});
}

// Runs of whitespace separate words and yield no empty ones: "  quadruped   dog " gives
// "quadruped" and "dog".
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  for (const auto piece : util::py_split(text)) out.emplace_back(piece);
  return out;
}

// The integer parameter, its default when not sent, or nullopt when the text
// is no integer.
std::optional<std::int64_t> integer_field(const QueryFields& query, const std::string& name, std::int64_t fallback) {
  const auto it = query.find(name);
  // Only an absent parameter takes the fallback. One sent with empty text goes to the parser like
  // any other text.
  if (it == query.end()) return fallback;
  return util::parse_py_int(it->second);
}

RouteAnswer not_an_integer(const std::string& name, const std::string& text) {
  return unprocessable(Json{{"type", "int_parsing"},
                            {"loc", {"query", name}},
                            {"msg", "Input should be a valid integer, unable to parse string as an integer"},
                            {"input", text}});
}

}  // namespace

// Ignores both arguments, so retrieval on it still echoes the signature but has no matches.
NearestRobots empty_robot_index() {
  return [](const Json&, std::int64_t) { return std::vector<Json>{}; };
}

RouteAnswer templates_route(const QueryFields&) { return {200, Json{{"templates", review::tools::list_templates()}}}; }

RouteAnswer archetypes_route(const QueryFields&) { return {200, Json{{"archetypes", schema::list_archetypes()}}}; }

RouteAnswer archetypes_match_route(const QueryFields& query) {
  const auto q = query.find("q");
  // Only absence is an error; an empty or blank q goes on to the matcher.
  if (q == query.end()) return missing("q");
  const auto [best, candidates] = schema::match_archetype(q->second);
  Json listed = Json::array();
  for (const auto& c : candidates) listed.push_back(c.to_dict());
  return {200, Json{{"query", q->second}, {"best", best ? best->to_dict() : Json(nullptr)}, {"candidates", listed}}};
}

RouteAnswer classify_route(const QueryFields& query) {
  const auto q = query.find("q");
  if (q == query.end()) return missing("q");
  // The first argument is left empty, so the words of q are all the classifier is given.
  const auto [label, confidence] = schema::classify_robot({}, words(q->second));
  Json classes = Json::array();
  for (const auto c : schema::CLASSES) classes.push_back(std::string(c));
  return {200,
          Json{{"query", q->second}, {"robot_class", label}, {"confidence", confidence}, {"classes", classes}}};
}

RouteAnswer retrieve_route(const QueryFields& query, const NearestRobots& index) {
  std::map<std::string, std::int64_t> n;
  for (const char* name : {"movable", "revolute", "prismatic", "continuous", "k"}) {
    const auto value = integer_field(query, name, std::string(name) == "k" ? 5 : 0);
    // The first bad parameter in list order ends the request, so one problem is reported even if
    // several are bad. query.at cannot throw here, because integer_field gives nullopt only for a
    // parameter that was sent.
    if (!value) return not_an_integer(name, query.at(name));
    n[name] = *value;
  }
  const auto cls = query.find("robot_class");
  const auto tokens = query.find("tokens");
  // An empty robot_class counts as not sent and becomes null. The counts are copied as given and
  // not reconciled: revolute=6 alone leaves movable at 0.
  const Json signature{
      {"robot_class", cls == query.end() || cls->second.empty() ? Json(nullptr) : Json(cls->second)},
      {"tokens", tokens == query.end() ? std::vector<std::string>{} : words(tokens->second)},
      {"dof",
       {{"movable", n["movable"]}, {"revolute", n["revolute"]}, {"prismatic", n["prismatic"]},
        {"continuous", n["continuous"]}}},
      {"type_hist", {{"revolute", n["revolute"]}, {"prismatic", n["prismatic"]}, {"continuous", n["continuous"]}}}};
  // No rows for k 0, and none for a negative k (a slice would count it from
  // the end of the ranking).
  std::vector<Json> rows = n["k"] > 0 ? index(signature, n["k"]) : std::vector<Json>{};
  // Holds the limit even if the index returns too much: ten rows for k 3 are cut to 3. The clamp
  // to 0 matters for a negative k, which would otherwise turn into a huge unsigned number in the
  // comparison.
  if (rows.size() > static_cast<std::size_t>(std::max<std::int64_t>(n["k"], 0))) rows.resize(n["k"]);
  return {200, Json{{"query", signature}, {"matches", rows}}};
}

std::vector<CatalogueRoute> catalogue_routes(const NearestRobots& index) {
  // Makes an optional integer parameter with an empty description. The defaults given below are
  // only published; retrieve_route applies its own, so the two sets must be kept equal.
  const auto integer = [](const char* name, std::int64_t fallback) {
    return CatalogueParam{name, "integer", false, fallback};
  };
  return {
      {"/templates", "templates", "Robot presets for the DOF-signature check.", {}, templates_route},
      {"/archetypes", "archetypes", "Full robot-archetype schema library (for the class dropdown / reference).", {},
       archetypes_route},
      {"/archetypes/match", "archetypes_match",
       "Rank archetypes for a free-text class (powers the upload-form autocomplete).",
       {{"q", "text", true, nullptr, "Free-text robot class to match."}}, archetypes_match_route},
      {"/classify", "classify_endpoint",
       "A4 \u2014 classify a robot by name (arm/gripper/quadruped/humanoid/wheeled/...).\n\n"
       "A lightweight UX label for the upload form before geometry is processed.",
       {{"q", "text", true, nullptr, "Robot/file name or space-separated name tokens."}}, classify_route},
      {"/retrieve", "retrieve_endpoint",
       "B1 \u2014 \"robots like yours\": nearest known designs for a query signature.",
       {{"robot_class", "text", false, "", "Optional class filter/boost."},
        {"tokens", "text", false, "", "Space-separated name tokens."},
        integer("movable", 0), integer("revolute", 0), integer("prismatic", 0), integer("continuous", 0),
        integer("k", 5)},
       [index](const QueryFields& q) { return retrieve_route(q, index); }},
  };
}

}  // namespace vantorel::service
