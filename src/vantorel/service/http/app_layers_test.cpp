// What surrounds the routes: settings, the rate limit, cross-origin rules
// and the Origin and Host checks, "Expect: 100-continue", 404/405, the API
// description, the static front end, two applications side by side and the
// health answer.

#include <gtest/gtest.h>

#include <atomic>

#include "vantorel/errors.h"
#include "vantorel/service/http/app_fixture_test.h"

namespace vantorel::service::http {
namespace {

using namespace testing;

// A clock the test moves.
struct FakeClock {
  // The service's threads read the time while the test's thread moves it, so the value is atomic.
  // It is held by shared pointer so that every copy of the clock, inside the application or out,
  // reads the same time.
  std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1000.0);
  // The closure keeps its own share of the value, so it stays valid in a copied configuration,
  // sees later calls of advance(), and may outlive this object.
  security::MonotonicClock clock() const {
    return [now = now] { return now->load(); };
  }
  // It can be const because the time lies behind the pointer. The load and the store are two
  // separate steps, so a single thread should move the clock; here that is the test's own.
  void advance(double seconds) const { now->store(now->load() + seconds); }
};

// A POST that reaches its route: the redo of a job there is none of, which
// the route answers with kReachedRoute.
int post_status(const LiveApp& live, std::vector<util::HttpHeader> headers = {}) {
  // The status tells which layer answered: 429 from the rate limit, 403 from the origin check, 404
  // from the route itself once both let the request through. Having no body, it suits loops that
  // only need to spend tokens.
  return send("POST", live.url("/jobs/0123456789ab/redo"), std::nullopt, std::move(headers)).status;
}
// An unknown path gives 404 as well, so this value proves a reached route only while POST
// /jobs/{job_id}/redo stays registered and no test stores a job under that id.
constexpr int kReachedRoute = 404;

TEST(ServiceSettings, DefaultsAndTheWorkRootRule) {
  test_support::TempDir dir;
  // The default work root lies under the temporary directory, so pinning TMPDIR gives the first
  // assertion a known path to compare with.
  const test_support::ScopedEnv tmp("TMPDIR", dir.path().string());
  const test_support::ScopedEnv root("VANTOREL_WORK_ROOT", std::nullopt);
  const test_support::ScopedEnv rate("VANTOREL_RATE_LIMIT", std::nullopt);
  const test_support::ScopedEnv cloud("VANTOREL_CLOUD", std::nullopt);
  const test_support::ScopedEnv origins("CORS_ORIGINS", std::nullopt);
  const test_support::ScopedEnv frontend("FRONTEND_ORIGIN", std::nullopt);
  const ServiceSettings defaults = read_settings();
  EXPECT_EQ(defaults.work_root, dir.path() / "vantorel_jobs");
  EXPECT_EQ(defaults.rate_per_minute, 60.0);
  EXPECT_FALSE(defaults.cloud);
  EXPECT_FALSE(defaults.cors.allow_all);
  EXPECT_TRUE(defaults.cors.origins.empty() && defaults.cors.origin_regex.empty());
  // An empty path counts as not given and falls through to the next source, here the default. With
  // the variable set further down, the same call yields the variable's path.
  EXPECT_EQ(read_settings(fs::path()).work_root, dir.path() / "vantorel_jobs");
  // Set only now, because the assertions above need the variable absent. From here on the order of
  // precedence shows: a non-empty argument, then the variable, then the folder under TMPDIR.
  const test_support::ScopedEnv from_env("VANTOREL_WORK_ROOT", (dir.path() / "env").string());
  EXPECT_EQ(read_settings().work_root, dir.path() / "env");
  EXPECT_EQ(read_settings(fs::path("")).work_root, dir.path() / "env");
  EXPECT_EQ(read_settings(dir.path() / "given").work_root, dir.path() / "given");
}

TEST(ServiceSettings, RateLimitAndCloudSwitchTables) {
  struct RateCase {
    std::string text;
    std::optional<double> per_minute;
    bool fails;
  };
  // Zero and negative numbers are valid and mean no limit, given as an empty optional. Text that
  // is no number throws, and so does a variable that is set but empty, whereas an unset one gives
  // the default of 60. Blanks around a number are ignored.
  for (const RateCase& c : std::vector<RateCase>{{"60", 60.0, false},
                                                 {" 2.5 ", 2.5, false},
                                                 {"0", std::nullopt, false},
                                                 {"-3", std::nullopt, false},
                                                 {"abc", std::nullopt, true},
                                                 {"", std::nullopt, true}}) {
    SCOPED_TRACE("'" + c.text + "'");
    const test_support::ScopedEnv rate("VANTOREL_RATE_LIMIT", c.text);
    if (c.fails) {
      EXPECT_THROW(read_settings(), std::invalid_argument);
    } else {
      // Both sides are optionals, so for "0" and "-3" this demands that no rate is set at all, not
      // a rate of zero.
      EXPECT_EQ(read_settings().rate_per_minute, c.per_minute);
    }
  }
  struct CloudCase {
    std::optional<std::string> env;
    std::optional<bool> given;
    bool on;
  };
  // An argument beats the variable in both directions: false turns off what "1" would turn on. The
  // variable must be exactly "1"; " 1" with a leading blank stays off, although the rate above
  // accepts blanks.
  for (const CloudCase& c : std::vector<CloudCase>{{"1", std::nullopt, true},
                                                   {"1", false, false},
                                                   {std::nullopt, true, true},
                                                   {"true", std::nullopt, false},
                                                   {" 1", std::nullopt, false}}) {
    SCOPED_TRACE(c.env.value_or("(unset)"));
    const test_support::ScopedEnv cloud("VANTOREL_CLOUD", c.env);
    EXPECT_EQ(read_settings(fs::path("/x"), c.given).cloud, c.on);
  }
}

TEST(ServiceSettings, OriginListsAreTrimmedAndOnlyAStarAdmitsAll) {
  struct Case {
    std::optional<std::string> cors, frontend;
    bool all;
    std::vector<std::string> origins;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false, {}},
      {" * ", std::nullopt, true, {}},
      {"https://a.example/, ,https://b.example//  ,", std::nullopt, false, {"https://a.example", "https://b.example"}},
      {" , ,", std::nullopt, false, {}},
      {"", "https://front.example/", false, {"https://front.example"}},
      {"https://a.example", "https://front.example", false, {"https://a.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cors.value_or("(unset)") + " | " + c.frontend.value_or("(unset)"));
    const CorsSettings settings = cors_settings(c.cors, c.frontend);
    EXPECT_EQ(settings.allow_all, c.all);
    EXPECT_EQ(settings.origins, c.origins);
  }
}

// Both bad configurations must surface as exceptions from create_app, before a port is bound or a
// thread started.
TEST(ServiceApp, CloudModeWithoutAProviderFailsToBuild) {
  test_support::TempDir dir;
  AppConfig config = test_config(dir.path() / "jobs");
  config.cloud = true;
  try {
    create_app(config);
    FAIL() << "cloud mode built without a provider";
  } catch (const errors::NotAvailableError& error) {
    EXPECT_EQ(error.message(), "the hosted-cloud layer is not available in this build");
  }
  const test_support::ScopedEnv rate("VANTOREL_RATE_LIMIT", "sixty");
  EXPECT_THROW(create_app(test_config(dir.path() / "jobs")), std::invalid_argument);
}

// The bucket starts with 60 tokens and the clock stands still, so exactly 60 POSTs pass however
// slowly the test runs, and the next is refused.
TEST(ServiceApp, RateLimitCountsEveryPostAndAnswers429BeforeTheBody) {
  test_support::TempDir dir;
  const test_support::ScopedEnv rate("VANTOREL_RATE_LIMIT", std::nullopt);
  // An admitted origin is needed to give the missing header on the 429 a meaning: the same origin
  // does get the header on the health answer that follows.
  const test_support::ScopedEnv origins("CORS_ORIGINS", "https://app.example");
  const FakeClock clock;
  AppConfig config = test_config(dir.path() / "jobs");
  config.clock = clock.clock();
  LiveApp live(config);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(post_status(live), kReachedRoute) << "POST " << i + 1;
  // The path has no route, yet the answer is 429 and not 404, so the limit is applied before
  // routing and a POST to any path counts.
  const auto refused = send("POST", live.url("/no/such/route"), std::nullopt, {{"Origin", "https://app.example"}});
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.header("Retry-After"), "5");
  EXPECT_EQ(json_of(refused)["detail"], "Rate limit exceeded. Slow down and retry shortly.");
  // The limit answers outside the layer that adds the cross-origin headers, so even an admitted
  // page gets none on a refusal.
  EXPECT_FALSE(refused.header("Access-Control-Allow-Origin"));
  // The bucket is empty at this point, so a 200 shows that a GET needs no token.
  const auto health = send("GET", live.url("/health"), std::nullopt, {{"Origin", "https://app.example"}});
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.header("Access-Control-Allow-Origin"), "https://app.example");
  // Refused before the body: a declared 40 MB upload gets its answer unsent.
  const RawAnswer early = raw_exchange(
      live.port(), "POST /convert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=x\r\n"
                   "Content-Length: 41943040\r\n\r\n");
  EXPECT_EQ(early.status, 429);
  EXPECT_TRUE(early.complete);
  // The declared body was never read, so the connection cannot be reused: bytes arriving later
  // would be taken for the start of the next request.
  EXPECT_EQ(early.header("Connection"), "close");
  // At 60 a minute one second brings one token back. The two refused POSTs before this left no
  // debt, or the next one would be refused too.
  clock.advance(1.0);
  EXPECT_EQ(post_status(live), kReachedRoute);
}

