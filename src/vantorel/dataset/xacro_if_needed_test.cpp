#include "vantorel/dataset/xacro_if_needed.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "test_support/xml_compare.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;

// An engine that echoes the file with a marker, or fails as the file says.
XacroEngine echo_engine(std::vector<PackageMap>* seen = nullptr) {
  return {.available = [] { return true; },
          .process_file = [seen](const fs::path& file, const std::string&, const PackageMap& packages) -> std::string {
            if (seen != nullptr) seen->push_back(packages);
            if (file.filename() == "bad.xacro") throw XacroError("XacroException", "undefined property wheel_r");
            if (file.filename() == "odd.xacro") throw std::out_of_range("index 3");
            return "<robot name=\"expanded\"/>";
          }};
}

// An engine as a build without an expander would have.
XacroEngine missing_engine() {
  return {.available = [] { return false; }, .process_file = {}};
}

TEST(ExpandXacroIfNeeded, DecidesByNameOrMarkersOutsideComments) {
  test_support::TempDir tmp;
  struct Case {
    std::string name, text;
    bool xacro;
  };
  const std::vector<Case> cases = {
      {"robot.urdf.xacro", "<robot/>", true},
      {"ARM.XACRO", "<robot/>", true},
      {"robot.urdf", "<robot xmlns:xacro=\"x\"><xacro:include filename=\"a\"/></robot>", true},
      {"robot.urdf", "<robot xmlns:xacro=\"http://www.ros.org/wiki/xacro\"><link name=\"${prefix}base\"/></robot>", true},
      // Outside the xacro namespace "${" and "$(" are plain characters of
      // a name or a path: a link may be called ${HOME}.
      {"robot.urdf", "<robot name=\"${HOME}\"><link name=\"${HOME}\"/></robot>", false},
      {"robot.urdf", "<robot><mesh filename=\"$(find pkg)/m.stl\"/></robot>", false},
      // A flat file that quotes its xacro command line in a comment needs nothing.
      {"robot.urdf", "<!-- xacro: $(find pkg)/robot.xacro ${x} --><robot/>", false},
      {"robot.urdf", "<robot><XACRO:macro/></robot>", false},
      {"robot.urdf", "<robot/>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.text);
    const fs::path file = tmp.write(c.name, c.text);
    EXPECT_EQ(needs_xacro_expansion(file, c.text), c.xacro);
    const XacroResult missing = expand_xacro_if_needed(file, missing_engine());
    EXPECT_EQ(missing.was_xacro, c.xacro);
    EXPECT_EQ(missing.error, c.xacro ? std::optional<std::string>(std::string(kXacroMissing)) : std::nullopt);
    EXPECT_EQ(missing.urdf_text, c.xacro ? "" : c.text);
    EXPECT_EQ(expand_xacro_if_needed(file, echo_engine()).urdf_text, c.xacro ? "<robot name=\"expanded\"/>" : c.text);
  }
  EXPECT_TRUE(std::string(kXacroMissing).starts_with("'.xacro' input needs the optional 'xacro' package ("));
  EXPECT_TRUE(std::string(kXacroMissing).ends_with(" to expand macros/args before auditing."));
}

TEST(ExpandXacroIfNeeded, FailuresComeBackAsTexts) {
  test_support::TempDir tmp;
  const fs::path bad = tmp.write("bad.xacro", "<robot/>");
  const fs::path odd = tmp.write("odd.xacro", "<robot/>");
  fs::create_directories(tmp.path() / "folder.xacro");
  const std::string gone = (tmp.path() / "gone.xacro").string(), folder = (tmp.path() / "folder.xacro").string();
  struct Case {
    fs::path file;
    XacroResult expected;
  };
  const std::vector<Case> cases = {
      {bad, {"", true, "xacro expansion failed: XacroException: undefined property wheel_r"}},
      {odd, {"", true, "xacro expansion failed: out_of_range: index 3"}},
      // A read failure comes first, so a ".xacro" name is no xacro then.
      {tmp.path() / "gone.xacro",
       {"", false, "could not read " + gone + ": [Errno 2] No such file or directory: '" + gone + "'"}},
      {tmp.path() / "folder.xacro", {"", false, "could not read " + folder + ": [Errno 21] Is a directory: '" + folder + "'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(expand_xacro_if_needed(c.file, echo_engine()), c.expected);
  }
}

TEST(ExpandXacroIfNeeded, LineEndsUtf8AndThePackageMap) {
  test_support::TempDir tmp;
  const fs::path crlf = tmp.write("flat.urdf", "<robot>\r\n<link name=\"a\"/>\r<link name=\"b\"/>\n</robot>");
  EXPECT_EQ(expand_xacro_if_needed(crlf, missing_engine()).urdf_text, "<robot>\n<link name=\"a\"/>\n<link name=\"b\"/>\n</robot>");
  const fs::path latin1 = tmp.write("latin1.urdf", "<robot name=\"caf\xe9\"/>");
  EXPECT_THROW(expand_xacro_if_needed(latin1), NotUtf8Error);

  std::vector<PackageMap> seen;
  const PackageMap packages = {{"rover_description", tmp.path() / "rover_description"}};
  expand_xacro_if_needed(tmp.write("rover.xacro", "<robot/>"), echo_engine(&seen), packages);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], packages);
}

// The default engine is our own expander: the step hands it the file, its
// failures keep their kinds, and the caller's packages reach `$(find pkg)`.
TEST(ExpandXacroIfNeeded, TheDefaultEngineExpands) {
  test_support::TempDir tmp;
  const fs::path robot = tmp.write("arm.urdf.xacro",
                                   "<robot name='arm' xmlns:xacro='http://www.ros.org/wiki/xacro'>\r\n"
                                   "<xacro:property name='n' value='2'/><link name='l${n * 2}'/></robot>");
  const XacroResult e = expand_xacro_if_needed(robot);
  ASSERT_FALSE(e.error) << *e.error;
  EXPECT_TRUE(e.was_xacro);
  EXPECT_EQ(test_support::xml_difference(e.urdf_text, "<robot name='arm'><link name='l4'/></robot>"), "");
  EXPECT_EQ(test_support::urdfdom_error(e.urdf_text), "");

  tmp.write("y.yaml", "{unclosed");
  struct Case {
    std::string file, text, starts;
  };
  const std::vector<Case> cases = {
      {"bad.xacro", "<robot><xacro:nope/></robot>", "xacro expansion failed: XacroException: unknown macro name: xacro:nope"},
      {"broken.xacro", "<robot name='${x'><link/></robot>", "xacro expansion failed: XacroException: invalid expression: ${x"},
      {"unclosed.xacro", "<robot>", "xacro expansion failed: ExpatError: no element found"},
      {"yaml.xacro", "<robot><v a='${load_yaml(\"y.yaml\")}'/></robot>", "xacro expansion failed: YamlError: "},
      {"env.xacro", "<robot name='$(env HOME)'/>", "xacro expansion failed: XacroException: substitution $(env HOME) is not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const XacroResult r = expand_xacro_if_needed(tmp.write(c.file, c.text));
    EXPECT_TRUE(r.was_xacro);
    EXPECT_EQ(r.urdf_text, "");
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->starts_with(c.starts)) << *r.error;
  }
}

TEST(ExpandXacroIfNeeded, PackagesOfTheCallerAndOfTheFileItself) {
  test_support::TempDir tmp;
  const char* kXacro = "http://www.ros.org/wiki/xacro";
  tmp.write("arm_description/package.xml", "<package><name>arm_description</name></package>");
  tmp.write("arm_description/urdf/parts.xacro", std::string("<robot xmlns:xacro='") + kXacro + "'><link name='a'/></robot>");
  tmp.write("gripper/parts.xacro", std::string("<robot xmlns:xacro='") + kXacro + "'><link name='g'/></robot>");
  // The file's own package is found by its name, so a package's robot that
  // includes its own parts expands where it lies.
  const fs::path own = tmp.write("arm_description/urdf/arm.urdf.xacro",
                                 std::string("<robot name='arm' xmlns:xacro='") + kXacro +
                                     "'><xacro:include filename='$(find arm_description)/urdf/parts.xacro'/></robot>");
  const XacroResult e = expand_xacro_if_needed(own);
  ASSERT_FALSE(e.error) << *e.error;
  EXPECT_EQ(test_support::xml_difference(e.urdf_text, "<robot name='arm'><link name='a'/></robot>"), "");

  const fs::path other = tmp.write("robot/r.xacro", std::string("<robot name='r' xmlns:xacro='") + kXacro +
                                                        "'><xacro:include filename='$(find gripper)/parts.xacro'/></robot>");
  const XacroResult unknown = expand_xacro_if_needed(other);
  ASSERT_TRUE(unknown.error);
  EXPECT_NE(unknown.error->find("gripper"), std::string::npos) << *unknown.error;
  const XacroResult found = expand_xacro_if_needed(other, default_xacro_engine(), {{"gripper", tmp.path() / "gripper"}});
  ASSERT_FALSE(found.error) << *found.error;
  EXPECT_EQ(test_support::xml_difference(found.urdf_text, "<robot name='r'><link name='g'/></robot>"), "");
}

}  // namespace
}  // namespace vantorel::dataset
