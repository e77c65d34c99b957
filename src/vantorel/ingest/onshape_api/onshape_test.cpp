/*
 * Drives the transport against local fake servers and checks what reached the wire, what came back
 * and the exact error texts. The fixture supplies a fake, an environment pointing at it and a
 * FakeTime; each transport() call builds a new client, which reads the environment at that moment,
 * so a variable must be changed before the call. Clocks and sleeps are replaced through
 * TransportSettings, so retry waits are recorded without passing real time. Request logs on the
 * fakes show how many tries were made and that refused targets got no request. The first two tests
 * need no server: they cover construction and the free functions.
 */
#include "vantorel/ingest/onshape_api/onshape.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "test_support/onshape_fake.h"
#include "test_support/test_support.h"
#include "vantorel/util/regex.h"

namespace vantorel::ingest::onshape_api {
namespace {

using test_support::FakeAnswer;
using test_support::FakeOnshape;
using test_support::OnshapeEnvironment;
using test_support::ScopedEnv;

using test_support::error_of;

// A clock that moves only when waited on or read for a date, and the waits.
struct FakeTime {
  // Seconds on the pretend monotonic clock. The retry window is measured with it, so its progress
  // is the sum of the recorded waits, whatever the test machine is doing.
  double now = 0.0;
  // Number of wall clock reads so far. It is added to 1704067200, which is Mon, 01 Jan 2024
  // 00:00:00 GMT, so the second read gives 00:00:01 and two tries have different Date headers.
  int dates = 0;
  std::vector<double> waits;
  // The returned functions hold a pointer to this object, so it must outlive each client built
  // from them and must not be moved meanwhile.
  TransportSettings settings(const FakeOnshape& fake) {
    TransportSettings s;
    s.trust_pem = fake.trust_pem();
    s.sleep = [this](double seconds) {
      waits.push_back(seconds);
      now += seconds;
    };
    s.monotonic_seconds = [this] { return now; };
    // Each signed request reads the clock once: every try gets its own date.
    s.wall_clock = [this] { return std::chrono::system_clock::from_time_t(1704067200 + dates++); };
    return s;
  }
};

TEST(OnshapeTransport, ConstructionTable) {
  test_support::TempDir home;
  struct Case {
    const char* name;
    std::optional<std::string> api, access, secret, bearer;
    std::string stack;
    // For a failing row this is a prefix, not the full text, so a long message can be cut where it
    // stops being of interest.
    std::string expected;  // "bearer", "keys", or the start of the error
  };
  const std::string missing = "No Onshape API credentials found. Set ONSHAPE_API plus either ONSHAPE_ACCESS_KEY + "
                              "ONSHAPE_SECRET_KEY (from https://dev-portal.onshape.com/keys) or ONSHAPE_SECRET_BEARER.";
  // The constructor parses the address and opens no connection, so nothing has to listen on this
  // port.
  const std::string https = "https://127.0.0.1:9";
  // Rows whose address names no port expect the scheme's default in the message, such as :80 for
  // http and :443 for https. "empty base" has usable credentials and still expects the credentials
  // text, because an empty URL fails both credential branches.
  const Case cases[] = {
      {"bearer beats keys", https, "ak", "sk", "tok", "", "bearer"},
      {"keys", https, "ak", "sk", std::nullopt, "", "keys"},
      {"empty bearer falls back to keys", https, "ak", "sk", "", "", "keys"},
      {"only the access key", https, "ak", std::nullopt, std::nullopt, "", missing},
      {"only the secret key", https, std::nullopt, "sk", std::nullopt, "", missing},
      {"nothing", https, std::nullopt, std::nullopt, std::nullopt, "", missing},
      {"empty base", "", "ak", "sk", "tok", "", missing},
      {"empty api takes the stack", "", "ak", "sk", std::nullopt, https, "keys"},
      {"http base", "http://127.0.0.1:9", "ak", "sk", std::nullopt, "",
       "refusing Onshape API base URL http://127.0.0.1:9: only https:// is accepted"},
      {"http stack", std::nullopt, "ak", "sk", std::nullopt, "http://cad.example.com",
       "refusing Onshape API base URL http://cad.example.com:80: only https:// is accepted"},
      {"base with a path", "https://cad.example.com/api", "ak", "sk", std::nullopt, "",
       "refusing Onshape API base URL https://cad.example.com:443: it must be https://host[:port] without"},
      {"base with a user part", "https://me:pw@cad.example.com", "ak", "sk", std::nullopt, "",
       "refusing Onshape API base URL https://cad.example.com:443: it must be"},
      {"not an address", "cad.onshape.com", "ak", "sk", std::nullopt, "", "refusing Onshape API base URL: it is not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv api("ONSHAPE_API", c.api), access("ONSHAPE_ACCESS_KEY", c.access),
        secret("ONSHAPE_SECRET_KEY", c.secret), bearer("ONSHAPE_SECRET_BEARER", c.bearer);
    // Both outcomes are checked against the same `expected` field. A row that should fail but
    // constructs compares "keys" or "bearer" with an error text, and a row that should construct
    // but throws has a message not starting with either word, so neither slips through.
    try {
      const Onshape transport(c.stack);
      EXPECT_EQ(transport.bearer_mode() ? "bearer" : "keys", c.expected);
      // An empty ONSHAPE_API has to give way to the stack, just like an unset one. The rows that
      // construct have no trailing "/", so the base comes back unchanged.
      EXPECT_EQ(transport.base_url(), c.api && !c.api->empty() ? *c.api : c.stack);
      const std::string identity = transport.credential_identity();
      EXPECT_EQ(identity.find("sk"), std::string::npos);
      EXPECT_EQ(identity.find("tok"), std::string::npos);
    } catch (const OnshapeError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.expected)) << e.what();
      // "pw" stands in the user part of a refused base URL, so this shows that the message is
      // built from scheme, host and port and not from the raw value.
      for (const char* secret_text : {"pw", "tok"}) EXPECT_EQ(std::string(e.what()).find(secret_text), std::string::npos);
    }
  }
  // The default stack is Onshape's own; a trailing "/" is dropped.
  ScopedEnv access("ONSHAPE_ACCESS_KEY", "ak"), secret("ONSHAPE_SECRET_KEY", "sk"), bearer("ONSHAPE_SECRET_BEARER", std::nullopt);
  ScopedEnv api("ONSHAPE_API", std::nullopt);
  EXPECT_EQ(Onshape().base_url(), "https://cad.onshape.com");
  EXPECT_EQ(Onshape("https://cad.example.com:8443/").base_url(), "https://cad.example.com:8443");
  EXPECT_EQ(Onshape().credential_identity(), "key:ak");
}

TEST(OnshapeTransport, StatusesAndErrorMessages) {
  for (const int ok : {200, 204, 206}) EXPECT_TRUE(is_success_status(ok)) << ok;
  // 207 and 299 are in the 2xx range yet count as failures, since the accepted range ends at 206.
  for (const int bad : {199, 207, 299, 307, 308, 404}) EXPECT_FALSE(is_success_status(bad)) << bad;
  EXPECT_EQ(api_error_message(401, "/api/x", "nope", {}), "Onshape API error 401 for /api/x: nope");
  EXPECT_EQ(api_error_message(403, "/api/x", "no", {}),
            "Onshape API error 403 for /api/x (check API key rights and that your system clock is correct): no");
  // 300 characters, not bytes; secrets out before the cut.
  const std::string long_body = std::string(298, 'a') + "\xC3\xA9\xC3\xA9zzz";
  // The body is 298 letters and two two-byte characters, which makes 300 characters in 302 bytes.
  // Both accented characters must survive and "zzz" must go; a cut at 300 bytes would lose the
  // second one.
  EXPECT_EQ(api_error_message(500, "/p", long_body, {}), "Onshape API error 500 for /p: " + std::string(298, 'a') + "\xC3\xA9\xC3\xA9");
  // Two secrets side by side become six stars, which shows that the search continues directly
  // behind a replacement. The empty entry in the list must be skipped.
  EXPECT_EQ(api_error_message(400, "/p", "key=SECRET token=TOKEN SECRETSECRET", {"SECRET", "", "TOKEN"}),
            "Onshape API error 400 for /p: key=*** token=*** ******");
  // The lone byte FF is not valid UTF-8 and comes out as U+FFFD, bytes EF BF BD.
  EXPECT_EQ(api_error_message(400, "/p", "bad \xFF byte", {}), "Onshape API error 400 for /p: bad \xEF\xBF\xBD byte");

  // This moment is Mon, 01 Jan 2024 00:00:00 GMT, so the first date below lies 12 s ahead and the
  // second 60 s back, which is clamped to 0.
  const auto now = std::chrono::system_clock::from_time_t(1704067200);
  EXPECT_EQ(retry_after_seconds("7", now), 7.0);
  EXPECT_EQ(retry_after_seconds(" 0 ", now), 0.0);
  EXPECT_EQ(retry_after_seconds("Mon, 01 Jan 2024 00:00:12 GMT", now), 12.0);
  EXPECT_EQ(retry_after_seconds("Sun, 31 Dec 2023 23:59:00 GMT", now), 0.0);
  EXPECT_EQ(retry_after_seconds("soon", now), std::nullopt);
  // A minus sign fails the digit test and the text is no HTTP date, so no value is returned and
  // the caller falls back to its own doubling wait.
  EXPECT_EQ(retry_after_seconds("-3", now), std::nullopt);
}

// Members are built in the order written, so `fake` exists before `env` and is destroyed after it.
// `time` is shared by all clients of one test, so their dates keep counting up.
class OnshapeTransportFake : public ::testing::Test {
 protected:
  FakeOnshape fake;
  OnshapeEnvironment env{fake};
  FakeTime time;
  // The default stack is passed, yet requests reach the fake, because ONSHAPE_API from the
  // environment takes precedence over the stack.
  Onshape transport() { return Onshape(std::string(DEFAULT_STACK), false, time.settings(fake)); }
};

TEST_F(OnshapeTransportFake, SendsTheRawTargetAndTheSignedHeaders) {
  fake.bytes("/api/parts/d/ABC/m/M1/e/E1/partid/JHD%2b/stl", "solid");
  const util::HttpResponse answer =
      transport().request("get", "/api/parts/d/ABC/m/M1/e/E1/partid/JHD%2b/stl",
                          {{"mode", "binary"}, {"configuration", "a b/\xC3\xA9"}}, {{"Accept", "*/*"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "solid");
  const auto log = fake.server().requests();
  ASSERT_EQ(log.size(), 1u);
  const test_support::FakeRequest& sent = log[0];
  EXPECT_EQ(sent.method, "GET");
  // The escape %2b in the path keeps its lower case, since the path is sent as given. The query is
  // form-encoded: the blank becomes "+", the slash %2F and the accented letter %C3%A9.
  EXPECT_EQ(sent.target, "/api/parts/d/ABC/m/M1/e/E1/partid/JHD%2b/stl?mode=binary&configuration=a+b%2F%C3%A9");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  // The two bytes are the body "{}", which goes out with a GET as well.
  EXPECT_EQ(sent.header("Content-Length"), "2");
  EXPECT_EQ(sent.header("Accept"), "*/*");
  EXPECT_EQ(sent.header("User-Agent"), "vantorel Onshape client");
  EXPECT_EQ(sent.header("Date"), "Mon, 01 Jan 2024 00:00:00 GMT");
  EXPECT_EQ(sent.header("On-Nonce").size(), 25u);
  // An HMAC-SHA256 result has 32 bytes, which in Base64 makes 43 characters and one "=".
  EXPECT_TRUE(util::Regex("^On test-access-key:HmacSHA256:[A-Za-z0-9+/]{43}=$").contains(sent.header("Authorization")));
  EXPECT_TRUE(test_support::onshape_request_authorized(sent, fake.credentials()));

  // No query still ends in "?"; "." and ".." segments go out as signed.
  fake.json("/api/a/../b/./c", "{}");
  EXPECT_EQ(transport().request("get", "/api/a/../b/./c").body, "{}");
  EXPECT_EQ(fake.server().requests().back().target, "/api/a/../b/./c?");
  // One path for each rule of the check: no leading slash, a query, a fragment, a blank and a
  // control character.
  for (const char* bad : {"api/x", "/api/x?y=1", "/api/x#f", "/api/a b", "/api/\x01"}) {
    EXPECT_EQ(error_of([&] { transport().request("get", bad); }),
              "refusing an Onshape request path that is not a plain absolute path")
        << bad;
  }
  // Still the two requests made before the loop: a bad path is refused before anything is sent.
  EXPECT_EQ(fake.server().requests().size(), 2u);

  // A caller's Content-Type replaces ours and is the one signed (the fake
  // checks the signature against the header that arrived).
  fake.json("/api/typed", "{}");
  // The name is given in lower case to show that it replaces the built-in header instead of adding
  // a second one beside it.
  EXPECT_EQ(transport().request("get", "/api/typed", {}, {{"content-type", "Text/Plain"}}).status, 200);
  EXPECT_EQ(fake.server().requests().back().header("Content-Type"), "Text/Plain");
}

TEST_F(OnshapeTransportFake, BadSignatureIsRefused) {
  fake.json("/api/documents/D1", "{\"ok\": 1}");
  test_support::ScopedEnv wrong("ONSHAPE_SECRET_KEY", "not-the-secret");
  // The client is created inside the lambda, after the variable was changed, and so signs with the
  // wrong key. A 401 is neither retried nor followed, so it arrives directly as the error.
  EXPECT_EQ(error_of([&] { transport().request("get", "/api/documents/D1"); }),
            "Onshape API error 401 for /api/documents/D1: {\"message\": \"Unauthenticated API request\", \"status\": 401}");
}

TEST_F(OnshapeTransportFake, BearerTokenWinsAndIsNeverSigned) {
  FakeOnshape bearer_fake({.bearer = "bearer-token-123"});
  OnshapeEnvironment bearer_env(bearer_fake);
  // An access key is present next to the token, so the Authorization check below shows that the
  // bearer branch is chosen first.
  test_support::ScopedEnv keys_too("ONSHAPE_ACCESS_KEY", "test-access-key");
  bearer_fake.json("/api/documents/D1", "{}");
  FakeTime bearer_time;
  const Onshape bearer(std::string(DEFAULT_STACK), false, bearer_time.settings(bearer_fake));
  EXPECT_TRUE(bearer.bearer_mode());
  EXPECT_EQ(bearer.request("get", "/api/documents/D1").status, 200);
  const auto sent = bearer_fake.server().requests().back();
  EXPECT_EQ(sent.header("Authorization"), "Bearer bearer-token-123");
  // The nonce belongs to the key pair signature, so in bearer mode the header is expected to read
  // as empty.
  EXPECT_EQ(sent.header("On-Nonce"), "");
  EXPECT_EQ(bearer.credential_identity().find("bearer-token-123"), std::string::npos);
}

TEST_F(OnshapeTransportFake, StatusesOnTheWire) {
  const struct {
    int status;
    bool passes;
  } cases[] = {{200, true}, {204, true}, {206, true}, {207, false}, {308, false}, {301, false}};
  // 301 and 308 are redirects too, but only 307 is followed; they must end as plain API errors
  // like 207.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string path = "/api/status/" + std::to_string(c.status);
    fake.json(path, "{\"status\": " + std::to_string(c.status) + "}", c.status);
    const std::string error = error_of([&] { transport().request("get", path); });
    // An empty text from error_of stands for a call that did not throw.
    EXPECT_EQ(error.empty(), c.passes) << error;
    if (!c.passes) {
      EXPECT_TRUE(error.starts_with("Onshape API error " + std::to_string(c.status) + " for " + path + ": "));
    }
  }
  // An echoed key or secret never reaches the message.
  fake.json("/api/echo", "{\"got\": \"On test-access-key:HmacSHA256:x\", \"secret\": \"test-secret-key\"}", 403);
  // The access key is replaced along with the secret key, because request() hands both to
  // api_error_message(). The hint belongs to status 403.
  EXPECT_EQ(error_of([&] { transport().request("get", "/api/echo"); }),
            "Onshape API error 403 for /api/echo (check API key rights and that your system clock is correct): "
            "{\"got\": \"On ***:HmacSHA256:x\", \"secret\": \"***\"}");
}

TEST_F(OnshapeTransportFake, SameHostRedirectIsFollowedFreshlySigned) {
  fake.server().on_raw("GET", "/api/first",
                       FakeAnswer(307, "").with_header("Location", fake.url() + "/api/second%2b?b=2&a=x+y&b=3&e=#frag"));
  fake.json("/api/second%2b", "{\"here\": true}");
  EXPECT_EQ(transport().request("get", "/api/first", {{"q", "1"}}, {{"Accept", "*/*"}}).body, "{\"here\": true}");
  const auto log = fake.server().requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/api/first?q=1");
  // The Location's query replaces the first one, so q=1 is gone. Of the two b values the first is
  // kept, and the empty e and the fragment are dropped. The path keeps its %2b.
  EXPECT_EQ(log[1].target, "/api/second%2b?b=2&a=x+y");
  EXPECT_EQ(log[1].header("Accept"), "*/*");
  EXPECT_NE(log[0].header("On-Nonce"), log[1].header("On-Nonce"));
  // The second hop reads the wall clock again, one second later in FakeTime, so a reused signature
  // would show up here.
  EXPECT_NE(log[0].header("Date"), log[1].header("Date"));
  EXPECT_TRUE(test_support::onshape_request_authorized(log[1], fake.credentials()));
}

TEST_F(OnshapeTransportFake, RedirectsElsewhereAreRefused) {
  // Another loopback host: the client never connects to it.
  FakeOnshape other({}, "127.0.0.2");
  other.json("/api/stolen", "{}");
  const std::string port = std::to_string(fake.server().port());
  const std::string not_base = ": not the API base URL's scheme, host and port";
  struct Case {
    const char* name;
    std::optional<std::string> location;
    // The part that follows "refusing redirect from <path>"; the path differs in each row and is
    // added in the loop.
    std::string error;
  };
  // "another port" and "plain http" each keep the base's host and change one other part, so every
  // part of the comparison is tested by itself. Several locations carry a query that must not show
  // up in the message.
  const Case cases[] = {
      {"another host", other.url() + "/api/stolen?token=abc", " to " + other.url() + not_base},
      {"another port", "https://127.0.0.1:1/api/x?k=v", " to https://127.0.0.1:1" + not_base},
      {"plain http", "http://127.0.0.1:" + port + "/api/x", " to http://127.0.0.1:" + port + not_base},
      {"a user part", "https://u:p@127.0.0.1:" + port + "/api/x?k=v",
       " to " + fake.url() + ": the Location carries a user part"},
      {"relative", "/api/x?k=v", ": the Location is not an absolute http(s) address"},
      {"missing", std::nullopt, ": the answer names no Location"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAnswer redirect(307, "");
    if (c.location) redirect = redirect.with_header("Location", *c.location);
    const std::size_t before = fake.server().requests().size();
    // Each row has its own path, so an answer registered for an earlier row cannot be served to a
    // later one.
    const std::string path = "/api/r" + std::to_string(index++);
    fake.server().on_raw("GET", path, redirect);
    const std::string error = error_of([&] { transport().request("get", path); });
    EXPECT_EQ(error, "refusing redirect from " + path + c.error);
    EXPECT_EQ(error.find('?'), std::string::npos);
    EXPECT_EQ(error.find(":p@"), std::string::npos);
    // Exactly one more request, the one answered with 307. For rows that point back to this server
    // it shows that the refused target was not fetched.
    EXPECT_EQ(fake.server().requests().size(), before + 1);
  }
  EXPECT_TRUE(other.server().requests().empty());
}

TEST_F(OnshapeTransportFake, RedirectLoopEndsAfterFiveHops) {
  fake.server().on_raw("GET", "/api/loop", FakeAnswer(307, "").with_header("Location", fake.url() + "/api/loop?x=1"));
  EXPECT_EQ(error_of([&] { transport().request("get", "/api/loop"); }),
            "refusing redirect from /api/loop: more than 5 redirects");
  // `hops` runs from 0 to 5: the answers at 0 to 4 are followed, and the one at 5 is refused after
  // it has been received.
  EXPECT_EQ(fake.server().requests().size(), 6u);  // the first try and five hops
}

TEST_F(OnshapeTransportFake, StallPastTheTimeOut) {
  fake.server().on_raw("GET", "/api/slow", FakeAnswer(200, "{}").delayed(std::chrono::milliseconds(5000)));
  TransportSettings settings = time.settings(fake);
  // The answer is held back for 5 s, far beyond this limit. The 3 s bound below leaves room for a
  // slow machine and still proves that the call did not wait for the answer.
  settings.request_timeout_s = 0.3;
  // Real time is needed here, since FakeTime moves only through the replaced sleep and would show
  // no progress during a stalled request.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(Onshape(std::string(DEFAULT_STACK), false, settings).request("get", "/api/slow"), util::HttpTimeoutError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(TransportSettings{}.connect_timeout_s, 10.0);
  EXPECT_EQ(TransportSettings{}.request_timeout_s, 120.0);
}

TEST_F(OnshapeTransportFake, UntrustedCertificateIsRefused) {
  fake.json("/api/documents/D1", "{}");
  TransportSettings system_store = time.settings(fake);
  // Without an own trust anchor the system's store decides, and the fake's test certificate is not
  // in it.
  system_store.trust_pem.reset();
  EXPECT_THROW(Onshape(std::string(DEFAULT_STACK), false, system_store).request("get", "/api/documents/D1"),
               util::HttpUnreachableError);
  TransportSettings someone_else = time.settings(fake);
  // A freshly made certificate is a valid anchor but not the one this server presents, so trusting
  // some test certificate is not enough.
  someone_else.trust_pem = test_support::make_test_certificate().cert;
  EXPECT_THROW(Onshape(std::string(DEFAULT_STACK), false, someone_else).request("get", "/api/documents/D1"),
               util::HttpUnreachableError);
  // Neither attempt got as far as an HTTP request, so no signed header left the client.
  EXPECT_TRUE(fake.server().requests().empty());

  // A trusted certificate that does not name the host: the host check
  // refuses it (the test certificate names 127.0.0.1 and localhost only).
  FakeOnshape misnamed({}, "127.0.0.2");
  // This points the environment at the second server for the rest of the test; its own certificate
  // is trusted, which leaves the host name as the sole reason to refuse.
  OnshapeEnvironment misnamed_env(misnamed);
  misnamed.json("/api/documents/D1", "{}");
  EXPECT_THROW(Onshape(std::string(DEFAULT_STACK), false, time.settings(misnamed)).request("get", "/api/documents/D1"),
               util::HttpUnreachableError);
  EXPECT_TRUE(misnamed.server().requests().empty());
}

TEST_F(OnshapeTransportFake, RetriesOnlyBusyAnswersWithinTheWindow) {
  struct Case {
    const char* name;
    std::vector<FakeAnswer> answers;
    // Number of requests the server must have seen, the first try included, so three retries make
    // 4.
    std::size_t requests;
    std::vector<double> waits;
    bool passes;
  };
  const FakeAnswer ok(200, "{}");
  // "the window spent" takes the first wait of 20 s, after which 20 + 11 = 31 passes the 30 s
  // window and the ready 200 answer is not fetched. "a wait past the window" fails at once, with 0
  // + 31. "429 for good" stops at the retry limit, having waited only 7 s.
  const Case cases[] = {
      {"503 then ok, asked to wait 2 s", {FakeAnswer(503, "busy").with_header("Retry-After", "2"), ok}, 2, {2.0}, true},
      {"429 three times then ok", {FakeAnswer(429, "slow down"), FakeAnswer(429, ""), FakeAnswer(429, ""), ok}, 4,
       {1.0, 2.0, 4.0}, true},
      {"429 for good", {FakeAnswer(429, "slow down")}, 4, {1.0, 2.0, 4.0}, false},
      {"a wait past the window", {FakeAnswer(503, "").with_header("Retry-After", "31"), ok}, 1, {}, false},
      {"the window spent", {FakeAnswer(503, "").with_header("Retry-After", "20"), FakeAnswer(503, "").with_header("Retry-After", "11"), ok},
       2, {20.0}, false},
      {"500 is not retried", {FakeAnswer(500, "oops"), ok}, 1, {}, false},
      {"502 is not retried", {FakeAnswer(502, "oops"), ok}, 1, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and a new clock for each row keep request counts, waits and the window from
    // carrying over.
    FakeOnshape busy;
    OnshapeEnvironment busy_env(busy);
    for (const FakeAnswer& answer : c.answers) busy.server().on_raw("GET", "/api/busy", answer);
    FakeTime t;
    const std::string error =
        error_of([&] { Onshape(std::string(DEFAULT_STACK), false, t.settings(busy)).request("get", "/api/busy"); });
    EXPECT_EQ(error.empty(), c.passes) << error;
    EXPECT_EQ(busy.server().requests().size(), c.requests);
    // The waits are compared exactly, which also covers the order: without a Retry-After they
    // double from 1 s, and a wait that was refused must not be listed.
    EXPECT_EQ(t.waits, c.waits);
    // Each try is signed afresh.
    const auto log = busy.server().requests();
    // Neighbouring tries are compared in pairs; a row with a single request has no pair and passes
    // here without a check.
    for (std::size_t i = 1; i < log.size(); ++i) EXPECT_NE(log[i].header("On-Nonce"), log[i - 1].header("On-Nonce"));
  }
}

}  // namespace
}  // namespace vantorel::ingest::onshape_api
