#include "test_support/onshape_fake.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>

namespace vantorel::test_support {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string hmac_base64(const std::string& key, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &length);
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

bool onshape_request_authorized(const FakeRequest& request, const OnshapeCredentials& credentials) {
  const std::string authorization = request.header("Authorization");
  if (!credentials.bearer.empty()) return authorization == "Bearer " + credentials.bearer;
  const std::string text = lower(request.method) + "\n" + request.header("On-Nonce") + "\n" + request.header("Date") +
                           "\n" + request.header("Content-Type") + "\n" + request.raw_path() + "\n" +
                           request.raw_query() + "\n";
  return authorization ==
         "On " + credentials.access_key + ":HmacSHA256:" + hmac_base64(credentials.secret_key, lower(text));
}

FakeOnshape::FakeOnshape(OnshapeCredentials credentials, const std::string& host)
    : tls_(make_test_certificate()), credentials_(std::move(credentials)) {
  server_ = std::make_unique<FakeHttpServer>(tls_, host);
  server_->set_gate([credentials = credentials_](const FakeRequest& request) -> std::optional<FakeAnswer> {
    if (onshape_request_authorized(request, credentials)) return std::nullopt;
    return FakeAnswer(401, "{\"message\": \"Unauthenticated API request\", \"status\": 401}").typed("application/json");
  });
}

void FakeOnshape::json(const std::string& raw_path, const std::string& json_text, int status) {
  server_->on_raw("GET", raw_path, FakeAnswer(status, json_text).typed("application/json"));
}

void FakeOnshape::bytes(const std::string& raw_path, const std::string& body) {
  server_->on_raw("GET", raw_path, FakeAnswer(200, body).typed("application/octet-stream"));
}

OnshapeEnvironment::OnshapeEnvironment(const FakeOnshape& fake)
    : api_("ONSHAPE_API", fake.url()),
      access_("ONSHAPE_ACCESS_KEY", fake.credentials().access_key),
      secret_("ONSHAPE_SECRET_KEY", fake.credentials().secret_key),
      bearer_("ONSHAPE_SECRET_BEARER",
              fake.credentials().bearer.empty() ? std::nullopt : std::optional<std::string>(fake.credentials().bearer)),
      home_env_("HOME", home_.path().string()) {}

}  // namespace vantorel::test_support
