/*
 * Expands a table of small robot files with process_file and checks each result against an
 * expected document or error. For each Case, run_case writes the input and its companion files
 * below a temporary folder, expands the input and hands back the text, or the error as one string.
 * The test loop then branches on the expected string: "fail:" asks for a piece of the error,
 * otherwise the text must match as XML and pass checks on layout and leftovers. Cases share one
 * temporary folder and are kept apart by name alone.
 */
#include "vantorel/xacro/xacro.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "test_support/xml_compare.h"
#include "vantorel/util/files.h"

namespace vantorel::xacro {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Start of each input; run_case adds the body and the closing robot tag. The base link comes first
// because the layout check looks for it at the start of the output.
constexpr const char* kOpen = "<robot name=\"r\" xmlns:xacro=\"http://www.ros.org/wiki/xacro\"><link name=\"base\"/>";

// Filled by position as name, body, files, args, expected, so a row without files or arguments
// still writes {} for both. An empty expected string is a real expectation: the output holds the
// base link and nothing more, as in lazy_include_under_false_if.
struct Case {
  // Trace label and folder name at once, so it must be unique and valid in a path. Two cases with
  // one name would write into the same folder, and the later one could see the earlier one's
  // files.
  const char* name;
  // The input's body (inside <robot> after its base link); further files by
  // path relative to the input's folder.
  std::string body;
  // Paths may climb: "../package.xml" lands in pkg, one level above the input, and makes that
  // folder the package own_pkg in the substitutions case.
  std::map<std::string, std::string> files = {};
  std::map<std::string, std::string> args = {};
  // The expected body, or "fail:" followed by the error's kind and a piece
  // of its message.
  std::string expected = "";
};

// Returns an empty string on success, with the document in `text`. On failure it returns the error
// and leaves `text` as it was, because the assignment is not reached when process_file throws.
std::string run_case(const TempDir& tmp, const Case& c, std::string& text) {
  // Two folders below the case's own, so a package.xml one level above the input still belongs to
  // this case alone.
  const fs::path dir = tmp.path() / c.name / "pkg" / "urdf";
  tmp.write(std::string(c.name) + "/pkg/urdf/robot.xacro", kOpen + c.body + "</robot>");
  for (const auto& [rel, content] : c.files) tmp.write(std::string(c.name) + "/pkg/urdf/" + rel, content);
  Options options;
  options.args = c.args;
  // Sets up two ways to find a package. The map leads mapped straight to its folder, which needs
  // no package.xml; shelf is a search path, where shelved is found by the name inside
  // shelf/deep/sh/package.xml, although its folder is called sh and the name has blanks around it.
  options.packages = PackageResolver({{"mapped", tmp.path() / c.name / "pkg" / "urdf" / "mapped"}},
                                     {tmp.path() / c.name / "pkg" / "urdf" / "shelf"});
  try {
    text = process_file(dir / "robot.xacro", options);
    return "";
  } catch (const Error& e) {
    // Joins kind and message as in "XacroException: No such file or directory", the form in which
    // rows write the text after "fail:". An exception that is no Error passes through and fails
    // the test in GoogleTest.
    return e.kind() + ": " + e.what();
  }
}

// The macro m joins its parameter x with the library's own property p. Called as lib.m with x='a'
// it must give a7, which shows that a macro included under a namespace still reaches that
// namespace's properties.
const std::string kLib =
    "<robot xmlns:xacro='http://www.ros.org/wiki/xacro'>"
    "<xacro:property name='p' value='7'/>"
    "<xacro:macro name='m' params='x'><v m='${x}${p}'/></xacro:macro></robot>";

TEST(XacroExpand, LanguageTable) {
  // Many bodies print their results as attributes, so a wrong type shows in the text. In
  // typed_values f is 0.5, so f * 42 prints 21.0 and not 21, and i / 8 with i = 100 gives 12.5. In
  // macro_params the first call leaves out c and d: c takes 3 from the caller's property, while d
  // finds none there and falls back to 4. In yaml, 010 is octal 8, but 1e3 stays text.
  const std::vector<Case> cases = {
      {"typed_values", "<xacro:property name='i' value='100'/><xacro:property name='f' value='0.5'/>"
                       "<v a='${i}' b='${f * 42}' c='${i == 100}' d='${i / 8}' e='${f}' s='${i}${f}'/>",
       {}, {}, "<v a='100' b='21.0' c='True' d='12.5' e='0.5' s='1000.5'/>"},
      {"quoted_and_underscored", "<xacro:property name='q' value=\"'1 2'\"/><xacro:property name='u' value='1_0'/>"
                                 "<v q='${q.split()}' u='${u + \"x\"}'/>",
       {}, {}, "<v q=\"['1', '2']\" u='1_0x'/>"},
      {"lazy_and_greedy", "<xacro:property name='a' value='${b * 2}'/><xacro:property name='b' value='3'/>"
                          "<xacro:property name='g' value='${b + 1}' lazy_eval='false'/><v a='${a}' g='${g}'/>",
       {}, {}, "<v a='6' g='4'/>"},
      {"greedy_needs_defined", "<xacro:property name='g' value='${later}' lazy_eval='false'/>", {}, {},
       "fail:XacroException: NameError: name 'later' is not defined"},
      {"circular", "<xacro:property name='a' value='${b}'/><xacro:property name='b' value='${a}'/><v a='${a}'/>", {},
       {}, "fail:XacroException: circular variable definition: a -> b -> a"},
      {"default_and_remove", "<xacro:property name='d' value='1'/><xacro:property name='d' default='2'/>"
                             "<xacro:property name='e' default='3'/><v d='${d}' e='${e}'/>"
                             "<xacro:property name='d' remove='true'/><v d='${d}'/>",
       {}, {}, "fail:XacroException: NameError: name 'd' is not defined"},
      {"default_keeps", "<xacro:property name='d' value='1'/><xacro:property name='d' default='2'/>"
                        "<xacro:property name='e' default='3'/><v d='${d}' e='${e}'/>",
       {}, {}, "<v d='1' e='3'/>"},
      {"text_nodes", "<xacro:property name='c' value='Black'/><material name='m'><color rgba='1 1 1 1'/></material>"
                     "<gazebo><material>Gazebo/${c}</material>${1 + 1}</gazebo>",
       {}, {}, "<material name='m'><color rgba='1 1 1 1'/></material><gazebo><material>Gazebo/Black</material>2</gazebo>"},
      {"escapes", "<v a='$${x}' b='$$(arg y)' c='cost $5' d='$'/>", {}, {},
       "<v a='${x}' b='$(arg y)' c='cost $5' d='$'/>"},
      {"macro_params", "<xacro:macro name='m' params=\"a b:=2 c:=^ d:=^|4 f:='p q'\">"
                       "<v a='${a}' b='${b}' c='${c}' d='${d}' f='${f}'/></xacro:macro>"
                       "<xacro:property name='c' value='3'/><xacro:m a='1'/><xacro:m a='5' b='6' d='7'/>",
       {}, {}, "<v a='1' b='2' c='3' d='4' f='p q'/><v a='5' b='6' c='3' d='7' f='p q'/>"},
      {"macro_blocks", "<xacro:macro name='m' params='*origin **content'><jj name='j'>"
                       "<xacro:insert_block name='origin'/></jj><g><xacro:insert_block name='content'/></g></xacro:macro>"
                       "<xacro:m><origin xyz='1 2 3'/><c><i n='${2 * 2}'/><k/></c></xacro:m>",
       {}, {}, "<jj name='j'><origin xyz='1 2 3'/></jj><g><i n='4'/><k/></g>"},
      {"block_property", "<xacro:property name='blk'><a/><b x='${1 + 1}'/></xacro:property>"
                         "<xacro:insert_block name='blk'/><xacro:insert_block name='blk'/>",
       {}, {}, "<a/><b x='2'/><a/><b x='2'/>"},
      {"caller_scope_and_scopes", "<xacro:macro name='inner'><v seen='${outer_p}'/>"
                                  "<xacro:property name='up' value='u' scope='parent'/>"
                                  "<xacro:property name='top' value='t' scope='global'/></xacro:macro>"
                                  "<xacro:macro name='outer' params='outer_p'><xacro:inner/><w up='${up}'/></xacro:macro>"
                                  "<xacro:outer outer_p='9'/><z top='${top}'/>",
       {}, {}, "<v seen='9'/><w up='u'/><z top='t'/>"},
      {"macro_local_definitions", "<xacro:macro name='m'><xacro:property name='loc' value='1'/>"
                                  "<xacro:macro name='sub'><s l='${loc}'/></xacro:macro><xacro:sub/></xacro:macro>"
                                  "<xacro:m/><xacro:m/>",
       {}, {}, "<s l='1'/><s l='1'/>"},
      {"macro_locals_stay_inside", "<xacro:macro name='m'><xacro:property name='loc' value='1'/></xacro:macro>"
                                   "<xacro:m/><v l='${loc}'/>",
       {}, {}, "fail:XacroException: NameError: name 'loc' is not defined"},
      {"call_by_name", "<xacro:macro name='m1' params='k'><v k='${k}'/></xacro:macro>"
                       "<xacro:property name='which' value='m1'/><xacro:call macro='${which}' k='2'/>",
       {}, {}, "<v k='2'/>"},
      {"include_relative_ns_glob",
       "<xacro:include filename='lib.xacro' ns='lib'/><xacro:lib.m x='a'/><v p='${lib.p}'/>"
       "<xacro:include filename='parts/*.xacro'/><xacro:include filename='missing.xacro' optional='true'/>",
       {{"lib.xacro", kLib},
        {"parts/b.xacro", "<robot><v n='b'/></robot>"},
        {"parts/a.xacro", "<robot><v n='a'/></robot>"},
        {"parts/.hidden.xacro", "<robot><v n='hidden'/></robot>"}},
       {}, "<v m='a7'/><v p='7'/><v n='a'/><v n='b'/>"},
      {"include_without_ns", "<xacro:include filename='sub/lib.xacro'/><xacro:m x='b'/><v p='${p}'/>",
       {{"sub/lib.xacro", kLib}}, {}, "<v m='b7'/><v p='7'/>"},
      {"lazy_include_under_false_if", "<xacro:if value='false'><xacro:include filename='absent.xacro'/></xacro:if>",
       {}, {}, ""},
      {"missing_include", "<xacro:include filename='absent.xacro'/>", {}, {},
       "fail:XacroException: No such file or directory"},
      {"conditions", "<xacro:property name='x' value='2'/><xacro:if value='${x > 1}'><v a='1'/></xacro:if>"
                     "<xacro:unless value='${x > 1}'><v a='2'/></xacro:unless><xacro:if value='1'><v a='3'/></xacro:if>"
                     "<xacro:if value='True'><v a='4'/></xacro:if><xacro:unless value='0'><v a='5'/></xacro:unless>",
       {}, {}, "<v a='1'/><v a='3'/><v a='4'/><v a='5'/>"},
      {"condition_not_boolean", "<xacro:if value='maybe'><v/></xacro:if>", {}, {},
       "fail:XacroException: Xacro conditional \"maybe\" evaluated to \"maybe\""},
      {"args", "<xacro:arg name='scale' default='0.5'/><xacro:arg name='which' default='scale'/>"
               "<xacro:arg name='given' default='no'/>"
               "<v s='$(arg scale)' d='${$(arg scale) * 2}' n='$(arg ${\"which\"})' g='$(arg given)'/>",
       {}, {{"given", "yes"}}, "<v s='0.5' d='1.0' n='scale' g='yes'/>"},
      {"undefined_arg", "<v s='$(arg nothing)'/>", {}, {}, "fail:XacroException: Undefined substitution argument nothing"},
      // xacro.arg() in an expression answers as $(arg) does, as text.
      {"arg_in_expressions", "<xacro:arg name='scale' default='0.5'/><xacro:arg name='side' default='left'/>"
                             "<v d='${float(xacro.arg(\"scale\")) * 2}' s='${xacro.arg(\"side\").upper() + \"_arm\"}'/>",
       {}, {{"side", "right"}}, "<v d='1.0' s='RIGHT_arm'/>"},
      {"undefined_arg_in_an_expression", "<v s='${xacro.arg(\"nothing\")}'/>", {}, {},
       "fail:XacroException: KeyError: Undefined substitution argument nothing"},
      {"element_and_attribute", "<xacro:property name='t' value='sensor'/>"
                                "<xacro:element xacro:name='${t}' kind='${t}_1'><xacro:attribute name='extra' value='${3 * 3}'/>"
                                "</xacro:element>",
       {}, {}, "<sensor kind='sensor_1' extra='9'/>"},
      {"substitutions", "<v e='$(eval 1 + 2)' o='$(optenv HOME fallback text)' f='$(find mapped)' "
                        "s='$(find shelved)' own='$(find own_pkg)'/>",
       {{"mapped/x", ""}, {"shelf/deep/sh/package.xml", "<package><name> shelved </name></package>"},
        {"../package.xml", "<package><name>own_pkg</name></package>"}},
       {}, "<v e='3' o='fallback text' f='@/mapped' s='@/shelf/deep/sh' own='#'/>"},
      {"unknown_package", "<v f='$(find nowhere_pkg)'/>", {}, {}, "fail:XacroException: package 'nowhere_pkg' not found"},
      {"yaml", "<xacro:property name='cfg' value='${load_yaml(\"cfg.yaml\")}'/>"
               "<v m='${cfg.arm.mass}' a='${cfg[\"arm\"][\"angle\"]}' l='${cfg.arm.length}' y='${cfg.flags.switch}' "
               "o='${cfg.flags.octal}' s='${cfg.flags.sci}' n='${cfg.flags.none}' q='${cfg.flags.quoted}' "
               "k='${sorted(cfg.merged.keys())}' x='${xacro.load_yaml(\"cfg.yaml\").arm.mass}'/>",
       {{"cfg.yaml",
         "arm:\n  mass: 2.5\n  angle: !degrees 90\n  length: !millimeters 250\n"
         "flags:\n  switch: on\n  octal: 010\n  sci: 1e3\n  none: ~\n  quoted: '12'\n"
         "base: &b {u: 1}\nmerged:\n  <<: *b\n  v: 2\n"}},
       {}, "<v m='2.5' a='1.5707963267948966' l='0.25' y='True' o='8' s='1e3' n='None' q='12' k=\"['u', 'v']\" x='2.5'/>"},
      {"yaml_error", "<v m='${load_yaml(\"bad.yaml\")}'/>", {{"bad.yaml", "a: [1, 2\n"}}, {}, "fail:YamlError: "},
      {"malformed_include", "<xacro:include filename='bad.xacro'/>", {{"bad.xacro", "<robot><a></robot>"}}, {},
       "fail:ExpatError: mismatched tag"},
      {"unknown_macro", "<xacro:nope/>", {}, {}, "fail:XacroException: unknown macro name: xacro:nope"},
      {"macro_parameter_errors", "<xacro:macro name='m' params='a'/><xacro:m/>", {}, {},
       "fail:XacroException: Undefined parameters [a]"},
      {"macro_invalid_parameter", "<xacro:macro name='m' params='a'/><xacro:m a='1' b='2'/>", {}, {},
       "fail:XacroException: Invalid parameter \"b\""},
      {"macro_unused_block", "<xacro:macro name='m'/><xacro:m><extra/></xacro:m>", {}, {},
       "fail:XacroException: Unused block \"extra\""},
      {"property_names", "<xacro:property name='__x' value='1'/>", {}, {},
       "fail:XacroException: Property names must not start with double underscore"},
      {"other_namespaces_stay", "<gazebo xmlns:sensor='urn:s'><sensor:camera name='${\"c\"}'/></gazebo>", {}, {},
       "<gazebo xmlns:sensor='urn:s'><sensor:camera name='c'/></gazebo>"},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    const std::string error = run_case(tmp, c, text);
    // The piece after the five characters of "fail:" only has to occur somewhere in the error, so
    // "fail:YamlError: " checks the kind and leaves the parser's wording open.
    if (c.expected.starts_with("fail:")) {
      // If the expansion succeeded, the error is empty and cannot contain the piece; the failure
      // then prints the expanded text instead.
      EXPECT_NE(error.find(c.expected.substr(5)), std::string::npos) << (error.empty() ? text : error);
      continue;
    }
    // ASSERT, because the checks below need a document. It leaves the whole test function, so the
    // rows after a broken one do not run.
    ASSERT_EQ(error, "");
    std::string expected = c.expected;
    // The temporary folder is known only at run time, so rows write @ for the input's folder and #
    // for the package folder above it: "@/mapped" becomes the full path that $(find mapped)
    // prints.
    const std::string at = (tmp.path() / c.name / "pkg" / "urdf").string();
    const std::string package = (tmp.path() / c.name / "pkg").string();
    // Each pass replaces the first marker left. The loop ends because the inserted path is
    // expected to hold no @ itself; the same goes for # below.
    for (std::size_t p; (p = expected.find('@')) != std::string::npos;) expected.replace(p, 1, at);
    for (std::size_t p; (p = expected.find('#')) != std::string::npos;) expected.replace(p, 1, package);
    EXPECT_EQ(test_support::xml_difference(text, "<robot name='r'><link name='base'/>" + expected + "</robot>"), "")
        << text;
    // Compared byte for byte, unlike the check above: a line feed after the declaration, two
    // blanks before the first child, a blank before the closing slash, and no namespace binding
    // left on the root.
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" ?>\n<robot name=\"r\">\n  <link name=\"base\" />")) << text;
    // The search covers the whole text, including folder paths printed by $(find), so a case name
    // that ends up in such a path must not contain the word.
    EXPECT_EQ(text.find("xacro"), std::string::npos) << text;
    EXPECT_EQ(test_support::urdfdom_error(text), "");
  }
}

}  // namespace
}  // namespace vantorel::xacro
