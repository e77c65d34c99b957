#pragma once
// Reading entries of Onshape's JSON answers: a missing or mistyped entry is
// an OnshapeDataError that names the entry and where it was looked for, never
// a crash and never the ingestion error of the mate convention.

#include <stdexcept>
#include <string>
#include <string_view>

#include "vantorel/util/json.h"

namespace vantorel::ingest::onshape {

// An entry of an Onshape answer or instance record is missing or is not of
// the kind read there. Not an OnshapeIngestError: the service's data, not
// the document's mates, is at fault.
struct OnshapeDataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// map[key]; throws OnshapeDataError "Onshape <where> has no '<key>'" when
// `map` is not a map or lacks the key.
const Json& need(const Json& map, std::string_view key, std::string_view where);

// The entry as text; OnshapeDataError when it is not text.
std::string need_text(const Json& map, std::string_view key, std::string_view where);

// A value as a 64-bit float the way Python's float() takes it: a number, a
// boolean, or numeric text; OnshapeDataError for anything else.
double as_float(const Json& value, std::string_view where);

// Python truthiness: false, 0, "", null, empty lists and maps are false.
bool truthy(const Json& value);

// map[key] when `map` is a map holding it, else a null that lives for the
// whole program (iterating it gives nothing).
const Json& entry(const Json& map, std::string_view key);

}  // namespace vantorel::ingest::onshape
