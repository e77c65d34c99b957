/*
 * Tests the token bucket with explicit times, and the limiter through a clock moved by hand, so
 * refills are exact and nothing sleeps. A table covers how a request's headers, peer and verifier
 * become a client key. The remaining tests join these pieces: racing threads on one key, the
 * dropping of idle buckets, and requests that change their key each time.
 */
#include "vantorel/security/ratelimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::security {
namespace {

// A clock the test moves by hand.
struct FakeClock {
  // Shared, because the limiter holds its own copy of the clock function and must still see later
  // advances.
  std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1000.0);
  MonotonicClock clock() const {
    return [now = now] { return now->load(); };
  }
  // The load and the store are two steps, so only one thread may advance the clock at a time.
  void advance(double seconds) { now->store(now->load() + seconds); }
};

TEST(TokenBucket, BurstRefusalRefill) {
  TokenBucket bucket = TokenBucket::make(3.0, 1.0, 0.0);
  EXPECT_EQ(bucket.tokens, 3.0);  // 0 at construction means full
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bucket.allow(1.0, 0.0)) << i;
  EXPECT_FALSE(bucket.allow(1.0, 0.0));
  // Half a second brings 0.5 tokens, too few for a cost of 1. They stay in the bucket, so the next
  // half second completes the token.
  EXPECT_FALSE(bucket.allow(1.0, 0.5));
  EXPECT_EQ(bucket.updated, 0.5);  // a refusal refills and moves the clock, takes nothing
  EXPECT_TRUE(bucket.allow(1.0, 1.0));
  // Exactly the cost is enough and leaves nothing.
  EXPECT_TRUE(bucket.allow(1.0, 2.0));
  EXPECT_EQ(bucket.tokens, 0.0);
  // An earlier reading adds nothing and moves `updated` back.
  EXPECT_FALSE(bucket.allow(1.0, 1.5));
  EXPECT_EQ(bucket.updated, 1.5);
  // Idle for ages: never above capacity; a cost above it never passes.
  EXPECT_FALSE(bucket.allow(3.5, 1e9));
  EXPECT_EQ(bucket.tokens, 3.0);
  // A starting amount other than 0 is kept as given.
  EXPECT_EQ(TokenBucket::make(3.0, 1.0, 0.0, 1.5).tokens, 1.5);
}

TEST(RateLimiter, TwoAndAHalfPerMinute) {
  FakeClock time;
  RateLimiter limiter(2.5, 60.0, time.clock());
  EXPECT_TRUE(limiter.allow("ip:a"));
  EXPECT_TRUE(limiter.allow("ip:a"));
  EXPECT_FALSE(limiter.allow("ip:a"));
  EXPECT_TRUE(limiter.allow("ip:b"));  // another client has its own bucket
  // Two admissions left 0.5 tokens; 11.9 s adds about 0.496, just short of 1. The refused call
  // keeps that refill, so 0.1 s more is enough.
  time.advance(11.9);
  EXPECT_FALSE(limiter.allow("ip:a"));
  time.advance(0.1);
  EXPECT_TRUE(limiter.allow("ip:a"));  // 0.5 + 12 s x 2.5/60 = 1 token
  EXPECT_FALSE(limiter.allow("ip:a"));
}

TEST(RateLimiter, EdgesOfCapacityAndPeriod) {
  FakeClock time;
  // With no capacity the bucket stays at 0 tokens: a cost of 1 is refused, while a cost of 0
  // passes because 0 covers it.
  RateLimiter empty(0.0, 60.0, time.clock());
  EXPECT_FALSE(empty.allow("k"));
  EXPECT_TRUE(empty.allow("k", 0.0));
  EXPECT_THROW(RateLimiter(10.0, 0.0, time.clock()), std::domain_error);
}

TEST(RateLimiter, ThreadsOnOneKeyAdmitExactlyTheCapacity) {
  FakeClock time;  // frozen: nothing refills while they race
  RateLimiter limiter(50.0, 60.0, time.clock());
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  // 1600 calls compete for 50 tokens. Lookup, creation and charge happen under one lock, so no
  // token is spent twice and only one bucket is made.
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) admitted += limiter.allow("ip:shared") ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(admitted.load(), 50);
  EXPECT_EQ(limiter.bucket_count(), 1u);
}

