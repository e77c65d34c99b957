#include "vantorel/xml/writer.h"

#include <gtest/gtest.h>

#include "vantorel/xml/escape.h"

namespace vantorel::xml {
namespace {

TEST(XmlWriter, IndentsLikeElementTreeWithShortEmptyTagsAndNoFinalLineFeed) {
  Element root("sdf");
  root.attributes = {{"version", "1.9"}};
  Element& model = add_child(root, "model", {{"name", "r"}, {"a", "b"}});
  add_child(model, "pose", "0 0 0 0 0 0");
  add_child(model, "empty", {{"x", "1"}});
  Element& link = add_child(model, "link");
  add_child(link, "blank", "   ");  // whitespace-only text without children stays
  indent(root);
  EXPECT_EQ(document_text(root),
            "<?xml version=\"1.0\" ?>\n"
            "<sdf version=\"1.9\">\n"
            "  <model name=\"r\" a=\"b\">\n"
            "    <pose>0 0 0 0 0 0</pose>\n"
            "    <empty x=\"1\" />\n"
            "    <link>\n"
            "      <blank>   </blank>\n"
            "    </link>\n"
            "  </model>\n"
            "</sdf>");
}

TEST(XmlWriter, EscapesTextAndAttributesAsElementTreeDoes) {
  struct Case {
    const char* input;
    const char* text;
    const char* attribute;
  };
  const Case cases[] = {
      {"a&b<c>d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d"},
      {"q\"'", "q\"'", "q&quot;'"},
      {"l1\nl2\tx\ry", "l1\nl2\tx\ry", "l1&#10;l2&#09;x&#13;y"},
      // Characters no XML document can hold become U+FFFD.
      {"bell\x07" "end", "bell\xEF\xBF\xBD" "end", "bell\xEF\xBF\xBD" "end"},
      {"nonchar\xEF\xBF\xBF", "nonchar\xEF\xBF\xBD", "nonchar\xEF\xBF\xBD"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(escape_text(c.input), c.text);
    EXPECT_EQ(escape_attribute(c.input), c.attribute);
  }
  // Whatever a name holds, the document reads back with the name unchanged
  // (tab, line feed and carriage return in attributes included).
  const std::string hostile = "x\"/><evil a='1'>&amp;\n\t\r";
  Element root("r");
  root.attributes = {{"n", hostile}};
  add_child(root, "c", hostile);
  const Element back = parse(document_text(root));
  EXPECT_EQ(*back.get("n"), hostile);
  EXPECT_EQ(back.children.at(0).text, "x\"/><evil a='1'>&amp;\n\t\n");  // a parser turns CR into LF in content
}

TEST(XmlWriter, ReindentsAParsedTreeKeepingTextThatIsNotBlank) {
  Element root = parse("<a>\n<b>keep</b>  <c><d/></c>tail text<e> </e>\n\n</a>");
  indent(root);
  EXPECT_EQ(to_string(root),
            "<a>\n"
            "  <b>keep</b>\n"
            "  <c>\n"
            "    <d />\n"
            "  </c>tail text<e> </e>\n"
            "</a>");
}

TEST(XmlWriter, NamespacedNamesGetDeclaredPrefixes) {
  Element root = parse(
      "<r xmlns:g=\"urn:g\" xmlns:h=\"urn:h\"><g:x h:y=\"1\" xml:lang=\"en\"/><g:z/></r>");
  EXPECT_EQ(to_string(root),
            "<r xmlns:ns0=\"urn:g\" xmlns:ns1=\"urn:h\"><ns0:x ns1:y=\"1\" xml:lang=\"en\" /><ns0:z /></r>");
  // The written text reads back to the same names.
  const Element back = parse(to_string(root));
  EXPECT_EQ(back.children.at(0).tag, "{urn:g}x");
  EXPECT_EQ(back.children.at(0).attributes.at(0).first, "{urn:h}y");
}

TEST(XmlWriter, DeepTreesNeitherRecurseNorOverflow) {
  Element root("n");
  Element* e = &root;
  for (int i = 0; i < 3000; ++i) e = &add_child(*e, "n");
  indent(root);
  const std::string text = to_string(root);
  EXPECT_EQ(text.substr(0, 9), "<n>\n  <n>");
  EXPECT_EQ(text.substr(text.size() - 4), "</n>");
}

// Past its level limit a deep tree is indented as the limit is, so the
// text grows with the elements, not with their depth times their number.
TEST(XmlWriter, IndentationStopsAtItsLevelLimit) {
  Element root("n");
  Element* e = &root;
  for (int i = 0; i < 2000; ++i) e = &add_child(*e, "n");
  indent(root, "  ", 3);
  const std::string text = to_string(root);
  const std::string head = "<n>\n  <n>\n    <n>\n      <n>\n      <n>\n      <n>";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // 2,001 tags each way, a line feed and at most six spaces before each.
  EXPECT_LT(text.size(), 2001u * (3 + 4 + 2 * 7));
  EXPECT_EQ(text.find("\n        <"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::xml
