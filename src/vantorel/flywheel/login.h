#pragma once
// The administrator login of the hosted service, and the credentials the
// unattended flywheel uses for it: from the environment or from a local
// auth file the operator keeps private.

#include <filesystem>
#include <optional>
#include <string>

namespace vantorel::flywheel {

// The local conversion service, the last fallback for the backend address.
inline constexpr const char* DEFAULT_BACKEND = "http://127.0.0.1:8000";
inline const std::filesystem::path AUTH_FILE = std::filesystem::path("dataset") / ".flywheel_auth.json";

struct Credentials {
  std::string backend_url;  // never empty
  std::string email;        // "" when no source gives one
  std::string password;     // "" when no source gives one
};

// The e-mail address and the password each from VANTOREL_ADMIN_EMAIL /
// VANTOREL_ADMIN_PASSWORD, else the auth file's "email" / "password" (empty,
// null, false and zero count as not given; an unreadable or non-JSON file
// as absent). The backend address comes from the same source as the
// password (VANTOREL_BACKEND_URL, or the file's "backend_url"), else
// DEFAULT_BACKEND, so an address set elsewhere never receives a password it
// was not stored with.
Credentials load_auth(const std::filesystem::path& auth_file = AUTH_FILE);

// Whether the auth file exists and others than its owner may read it.
bool auth_file_exposed(const std::filesystem::path& auth_file = AUTH_FILE);

// POSTs {"email", "password"} to "<backend_url without trailing '/'>/cloud/login"
// and returns the bearer token. Throws util::HttpStatusError,
// util::HttpUnreachableError, util::HttpTimeoutError, util::HttpError, and
// std::runtime_error "login succeeded but no token in response" or "<email>
// is not an admin on this backend (check ADMIN_EMAILS) — export will 403";
// std::runtime_error too for an answer that is no JSON object.
std::string login(const std::string& backend_url, const std::string& email, const std::string& password,
                  double timeout_s = 30.0);

}  // namespace vantorel::flywheel