TEST(RateLimiter, IdleBucketsArePrunedAndComeBackFull) {
  FakeClock time;
  RateLimiter limiter(2.0, 60.0, time.clock());
  // Each key spends one of its two tokens; the next two calls empty the bucket of "ip:0" and then
  // meet a refusal.
  for (int i = 0; i < 100; ++i) limiter.allow("ip:" + std::to_string(i));
  EXPECT_TRUE(limiter.allow("ip:0"));
  EXPECT_FALSE(limiter.allow("ip:0"));
  EXPECT_EQ(limiter.bucket_count(), 100u);
  // A full period has passed, so even the emptied bucket has refilled: 0 + 60 x 2/60 = 2. The next
  // request sweeps all 100 before adding its own; bucket_count alone would drop nothing.
  time.advance(60.0);
  EXPECT_TRUE(limiter.allow("ip:new"));
  EXPECT_EQ(limiter.bucket_count(), 1u);
  EXPECT_TRUE(limiter.allow("ip:0"));
  EXPECT_TRUE(limiter.allow("ip:0"));
  EXPECT_FALSE(limiter.allow("ip:0"));
}

TEST(ClientKey, TableOfRequests) {
  const KeyVerifier accept_all = [](std::string_view) { return true; };
  const KeyVerifier only_good = [](std::string_view key) { return key == "good-key"; };
  // 30 characters, so the cut at 24 removes the last six.
  const std::string long_key = "abcdefghijklmnopqrstuvwxyz0123";
  struct Case {
    std::string name;
    ClientRequest request;
    KeyVerifier verifier;
    std::string expected;
  };
  // An empty verifier is never called and leads straight to the address. A bearer token is
  // stripped of blanks first, so one made of blanks counts as no key.
  const std::vector<Case> cases = {
      {"no verifier: a key buys nothing", {{{"X-Api-Key", "anything"}}, "10.0.0.1"}, {}, "ip:10.0.0.1"},
      {"verified key, first 24 characters",
       {{{"x-api-key", long_key}}, "10.0.0.1"},
       accept_all,
       "key:" + long_key.substr(0, 24)},
      {"unverified key falls back to the address", {{{"x-api-key", "forged"}}, "10.0.0.1"}, only_good, "ip:10.0.0.1"},
      {"the key wins over a bearer token",
       {{{"authorization", "Bearer tok"}, {"x-api-key", "good-key"}}, "h"},
       only_good,
       "key:good-key"},
      {"bearer in any case, token in its own",
       {{{"Authorization", "bEaReR  MixedToken "}}, "h"},
       accept_all,
       "key:MixedToken"},
      {"empty key, bearer used", {{{"x-api-key", ""}, {"authorization", "bearer t"}}, "h"}, accept_all, "key:t"},
      {"bearer with blanks only", {{{"authorization", "Bearer    "}}, "h"}, accept_all, "ip:h"},
      {"another scheme", {{{"authorization", "Basic dXNlcg=="}}, "h"}, accept_all, "ip:h"},
      {"no peer", {{}, std::nullopt}, {}, "ip:unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client_key(c.request, c.verifier), c.expected);
  }
}

TEST(RateLimiter, MadeUpKeysDoNotBuyFreshBuckets) {
  FakeClock time;
  RateLimiter limiter(2.0, 60.0, time.clock());
  int admitted = 0;
  for (int i = 0; i < 10; ++i) {
    const ClientRequest request{{{"x-api-key", "made-up-" + std::to_string(i)}}, "192.0.2.7"};
    admitted += limiter.allow_request(request) ? 1 : 0;
  }
  EXPECT_EQ(admitted, 2);
  // With a verifier, two verified keys that share 24 characters share one bucket.
  RateLimiter hosted(1.0, 60.0, time.clock(), [](std::string_view) { return true; });
  // The verifier sees all 25 characters; the cut comes afterwards and removes the one that
  // differs. The peers differ as well, so the refusal can only come from the shared key.
  const std::string prefix(24, 'k');
  EXPECT_TRUE(hosted.allow_request({{{"x-api-key", prefix + "1"}}, "a"}));
  EXPECT_FALSE(hosted.allow_request({{{"x-api-key", prefix + "2"}}, "b"}));
}

}  // namespace
}  // namespace vantorel::security
