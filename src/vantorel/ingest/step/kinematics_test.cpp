/*
 * Covers the scan on a kernel without the kinematics tool, then the mapping from type names to
 * mates, which needs no kernel and is therefore tested directly.
 */
#include "vantorel/ingest/step/kinematics.h"

#include <gtest/gtest.h>

#include "test_support/step_fixtures.h"
#include "test_support/test_support.h"

namespace vantorel::ingest::step {
namespace {

using models::JointKind;

TEST(ScanStepKinematics, KernelWithoutTheToolGivesNothing) {
  // An assertion, so a build that has the tool stops here instead of failing on the expectations
  // below.
  ASSERT_FALSE(kinematics_available());  // OpenCASCADE 7.6 has no kinematics tool
  test_support::TempDir dir;
  test_support::write_step(test_support::shaft_in_bore(), dir.path() / "pair.step");
  EXPECT_TRUE(scan_step_kinematics(dir.path() / "pair.step").empty());
  // A missing file gives the same empty answer as a real one, without an exception.
  EXPECT_TRUE(scan_step_kinematics(dir.path() / "missing.step").empty());
}

TEST(ScanStepKinematics, MechanismTypeNamesBecomeMates) {
  const std::vector<std::optional<std::string>> types = {
      "StepKinematics_RevolutePair",     // no underscore before "pair": no key
      "XCAFKin_Revolute_Pair",           std::nullopt,  // unreadable mechanism: skipped
      "Kin_Spherical_Pair_With_Range",   "Some_Gear_Pair",
      "PLANAR_PAIR",
  };
  const std::vector<NativeMate> mates = detail::mates_from_mechanism_types(types);
  // Six entries leave three mates: the unmatched first name, the nullopt and the gear pair drop
  // out, and the rest keep their order.
  ASSERT_EQ(mates.size(), 3u);
  EXPECT_EQ(mates[0], (NativeMate{JointKind::REVOLUTE, std::nullopt, std::nullopt, "xcafkin_revolute_pair"}));
  EXPECT_EQ(mates[1].kind, JointKind::SPHERICAL);
  EXPECT_EQ(mates[1].pair_type, "kin_spherical_pair_with_range");
  EXPECT_EQ(mates[2].kind, JointKind::PLANAR);
}

}  // namespace
}  // namespace vantorel::ingest::step
