#include "vantorel/util/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "test_support/fake_http.h"
#include "test_support/test_support.h"

namespace vantorel::util {
namespace {

using test_support::FakeAnswer;
using test_support::FakeHttpServer;

HttpRequest get(const std::string& url, double timeout_s = 60.0, std::size_t cap = kDefaultHttpBodyCap,
                std::optional<std::filesystem::path> ca_file = std::nullopt) {
  HttpRequest request;
  request.url = url;
  request.timeout_s = timeout_s;
  request.max_body_bytes = cap;
  request.ca_file = std::move(ca_file);
  return request;
}

HttpRequest with_headers(HttpRequest request, std::vector<HttpHeader> headers) {
  request.headers = std::move(headers);
  return request;
}

// Which of the client's failure kinds a call ended with.
std::string failure_kind(const std::function<void()>& call) {
  try {
    call();
    return "none";
  } catch (const HttpStatusError& e) {
    return "status " + std::to_string(e.status()) + " " + e.reason();
  } catch (const HttpUnreachableError&) {
    return "unreachable";
  } catch (const HttpTimeoutError&) {
    return "timeout";
  } catch (const HttpError&) {
    return "other";
  }
}

TEST(HttpClient, SendsTheRequestAsGivenAndReturnsTheAnswer) {
  FakeHttpServer server;
  server.on("POST", "/v1/echo",
            FakeAnswer(201, "{\"ok\": true}").typed("application/json").with_header("X-Trace", "abc"));
  HttpRequest request;
  request.method = "POST";
  request.url = server.url() + "/v1/echo?x=1";
  request.headers = {{"Authorization", "Bearer t0k"}, {"X-Empty", ""}};
  request.body = std::string("caf\xC3\xA9\x00!", 7);
  const HttpResponse answer = http_request(request);
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.reason, "Created");
  EXPECT_EQ(answer.body, "{\"ok\": true}");
  EXPECT_EQ(answer.header("x-trace"), "abc");
  EXPECT_EQ(answer.header("Content-Type"), "application/json");

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].version, "HTTP/1.1");
  EXPECT_EQ(log[0].target, "/v1/echo?x=1");
  EXPECT_EQ(log[0].body, std::string("caf\xC3\xA9\x00!", 7));
  EXPECT_EQ(log[0].header("Authorization"), "Bearer t0k");
  EXPECT_EQ(log[0].header("Content-Length"), "7");
  EXPECT_EQ(log[0].header("Content-Type"), "");  // no form type the caller did not ask for
  EXPECT_EQ(log[0].header("Expect"), "");

  // A plain GET sends no body at all.
  server.on("GET", "/v1/item", FakeAnswer{200, "item"});
  EXPECT_EQ(http_request(get(server.url() + "/v1/item")).body, "item");
  EXPECT_EQ(server.requests().back().header("Content-Length"), "");
}

