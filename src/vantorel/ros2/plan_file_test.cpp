/*
 * Writes one plan file per table row and checks which of four outcomes read_plan_file gives: a
 * plan, or one of three exception types. The types follow the reader's stages, from raw text
 * through the plan's structure to its validation, so a row also shows at which stage its input
 * stops.
 */
#include "vantorel/ros2/plan_file.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::ros2 {
namespace {

namespace fs = std::filesystem;

TEST(PlanFile, ReadValidatedOrRefusedByKind) {
  enum class Outcome { plan, not_text, not_a_plan, refused };
  struct Case {
    std::string what;
    std::string bytes;
    Outcome outcome;
  };
  // In the second row \xE9 opens a multi-byte sequence but a quote follows, which makes it invalid
  // UTF-8. The deeply nested row must end in an ordinary PlanFileError and not exhaust the stack.
  const std::vector<Case> cases = {
      {"a plan", "{\"robot_name\": \"rover\", \"notes\": [\"caf\xC3\xA9\"]}", Outcome::plan},
      {"not UTF-8", "{\"robot_name\": \"r\xE9\"}", Outcome::not_text},
      {"a byte-order mark", "\xEF\xBB\xBF{\"robot_name\": \"r\"}", Outcome::not_text},
      {"not JSON", "robot_name = r", Outcome::not_text},
      {"two documents", "{\"robot_name\": \"r\"} {}", Outcome::not_text},
      {"nested 100,000 deep", "{\"robot_name\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
       Outcome::not_text},
      {"a list", "[]", Outcome::not_a_plan},
      {"an unknown key", "{\"robot_name\": \"r\", \"target\": \"gz\"}", Outcome::not_a_plan},
      {"an invalid plan", "{\"robot_name\": \"r\", \"sim\": \"isaac\"}", Outcome::refused},
  };
  test_support::TempDir tmp;
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share the same assertions.
    SCOPED_TRACE(c.what);
    const fs::path file = tmp.write("plan.json", c.bytes);
    switch (c.outcome) {
      case Outcome::plan:
        EXPECT_EQ(read_plan_file(file), (schema::StackPlan{.robot_name = "rover", .notes = {"caf\xC3\xA9"}}));
        break;
      case Outcome::not_text:
        EXPECT_THROW(read_plan_file(file), PlanFileError);
        break;
      case Outcome::not_a_plan:
        EXPECT_THROW(read_plan_file(file), schema::ContractReadError);
        break;
      case Outcome::refused:
        EXPECT_THROW(read_plan_file(file), schema::SchemaValidationError);
        break;
    }
  }
  // A missing file is reported by the file read itself, before any check of the text.
  EXPECT_THROW(read_plan_file(tmp.path() / "missing.json"), fs::filesystem_error);
}

}  // namespace
}  // namespace vantorel::ros2
