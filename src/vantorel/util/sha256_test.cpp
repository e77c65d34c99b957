#include "vantorel/util/sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support/test_child.h"
#include "test_support/test_support.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/sha1.h"

namespace vantorel::util {
namespace {

TEST(Sha256, KnownDigestsInPiecesAndWhole) {
  // FIPS 180-2 test vectors.
  const struct {
    std::string text;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.text), c.hex);
    Sha256 pieces;
    for (std::size_t at = 0; at < c.text.size(); at += 7) pieces.update(std::string_view(c.text).substr(at, 7));
    EXPECT_EQ(pieces.hex_digest(), c.hex);
    Sha256 raw;
    raw.update(c.text);
    const std::string bytes = raw.digest();
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), std::stoul(std::string(c.hex, 2), nullptr, 16));
  }
}

TEST(Sha256, TellsADigestsForm) {
  EXPECT_TRUE(is_sha256_hex(sha256_hex("x")));
  EXPECT_FALSE(is_sha256_hex(""));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(64, 'A')));  // upper case is not our form
  EXPECT_FALSE(is_sha256_hex(std::string(62, 'a') + "/x"));
}

// The set-up runs beside the first digests of the process, which must come
// out the same; a second call starts nothing, so a service that converts
// many times sets up once. Run in a fresh process of this program, for the
// set-up starts once per process and an earlier test of the same process
// may have started it; it writes "done" to VANTOREL_DIGESTS_DONE once
// every check has run.
TEST(Sha256, SetUpAheadChild) {
  const std::optional<std::string> done = get_env("VANTOREL_DIGESTS_DONE");
  if (!done) GTEST_SKIP() << "runs only as the child of the set-up test";
  {
    // One thread: nothing starts, and the next call is still the first.
    const ConcurrencyLimit one(1);
    EXPECT_FALSE(set_up_digests_ahead().valid());
  }
  // The process's first call with threads to spare starts the set-up.
  std::future<void> ahead = set_up_digests_ahead();
  ASSERT_TRUE(ahead.valid());
  std::vector<std::string> sha1(4), sha256(4);
  std::vector<std::thread> askers;
  for (std::size_t i = 0; i < sha1.size(); ++i) {
    askers.emplace_back([&, i] {
      sha1[i] = sha1_hex("abc");
      sha256[i] = sha256_hex("abc");
    });
  }
  for (auto& t : askers) t.join();
  for (std::size_t i = 0; i < sha1.size(); ++i) {
    EXPECT_EQ(sha1[i], "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha256[i], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
  ahead.get();
  EXPECT_FALSE(set_up_digests_ahead().valid());
  write_text_file(*done, "done");
}

TEST(Sha256, DigestsAskedForWhileTheSetUpRunsAheadAreRight) {
  if (concurrency() <= 1) GTEST_SKIP() << "one core: nothing is set up ahead";
  const test_support::TempDir tmp;
  const std::filesystem::path done = tmp.path() / "done";
  EXPECT_EQ(test_support::run_test_in_child("Sha256.SetUpAheadChild", {"VANTOREL_DIGESTS_DONE=" + done.string()}), 0);
  EXPECT_TRUE(std::filesystem::exists(done)) << "the child ran none of its checks";
}

}  // namespace
}  // namespace vantorel::util
