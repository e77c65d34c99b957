/*
 * Checks yaml_values through the repr of its result, so a scalar read with the wrong type fails
 * even when its text looks the same. A table of scalars goes through a helper that makes each the
 * value of a one-key mapping, while refused documents are checked by the kind and prefix of the
 * error. A new Budget is made for each document read.
 */
#include "vantorel/xacro/yaml_values.h"

#include <gtest/gtest.h>

#include <string>

#include "vantorel/xacro/errors.h"

namespace vantorel::xacro {
namespace {

std::string typed(const std::string& scalar) {
  Budget budget;
  const Value v = yaml_values("k: " + scalar, "t.yaml", budget);
  return to_repr(*v.as_dict().find(Value("k")));
}

// Plain scalars typed as the YAML 1.1 safe loader types them.
TEST(XacroYaml, ScalarsTypedAsYaml11) {
  struct Case {
    const char* scalar;
    const char* repr;
  };
  // Worked values: "1:30" is 1*60 + 30 = 90, "012" is 1*8 + 2 = 10, and five millimeters are 0.005
  // metres. Quotes inside the expected repr mark a result that stayed text.
  const Case cases[] = {
      {"~", "None"},          {"null", "None"},       {"", "None"},           {"yes", "True"},
      {"Off", "False"},       {"TRUE", "True"},       {"tRue", "'tRue'"},     {"12", "12"},
      {"-1_000", "-1000"},    {"012", "10"},          {"0x1F", "31"},         {"0b101", "5"},
      {"1:30", "90"},         {"1.5", "1.5"},         {".5", "0.5"},          {"1.0e+3", "1000.0"},
      {"1e3", "'1e3'"},       {"1.", "1.0"},          {".inf", "inf"},        {"-.Inf", "-inf"},
      {".nan", "nan"},        {"'12'", "'12'"},       {"\"yes\"", "'yes'"},   {"!!str 12", "'12'"},
      {"!!float 1", "1.0"},   {"!degrees 180", "3.141592653589793"},          {"!radians pi / 2", "1.5707963267948966"},
      {"!millimeters 5", "0.005"},                    {"!inches 1", "0.0254"}, {"[1, two]", "[1, 'two']"},
      {"{a: 1}", "{'a': 1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scalar);
    EXPECT_EQ(typed(c.scalar), c.repr);
  }
}

TEST(XacroYaml, BadDocumentsAreYamlErrors) {
  // The last two fail inside the unit expression, yet must surface as YamlError too.
  for (const char* text : {"a: [1, 2", "a: !unknown 3", "a: !degrees abc", "a: !degrees __import__('os')"}) {
    SCOPED_TRACE(text);
    Budget budget;
    try {
      yaml_values(text, "t.yaml", budget);
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), "YamlError");
      EXPECT_TRUE(std::string(e.what()).starts_with("t.yaml: ")) << e.what();
    }
  }
  // The 300 brackets are closed again below, so the nesting, above the limit of 200, is what gets
  // refused.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "[";
  Budget budget;
  EXPECT_THROW(yaml_values(deep + std::string(300, ']'), "d.yaml", budget), Error);
}

}  // namespace
}  // namespace vantorel::xacro
