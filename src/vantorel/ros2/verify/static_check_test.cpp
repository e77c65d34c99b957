#include "vantorel/ros2/verify/static_check.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifest = "<?xml version=\"1.0\"?>\n<package format=\"3\"><name>p</name></package>\n";
constexpr const char* kLaunch = "from launch import LaunchDescription\n\ndef generate_launch_description():\n"
                                "    return LaunchDescription([])\n";

// The problem a workspace without a robot description ends with.
const std::string kSkeleton =
    "no robot description: the workspace has no src/*_description/urdf/*.urdf (a skeleton written from a plan "
    "alone), so nothing of the robot was checked";

schema::StackPlan plan_named(const std::string& name, std::vector<std::string> packages = {}) {
  schema::StackPlan plan;
  plan.robot_name = name;
  plan.packages = std::move(packages);
  return plan;
}

void write_package(const test_support::TempDir& ws, const std::string& name) {
  ws.write("src/" + name + "/package.xml", kManifest);
  ws.write("src/" + name + "/CMakeLists.txt", "project(" + name + ")\n");
  ws.write("src/" + name + "/launch/a.launch.py", kLaunch);
}

TEST(StaticStage, AWellFormedWorkspacePassesWithEvidenceInCodePointOrder) {
  test_support::TempDir ws;
  for (const char* name : {"bot_description", "Bot_control", "bot_bringup"}) write_package(ws, name);
  ws.write("src/bot_description/urdf/bot.urdf", "<robot name=\"bot\"><link name=\"base_link\"/></robot>");
  ws.write("src/README.md", "not a package");
  const schema::VerdictReport report = verify_stub(ws.path(), plan_named("bot"));
  EXPECT_EQ(report.robot_name, "bot");
  ASSERT_EQ(report.checks.size(), 1u);
  const schema::GateCheck& check = report.checks[0];
  EXPECT_EQ(check.stage, "static");
  EXPECT_TRUE(check.passed);
  EXPECT_EQ(check.message, "static check passed");
  EXPECT_EQ(check.taxonomy_class, std::nullopt);
  EXPECT_EQ(check.repair_applied, std::nullopt);
  EXPECT_EQ(report.recording_paths, Json::object());
  const Json& entries = check.evidence.at("packages_checked");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(util::json_dumps(entries[0]),
            R"({"package": "Bot_control", "package_xml": true, "cmakelists": true, "package_xml_parses": true, )"
            R"("launch_files_valid_python": true})");
  EXPECT_EQ(entries[1]["package"], "bot_bringup");
  EXPECT_EQ(entries[2]["package"], "bot_description");
}

TEST(StaticStage, EveryDefectIsReportedInOneMessage) {
  test_support::TempDir ws;
  write_package(ws, "a_pkg");
  ws.write("src/a_pkg/package.xml", "<package><name>p</package>");
  ws.write("src/a_pkg/launch/b.launch.py", "def f(:\n    pass\n");
  ws.write("src/a_pkg/launch/c.launch.py", "if True:\nreturn 1\n");
  ws.write("src/a_pkg/launch/helper.py", "def broken(:\n");
  ws.write("src/a_pkg/launch/sub/d.launch.py", "def broken(:\n");
  ws.write("src/a_pkg/launch/e.launch.xml", "<launch>");
  fs::create_directories(ws.path() / "src" / "b_empty");
  const schema::VerdictReport report = verify_stub(ws.path(), plan_named("bot"));
  const schema::GateCheck& check = report.checks.at(0);
  EXPECT_FALSE(check.passed);
  EXPECT_EQ(check.taxonomy_class, "xacro/parse");
  EXPECT_EQ(check.message,
            "a_pkg: package.xml does not parse (mismatched tag: line 1, column 18); "
            "a_pkg/launch/b.launch.py: invalid Python (invalid syntax (b.launch.py, line 1)); "
            "a_pkg/launch/c.launch.py: invalid Python (expected an indented block after 'if' statement on line 1 "
            "(c.launch.py, line 2)); "
            "b_empty: missing package.xml; b_empty: missing CMakeLists.txt; " + kSkeleton);
  const Json& entries = check.evidence.at("packages_checked");
  EXPECT_EQ(entries[0]["package_xml_parses"], false);
  EXPECT_EQ(entries[0]["launch_files_valid_python"], false);
  EXPECT_EQ(util::json_dumps(entries[1]),
            R"({"package": "b_empty", "package_xml": false, "cmakelists": false, "launch_files_valid_python": true})");
}

TEST(StaticStage, WithoutPackageFoldersThePlanNamesThePackages) {
  struct Case {
    std::vector<std::string> plan_packages;
    bool src_with_file_only;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, false, "bot_description: missing package.xml; bot_description: missing CMakeLists.txt"},
      {{}, true, "bot_description: missing package.xml; bot_description: missing CMakeLists.txt"},
      {{"zeta", "alpha"}, false,
       "zeta: missing package.xml; zeta: missing CMakeLists.txt; alpha: missing package.xml; alpha: missing "
       "CMakeLists.txt"},
  };
  for (const Case& c : cases) {
    test_support::TempDir ws;
    if (c.src_with_file_only) ws.write("src/notes.txt", "x");
    const schema::GateCheck check = verify_stub(ws.path(), plan_named("bot", c.plan_packages)).checks.at(0);
    EXPECT_FALSE(check.passed);
    EXPECT_EQ(check.message, c.message + "; " + kSkeleton);
    EXPECT_EQ(check.taxonomy_class, "xacro/parse");
  }
}

TEST(StaticStage, ErrorsOtherThanSyntaxReachTheCaller) {
  test_support::TempDir ws;
  write_package(ws, "a_pkg");
  ws.write("src/a_pkg/launch/bad.launch.py", "name = '\xff'\n");
  EXPECT_THROW(verify_stub(ws.path(), plan_named("bot")), std::runtime_error);
  test_support::TempDir folder_manifest;
  fs::create_directories(folder_manifest.path() / "src" / "p" / "package.xml");
  EXPECT_ANY_THROW(verify_stub(folder_manifest.path(), plan_named("bot")));
}

TEST(StaticStage, NoInterpreterFailsTheLaunchFilesItCouldNotCompile) {
  test_support::TempDir ws;
  write_package(ws, "a_pkg");
  test_support::ScopedEnv python("VANTOREL_PYTHON", "/nonexistent/python3");
  const schema::GateCheck check = verify_stub(ws.path(), plan_named("bot")).checks.at(0);
  EXPECT_FALSE(check.passed);
  EXPECT_EQ(check.message,
            "a_pkg/launch/a.launch.py: not compiled (no Python interpreter '/nonexistent/python3': [Errno 2] No "
            "such file or directory: '/nonexistent/python3'); " + kSkeleton);
  EXPECT_EQ(check.evidence["packages_checked"][0]["launch_files_valid_python"], false);
}

}  // namespace
}  // namespace vantorel::ros2::verify