// A rate of 2.5 starts the bucket with 2.5 tokens: two POSTs pass, and the half token left is too
// little for a third. Refill is 2.5 / 60 tokens a second, that is one token in 24 seconds.
TEST(ServiceApp, FractionalRatesRefillAsTheirBucketsDo) {
  test_support::TempDir dir;
  const FakeClock clock;
  {
    // The variable is set before the application is created and outlives it, since locals go in
    // reverse order. The braces end this application before the variable changes for the next one.
    const test_support::ScopedEnv rate("VANTOREL_RATE_LIMIT", "2.5");
    AppConfig config = test_config(dir.path() / "a");
    config.clock = clock.clock();
    LiveApp live(config);
    EXPECT_EQ(post_status(live), kReachedRoute);
    EXPECT_EQ(post_status(live), kReachedRoute);
    EXPECT_EQ(post_status(live), 429);
    clock.advance(12.01);  // the half token left over and 12 s of refill make one
    EXPECT_EQ(post_status(live), kReachedRoute);
    // The POST before this left next to nothing in the bucket, and 23 seconds bring about 0.96 of
    // a token, just short of one. The further second below completes the 24 that a whole token
    // takes, which also shows that the refused POST did not use up the part already saved.
    clock.advance(23.0);
    EXPECT_EQ(post_status(live), 429);
    clock.advance(1.0);
    EXPECT_EQ(post_status(live), kReachedRoute);
  }
  for (const char* off : {"0", "-1"}) {
    const test_support::ScopedEnv rate("VANTOREL_RATE_LIMIT", off);
    LiveApp live(test_config(dir.path() / "b"));
    // Seventy is more than the default of 60, so falling back to the default instead of switching
    // the limit off would show here.
    for (int i = 0; i < 70; ++i) ASSERT_EQ(post_status(live), kReachedRoute);
  }
  // Half a token is all the bucket starts with and a POST needs a whole one, so even the first is
  // refused. A rate between 0 and 1 is therefore very different from 0, which lifts the limit.
  const test_support::ScopedEnv rate("VANTOREL_RATE_LIMIT", "0.5");
  LiveApp live(test_config(dir.path() / "c"));
  EXPECT_EQ(post_status(live), 429);
}

