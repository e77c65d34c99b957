#pragma once
// A loopback HTTPS stand-in for the Onshape REST API: the scripted fake
// server (fake_http.h) with a certificate made in memory, answers keyed by
// the raw request path (the client's escapes arrive as written), a request
// log, and a 401 for every request whose signature or bearer token is wrong.
// The signature is checked here with OpenSSL directly, not with the client's
// signing code, so the two cannot agree on a shared mistake.

#include <memory>
#include <optional>
#include <string>

#include "test_support/fake_http.h"
#include "test_support/test_support.h"

namespace vantorel::test_support {

struct OnshapeCredentials {
  std::string access_key = "test-access-key";
  std::string secret_key = "test-secret-key";
  std::string bearer;  // when not empty, requests must carry "Bearer <bearer>"
};

// Whether the request carries "On <access key>:HmacSHA256:<signature>" with
// the HMAC-SHA256 of its method, On-Nonce, Date, Content-Type, raw path and
// raw query (lower-cased) under the secret key, or the bearer token.
bool onshape_request_authorized(const FakeRequest& request, const OnshapeCredentials& credentials);

class FakeOnshape {
 public:
  explicit FakeOnshape(OnshapeCredentials credentials = {}, const std::string& host = "127.0.0.1");

  FakeHttpServer& server() { return *server_; }
  std::string url() const { return server_->url(); }
  // The certificate a client must trust to reach this server.
  const std::string& trust_pem() const { return tls_.cert; }
  const OnshapeCredentials& credentials() const { return credentials_; }

  // GET answers for a raw path: JSON text, or bytes.
  void json(const std::string& raw_path, const std::string& json_text, int status = 200);
  void bytes(const std::string& raw_path, const std::string& body);

 private:
  TlsPem tls_;
  OnshapeCredentials credentials_;
  std::unique_ptr<FakeHttpServer> server_;
};

// The environment of a client that talks to `fake`: ONSHAPE_API, the key
// pair (or the bearer token), and HOME in a fresh folder so the response
// cache starts empty; all restored afterwards.
class OnshapeEnvironment {
 public:
  explicit OnshapeEnvironment(const FakeOnshape& fake);
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  TempDir home_;
  ScopedEnv api_, access_, secret_, bearer_, home_env_;
};

}  // namespace vantorel::test_support
