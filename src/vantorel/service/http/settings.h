#pragma once
// The service's settings, read once when an application is made (changing
// the environment later changes nothing for that application).
//
// | Variable            | Default                          | Effect                                        |
// |---------------------|----------------------------------|-----------------------------------------------|
// | VANTOREL_WORK_ROOT  | <temp dir>/vantorel_jobs         | root of the job folders (a given root wins)   |
// | VANTOREL_RATE_LIMIT | "60"                             | POSTs per minute per client and burst; <= 0 off; text that is no number fails |
// | VANTOREL_CLOUD      | unset                            | exactly "1": hosted-cloud mode (a given switch wins) |
// | CORS_ORIGINS        | unset                            | comma-separated browser origins admitted, or "*" for every origin |
// | FRONTEND_ORIGIN     | unset                            | one origin, read only when CORS_ORIGINS is unset or empty |
// | CORS_ORIGIN_REGEX   | unset                            | a pattern the whole origin must match to be admitted (preview deployments) |
//
// With neither origin variable set no other origin is admitted: the front
// end the service serves at "/" is its own origin and needs none.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::service::http {

struct CorsSettings {
  bool allow_all = false;            // "*"
  std::vector<std::string> origins;  // trimmed, without trailing "/"
  std::string origin_regex;          // empty: none
};

struct ServiceSettings {
  std::filesystem::path work_root;
  std::optional<double> rate_per_minute;  // none: no rate limiting
  bool cloud = false;
  CorsSettings cors;
};

// <temporary directory>/vantorel_jobs.
std::filesystem::path default_work_root();

// The settings for an application: `work_root` when given and not empty,
// `cloud` when given; the rest from the environment. Throws
// std::invalid_argument "could not convert string to float: '<text>'" for a
// VANTOREL_RATE_LIMIT that is set but no number (the empty text included).
ServiceSettings read_settings(const std::optional<std::filesystem::path>& work_root = std::nullopt,
                              std::optional<bool> cloud = std::nullopt);

// The origin rules from the two origin variables' values (none: unset) and
// the pattern: a value that is "*" once trimmed admits every origin; else
// the comma-separated pieces, trimmed, empty ones dropped, trailing "/"
// removed, in the order given.
CorsSettings cors_settings(const std::optional<std::string>& cors_origins,
                           const std::optional<std::string>& frontend_origin, std::string origin_regex = {});

}  // namespace vantorel::service::http
