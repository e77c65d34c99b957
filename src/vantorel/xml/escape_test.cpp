/*
 * Checks escape by its exact output and by a round trip through parse.
 */
#include "vantorel/xml/escape.h"

#include <gtest/gtest.h>

#include "vantorel/xml/element_tree.h"

namespace vantorel::xml {
namespace {

TEST(XmlEscape, ReplacesTheFiveSpecialCharactersAndReadsBackUnchanged) {
  EXPECT_EQ(escape("plain_name"), "plain_name");
  EXPECT_EQ(escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  // Holds a quote, a tag end and an entity already written out, so unescaped or half-escaped
  // output would change what is read back.
  const std::string hostile = "x\"/><evil a='1'>&amp;";
  const Element root = parse("<r n=\"" + escape(hostile) + "\">" + escape(hostile) + "</r>");
  ASSERT_NE(root.get("n"), nullptr);
  EXPECT_EQ(*root.get("n"), hostile);
  EXPECT_EQ(root.text, hostile);
}

}  // namespace
}  // namespace vantorel::xml
