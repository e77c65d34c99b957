/*
 * Runs both repair handlers on small workspaces written to temporary folders and checks the report
 * as well as the files left behind. The name search is tested on log texts alone, since the
 * dependency repair can do nothing without it. Files that a handler must not change are compared
 * byte for byte, because a rewrite with the same meaning would also be a failure. The URDF tests
 * call the real doctor, so they depend on its output file and the start of its error text.
 */
#include "vantorel/ros2/verify/repair.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;

// Differs from the expected output in its double-quoted declaration and its final line feed. It
// names foo only in <depend>, which must not stop the repair from adding an exec_depend.
constexpr const char* kManifest =
    "<?xml version=\"1.0\"?>\n<package format=\"3\">\n  <name>a</name>\n  <depend>foo</depend>\n  <export>\n"
    "    <build_type>ament_cmake</build_type>\n  </export>\n</package>\n";
// The whole expected file: the new element is the last child, after <export>, and no line feed
// follows the closing tag.
constexpr const char* kRewritten =
    "<?xml version='1.0' encoding='utf-8'?>\n<package format=\"3\">\n  <name>a</name>\n  <depend>foo</depend>\n"
    "  <export>\n    <build_type>ament_cmake</build_type>\n  </export>\n  <exec_depend>foo</exec_depend>\n</package>";

// The inertia is plausible as it stands: all three moments are positive, and any two add up to at
// least the third (0.1 + 0.1 >= 0.1). The doctor has no reason to recompute it.
constexpr const char* kUrdf =
    "<?xml version=\"1.0\"?>\n<robot name=\"bot\">\n  <link name=\"base\">\n    <inertial>\n"
    "      <mass value=\"1.0\"/>\n      <inertia ixx=\"0.1\" ixy=\"0\" ixz=\"0\" iyy=\"0.1\" iyz=\"0\" izz=\"0.1\"/>\n"
    "    </inertial>\n  </link>\n</robot>\n";

// With "No module named 'early'" ahead of "package 'late' not found", the result is "late",
// because the package pattern is tried first on the whole text.
TEST(MissingPackageName, PatternsInTheirOrderNotTheTexts) {
  struct Case {
    std::string log;
    std::optional<std::string> name;
  };
  // The first row starts with a capital P: case is ignored in the match but kept in the name,
  // Foo_bar. The row with "target not found" has no quoted package before those words and must
  // give nothing.
  const std::vector<Case> cases = {
      {"Package 'Foo_bar' not found: \"package 'Foo_bar' not found\"", "Foo_bar"},
      {"ModuleNotFoundError: No module named 'a.b'", "a.b"},
      {"ModuleNotFoundError: No module named a.b-c", "a.b-c"},
      {"CMake Error: Could not find a package configuration file provided by \"x_y\" with any of", "x_y"},
      // As CMake prints it for a longer name: wrapped, the name on the next line.
      {"  Could not find a package configuration file provided by\n  \"vantorel_absent_msgs\" with any of", "vantorel_absent_msgs"},
      {"No module named 'early'\n... package 'late' not found", "late"},
      {"unable to find library -lfoo; target not found", std::nullopt},
      {"", std::nullopt},
  };
  // The log is streamed as the message, so a failing row can be told from the others.
  for (const Case& c : cases) EXPECT_EQ(extract_missing_package(c.log), c.name) << c.log;
}

TEST(RepairMissingDependency, DeclaresThePackageEverywhereOnceAsElementTreeWritesIt) {
  // Each folder takes another way through the handler: a_pkg and b_pkg are changed, c_pkg already
  // has the declaration, d_pkg does not parse and e_no_manifest has no file to find.
  test_support::TempDir ws;
  ws.write("src/b_pkg/package.xml", kManifest);
  ws.write("src/a_pkg/package.xml", kManifest);
  ws.write("src/c_pkg/package.xml", "<package><name>c</name><exec_depend>foo</exec_depend></package>");
  ws.write("src/d_pkg/package.xml", "<package><name>broken</package>");
  fs::create_directories(ws.path() / "src" / "e_no_manifest");
  const std::string log = "CMake Error: Could not find a package configuration file provided by \"foo\"";

  // b_pkg was written first but a_pkg is reported first, which shows the sorting by path.
  const RepairAction first = repair_missing_dependency(ws.path(), "bot", log);
  EXPECT_EQ(first, (RepairAction{"foo", "repair_missing_dependency", true,
                                 "added <exec_depend>foo</exec_depend> to: a_pkg, b_pkg"}));
  EXPECT_EQ(util::read_text_file(ws.path() / "src/a_pkg/package.xml"), kRewritten);
  EXPECT_NO_THROW(xml::parse(util::read_text_file(ws.path() / "src/b_pkg/package.xml")));
  // A manifest that does not parse keeps its exact text and does not stop the repair of the
  // others.
  EXPECT_EQ(util::read_text_file(ws.path() / "src/d_pkg/package.xml"), "<package><name>broken</package>");

  // The second run finds the declaration that the first one wrote, so it changes nothing and asks
  // for no rebuild.
  const RepairAction second = repair_missing_dependency(ws.path(), "bot", log);
  EXPECT_FALSE(second.applied);
  EXPECT_EQ(second.detail, "'foo' already declared everywhere, or no package.xml found");
  EXPECT_EQ(util::read_text_file(ws.path() / "src/a_pkg/package.xml"), kRewritten);
  // The unindented dump pins the order of the keys, with `target` first.
  EXPECT_EQ(first.to_dict().dump(), R"({"target":"foo","action":"repair_missing_dependency","applied":true,)"
                                    R"("detail":"added <exec_depend>foo</exec_depend> to: a_pkg, b_pkg"})");
}

