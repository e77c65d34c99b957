#pragma once
// The correction export pull: the hosted service's correction corpus
// fetched with one authenticated request (an administrator's bearer token)
// and stored as the local correction log, so that the examples builder, the
// confidence calibration and the scheduled retrain can run on another host.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorel::flywheel {

inline constexpr std::string_view EXPORT_ROUTE = "/cloud/admin/flywheel/export";

// An export answer that is not valid UTF-8.
struct ExportDecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The export address: `base` without its trailing "/" (all of them; a path
// in it stays), then "/cloud/admin/flywheel/export?format=corrections_jsonl
// &since=" and `since` as Python's repr writes it (0.0 as "0.0").
std::string export_url(std::string_view base, double since);

// GETs the corpus (newline-delimited JSON) with the one header
// "Authorization: Bearer <token>" and returns the answer's text unchanged.
// `timeout_s` bounds connecting and each wait for data. Nothing is caught or
// retried: util::HttpStatusError (status outside 200..299),
// util::HttpUnreachableError, util::HttpTimeoutError, other util::HttpError
// (an unusable address, a connection broken mid-answer, an answer over the
// client's cap), ExportDecodeError for an answer that is not UTF-8, and
// std::invalid_argument for a token holding a line break.
std::string fetch_corrections(const std::string& url, const std::string& token, double since = 0.0,
                              double timeout_s = 60.0);

// The lines of `text` that hold more than white space (lines split at every
// line break Python's str.splitlines() knows).
std::int64_t count_lines(std::string_view text);

struct StoreResult {
  // Where a replaced log that held lines the export lacks was kept.
  std::optional<std::filesystem::path> backup;
};

// Stores an export at `out`, creating missing parent folders.
// Replacing (`append` false): the text goes to a temporary file beside `out`
// that is renamed over it, so readers see the old log or the new one whole.
// When the old log holds a non-blank line (compared trimmed) that the export
// lacks (a review applied on this host, say), it is first copied to
// "<out>.<unix_time>.bak" ("<out>.<unix_time>-<n>.bak" when that is taken).
// Appending: the text is added in one write; a line break goes first when the
// log does not end with one, and after it when the text does not, so two
// records never share a line. An empty text leaves the log as it is (an
// empty file is made when there is none). Throws filesystem errors.
StoreResult store_corrections(std::string_view text, const std::filesystem::path& out, bool append,
                              std::int64_t unix_time);

}  // namespace vantorel::flywheel
