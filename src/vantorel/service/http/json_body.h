#pragma once
// A route's JSON body: one object, read whole up to a cap.

#include <cstdint>
#include <string>
#include <string_view>

#include "vantorel/service/http/route_table.h"

namespace vantorel::service::http {

// The most bytes of a body other than an upload.
inline constexpr std::uint64_t MAX_JSON_BODY_BYTES = std::uint64_t{8} << 20;

// The body as one JSON object, through the one bounded reader. Throws
// HttpError 413 past `cap` bytes (the read stops there), 400 for nesting
// past the reader's cap (too_deep_message), and 422 in the framework's form
// for a missing body ("missing"), text that is not JSON ("json_invalid",
// with the offset), JSON that is not an object ("dict_type") or a number
// that is not finite, such as 1e999 ("finite_number", at its field).
Json read_json_object(BodyReader& body, std::uint64_t cap = MAX_JSON_BODY_BYTES);

// "<what> nests deeper than 100 levels.": the answer to JSON nested past the
// reader's cap, in a body or a form field.
std::string too_deep_message(std::string_view what);

}  // namespace vantorel::service::http
