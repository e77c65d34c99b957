#pragma once
// Reading members of the joint prior table the way its lookups share: empty
// or null members count as missing, counts and bounds must be numbers (a
// bound may be a numeric text), and a member of the wrong type is an error
// rather than something silently skipped.

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <system_error>

#include "vantorel/util/files.h"
#include "vantorel/util/json.h"

namespace vantorel::joints::detail {

// The record `Record::from_json` reads from the JSON file at `path`; nullopt
// when it is no regular file or cannot be read, parsed or converted. Reads
// every call.
template <typename Record>
std::optional<Record> read_record_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  try {
    const std::optional<Json> document = util::read_json_file(path);
    if (!document) return std::nullopt;
    return Record::from_json(*document);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One process-wide cached table: the file at a path, or at the package
// file when the path is nullopt or empty, kept when it parses as a JSON
// object holding `required_key`, else the empty object, silently. One entry,
// keyed by the argument as passed; another argument reads anew and replaces
// it, and a missing file's empty answer is remembered like any other. Safe
// from several threads; the table is shared and never modified.
class TableCache {
 public:
  std::shared_ptr<const Json> load(const std::optional<std::string>& path, const std::filesystem::path& package_file,
                                   std::string_view required_key);

 private:
  std::mutex mutex_;
  std::optional<std::optional<std::string>> key_;
  std::shared_ptr<const Json> table_;
};

// A JSON number, a boolean (1 or 0) or a numeric text as a real; nullopt
// for anything else.
std::optional<double> number_of(const Json& value);

// True for a missing value and for null, false, 0, "", [] and {}.
bool holds_nothing(const Json* j);

// The member `key` of a table object; nullptr when missing or null. Throws
// std::invalid_argument when `parent` holds something but is no object.
const Json* member(const Json* parent, std::string_view key);

// A count such as "n"; missing reads as 0. Throws for a non-number.
double count_of(const Json* j);

// The member `key` of `entry` as number_of reads it. Throws when missing or
// not a number.
double bound_of(const Json& entry, const char* key);

// The entry's (lower, upper) when upper is strictly greater; nullopt for an
// empty or reversed range. Throws like bound_of.
std::optional<std::pair<double, double>> range_of(const Json& entry);

// The shared table when `priors` is null, else a non-owning handle to it.
std::shared_ptr<const Json> table_or_shared(const Json* priors);

// The rounded confidence ramp of a type suggestion: 0.55 at `floor_purity`
// rising by `span` to purity 1.0.
double purity_confidence(double purity, double floor_purity, double span);

}  // namespace vantorel::joints::detail
