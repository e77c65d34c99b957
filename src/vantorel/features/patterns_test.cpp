#include "vantorel/features/patterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantorel::features {
namespace {

TEST(SignatureKey, TextAndKeyOfTheUnitCube) {
  const GeometrySignature cube{8, 12, {1.0, 1.0, 1.0}, 1.0};
  EXPECT_EQ(signature_text(cube), "(8, 12, (1.0, 1.0, 1.0), 1.0)");
  EXPECT_EQ(signature_key(cube), "c2db1fd30a647ca8");
}

TEST(SignatureKey, FloatsAreWrittenTheShortestWay) {
  const GeometrySignature s{36, 68, {0.0125, 3.0, 1e16}, 6e-06};
  EXPECT_EQ(signature_text(s), "(36, 68, (0.0125, 3.0, 1e+16), 6e-06)");
  const GeometrySignature odd{0, 0, {std::nan(""), std::numeric_limits<double>::infinity(), 2.5e-07}, 0.0};
  EXPECT_EQ(signature_text(odd), "(0, 0, (nan, inf, 2.5e-07), 0.0)");
  const auto key = signature_key(s);
  ASSERT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::features
