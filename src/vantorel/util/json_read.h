#pragma once
// The one reader of JSON text. Every document the project reads (contracts,
// model files and figures, review documents, request bodies and form fields,
// segmentation plans, caches, manifests) is parsed here, so one bound holds
// for all of them: a value nested deeper than kMaxJsonDepth is refused before
// the parser sees it, so no later copy, comparison or print of a parsed
// value, all of which recurse, can exhaust the stack; and a refusal's text is
// clipped, so it never quotes a whole document back.
//
// Refusals are nlohmann::json::parse_error, whatever failed (syntax, a number
// that does not fit, the nesting), so a caller's one catch covers them all;
// the nesting refusal carries the id kJsonTooDeepId.

#include <cstddef>
#include <optional>
#include <string_view>

#include "vantorel/util/json.h"

namespace vantorel::util {

// Deepest nesting of arrays and objects a document may have. Far above any
// document the project writes or reads (a review document of 2,000 joints
// nests 7 levels, a tree model 6), far below what a recursive walk of the
// parsed value could not survive.
inline constexpr int kMaxJsonDepth = 100;
// Longest refusal text, as the mesh readers clip theirs.
inline constexpr std::size_t kMaxJsonMessageBytes = 400;
// The parse_error id of the nesting refusal.
inline constexpr int kJsonTooDeepId = 150;

// The grammar read: strict JSON, or what Python's json.loads also takes
// (bare NaN, Infinity and -Infinity; a number beyond a double's range read
// as an infinity, as float() reads it).
enum class JsonGrammar { Strict, Python };

// Where the nesting of `text` first goes past `max_depth` levels (the byte
// of the bracket that opens one level too many), or nullopt when it never
// does. Brackets inside strings do not count.
std::optional<std::size_t> json_depth_exceeded(std::string_view text, int max_depth = kMaxJsonDepth);

// One JSON document. Throws nlohmann::json::parse_error (message clipped to
// about kMaxJsonMessageBytes) for text that is not one document of the
// grammar or nests too deep; with `allow_exceptions` false gives a discarded
// value (is_discarded()) instead.
Json parse_json(std::string_view text, bool allow_exceptions = true, JsonGrammar grammar = JsonGrammar::Strict);

// Whether `error` is the nesting refusal.
bool is_too_deep(const nlohmann::json::parse_error& error);

}  // namespace vantorel::util
