// Hostile or runaway descriptions: each ends in one clean error that says
// why, never in a hang, a crash, a read outside the description's folders or
// a copy of the environment in the output.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/xacro/xacro.h"

namespace vantorel::xacro {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Each property holds the one before it twice, so the last is 2 to the power of levels characters
// long: three levels give eight. At 40 levels a few kilobytes of input ask for about 1.1 * 10 **
// 12 characters, which only a limit on size can stop.
std::string doubling_properties(int levels) {
  std::string out = "<xacro:property name='p0' value='x'/>";
  for (int i = 1; i <= levels; ++i) {
    out += "<xacro:property name='p" + std::to_string(i) + "' value='${p" + std::to_string(i - 1) + "}${p" +
           std::to_string(i - 1) + "}'/>";
  }
  return out + "<v a='${p" + std::to_string(levels) + "}'/>";
}

// The same growth in elements: the last macro yields 2 to the power of levels <e/> elements. With
// 40 levels the calls nest only 41 deep, under the 100-level limit the other cases meet, so it is
// the element count that has to stop it.
std::string doubling_macros(int levels) {
  std::string out = "<xacro:macro name='m0'><e/></xacro:macro>";
  for (int i = 1; i <= levels; ++i) {
    const std::string inner = "<xacro:m" + std::to_string(i - 1) + "/>";
    out += "<xacro:macro name='m" + std::to_string(i) + "'>" + inner + inner + "</xacro:macro>";
  }
  return out + "<xacro:m" + std::to_string(levels) + "/>";
}

// Every case is expanded from its own folder and must throw an Error whose text contains the
// expected piece, so a refusal for the wrong reason fails too.
TEST(XacroSafety, HostileInputEndsInOneCleanError) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;  // a piece of the error
    // The default lets most rows leave the limits out; only rows that need a smaller limit to fail
    // quickly name one.
    Limits limits = {};
  };
  // The tags balance, so the document is well formed and its depth of 5000, against a limit of
  // 1000, is the only thing wrong with it.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<d>";
  for (int i = 0; i < 5000; ++i) deep += "</d>";
  Limits few_elements;
  few_elements.max_elements = 20000;
  Limits few_bytes;
  // Below the 5000 characters that the big_text row asks for, so the repetition is refused before
  // the text is built.
  few_bytes.max_bytes = 4096;
  // The rows cover forbidden names, reads outside the folder, endless recursion and outsized
  // results. The comprehension row would make 10 ** 12 items from two ranges that are each modest,
  // so a bound on one range would not be enough.
  const std::vector<Case> cases = {
      {"import", "<v a=\"${__import__('os')}\"/>", "names starting with '__' are not allowed: __import__"},
      {"dunder_attribute", "<v a='${\"\".__class__}'/>", "names starting with '__' are not allowed: __class__"},
      {"eval_dunder", "<v a='$(eval __import__(\"os\"))'/>", "may not contain double underscore"},
      {"division", "<v a='${1/0}'/>", "ZeroDivisionError: division by zero, in expression '1/0'"},
      {"env", "<v a='$(env HOME)'/>", "substitution $(env HOME) is not allowed"},
      {"absolute_include", "<xacro:include filename='/etc/hostname'/>", "refused to read /etc/hostname"},
      {"climbing_include", "<xacro:include filename='../../x.xacro'/>", "refused to read"},
      {"yaml_outside", "<v a='${load_yaml(\"/etc/passwd\")}'/>", "refused to read /etc/passwd"},
      {"link_out", "<xacro:include filename='out.xacro'/>", "refused to read"},
      {"self_calling_macro", "<xacro:macro name='m'><xacro:m/></xacro:macro><xacro:m/>",
       "nest deeper than 100 levels at xacro:m"},
      {"mutual_macros", "<xacro:macro name='a'><xacro:b/></xacro:macro><xacro:macro name='b'><xacro:a/></xacro:macro><xacro:a/>",
       "nest deeper than 100 levels"},
      {"self_inserting_block", "<xacro:property name='b'><xacro:insert_block name='b'/></xacro:property><xacro:insert_block name='b'/>",
       "nest deeper than 100 levels at block b"},
      {"include_cycle", "<xacro:include filename='loop.xacro'/>", "include cycle: robot.xacro -> loop.xacro -> robot.xacro"},
      {"doubling_properties", doubling_properties(40), "MemoryError"},
      {"doubling_macros", doubling_macros(40), "more than 20000 elements", few_elements},
      {"deep_document", deep, "elements nest deeper than 1000 levels"},
      {"big_text", "<v a=\"${'x' * 5000}\"/>", "MemoryError", few_bytes},
      {"endless_comprehension", "<v a='${[0 for a in range(10 ** 6) for b in range(10 ** 6)]}'/>", "MemoryError"},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = tmp.path() / c.name;
    // Writing this file also creates the case's folder, which the symbolic link below needs.
    // Separate folders matter as well, since creating the same link twice would throw.
    tmp.write(std::string(c.name) + "/robot.xacro",
              "<robot name='r' xmlns:xacro='http://www.ros.org/wiki/xacro'>" + c.body + "</robot>");
    // Includes robot.xacro again, which closes the circle for the include_cycle row. The other
    // rows never refer to it.
    tmp.write(std::string(c.name) + "/loop.xacro",
              "<robot xmlns:xacro='http://www.ros.org/wiki/xacro'><xacro:include filename='robot.xacro'/></robot>");
    // The link lies inside the allowed folder and its target outside, so a check on the path as
    // written would let it through.
    fs::create_symlink("/etc/hostname", dir / "out.xacro");
    Options options;
    options.limits = c.limits;
    try {
      const std::string text = process_file(dir / "robot.xacro", options);
      // Reaching this line means the input was expanded. The text is cut to 200 characters to keep
      // the failure report readable.
      ADD_FAILURE() << "expanded: " << text.substr(0, 200);
    } catch (const Error& e) {
      // Errors raised inside expressions, such as ZeroDivisionError, must also arrive as this one
      // kind, with the original name kept in the message.
      EXPECT_EQ(e.kind(), "XacroException");
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The environment never reaches the output: optenv gives its default.
TEST(XacroSafety, OptenvGivesTheDefaultWithoutReadingTheEnvironment) {
  TempDir tmp;
  // The variable really is set during the test; otherwise an empty result would prove nothing
  // about whether the environment is read.
  const test_support::ScopedEnv secret("VANTOREL_TEST_SECRET", "s3cr3t");
  const fs::path file = tmp.write("robot.xacro",
                                  "<robot name='r' xmlns:xacro='http://www.ros.org/wiki/xacro'>"
                                  "<v a='$(optenv VANTOREL_TEST_SECRET)' b='$(optenv VANTOREL_TEST_SECRET d)'/></robot>");
  const std::string text = process_file(file);
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  // Without a default the attribute is empty, and with one it is the default, even though the
  // variable has a value.
  EXPECT_NE(text.find("<v a=\"\" b=\"d\" />"), std::string::npos) << text;
}

}  // namespace
}  // namespace vantorel::xacro