// One token each makes sharing visible: the upload spends the first application's only token, and
// the second must still have its own.
TEST(ServiceApp, TwoApplicationsKeepTheirOwnJobsAndBuckets) {
  test_support::TempDir dir;
  const test_support::ScopedEnv rate("VANTOREL_RATE_LIMIT", "1");
  LiveApp first(test_config(dir.path() / "one"));
  LiveApp second(test_config(dir.path() / "two"));
  const auto made = post_form(first.url("/convert"), {{"file", "arm.stl", "solid a\n"}});
  EXPECT_EQ(made.status, 202);
  EXPECT_EQ(post_status(first), 429);
  EXPECT_EQ(post_status(second), kReachedRoute);
  // Listing is a GET and works with the bucket empty. The job is listed as soon as the upload is
  // accepted, so there is no need to wait for its conversion.
  EXPECT_EQ(json_of(send("GET", first.url("/jobs")))["jobs"].size(), 1u);
  EXPECT_EQ(json_of(send("GET", second.url("/jobs")))["jobs"].size(), 0u);
  EXPECT_EQ(json_of(send("GET", second.url("/health")))["jobs"], 0);
}

TEST(ServiceApp, OtherOriginsAreAdmittedOnlyWhenListed) {
  test_support::TempDir dir;
  struct Case {
    std::optional<std::string> cors_origins, regex;
    std::string origin;
    std::optional<std::string> allow_origin;  // on a GET; none: refused
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "https://evil.example", std::nullopt},
      {"https://app.example", std::nullopt, "https://app.example", "https://app.example"},
      {"https://app.example", std::nullopt, "https://app.example.evil", std::nullopt},
      {"*", std::nullopt, "https://anyone.example", "*"},
      {std::nullopt, R"(https://[a-z0-9-]+\.preview\.example)", "https://pr-12.preview.example",
       "https://pr-12.preview.example"},
      {std::nullopt, R"(https://[a-z0-9-]+\.preview\.example)", "https://x.preview.example.evil", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cors_origins.value_or("-") + " " + c.regex.value_or("-") + " " + c.origin);
    // The variables are in place before the application is built, and each row builds a new one,
    // so no setting carries over from the row before.
    const test_support::ScopedEnv origins("CORS_ORIGINS", c.cors_origins);
    const test_support::ScopedEnv pattern("CORS_ORIGIN_REGEX", c.regex);
    LiveApp live(test_config(dir.path() / "jobs"));
    const auto read = send("GET", live.url("/jobs"), std::nullopt, {{"Origin", c.origin}});
    // A foreign GET is answered in full. Without the allow header it is the browser that keeps the
    // page from reading it, so the header and not the status is what the next check looks at.
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.header("Access-Control-Allow-Origin"), c.allow_origin);
    // A POST is refused outright, because its effect on the service would remain even if the
    // browser then hid the answer from the page.
    const int post = post_status(live, {{"Origin", c.origin}});
    EXPECT_EQ(post, c.allow_origin ? kReachedRoute : 403);
    const auto preflight = send("OPTIONS", live.url("/convert"), std::nullopt,
                                {{"Origin", c.origin},
                                 {"Access-Control-Request-Method", "POST"},
                                 {"Access-Control-Request-Headers", "content-type"}});
    // The preflight is decided by the same origin rule as the POST, but reports a refusal as 400
    // with plain text instead of 403.
    EXPECT_EQ(preflight.status, c.allow_origin ? 200 : 400);
    EXPECT_EQ(preflight.body, c.allow_origin ? "OK" : "Disallowed CORS origin");
    if (c.allow_origin) {
      // The list is not drawn from the path asked about: /convert takes POST alone, and no
      // published route takes PATCH or PUT.
      EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
      EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "content-type");
      EXPECT_EQ(preflight.header("Access-Control-Max-Age"), "600");
    }
  }
}