TEST(HttpClient, FailureKindsAreDistinct) {
  FakeHttpServer server;
  server.on("GET", "/forbidden", FakeAnswer{403, "{\"detail\": \"admin only\"}"});
  server.on("GET", "/moved", FakeAnswer(302).with_header("Location", "/elsewhere"));
  server.on("GET", "/cut", FakeAnswer(200, std::string(4000, 'x')).cut_after(1000));
  server.on("GET", "/slow", FakeAnswer(200, "late").delayed(std::chrono::milliseconds(5000)));
  server.on("GET", "/big", FakeAnswer{200, std::string(5000, 'b')});
  server.on("GET", "/latin1", FakeAnswer{200, "caf\xE9"});
  const std::string refused = "http://127.0.0.1:" + std::to_string(test_support::closed_loopback_port()) + "/x";

  struct Case {
    std::string url;
    std::string kind;
    double timeout_s = 0.3;
  };
  const std::vector<Case> cases = {
      {server.url() + "/forbidden", "status 403 Forbidden"},
      {server.url() + "/moved", "status 302 Found"},  // never followed
      {server.url() + "/cut", "other"},               // the connection broke inside the body
      {server.url() + "/slow", "timeout"},
      {server.url() + "/big", "other"},    // over the cap below
      {server.url() + "/latin1", "none"},  // bytes are the caller's to decode
      {refused, "unreachable"},
      {"http://name.invalid/x", "unreachable", 5.0},  // a reserved name that never resolves
      {"ftp://127.0.0.1/x", "other"},
      {"not a url", "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_kind([&] { http_request(get(c.url, c.timeout_s, 4096)); }), c.kind);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  }
  EXPECT_EQ(http_request(get(server.url() + "/latin1")).body, "caf\xE9");
  for (const auto& request : server.requests()) EXPECT_NE(request.target, "/elsewhere");

  try {
    http_request(get(server.url() + "/forbidden"));
    FAIL() << "no error";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.response.body, "{\"detail\": \"admin only\"}");
    EXPECT_EQ(std::string(e.what()), "HTTP 403 Forbidden from " + server.url());
  }
}

TEST(HttpClient, ReasonPhraseFromTheStatusLineElseTheStandardOne) {
  struct Case {
    std::string status_line;
    int status;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 403 Forbidden", 403, "Forbidden"},
      {"HTTP/1.1 418 Kettle Boiling Over", 418, "Kettle Boiling Over"},
      {"HTTP/1.1 404", 404, "Not Found"},
      {"HTTP/1.1 429 ", 429, "Too Many Requests"},
      {"HTTP/1.1 599", 599, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_line);
    test_support::RawHttpServer server(c.status_line + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
    try {
      http_request(get(server.url() + "/", 5));
      FAIL() << "no error";
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_EQ(e.reason(), c.reason);
      EXPECT_EQ(e.response.body, "no");
    }
  }
  EXPECT_EQ(http_reason_phrase(200), "OK");
  EXPECT_EQ(http_reason_phrase(777), "");
}

TEST(HttpClient, TlsIsVerifiedAgainstTheTrustAnchors) {
  test_support::TempDir tmp;
  const auto files = test_support::write_test_certificate(tmp.path() / "tls");
  FakeHttpServer server(files);
  server.on("GET", "/secure", FakeAnswer{200, "sealed"});
  ASSERT_EQ(server.url().substr(0, 8), "https://");
  // Not in the system store: the handshake is refused, never skipped.
  EXPECT_EQ(failure_kind([&] { http_request(get(server.url() + "/secure", 5)); }), "unreachable");
  const HttpResponse answer = http_request(get(server.url() + "/secure", 5, kDefaultHttpBodyCap, files.cert));
  EXPECT_EQ(answer.body, "sealed");
  const std::string by_name = "https://localhost:" + std::to_string(server.port()) + "/secure";
  EXPECT_EQ(http_request(get(by_name, 5, kDefaultHttpBodyCap, files.cert)).body, "sealed");
  // Plain HTTP to the TLS port gets no answer it can read.
  EXPECT_NE(failure_kind([&] { http_request(get("http://127.0.0.1:" + std::to_string(server.port()), 2)); }), "none");

  // The anchor as PEM text in memory, and a path sent as given.
  const test_support::TlsPem pem = test_support::make_test_certificate();
  FakeHttpServer in_memory(pem);
  in_memory.on_raw("GET", "/a/../b", FakeAnswer{200, "as is"});
  HttpRequest request = get(in_memory.url() + "/a/../b", 5);
  request.ca_pem = pem.cert;
  request.path_as_is = true;
  EXPECT_EQ(http_request(request).body, "as is");
  EXPECT_EQ(in_memory.requests().back().target, "/a/../b");
  request.ca_pem = test_support::make_test_certificate().cert;  // another anchor
  EXPECT_EQ(failure_kind([&] { http_request(request); }), "unreachable");
}

TEST(HttpClient, ConnectAndWholeRequestTimeOuts) {
  FakeHttpServer server;
  server.on("GET", "/slow", FakeAnswer{200, "late"}.delayed(std::chrono::milliseconds(3000)));
  HttpRequest request = get(server.url() + "/slow", 60);
  request.total_timeout_s = 0.3;
  const auto started = std::chrono::steady_clock::now();
  try {
    http_request(request);
    ADD_FAILURE() << "no time-out";
  } catch (const HttpTimeoutError& e) {
    EXPECT_EQ(std::string(e.what()), "timed out after 0.3 s waiting for " + server.url().substr(0, 7) + "127.0.0.1:" +
                                         std::to_string(server.port()));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  request.connect_timeout_s = 0.0;
  EXPECT_THROW(http_request(request), std::invalid_argument);
}

TEST(HttpClient, RefusesInjectedHeadersAndKeepsSecretsOutOfMessages) {
  FakeHttpServer server;
  for (const HttpHeader& bad : std::vector<HttpHeader>{
           {"X-A", "v\r\nX-Injected: 1"}, {"X-B\n", "v"}, {"", "v"}, {"X:C", "v"}, {"X-D", std::string("a\0b", 3)}}) {
    SCOPED_TRACE(bad.name);
    EXPECT_THROW(http_request(with_headers(get(server.url() + "/"), {bad})), std::invalid_argument);
  }
  HttpRequest bad_method = get(server.url());
  bad_method.method = "GET /x";
  EXPECT_THROW(http_request(bad_method), std::invalid_argument);
  EXPECT_THROW(http_request(get(server.url(), 0)), std::invalid_argument);
  EXPECT_TRUE(server.requests().empty());

  const std::string url =
      "http://admin:hunter2@127.0.0.1:" + std::to_string(test_support::closed_loopback_port()) + "/p?token=s3cret";
  try {
    http_request(with_headers(get(url), {{"Authorization", "Bearer jwt-value"}}));
    FAIL() << "no error";
  } catch (const HttpUnreachableError& e) {
    const std::string what = e.what();
    EXPECT_TRUE(what.starts_with("cannot reach http://127.0.0.1:")) << what;
    for (const char* secret : {"hunter2", "s3cret", "jwt-value", "admin"}) {
      EXPECT_EQ(what.find(secret), std::string::npos) << what;
    }
  }
}

TEST(HttpClient, AddressPartsAndLoopbackHosts) {
  const auto parts = split_url("https://User@Example.COM/a/b?c");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->host, "example.com");
  EXPECT_EQ(parts->port, 443);
  EXPECT_TRUE(parts->has_user);
  EXPECT_EQ(parts->path, "/a/b");
  EXPECT_EQ(parts->query, "c");
  // The path as written: dot segments and escapes kept; no path is "/".
  const auto dotted = split_url("https://example.com/a/../b/%2f?x=1&y=%20#frag");
  EXPECT_FALSE(dotted->has_user);
  EXPECT_EQ(dotted->path, "/a/../b/%2f");
  EXPECT_EQ(dotted->query, "x=1&y=%20");
  EXPECT_EQ(split_url("https://example.com")->path, "/");
  EXPECT_EQ(split_url("https://:pw@example.com")->has_user, true);
  EXPECT_EQ(split_url("http://[::1]:8080/")->host, "::1");
  EXPECT_EQ(split_url("http://[::1]:8080/")->port, 8080);
  EXPECT_FALSE(split_url("ftp://example.com/"));
  EXPECT_FALSE(split_url("example.com/path"));
  EXPECT_FALSE(split_url(""));

  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.8.9.10", "::1", "[::1]", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  // A name below ".localhost" goes wherever a resolver sends it: a token
  // must not travel to it over plain http.
  for (const char* host : {"example.com", "localhost.example.com", "api.localhost", "x.LOCALHOST", "128.0.0.1",
                           "10.0.0.1", "::2", "0.0.0.0", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

}  // namespace
}  // namespace vantorel::util
