#include "vantorel/xml/element_tree.h"

#include <string>

#include <gtest/gtest.h>

namespace vantorel::xml {
namespace {

// Messages as Python's ElementTree gives them for the same texts.
TEST(XmlParse, RejectsWithPythonMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "no element found: line 1, column 0"},
      {"  ", "no element found: line 1, column 2"},
      {"<a>", "no element found: line 1, column 3"},
      {"<a></b>", "mismatched tag: line 1, column 5"},
      {"<a/><b/>", "junk after document element: line 1, column 4"},
      {"<a>&foo;</a>", "undefined entity: line 1, column 3"},
      {"<!DOCTYPE a SYSTEM 'x.dtd'><a>&foo;</a>", "undefined entity &foo;: line 1, column 30"},
      {"<a x='1' x='2'/>", "duplicate attribute: line 1, column 9"},
      {"<a>\n<b>\n</a>", "mismatched tag: line 3, column 2"},
      {std::string("<a\0/>", 5), "not well-formed (invalid token): line 1, column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ParseError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(XmlParse, BuildsTreeWithTextTailNamespacesAndNoComments) {
  const Element root = parse(
      "<?xml version='1.0' encoding='latin-1'?>\n"
      "<r xmlns='urn:x' xmlns:p='urn:p' p:k='v' a='1'>head<!-- c --><b>in</b>tail<?pi x?><c/>end</r>");
  EXPECT_EQ(root.tag, "{urn:x}r");
  ASSERT_EQ(root.attributes.size(), 2u);
  EXPECT_EQ(root.attributes[0].first, "{urn:p}k");
  ASSERT_NE(root.get("a"), nullptr);
  EXPECT_EQ(*root.get("a"), "1");
  EXPECT_EQ(root.get("b"), nullptr);
  EXPECT_EQ(root.text, "head");
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].text, "in");
  EXPECT_EQ(root.children[0].tail, "tail");
  EXPECT_EQ(root.children[1].tail, "end");
  EXPECT_EQ(root.find("{urn:x}c"), &root.children[1]);
  EXPECT_EQ(root.find("c"), nullptr);
}

// Raw names keep prefixes and declarations as written, bound or not, so a
// reader can dispatch on "xacro:" whatever URI the file declared for it.
TEST(XmlParse, RawNamesKeepPrefixesAndDeclarations) {
  const Element root = parse("<r xmlns:xacro='urn:any' a='1'><xacro:macro name='m'/><q:b q:k='v'/></r>",
                             ParseOptions{.raw_names = true});
  EXPECT_EQ(root.tag, "r");
  ASSERT_EQ(root.attributes.size(), 2u);
  EXPECT_EQ(root.attributes[0].first, "xmlns:xacro");
  EXPECT_EQ(root.attributes[0].second, "urn:any");
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].tag, "xacro:macro");
  EXPECT_EQ(root.children[1].tag, "q:b");
  EXPECT_EQ(root.children[1].attributes[0].first, "q:k");
  // The same text in the default mode refuses the undeclared prefix.
  EXPECT_THROW(parse("<r><q:b/></r>"), ParseError);
  EXPECT_NO_THROW(parse("<r><q:b/></r>", ParseOptions{.raw_names = true}));
}

// The text is UTF-8 whatever the declaration says, as for a decoded string.
TEST(XmlParse, IgnoresDeclaredEncoding) {
  const Element root = parse("<?xml version='1.0' encoding='latin-1'?><a>\xC3\xA9</a>");
  EXPECT_EQ(root.text, "\xC3\xA9");
}

TEST(XmlParse, DeepDocumentBuildsWalksAndFreesWithoutRecursion) {
  constexpr int kDepth = 200000;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "<b>";
  for (int i = 0; i < kDepth; ++i) text += "</b>";
  const Element root = parse(text);
  int count = 0;
  walk(root, [&](const Element&) { return ++count < kDepth + 10; });
  EXPECT_EQ(count, kDepth);
  int stopped = 0;
  walk(root, [&](const Element&) { return ++stopped < 3; });
  EXPECT_EQ(stopped, 3);
}

// A reader that knows its format's depth refuses a deeper document where it
// starts, with the level and the place; the depth itself is taken.
TEST(XmlParse, AMaximumDepthRefusesDeeperDocuments) {
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<b>";
    for (int i = 0; i < depth; ++i) text += "</b>";
    return text;
  };
  EXPECT_NO_THROW(parse(nested(5), {.max_depth = 5}));
  EXPECT_NO_THROW(parse(nested(50000)));  // no limit asked, none applied
  try {
    parse(nested(50000), {.max_depth = 5});
    FAIL() << "a document six levels deep passed a five-level limit";
  } catch (const DepthError& e) {
    EXPECT_STREQ(e.what(), "elements nested deeper than 5 levels: line 1, column 15");
  }
}

}  // namespace
}  // namespace vantorel::xml
