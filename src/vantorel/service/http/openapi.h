#pragma once
// The service's API description (OpenAPI 3.1), generated from the route
// table, served at "/openapi.json".

#include <string>

#include "vantorel/service/http/route_table.h"
#include "vantorel/util/json.h"

namespace vantorel::service::http {

struct ApiInfo {
  std::string title;
  std::string summary;
  std::string version;
};

// One operation per row in table order: summary from the handler's name
// ("convert_endpoint" gives "Convert Endpoint"), operation id handler name +
// path + method with every non-word character "_", the row's description,
// its parameters with their types, defaults and descriptions, its form or
// JSON body, its success status, its refusals (each with its description
// and the {"detail"} answer, schema "HTTPError") and, for rows that take
// input, the 422 validation answer.
Json openapi_document(const RouteTable& table, const ApiInfo& info);

// The operation id of a row: "get_job_jobs__job_id__get".
std::string operation_id(const Route& route);

}  // namespace vantorel::service::http
