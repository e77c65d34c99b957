#include "vantorel/export/escape.h"

#include <gtest/gtest.h>

#include "test_support/python_check.h"
#include "test_support/test_support.h"
#include "test_support/yaml_check.h"
#include "vantorel/util/files.h"
#include "vantorel/util/subprocess.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters {
namespace {

// Names as a crafted or merely unusual part name can make them.
const std::vector<std::string> kHostileNames = {
    "it's",        "say \"hi\"",  "back\\slash", "two\nlines", "tab\there", "cr\rlf",
    "#comment",    "key: value",  "- item",      "{flow}",     "[seq]",     "&anchor",
    "*alias",      "!tag",        "%directive",  "@at",        "`tick`",    "yes",
    "No",          "null",        "~",           "123",        "1.5",       ".inf",
    "-",           "",            " padded ",    "ünïcödé",    "\x01\x7f",  "end\"\"\"",
    "line\u2028sep", "${VAR}",    "a;b",         "x\"/><plugin name=\"evil\"/><!--",
};

TEST(Escape, SafeNamesComeOutExactly) {
  for (const std::string name : {"base_link", "j_wheel-left.001", "/cmd_vel", "iris__rotor_0", "Arm2"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(yaml_scalar(name), name);
    EXPECT_EQ(python_str_body(name), name);
    EXPECT_EQ(cmake_argument(name), name);
    EXPECT_EQ(xml_comment_text(name), name);
    EXPECT_EQ(cpp_string_body(name), name);
    EXPECT_EQ(xacro_literal(name), name);
  }
  EXPECT_EQ(yaml_quoted("j_left"), "\"j_left\"");
}

TEST(Escape, YamlScalarsReadBackAsTheSameString) {
  std::string doc;
  for (std::size_t i = 0; i < kHostileNames.size(); ++i) {
    doc += "k" + std::to_string(i) + ": " + yaml_scalar(kHostileNames[i]) + "\n";
    doc += "q" + std::to_string(i) + ": " + yaml_quoted(kHostileNames[i]) + "\n";
  }
  const YAML::Node root = test_support::load_yaml(doc);
  ASSERT_EQ(root.size(), 2 * kHostileNames.size());
  for (std::size_t i = 0; i < kHostileNames.size(); ++i) {
    SCOPED_TRACE(kHostileNames[i]);
    for (const char* prefix : {"k", "q"}) {
      const YAML::Node node = root[prefix + std::to_string(i)];
      EXPECT_EQ(test_support::yaml_type(node), "str");
      EXPECT_EQ(node.as<std::string>(), kHostileNames[i]);
    }
  }
  // Words a YAML 1.1 reader would take as booleans or numbers are quoted.
  EXPECT_EQ(yaml_scalar("on"), "\"on\"");
  EXPECT_EQ(yaml_scalar("12"), "\"12\"");
  EXPECT_EQ(yaml_quoted("a\u0085b\u2029\x01"), "\"a\\u0085b\\u2029\\x01\"");
  EXPECT_EQ(yaml_quoted("a\xff"), "\"a\uFFFD\"");  // a byte that is no UTF-8 stands for U+FFFD
}

TEST(Escape, PythonLiteralsCompileAndReadBack) {
  test_support::TempDir tmp;
  std::string source;
  for (const auto& name : kHostileNames) {
    source += "a = '" + python_str_body(name) + "'\n";
    source += "b = \"" + python_str_body(name) + "\"\n";
    source += "\"\"\"" + python_str_body(name) + "\"\"\"\n";
  }
  const auto check = test_support::python_check(tmp.write("names.py", source));
  ASSERT_EQ(check.error, "");
  ASSERT_EQ(check.strings.size(), 3 * kHostileNames.size());
  for (std::size_t i = 0; i < kHostileNames.size(); ++i) {
    SCOPED_TRACE(kHostileNames[i]);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(check.strings[3 * i + k], kHostileNames[i]);
  }
}

// The compiler is the reader: every literal compiles and holds the name's
// bytes exactly, including one that tries to end the string and add code.
TEST(Escape, CppLiteralsCompileAndHoldTheExactBytes) {
  test_support::TempDir tmp;
  std::vector<std::string> names = kHostileNames;
  names.push_back("x\"); system(\"rm -rf /\"); //");
  names.push_back("?\?=trigraph?\?/");
  names.push_back(std::string("nul\0after", 9));
  names.push_back("\x01" "7digit");
  std::string source = "#include <cstdio>\n#include <cstring>\nint main() {\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    source += "  { static const char s[] = \"" + cpp_string_body(names[i]) + "\"; std::printf(\"%zu:\", sizeof s - 1);";
    source += " std::fwrite(s, 1, sizeof s - 1, stdout); std::printf(\"\\n\"); }\n";
  }
  source += "}\n";
  const auto program = tmp.path() / "names";
  const auto compiled = util::run_process({.program = "g++",
                                           .args = {"-std=c++20", "-Wall", "-Werror", "-x", "c++",
                                                    tmp.write("names.cpp", source).string(), "-o", program.string()},
                                           .stderr_file = tmp.path() / "cc.err",
                                           .timeout_s = 120});
  ASSERT_TRUE(compiled.ok()) << util::read_text_file(tmp.path() / "cc.err");
  ASSERT_TRUE(util::run_process({.program = program, .stdout_file = tmp.path() / "out", .timeout_s = 60}).ok());
  std::string expected;
  for (const auto& name : names) expected += std::to_string(name.size()) + ":" + name + "\n";
  EXPECT_EQ(util::read_text_file(tmp.path() / "out"), expected);
}

TEST(Escape, XmlCommentTextKeepsTheCommentOpen) {
  for (const auto& name : kHostileNames) {
    if (name.find_first_of("\x01\x7f") != std::string::npos) continue;  // not XML 1.0 characters at all
    SCOPED_TRACE(name);
    const xml::Element root = xml::parse("<r><!-- " + xml_comment_text(name + "--") + " --><a/></r>");
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].tag, "a");
  }
}

TEST(Escape, CmakeArgumentsQuoteEverythingElse) {
  EXPECT_EQ(cmake_argument("my robot"), "\"my robot\"");
  EXPECT_EQ(cmake_argument("${HOME}"), "\"\\${HOME}\"");
  EXPECT_EQ(cmake_argument("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(cmake_argument("x)\nproject(evil"), "\"x)\\nproject(evil\"");
  EXPECT_EQ(cmake_argument(""), "\"\"");
}

}  // namespace
}  // namespace vantorel::exporters