TEST(RepairMissingDependency, NothingToDoIsSaidAndTouchesNothing) {
  test_support::TempDir ws;
  // The workspace has no src folder yet; this must give a report, not an exception.
  EXPECT_EQ(repair_missing_dependency(ws.path(), "bot", "Package 'foo' not found").detail,
            "'foo' already declared everywhere, or no package.xml found");
  ws.write("src/a/package.xml", kManifest);
  // A manifest is present now, but the log holds no name, so the target is the workspace and the
  // manifest keeps even its old declaration.
  const RepairAction none = repair_missing_dependency(ws.path(), "bot", "something not found");
  EXPECT_EQ(none, (RepairAction{"<workspace>", "repair_missing_dependency", false,
                                "could not extract a package name from the build log"}));
  EXPECT_EQ(util::read_text_file(ws.path() / "src/a/package.xml"), kManifest);
}

TEST(RepairBadInertia, TheDoctorsFixedUrdfReplacesTheFirstDescriptions) {
  test_support::TempDir ws;
  // The empty workspace is tried first: the handler must return before it calls the doctor.
  EXPECT_EQ(repair_bad_inertia(ws.path(), "bot", ""),
            (RepairAction{"<workspace>", "repair_bad_inertia", false, "no *_description/urdf/*.urdf found to repair"}));
  ws.write("src/a_description/urdf/bot.urdf", kUrdf);
  // Also a valid candidate, but later in path order, so it must come out unchanged.
  ws.write("src/b_description/urdf/other.urdf", "<robot name='other'><link name='x'/></robot>");
  const RepairAction done = repair_bad_inertia(ws.path(), "bot", "");
  EXPECT_TRUE(done.applied);
  EXPECT_EQ(done.target, "bot.urdf");
  // The sound inertia gives a count of 0, yet the repair is reported as applied because the file
  // was replaced.
  EXPECT_EQ(done.detail, "re-ran the URDF Doctor: recomputed inertia for 0 link(s)");
  const fs::path out = ws.path() / "bot_gate_doctor_repair";
  EXPECT_TRUE(fs::is_directory(out));
  const std::string written = util::read_text_file(ws.path() / "src/a_description/urdf/bot.urdf");
  // The workspace's URDF must equal the doctor's own output, which is named after the input:
  // bot.urdf gives bot.fixed.urdf.
  EXPECT_EQ(written, util::read_text_file(out / "bot.fixed.urdf"));
  EXPECT_NO_THROW(xml::parse(written));
  EXPECT_EQ(util::read_text_file(ws.path() / "src/b_description/urdf/other.urdf"),
            "<robot name='other'><link name='x'/></robot>");
}

TEST(RepairBadInertia, AnUnparsableUrdfIsLeftAndTheDoctorsReasonGiven) {
  test_support::TempDir ws;
  // The <link> is closed by </robot>, so the XML is not well formed and no fixed file can be made.
  ws.write("src/bot_description/urdf/bot.urdf", "<robot name='bot'><link></robot>");
  const RepairAction refused = repair_bad_inertia(ws.path(), "bot", "");
  EXPECT_FALSE(refused.applied);
  EXPECT_EQ(refused.target, "bot.urdf");
  // rfind from position 0 tests for a prefix; the parser's own words after it are left open.
  EXPECT_EQ(refused.detail.rfind("doctor could not produce a fixed URDF: URDF does not parse: ", 0), 0u)
      << refused.detail;
  EXPECT_EQ(util::read_text_file(ws.path() / "src/bot_description/urdf/bot.urdf"), "<robot name='bot'><link></robot>");
  // The doctor's folder is named from the plan and must stay in the workspace.
  EXPECT_THROW(repair_bad_inertia(ws.path(), "../outside", ""), std::invalid_argument);
  // The exception alone is not enough: the folder must not have been created before it was thrown.
  EXPECT_FALSE(fs::exists(ws.path().parent_path() / "outside_gate_doctor_repair"));
}

TEST(DeterministicRepairs, TwoClassesHaveHandlers) {
  const auto& table = deterministic_repairs();
  // ASSERT stops the test when the size is wrong, since the lines below would index past the end.
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].first, "missing dep/plugin");
  EXPECT_EQ(table[1].first, "bad inertia/collision");
  EXPECT_NE(repair_for("missing dep/plugin"), nullptr);
  // The static check gives this class to its failures, so none of them has a handler in the table.
  EXPECT_EQ(repair_for("xacro/parse"), nullptr);
}

}  // namespace
}  // namespace vantorel::ros2::verify
