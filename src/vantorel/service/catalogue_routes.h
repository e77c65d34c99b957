#pragma once
// The catalogue and lookup routes of the conversion service, as plain
// functions from the request's query fields to a status and a JSON answer:
// the robot templates, the archetype library, the archetype match of a
// free-text class, the robot class of a name, and the nearest known robot
// designs. Read-only, no job store, nothing kept between calls. The HTTP
// layer adds each to its route table with the path, handler name,
// description and parameters of `catalogue_routes()`.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::service {

// The query parameters a request sent, by name (a parameter sent twice: its
// last value).
using QueryFields = std::map<std::string, std::string>;

struct RouteAnswer {
  int status = 200;
  Json body = Json::object();
};

// The retrieval index: the rows nearest to a signature, best first, at most
// `k`. The index of known robot designs is not part of this build, so the
// default is the empty index, which answers no rows.
using NearestRobots = std::function<std::vector<Json>(const Json& signature, std::int64_t k)>;
NearestRobots empty_robot_index();

// GET /templates: {"templates": the robot DOF templates in table order}.
RouteAnswer templates_route(const QueryFields& query = {});
// GET /archetypes: {"archetypes": the archetype library in file order}.
RouteAnswer archetypes_route(const QueryFields& query = {});
// GET /archetypes/match?q=: {"query": q as sent, "best": match or null,
// "candidates": at most five, best first}. Without q: 422.
RouteAnswer archetypes_match_route(const QueryFields& query);
// GET /classify?q=: {"query", "robot_class", "confidence", "classes"}; the
// words of q go to the classifier as raw names. Without q: 422.
RouteAnswer classify_route(const QueryFields& query);
// GET /retrieve?robot_class=&tokens=&movable=&revolute=&prismatic=&continuous=&k=:
// {"query": the signature, "matches": the index's rows}. A count or k that
// is not an integer: 422. A k of 0 or below answers no matches.
RouteAnswer retrieve_route(const QueryFields& query, const NearestRobots& index = empty_robot_index());

// One query parameter as the route table publishes it.
struct CatalogueParam {
  std::string name;
  std::string type;  // "text" or "integer"
  bool required = false;
  Json default_value = nullptr;
  std::string description = {};
};

// One route: GET, its path, handler name, published description (blank line
// between paragraphs) and parameters.
struct CatalogueRoute {
  std::string path;
  std::string name;
  std::string description;
  std::vector<CatalogueParam> params;
  std::function<RouteAnswer(const QueryFields&)> handler;
};

// The five routes in their published order, retrieval on `index`.
std::vector<CatalogueRoute> catalogue_routes(const NearestRobots& index = empty_robot_index());

}  // namespace vantorel::service
