/*
 * Gathers administrator credentials from the environment and a local JSON file, and trades them
 * for a bearer token with one POST. load_auth() picks the values and login() sends whatever
 * strings it is handed, so the caller connects the two. auth_file_exposed() is called by neither,
 * so a caller that wants the permission check must make it.
 */
#include "vantorel/flywheel/login.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/http.h"
#include "vantorel/util/pytext.h"

namespace vantorel::flywheel {
namespace {

using Json = nlohmann::ordered_json;

// A value Python's truth test accepts, as text.
std::optional<std::string> given(const Json& file, const char* key) {
  auto it = file.find(key);
  if (it == file.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>().empty() ? std::nullopt : std::optional(it->get<std::string>());
  // Spelled as Python writes it, so a JSON true becomes "True" and not "true".
  if (it->is_boolean()) return it->get<bool>() ? std::optional<std::string>("True") : std::nullopt;
  if (it->is_number()) return it->get<double>() == 0.0 ? std::nullopt : std::optional(util::json_dumps(*it));
  // Reached by arrays and objects only: empty ones count as not given, others become their JSON
  // text.
  return it->empty() ? std::nullopt : std::optional(util::json_dumps(*it));
}

// A variable that is set but empty counts as unset, so the fallback applies.
std::optional<std::string> env(const char* name) {
  std::optional<std::string> value = util::get_env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

Credentials load_auth(const std::filesystem::path& auth_file) {
  // Stays an empty object if the file is missing, unreadable or not an object, so given() can look
  // up keys in every case.
  Json file = Json::object();
  std::error_code ec;
  if (std::filesystem::is_regular_file(auth_file, ec)) {
    try {
      Json doc = util::json_loads(util::read_text_file(auth_file), false);
      if (doc.is_object()) file = std::move(doc);
    } catch (const std::exception&) {
    }
  }
  Credentials c;
  c.email = env("VANTOREL_ADMIN_EMAIL").value_or(given(file, "email").value_or(""));
  // The password decides where the address is read. With a password from the file,
  // VANTOREL_BACKEND_URL is ignored even when set; with one from the environment, the file's
  // "backend_url" is.
  if (std::optional<std::string> password = env("VANTOREL_ADMIN_PASSWORD")) {
    c.password = *password;
    c.backend_url = env("VANTOREL_BACKEND_URL").value_or(DEFAULT_BACKEND);
  } else {
    c.password = given(file, "password").value_or("");
    c.backend_url = given(file, "backend_url").value_or(DEFAULT_BACKEND);
  }
  return c;
}

// Looks at the group and other read bits: mode 0640 gives true, 0600 false. A file that cannot be
// examined gives false.
bool auth_file_exposed(const std::filesystem::path& auth_file) {
  struct stat st {};
  if (::stat(auth_file.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::string login(const std::string& backend_url, const std::string& email, const std::string& password,
                  double timeout_s) {
  std::string base = backend_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  util::HttpRequest request;
  request.method = "POST";
  request.url = base + "/cloud/login";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = util::json_dumps(Json{{"email", email}, {"password", password}});
  request.timeout_s = timeout_s;
  const util::HttpResponse answer = util::http_request(request);
  const Json doc = util::json_loads(answer.body, false);
  if (!doc.is_object()) throw std::runtime_error("login answer is not a JSON object");
  const auto token = doc.find("token");
  if (token == doc.end() || token->is_null() || (token->is_string() && token->get<std::string>().empty()) ||
      (token->is_boolean() && !token->get<bool>())) {
    throw std::runtime_error("login succeeded but no token in response");
  }
  // Checked after the token, so an answer lacking both reports the missing token.
  const auto admin = doc.find("is_admin");
  if (admin == doc.end() || admin->is_null() || (admin->is_boolean() && !admin->get<bool>())) {
    throw std::runtime_error(email + " is not an admin on this backend (check ADMIN_EMAILS) \xE2\x80\x94 export will 403");
  }
  // A token that is not a string is returned as its JSON text.
  return token->is_string() ? token->get<std::string>() : util::json_dumps(*token);
}

}  // namespace vantorel::flywheel