TEST(ServiceApp, OwnPagesPostAndForeignOnesAreRefusedBeforeTheBody) {
  test_support::TempDir dir;
  const test_support::ScopedEnv origins("CORS_ORIGINS", std::nullopt);
  LiveApp live(test_config(dir.path() / "jobs"));
  const std::string own = "http://127.0.0.1:" + std::to_string(live.port());
  // No origin is configured, so this passes because scheme, host and port equal those the request
  // was sent to.
  EXPECT_EQ(post_status(live, {{"Origin", own}}), kReachedRoute);
  // Browsers send the literal word null for pages without an origin of their own, such as
  // sandboxed frames. It must not be mistaken for a missing header, which passes.
  EXPECT_EQ(post_status(live, {{"Origin", "null"}}), 403);
  // The head declares 40 MB and nothing follows it, so an answer can only come from a check made
  // before the body is read. The check of the job folders below confirms that nothing was stored.
  const RawAnswer foreign = raw_exchange(live.port(),
                                         "POST /convert HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(live.port()) +
                                             "\r\nOrigin: https://evil.example\r\nContent-Length: 41943040\r\n\r\n");
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(util::json_loads(foreign.body)["detail"], "Requests from the origin 'https://evil.example' are not allowed.");
  EXPECT_FALSE(foreign.header("Access-Control-Allow-Origin"));
  EXPECT_TRUE(job_folders(dir.path() / "jobs").empty());
}

TEST(ServiceApp, BoundToLoopbackItAnswersOnlyLoopbackHosts) {
  test_support::TempDir dir;
  LiveApp live(test_config(dir.path() / "jobs"));
  const std::string port = std::to_string(live.port());
  struct Case {
    std::string host;
    int status;
  };
  // The port may be left out, letter case does not matter and an IPv6 address stands in brackets.
  // The row with "@" starts like a valid loopback host, so comparing only the beginning would
  // admit it. More than one Host header is refused even when both name localhost, since two
  // readers could each pick a different one.
  for (const Case& c : std::vector<Case>{{"127.0.0.1:" + port, 200},
                                         {"localhost:" + port, 200},
                                         {"LOCALHOST", 200},
                                         {"[::1]:" + port, 200},
                                         {"rebound.evil.example:" + port, 403},
                                         {"192.168.1.20:" + port, 403},
                                         {"localhost:" + port + "@rebound.evil.example", 403},
                                         // Two Host headers, the loopback one first or last.
                                         {"localhost\r\nHost: rebound.evil.example", 403},
                                         {"rebound.evil.example\r\nHost: localhost", 403},
                                         {"localhost\r\nHost: localhost", 403}}) {
    SCOPED_TRACE(c.host);
    // A raw exchange is needed because the host text goes into the head unchanged, line breaks
    // included, which is how the last rows produce a second Host header.
    const RawAnswer answer =
        raw_exchange(live.port(), "GET /health HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(util::json_loads(answer.body)["detail"],
                "This service answers only to a loopback host name such as localhost or 127.0.0.1.");
    }
  }
}

