// Which guesses the finish's MuJoCo check leaves written fixed: a weld of a
// guess beside a failing reading stands only where it mends that reading.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/finish/fixtures_test.h"
#include "vantorel/util/files.h"

namespace vantorel::finish {
namespace {

using namespace testing;

// The base turns the arm on a read hinge; the tip hangs from the arm on a
// hinge guessed for want of evidence. MuJoCo finds the arm's hinge locked
// as written: with the tip moving only (a weld of the tip mends it), or
// whatever the tip does (the lock is the arm's own). The tip is written
// fixed only where its weld mended the arm; otherwise it stays movable, in
// review, and the warning says why.
TEST(FinalizeWelds, AGuessBesideAFailingReadingStaysFixedOnlyWhereItsWeldMendsIt) {
  struct Case {
    const char* label;
    bool locked_whatever_the_tip_does;
    JointKind tip;
    int checks;
    const char* warning;
  };
  const Case cases[] = {
      {"the weld mends the arm", false, JointKind::FIXED, 2,
       "[WARNING] simulation: 1 joint(s) guessed for want of evidence are written fixed"},
      {"the arm locks as much with the tip fixed", true, JointKind::REVOLUTE, 3,
       "[WARNING] simulation: 1 joint(s) guessed for want of evidence sat beside a joint that locked or was thrown "
       "about in MuJoCo and stay movable: that joint misbehaved as much with them written fixed (tip)"},
  };
  const test_support::ScopedEnv moment("SOURCE_DATE_EPOCH", "1700000000");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    std::vector<std::string> calls;
    auto services = recording_services(calls);
    int checks = 0;
    std::vector<bool> tip_moved;  // in each URDF checked
    services.verify_result = [&](const models::ConversionResult& result, const Path&) {
      ++checks;
      const std::string urdf = util::read_text_file(result.urdf_path);
      const bool tip_moves = urdf.find(R"(<joint name="j_tip" type="revolute")") != std::string::npos;
      tip_moved.push_back(tip_moves);
      RoundTripReport report{.reference = {.fmt = "urdf", .path = "", .parsed = true, .ok = true, .message = "parsed"}};
      const bool locked = c.locked_whatever_the_tip_does || tip_moves;
      report.motion.push_back({.fmt = "urdf",
                               .path = result.urdf_path.string(),
                               .joints = {{.name = "j_arm", .type = "hinge", .locked = locked},
                                          {.name = "j_tip", .type = "hinge"}}});
      return report;
    };
    auto joints = arm_with_guessed_tip();
    PipelineOptions options;
    options.verify_roundtrip = true;
    options.validate_sim = true;
    auto parts = arm_parts();
    const auto r = finalize("arm", parts, joints, tmp.path(), options, std::nullopt, std::nullopt, services);
    EXPECT_EQ(checks, c.checks);
    ASSERT_FALSE(tip_moved.empty());
    // The first check reads the tip as guessed, the second with it fixed.
    EXPECT_TRUE(tip_moved.front());
    if (tip_moved.size() > 1) {
      EXPECT_FALSE(tip_moved[1]);
    }
    EXPECT_EQ(r.joints[1].kind, c.tip);
    EXPECT_EQ(r.joints[1].source, "guess:no-motion(held)");  // it stays in review
    const std::string urdf = util::read_text_file(r.urdf_path);
    EXPECT_NE(urdf.find(c.tip == JointKind::FIXED ? R"(<joint name="j_tip" type="fixed")"
                                                  : R"(<joint name="j_tip" type="revolute")"),
              std::string::npos);
    const auto warned = std::ranges::count_if(
        r.validation_warnings, [&](const std::string& w) { return w.starts_with(c.warning); });
    EXPECT_EQ(warned, 1);
  }
}

}  // namespace
}  // namespace vantorel::finish