namespace vantorel::xacro {
namespace {

// A description inside a package reads its package and the packages its
// package.xml declares, never its parent folder: not by a climbing path, not
// through a search path that holds that folder (the doctor's mesh search
// paths do), not through a package it does not declare.
TEST(XacroSafety, ReadsStayInsideThePackageAndItsDeclaredDependencies) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;  // a piece of the error, or "" for an expansion
  };
  // The two rows on the loose package differ on purpose: $(find loose) may name the folder in an
  // attribute, but including a file from it is refused.
  const std::vector<Case> cases = {
      {"climbing_include", "<xacro:include filename='../../outside/secret.xacro'/>", "refused to read"},
      {"climbing_yaml", "<v a='${xacro.load_yaml(\"../../outside/secret.yaml\").key}'/>", "refused to read"},
      {"undeclared_package", "<xacro:include filename='$(find loose)/secret.xacro'/>", "refused to read"},
      {"undeclared_package_named", "<v p='$(find loose)'/>", ""},
      {"declared_package", "<xacro:include filename='$(find shared)/part.xacro'/>", ""},
      {"own_package", "<xacro:include filename='$(find arm)/urdf/part.xacro'/>", ""},
  };
  TempDir tmp;
  const std::string open = "<robot name='r' xmlns:xacro='http://www.ros.org/wiki/xacro'>";
  const std::string part = "<robot><link name='part'/></robot>";
  // SECRET marks content that must never surface. It is placed both outside any package and inside
  // an undeclared one, and is searched for in results and in error messages.
  tmp.write("ws/outside/secret.xacro", "<robot><link name='SECRET'/></robot>");
  tmp.write("ws/outside/secret.yaml", "key: SECRET\n");
  tmp.write("ws/loose/package.xml", "<package><name>loose</name></package>");
  tmp.write("ws/loose/secret.xacro", "<robot><link name='SECRET'/></robot>");
  tmp.write("ws/shared/package.xml", "<package><name>shared</name></package>");
  tmp.write("ws/shared/part.xacro", part);
  // The spaces around shared check that names are trimmed before they are compared. The xacro
  // dependency has no folder in this workspace, so a declared package missing there must not upset
  // the other reads.
  tmp.write("ws/arm/package.xml",
            "<package><name>arm</name><exec_depend> shared </exec_depend><depend>xacro</depend></package>");
  tmp.write("ws/arm/urdf/part.xacro", part);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file sits two levels below ws, so ../../outside in the climbing rows leads to
    // ws/outside, which exists. The refusal is thus not just a missing file.
    const fs::path file = tmp.write(std::string("ws/arm/urdf/") + c.name + ".xacro", open + c.body + "</robot>");
    // Both search paths lead to the loose package, so it can be found by name and the refusal must
    // come from its not being declared.
    Options options;
    // As the doctor searches: the package's parent folder and the workspace.
    options.packages = PackageResolver({}, {tmp.path() / "ws", tmp.path()});
    try {
      const std::string text = process_file(file, options);
      // Fails the rows that expect an error if they expand instead.
      EXPECT_EQ(c.expected, "") << text;
      EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    } catch (const Error& e) {
      // Needed besides the next check, because an empty piece is found in every message and a row
      // meant to expand would pass even when it threw.
      EXPECT_NE(c.expected, "") << e.what();
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vantorel::xacro
