#include "vantorel/errors.h"

#include <gtest/gtest.h>

#include "vantorel/util/pytext.h"

namespace vantorel::errors {
namespace {

VANTOREL_DECLARE_ERROR(CustomError, "custom", 409);

class PlainMember : public VantorelError {
 public:
  using VantorelError::VantorelError;
};

TEST(Errors, CodeAndStatusTable) {
  struct Case {
    const VantorelError& error;
    std::string code;
    int status;
  };
  const VantorelError base("m");
  const UnsupportedInputError unsupported("m");
  const EmptyInputError empty("m");
  const InputTooLargeError large("m");
  const IngestFailedError ingest("m");
  const ModelFromUrdfError model("m");
  const PlainMember plain("m");
  const Case cases[] = {{base, "error", 400},           {unsupported, "unsupported_input", 415},
                        {empty, "empty_input", 422},    {large, "input_too_large", 413},
                        {ingest, "ingest_failed", 422}, {model, "model_from_urdf_failed", 422},
                        {plain, "error", 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.http_status(), c.status);
    EXPECT_EQ(c.error.to_dict().at("error"), c.code);
  }
  EXPECT_STREQ(IngestFailedError::kCode, "ingest_failed");
  EXPECT_EQ(EmptyInputError::kHttpStatus, IngestFailedError::kHttpStatus);
}

TEST(Errors, ToDictKeysInOrderAndTextIsMessage) {
  const InputTooLargeError e("too many parts");
  EXPECT_EQ(util::json_dumps(e.to_dict()), "{\"error\": \"input_too_large\", \"message\": \"too many parts\"}");
  EXPECT_STREQ(e.what(), "too many parts");
  const EmptyInputError blank("");
  EXPECT_EQ(blank.message(), "");
  EXPECT_STREQ(blank.what(), "");
}

TEST(Errors, HandlersCatchByFamily) {
  try {
    throw CustomError("boom");
  } catch (const UnsupportedInputError&) {
    FAIL() << "a sibling must not catch";
  } catch (const VantorelError& e) {
    EXPECT_STREQ(e.code(), "custom");
    EXPECT_EQ(e.http_status(), 409);
  }
}

}  // namespace
}  // namespace vantorel::errors
