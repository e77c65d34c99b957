// The catalogue and lookup routes' rows: each route of the service's
// catalogue table becomes a GET row with its parameters typed for the 422
// checks; the answer is the catalogue function's status and JSON.

#include "vantorel/service/catalogue_routes.h"
#include "vantorel/service/http/routes.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::service::http {
namespace {

// The checked values back as the query text the catalogue functions read;
// parameters not sent and without a default stay out.
QueryFields query_fields(const RouteCall& call) {
  QueryFields fields;
  for (const auto& [name, value] : call.values.items()) {
    if (value.is_string()) fields[name] = value.get<std::string>();
    if (value.is_number_integer()) fields[name] = std::to_string(value.get<std::int64_t>());
  }
  return fields;
}

}  // namespace

void add_catalogue_routes(RouteTable& table, AppContext& app) {
  for (const CatalogueRoute& lookup : catalogue_routes(app.nearest_robots ? app.nearest_robots : empty_robot_index())) {
    std::vector<Param> params;
    for (const CatalogueParam& p : lookup.params) {
      params.push_back(Param{.name = p.name,
                             .type = p.type == "integer" ? ParamType::Integer : ParamType::Text,
                             .required = p.required,
                             .default_value = p.default_value,
                             .description = p.description});
    }
    const auto handler = lookup.handler;
    table.add(Route{"GET", lookup.path, 200, lookup.name, lookup.description, std::move(params), BodyKind::None,
                    [handler](RouteCall& call) {
                      const RouteAnswer answer = handler(query_fields(call));
                      return json_answer(answer.body, answer.status);
                    }});
  }
}

}  // namespace vantorel::service::http
