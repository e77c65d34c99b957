#include "vantorel/ingest/onshape_api/signing.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <set>

namespace vantorel::ingest::onshape_api {
namespace {

// Vectors computed with Python's hmac and base64 modules over the six-line
// text of the Onshape scheme.
TEST(OnshapeSigning, SignatureVectors) {
  struct Case {
    const char* path;
    const char* query;
    const char* signature;
  };
  const Case cases[] = {
      {"/api/documents/ABC", "", "pEiKWrsHOXFNWNn9OwfwbBRLNg0rb3Q1qgz3fzmkh1k="},
      {"/api/assemblies/d/ABC/v/DEF/e/GHI",
       "includeMateFeatures=true&configuration=default&useMassPropertyOverrides=True",
       "TgmAJmR8RTrry0t0SCQpXB0QzybPENBDMj34s5WBQjY="},
      {"/api/parts/d/ABC/m/M1/e/E1/partid/JHD%2b/stl", "configuration=a+b%2F%C3%A9&linkDocumentId=XYZ",
       "2nyNmhr1XKXr3p786FeuPN59hKXIAuapsDZMUCoLMzA="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(sign_request("get", "0123456789abcdefABCDEFxyz", "Mon, 01 Jan 2024 00:00:00 GMT", c.path, c.query,
                           "application/json", "test-secret-key"),
              c.signature);
  }
  // The text is lower-cased before signing: case in the method, nonce or
  // path does not change the signature, the key's case does.
  EXPECT_EQ(sign_request("GET", "0123456789ABCDEFABCDEFXYZ", "MON, 01 JAN 2024 00:00:00 gmt", "/API/DOCUMENTS/abc",
                         "", "Application/JSON", "test-secret-key"),
            "pEiKWrsHOXFNWNn9OwfwbBRLNg0rb3Q1qgz3fzmkh1k=");
  EXPECT_NE(sign_request("get", "0123456789abcdefABCDEFxyz", "Mon, 01 Jan 2024 00:00:00 GMT", "/api/documents/ABC",
                         "", "application/json", "TEST-secret-key"),
            "pEiKWrsHOXFNWNn9OwfwbBRLNg0rb3Q1qgz3fzmkh1k=");
}

TEST(OnshapeSigning, QueryEncodingAndRedirectQueries) {
  EXPECT_EQ(encode_query({}), "");
  EXPECT_EQ(encode_query({{"configuration", "a b/\xC3\xA9"}, {"linkDocumentId", "XYZ"}}),
            "configuration=a+b%2F%C3%A9&linkDocumentId=XYZ");
  EXPECT_EQ(encode_query({{"k~_.-", "&=+%?#"}}), "k~_.-=%26%3D%2B%25%3F%23");

  // Form data: "+" a blank, escapes decoded, empty values dropped, a name's
  // first value kept, names in order of first appearance.
  const Query parsed = parse_query("b=2&a=x+y%2Fz&empty=&b=3&novalue&=v&c=%C3%A9&bad=%zz");
  const Query expected = {{"b", "2"}, {"a", "x y/z"}, {"", "v"}, {"c", "\xC3\xA9"}, {"bad", "%zz"}};
  EXPECT_EQ(parsed, expected);
  EXPECT_EQ(parse_query(""), Query{});
  EXPECT_EQ(parse_query("x=%FF"), (Query{{"x", "\xEF\xBF\xBD"}}));  // invalid UTF-8 replaced
}

TEST(OnshapeSigning, DateIsEnglishWhateverTheLocale) {
  const auto when = std::chrono::system_clock::from_time_t(1704067200);  // 2024-01-01 00:00:00 UTC, a Monday
  EXPECT_EQ(http_date(when), "Mon, 01 Jan 2024 00:00:00 GMT");
  EXPECT_EQ(http_date(std::chrono::system_clock::from_time_t(951827696)), "Tue, 29 Feb 2000 12:34:56 GMT");
  // A process whose C locale names days in another language still writes English.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) == nullptr) continue;
    EXPECT_EQ(http_date(when), "Mon, 01 Jan 2024 00:00:00 GMT") << name;
  }
  std::setlocale(LC_ALL, before.c_str());
}

TEST(OnshapeSigning, NonceIsFreshAndUsesTheWholeAlphabet) {
  std::set<std::string> nonces;
  std::set<char> seen;
  for (int i = 0; i < 400; ++i) {
    const std::string nonce = make_nonce();
    ASSERT_EQ(nonce.size(), NONCE_LENGTH);
    for (const char c : nonce) {
      ASSERT_NE(NONCE_ALPHABET.find(c), std::string_view::npos) << nonce;
      seen.insert(c);
    }
    nonces.insert(nonce);
  }
  EXPECT_EQ(nonces.size(), 400u);
  // 10,000 draws over 62 characters: every one appears.
  EXPECT_EQ(seen.size(), NONCE_ALPHABET.size());
}

TEST(OnshapeSigning, DigestsAndBase64) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(hmac_sha256("key", "data").size(), 32u);
}

}  // namespace
}  // namespace vantorel::ingest::onshape_api