TEST(ServiceApp, ARequestHeadHasABoundedSize) {
  test_support::TempDir dir;
  LiveApp live(test_config(dir.path() / "jobs"));
  // Each line is within the library's own line limit; only their sum is not.
  const auto head_with = [](int lines) {
    std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // One filler line is 114 to 117 bytes long. 2000 of them make about 233,000 bytes and are
    // refused; 100 make about 11,500 and pass.
    for (int i = 0; i < lines; ++i) head += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'a') + "\r\n";
    return head + "\r\n";
  };
  EXPECT_EQ(raw_exchange(live.port(), head_with(2000)).status, 431);
  EXPECT_EQ(raw_exchange(live.port(), head_with(100)).status, 200);
  // A request line past the library's line limit, and one past the whole
  // head's cap, are a target too long; a header line past them is a header
  // too large: answered, not dropped.
  const struct {
    std::size_t length;
    // Chooses where the filler goes: into a header line, or into the query of the request line.
    bool in_header;
    int status;
    const char* detail;
  } cases[] = {
      {10'000, false, 414, "Request-URI Too Long"},
      {100'000, false, 414, "Request-URI Too Long"},
      {10'000, true, 431, "Request Header Fields Too Large"},
      {100'000, true, 431, "Request Header Fields Too Large"},
  };
  // A length of 10,000 fits into the whole head, as the accepted head of about 11,500 bytes above
  // shows, so those rows meet the line limit alone. Both limits must lead to the same status and
  // text.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.in_header ? " in a header" : " in the target"));
    const std::string filler(c.length, 'a');
    const std::string head = c.in_header
                                 ? "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + filler + "\r\n\r\n"
                                 : "GET /health?q=" + filler + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const RawAnswer answer = raw_exchange(live.port(), head);
    EXPECT_EQ(answer.status, c.status);
    // Status alone would not do: closing a socket with unread input can reset the connection and
    // lose part of the answer. This demands that the body arrived to its full Content-Length.
    EXPECT_TRUE(answer.complete) << answer.head;
    EXPECT_EQ(util::json_loads(answer.body)["detail"], c.detail);
  }
  EXPECT_EQ(send("GET", live.url("/health")).status, 200);
}

TEST(ServiceApp, ARequestHeadMustArriveWithinItsTime) {
  test_support::TempDir dir;
  AppConfig config = test_config(dir.path() / "jobs");
  // Short, so that the dribbled heads overrun it quickly. It bounds the head as a whole; a byte
  // arriving now and then does not extend it.
  config.limits.head_timeout_s = 0.4;
  LiveApp live(config);
  struct Case {
    std::string name;
    std::string first;    // sent at once
    std::string dribble;  // then one byte every `pause`
    std::chrono::milliseconds pause;
    int status;
  };
  // The head is 60 bytes long. Sent from byte 8 at 60 ms a byte it needs about 3.1 s, and from
  // byte 30 about 1.8 s, both far over 0.4 s. The last four bytes at 40 ms take about 0.16 s and
  // are in time.
  const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  using std::chrono::milliseconds;
  for (const Case& c : std::vector<Case>{
           // Each byte well within the stall limit, the head as a whole not.
           {"request line", "GET /hea", head.substr(8), milliseconds(60), 408},
           {"headers", head.substr(0, 30), head.substr(30), milliseconds(60), 408},
           {"slow but in time", head.substr(0, head.size() - 4), head.substr(head.size() - 4), milliseconds(40),
            200}}) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const RawAnswer answer = raw_exchange(
        live.port(), c.first,
        [&](const auto& write) {
          for (const char byte : c.dribble) {
            std::this_thread::sleep_for(c.pause);
            // The writer answers false once the connection is shut. Stopping there matters because
            // raw_exchange joins this thread before it returns, so a full dribble would be added
            // to the measured time.
            if (!write(std::string_view(&byte, 1))) return;
          }
        },
        std::chrono::seconds(5));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(answer.complete) << answer.head;
    if (c.status == 408) {
      EXPECT_EQ(util::json_loads(answer.body)["detail"], "Request Timeout");
      EXPECT_EQ(answer.header("Connection"), "close");
      // The lower bound shows that the service did wait for its limit, with a little slack. The
      // upper one lies below the 1.8 s of the shorter dribble, so a service that waited for the
      // complete head would fail it.
      EXPECT_GE(seconds, 0.35);
      EXPECT_LT(seconds, 1.5);
    }
  }
  // The connection thread went free: the service still answers.
  EXPECT_EQ(send("GET", live.url("/health")).status, 200);
}

TEST(ServiceApp, ExpectContinueIsAnsweredBeforeTheBody) {
  test_support::TempDir dir;
  // A single token lets the first upload through and makes the second, with the same head, a
  // refusal.
  const test_support::ScopedEnv rate("VANTOREL_RATE_LIMIT", "1");
  LiveApp live(test_config(dir.path() / "jobs"));
  const std::string body = multipart_body({{"file", "arm.stl", "solid a\n"}});
  // The connection must close after the answer. raw_exchange takes the interim 100 for the head,
  // finds no Content-Length there and so reads until the close; on a kept connection it would sit
  // waiting for one.
  const std::string head = "POST /convert HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nExpect: 100-continue\r\n"
                           "Content-Type: "
                           "multipart/form-data; boundary=" + std::string(kBoundary) +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // Told to go on, then the answer once the body came.
  const RawAnswer sent = raw_exchange(live.port(), head, [&](const auto& write) {
    // The body is held back so that the service first sees the head alone. The writer does not
    // wait for the 100 itself, it merely gives the service time to send it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write(body);
  });
  // The exchange is split at the first blank line, which ends the interim answer. The final
  // answer, status line included, therefore stands in what raw_exchange calls the body.
  EXPECT_TRUE(sent.head.starts_with("HTTP/1.1 100 Continue")) << sent.head;
  EXPECT_TRUE(sent.body.starts_with("HTTP/1.1 202 Accepted")) << sent.body;
  // Refused without it: the bucket of one is empty now.
  const RawAnswer refused = raw_exchange(live.port(), head);
  // The refusal is the first thing sent, with no 100 ahead of it, so this time the status and the
  // Content-Length are read from the final answer itself.
  EXPECT_EQ(refused.status, 429);
  EXPECT_TRUE(refused.complete) << refused.head << "\n----\n" << refused.body;
  EXPECT_EQ(json_of(send("GET", live.url("/jobs")))["jobs"].size(), 1u);
}

TEST(ServiceApp, UnknownPathsAndMethodsAndTheApiDescription) {
  test_support::TempDir dir;
  LiveApp live(test_config(dir.path() / "jobs"));
  // The test configuration names a front-end folder that is never created, so the root path has
  // nothing to serve.
  const auto missing = send("GET", live.url("/"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json_of(missing)["detail"], "Not Found");
  const auto wrong = send("GET", live.url("/convert"));
  EXPECT_EQ(wrong.status, 405);
  // A known path with the wrong method must name the right one, which is what tells a 405 from the
  // 404 of an unknown path.
  EXPECT_EQ(wrong.header("Allow"), "POST");
  EXPECT_EQ(send("DELETE", live.url("/jobs")).status, 405);
  EXPECT_EQ(send("GET", live.url("/cloud/feedback")).status, 404);

  const Json api = json_of(send("GET", live.url("/openapi.json")));
  EXPECT_EQ(api["info"]["title"], "Orvanel API (vantorel engine)");
  EXPECT_EQ(api["info"]["version"], "1.0");
  std::vector<std::string> order;
  for (const auto& [path, operations] : api["paths"].items()) {
    // Collected in the order of the document, which the comparisons below depend on: the JSON type
    // has to keep its keys as they were inserted, not sorted.
    for (const auto& [method, operation] : operations.items()) order.push_back(operation["operationId"]);
  }
  EXPECT_EQ(order.front(), "health_health_get");
  EXPECT_EQ(order[1], "templates_templates_get");  // the catalogue lookups follow health
  EXPECT_EQ(order[6], "convert_endpoint_convert_post");
  // An operation id is the handler's name, the path with each character other than a letter, digit
  // or underscore turned into an underscore, then the method. "/jobs/{job_id}/files/{path}" gives
  // "_jobs__job_id__files__path_", followed by "_get".
  EXPECT_EQ(order.back(), "job_file_jobs__job_id__files__path__get");
  EXPECT_EQ(order.size(), live.app().routes().routes().size());
  // Every row in its published place, in the table and in the description.
  struct Row {
    std::string method, path;
    int status;
    std::string handler;
    // One line, so a mismatch prints readably.
    std::string line() const { return method + " " + path + " " + std::to_string(status) + " " + handler; }
  };
  // Compared as a sequence, so both the content and the order of the rows count. A route that is
  // added, moved or renamed needs the same change here.
  const std::vector<Row> published = {
      {"GET", "/health", 200, "health"},
      {"GET", "/templates", 200, "templates"},
      {"GET", "/archetypes", 200, "archetypes"},
      {"GET", "/archetypes/match", 200, "archetypes_match"},
      {"GET", "/classify", 200, "classify_endpoint"},
      {"GET", "/retrieve", 200, "retrieve_endpoint"},
      {"POST", "/convert", 202, "convert_endpoint"},
      {"POST", "/jobs/{job_id}/redo", 202, "redo_endpoint"},
      {"POST", "/segment", 202, "segment_endpoint"},
      {"POST", "/paint", 202, "paint_endpoint"},
      {"POST", "/jobs/{job_id}/segment-apply", 200, "segment_apply_endpoint"},
      {"POST", "/jobs/{job_id}/paint-apply", 200, "paint_apply_endpoint"},
      {"POST", "/convert/multipose", 202, "convert_multipose_endpoint"},
      {"POST", "/convert/onshape", 202, "convert_onshape_endpoint"},
      {"GET", "/jobs", 200, "list_jobs"},
      {"GET", "/jobs/{job_id}", 200, "get_job"},
      {"GET", "/jobs/{job_id}/simspec", 200, "get_simspec"},
      {"GET", "/jobs/{job_id}/package", 200, "download_package"},
      {"GET", "/jobs/{job_id}/urdf", 200, "download_urdf"},
      {"GET", "/jobs/{job_id}/sdf", 200, "download_sdf"},
      {"GET", "/jobs/{job_id}/usd", 200, "download_usd"},
      {"GET", "/jobs/{job_id}/mjcf", 200, "download_mjcf"},
      {"GET", "/jobs/{job_id}/drake", 200, "download_drake"},
      {"GET", "/jobs/{job_id}/formats", 200, "list_formats"},
      {"GET", "/jobs/{job_id}/world", 200, "download_world"},
      {"GET", "/jobs/{job_id}/review", 200, "download_review"},
      {"POST", "/jobs/{job_id}/apply", 200, "apply_endpoint"},
      {"POST", "/jobs/{job_id}/motion", 200, "motion_endpoint"},
      {"POST", "/jobs/{job_id}/joints/set", 200, "set_joint_endpoint"},
      {"POST", "/jobs/{job_id}/sensors/add", 200, "add_sensor_endpoint"},
      {"POST", "/jobs/{job_id}/motion/trajectory", 200, "motion_trajectory_endpoint"},
      {"GET", "/jobs/{job_id}/queue", 200, "review_queue"},
      {"GET", "/jobs/{job_id}/wizard", 200, "review_wizard"},
      {"POST", "/jobs/{job_id}/bulk", 200, "bulk_edit"},
      {"POST", "/jobs/{job_id}/ik", 200, "ik_endpoint"},
      {"POST", "/jobs/{job_id}/reorient", 200, "reorient_endpoint"},
      {"GET", "/jobs/{job_id}/simulate", 200, "simulate_job"},
      {"GET", "/jobs/{job_id}/files/{path:path}", 200, "job_file"},
  };
  std::vector<std::string> registered, published_lines;
  for (const Route& route : live.app().routes().routes()) {
    // The registered route goes through the same formatting as the expected row, so the two lists
    // can differ only in their values.
    registered.push_back(Row{route.method, route.path, route.status, route.name}.line());
  }
  std::vector<std::string> published_paths, described_paths, published_ids;
  for (const Row& row : published) {
    published_lines.push_back(row.line());
    // The ":path" suffix belongs to the route table, where it marks the parameter that takes the
    // rest of the path. The description shows the bare parameter name, so it is dropped here.
    published_paths.push_back(row.path == "/jobs/{job_id}/files/{path:path}" ? "/jobs/{job_id}/files/{path}" : row.path);
    // The expected ids come from the application's own operation_id, so this comparison covers
    // which ids appear and where. Their format is pinned by the ids spelled out above.
    published_ids.push_back(operation_id(Route{row.method, row.path, row.status, row.handler}));
  }
  EXPECT_EQ(registered, published_lines);
  for (const auto& [path, operations] : api["paths"].items()) described_paths.push_back(path);
  EXPECT_EQ(described_paths, published_paths);
  EXPECT_EQ(order, published_ids);
  const Json convert = api["paths"]["/convert"]["post"];
  EXPECT_EQ(convert["parameters"].size(), 16u);
  EXPECT_EQ(convert["parameters"][0]["name"], "name");
  EXPECT_EQ(convert["parameters"][0]["description"], "Robot name override.");
  // One hull per link unless primitives are asked for, as the command line.
  EXPECT_EQ(convert["parameters"][2]["name"], "primitive_collision");
  EXPECT_EQ(convert["parameters"][2]["schema"]["default"], false);
  // USD is written as text by this build's own writer; the description asks
  // for no package.
  Json usd;
  for (const Json& parameter : convert["parameters"]) {
    // Looked up by name, so its position is free, unlike the parameters checked by index above. If
    // it were missing, the value would stay null and the next check would fail.
    if (parameter["name"] == "usd") usd = parameter;
  }
  EXPECT_EQ(usd["description"],
            "Also emit USD (Isaac) as USDA text from the built-in writer (no USD package needed; binary .usdc is "
            "not written).");
  EXPECT_TRUE(convert["responses"].contains("202") && convert["responses"].contains("422"));
  // The redo publishes each answer it gives, the refusals with their
  // {"detail"} body.
  const Json redo = api["paths"]["/jobs/{job_id}/redo"]["post"]["responses"];
  std::vector<std::string> statuses;
  for (const auto& [status, answer] : redo.items()) statuses.push_back(status);
  // The keys are compared as a list, so the statuses must also be published in ascending order.
  EXPECT_EQ(statuses, (std::vector<std::string>{"202", "404", "409", "410", "422"}));
  for (const char* status : {"404", "409", "410"}) {
    SCOPED_TRACE(status);
    EXPECT_FALSE(redo[status]["description"].get<std::string>().empty());
    EXPECT_EQ(redo[status]["content"]["application/json"]["schema"]["$ref"], "#/components/schemas/HTTPError");
  }
  EXPECT_EQ(api["components"]["schemas"]["HTTPError"]["required"], Json::array({"detail"}));
  // The counterpart to the redo: a conflict is described only for a route that gives one, not
  // added to every operation.
  EXPECT_FALSE(convert["responses"].contains("409"));
  // The paint form: one file part and two optional text fields with their
  // defaults, none of them a query parameter.
  const Json paint = api["components"]["schemas"]["Body_paint_endpoint_paint_post"];
  EXPECT_EQ(paint["required"], Json::array({"file"}));
  EXPECT_EQ(paint["properties"]["file"], (Json{{"type", "string"}, {"format", "binary"}, {"title", "File"}}));
  EXPECT_EQ(paint["properties"]["planes"], (Json{{"type", "string"},
                                                 {"title", "Planes"},
                                                 {"description", "JSON array of {point,normal} cut planes."},
                                                 {"default", "[]"}}));
  EXPECT_EQ(paint["properties"]["labels"], (Json{{"type", "string"},
                                                 {"title", "Labels"},
                                                 {"description", "JSON array of per-face part labels (optional)."},
                                                 {"default", ""}}));
  // The single query parameter is the name. The file, the planes and the labels travel in the form
  // and must not be listed a second time here.
  EXPECT_EQ(api["paths"]["/paint"]["post"]["parameters"].size(), 1u);
  EXPECT_EQ(api["paths"]["/paint"]["post"]["parameters"][0]["name"], "name");
  // "active" is the first model available; the text says when joint
  // inference uses one at all, and that it may choose another.
  const std::string health = api["paths"]["/health"]["get"]["description"].get<std::string>();
  // Only these phrases are fixed, so the text around them can be reworded. The whole description
  // is printed when one is not found.
  EXPECT_NE(health.find("only when `VANTOREL_USE_ML` is `1`, or `auto` with a model present"), std::string::npos) << health;
  EXPECT_NE(health.find("`active` does not say what served a job"), std::string::npos) << health;
  EXPECT_EQ(api["paths"]["/jobs/{job_id}/files/{path}"]["get"]["description"],
            "Serve a single output file (URDF or mesh) for the in-browser 3D viewer.");
}

TEST(ServiceApp, HealthOutsideCloudMode) {
  test_support::TempDir dir;
  const test_support::ScopedEnv root("VANTOREL_WORK_ROOT", std::nullopt);
  // The answer carries the first twelve characters of the commit, so this 40-character value comes
  // out as "0123456789ab".
  const test_support::ScopedEnv commit("GIT_COMMIT", "0123456789abcdef0123456789abcdef01234567");
  const test_support::ScopedEnv platform(PLATFORM_COMMIT_VARIABLE, "");
  LiveApp live(test_config(dir.path() / "jobs"));
  const Json health = json_of(send("GET", live.url("/health")));
  // The model part follows from the probes of the test configuration: no version text gives null
  // for torch, the three others report false, and with no model available the active one is
  // "heuristic".
  EXPECT_EQ(health, Json::parse(R"({"status": "ok", "jobs": 0, "cloud": false, "db": null, "db_ephemeral": null,
    "work_root_persistent": false, "ml": {"torch": null, "gnn": false, "pointnet": false, "tier1": false,
    "active": "heuristic"}, "commit": "0123456789ab"})"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : health.items()) keys.push_back(key);
  // Comparing the keys as a list fixes their order as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "jobs", "cloud", "db", "db_ephemeral", "work_root_persistent",
                                            "ml", "commit"}));
}

