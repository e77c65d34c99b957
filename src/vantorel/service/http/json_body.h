#pragma once
// A route's JSON body: one object, read whole up to a cap.

#include <cstdint>

#include "vantorel/service/http/route_table.h"

namespace vantorel::service::http {

// The most bytes of a body other than an upload.
inline constexpr std::uint64_t MAX_JSON_BODY_BYTES = std::uint64_t{8} << 20;

// The body as one JSON object. Throws HttpError 413 past `cap` bytes (the
// read stops there) and 422 in the framework's form for a missing body
// ("missing"), text that is not JSON ("json_invalid", with the offset) or
// JSON that is not an object ("dict_type").
Json read_json_object(BodyReader& body, std::uint64_t cap = MAX_JSON_BODY_BYTES);

}  // namespace vantorel::service::http
