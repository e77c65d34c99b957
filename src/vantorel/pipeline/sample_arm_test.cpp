// The bundled sample arm, converted as a new user converts it: an arm
// standing on its plate, welded to the world, whatever its part names read
// as ("carriage" holds the vehicle keyword "car") and with or without a
// class given.

#include <gtest/gtest.h>

#include "test_support/quick_conversion.h"
#include "test_support/test_support.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/util/files.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

TEST(BundledSampleArm, IsWeldedToTheWorld) {
  struct Case {
    const char* input;
    std::optional<std::string> robot_class;
  };
  const Case cases[] = {
      {"arm.step", std::nullopt}, {"arm.step", "robot arm"}, {"arm.glb", std::nullopt}, {"arm.glb", "robot arm"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " class " + c.robot_class.value_or("(none)"));
    test_support::TempDir tmp;
    PipelineOptions options = test_support::quick_conversion_options();
    options.robot_class = c.robot_class;
    const models::ConversionResult result =
        convert(test_support::source_dir() / "examples/arm" / c.input, tmp.path() / "out", options);
    ASSERT_TRUE(result.orientation && result.orientation->contains("base"));
    const Json& base = result.orientation->at("base");
    EXPECT_TRUE(base.value("anchored", false)) << base.dump();
    EXPECT_EQ(base.value("evidence", std::string()).find("vehicle"), std::string::npos) << base.dump();
    // No wheel was made of the arm's discs.
    for (const auto& joint : result.joints) EXPECT_NE(joint.kind, models::JointKind::CONTINUOUS) << joint.child;
    const std::string urdf = util::read_text_file(result.urdf_path);
    EXPECT_NE(urdf.find("<link name=\"world\""), std::string::npos);
  }
}

}  // namespace
}  // namespace vantorel::pipeline