// The front end's files behind the API.
class FrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    static_dir_ = dir_.path() / "static";
    put_file(static_dir_ / "index.html", "<html>front</html>");
    // Shares its name with a route, so that a request for /health shows which of the two is
    // served.
    put_file(static_dir_ / "health", "a file named like a route");
    put_file(static_dir_ / "app.js", "console.log(1)");
    put_file(static_dir_ / "docs" / "index.html", "<html>docs</html>");
    put_file(dir_.path() / "outside.html", "outside");
    // The link lies inside the served folder while its target does not, so looking at the
    // requested path alone would not tell that the file is outside.
    fs::create_symlink(dir_.path() / "outside.html", static_dir_ / "leak.html");
    AppConfig config = test_config(dir_.path() / "jobs");
    // Replaces the folder that test_config leaves missing. The files are written first, so they
    // are all there when the service starts.
    config.static_dir = static_dir_;
    live_ = std::make_unique<LiveApp>(config);
  }
  test_support::TempDir dir_;
  fs::path static_dir_;
  // Declared last and so destroyed first: the service stops and its thread is joined before the
  // temporary folder beneath it is removed.
  std::unique_ptr<LiveApp> live_;
};

TEST_F(FrontEnd, IndexPageRevalidatesAndTheApiWins) {
  const auto index = send("GET", live_->url("/"));
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<html>front</html>");
  EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(index.header("Cache-Control"), "no-cache, must-revalidate");
  ASSERT_TRUE(index.header("ETag"));
  // Sending the tag back makes the service answer 304 without a body, so the page is checked on
  // each visit but sent only when it changed. The caching rule is repeated on the 304 so that it
  // keeps applying.
  const auto again = send("GET", live_->url("/"), std::nullopt, {{"If-None-Match", *index.header("ETag")}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.header("Cache-Control"), "no-cache, must-revalidate");
  EXPECT_TRUE(again.body.empty());
  const auto changed = send("GET", live_->url("/"), std::nullopt, {{"If-None-Match", "\"stale\""}});
  EXPECT_EQ(changed.status, 200);

  EXPECT_EQ(json_of(send("GET", live_->url("/health")))["status"], "ok");
  EXPECT_EQ(send("GET", live_->url("/app.js")).header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(send("GET", live_->url("/docs/")).body, "<html>docs</html>");
  // The exchange does not follow redirects, so the 307 itself can be checked. The slash is needed
  // because a browser resolves relative links against it: without it, a link in the page would
  // point beside the folder instead of into it.
  const RawAnswer folder = raw_exchange(live_->port(), "GET /docs?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(folder.status, 307);
  EXPECT_EQ(folder.header("Location"), "/docs/?x=1");
  // A doubled leading slash must not become a protocol-relative address
  // that sends the browser to another host named like the folder.
  const RawAnswer doubled = raw_exchange(live_->port(), "GET //docs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(doubled.status, 307);
  EXPECT_EQ(doubled.header("Location"), "/docs/");
  // Three ways to miss: a file that does not exist, a link that leads out of the folder, and
  // "%2e%2e", which decodes to "..". For the last two the target does exist, and the answer must
  // not differ from that for a missing file.
  for (const char* path : {"/missing.js", "/leak.html", "/%2e%2e/outside.html"}) {
    SCOPED_TRACE(path);
    // Sent raw so that the path reaches the service exactly as written, with its escapes
    // untouched.
    const RawAnswer missing =
        raw_exchange(live_->port(), std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(util::json_loads(missing.body)["detail"], "Not Found");
    EXPECT_FALSE(missing.header("Cache-Control"));
  }
}

}  // namespace
}  // namespace vantorel::service::http
