/*
 * Turns the caller's arguments and the environment into one ServiceSettings value. read_settings
 * settles the work root, the rate and the cloud switch in that order, then passes three variables'
 * values to cors_settings, which reads no environment itself and depends only on its arguments.
 * Nothing is kept between calls.
 */
#include "vantorel/service/http/settings.h"

#include "vantorel/util/env.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service::http {
namespace {

bool set_and_not_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

std::filesystem::path default_work_root() { return std::filesystem::temp_directory_path() / "vantorel_jobs"; }

CorsSettings cors_settings(const std::optional<std::string>& cors_origins,
                           const std::optional<std::string>& frontend_origin, std::string origin_regex) {
  CorsSettings settings;
  // Stored ahead of the early returns, so the pattern is kept even when no origin is listed or "*"
  // is given.
  settings.origin_regex = std::move(origin_regex);
  const std::optional<std::string> chosen = set_and_not_empty(cors_origins)      ? cors_origins
                                            : set_and_not_empty(frontend_origin) ? frontend_origin
                                                                                 : std::nullopt;
  if (!chosen) return settings;
  // Only a lone "*" counts: "*, x" leaves allow_all false and lists "*" and "x" as plain origins.
  if (util::py_strip(*chosen) == "*") {
    settings.allow_all = true;
    return settings;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = chosen->find(',', start);
    // With no further comma the count is npos, which takes the rest. " a/ ,,b" gives "a" and "b".
    const std::string_view raw = std::string_view(*chosen).substr(start, comma == std::string::npos ? comma : comma - start);
    std::string piece(util::py_strip(raw));
    while (!piece.empty() && piece.back() == '/') piece.pop_back();
    if (!piece.empty()) settings.origins.push_back(std::move(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return settings;
}

ServiceSettings read_settings(const std::optional<std::filesystem::path>& work_root, std::optional<bool> cloud) {
  ServiceSettings settings;
  if (work_root && !work_root->empty()) {
    settings.work_root = *work_root;
  } else if (const auto from_env = util::get_env("VANTOREL_WORK_ROOT"); set_and_not_empty(from_env)) {
    settings.work_root = *from_env;
  } else {
    settings.work_root = default_work_root();
  }
  const double per_minute = util::py_float(util::get_env("VANTOREL_RATE_LIMIT").value_or("60"));
  // "0" or "-5" leaves the optional empty.
  if (per_minute > 0) settings.rate_per_minute = per_minute;
  // A given false also beats the environment.
  settings.cloud = cloud ? *cloud : util::get_env("VANTOREL_CLOUD").value_or("") == "1";
  settings.cors = cors_settings(util::get_env("CORS_ORIGINS"), util::get_env("FRONTEND_ORIGIN"),
                                util::get_env("CORS_ORIGIN_REGEX").value_or(""));
  return settings;
}

}  // namespace vantorel::service::http
