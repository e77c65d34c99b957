#include "vantorel/util/ament_index.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support/test_support.h"

namespace vantorel::util {
namespace {

namespace fs = std::filesystem;

TEST(AmentIndex, FirstListingPrefixWinsAndNamesStayInside) {
  test_support::TempDir tmp;
  tmp.write("a/share/ament_index/resource_index/packages/arm_description", "");
  tmp.write("b/share/ament_index/resource_index/packages/arm_description", "");
  tmp.write("b/share/ament_index/resource_index/packages/rover", "");
  // A folder named like a package but not in the index is not installed.
  tmp.write("a/share/rover/urdf/rover.urdf", "<robot/>");
  const std::string a = (tmp.path() / "a").string(), b = (tmp.path() / "b").string();
  test_support::ScopedEnv env("AMENT_PREFIX_PATH", "::" + a + ":" + b + ":");
  EXPECT_EQ(ament_package_share("arm_description"), tmp.path() / "a" / "share" / "arm_description");
  EXPECT_EQ(ament_package_share("rover"), tmp.path() / "b" / "share" / "rover");
  for (const char* name : {"missing", "", ".", "..", "../packages/rover", "x/../rover"}) {
    EXPECT_EQ(ament_package_share(name), std::nullopt) << name;
  }
}

TEST(AmentIndex, UnsetOrEmptyVariableFindsNothing) {
  {
    test_support::ScopedEnv env("AMENT_PREFIX_PATH", std::nullopt);
    EXPECT_EQ(ament_package_share("rclcpp"), std::nullopt);
  }
  test_support::ScopedEnv env("AMENT_PREFIX_PATH", "");
  EXPECT_EQ(ament_package_share("rclcpp"), std::nullopt);
}

// Debian's ament-cmake registers its packages in the index under /usr.
TEST(AmentIndex, FindsWhatDebiansAmentCmakeInstalled) {
  if (!fs::exists("/usr/share/ament_index/resource_index/packages/ament_cmake")) {
    GTEST_SKIP() << "ament-cmake is not installed";
  }
  test_support::ScopedEnv env("AMENT_PREFIX_PATH", "/usr");
  EXPECT_EQ(ament_package_share("ament_cmake"), fs::path("/usr/share/ament_cmake"));
}

}  // namespace
}  // namespace vantorel::util
