#pragma once
// Writing an element tree as XML text, the way Python's ElementTree does it
// with `indent(tree, "  ")` and `tostring(root, encoding="unicode")`:
// attributes in the order they were set, short empty-element tags ("<a />"),
// element content and attribute values escaped by escape_text and
// escape_attribute, namespaced names ("{uri}local") written with generated
// prefixes ("ns0", ...; "xml" for the XML namespace) declared on the root.
// Every generated XML document of the project (SDF model and world, MJCF)
// is written through here. Nothing recurses, so deep trees are fine.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/xml/element_tree.h"

namespace vantorel::xml {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Appends a new last child `tag` with `attributes` (kept in the order given)
// and `text` to `parent` and returns it. The reference stays valid until the
// next child is appended to `parent`: fill a child before adding its next
// sibling.
Element& add_child(Element& parent, std::string tag, std::string text = {});
Element& add_child(Element& parent, std::string tag, Attributes attributes, std::string text = {});

// Re-indents `root` with `space` per level (ElementTree.indent): in every
// element that has children, the text before the first child and every
// child's tail that are empty or whitespace only become a line feed and the
// indentation of the next level, the last child's tail that of the element's
// own level. Other text (also the whitespace-only text of an element without
// children) stays. The root's own tail is not touched. Levels past
// `max_levels` (when not 0) are indented as that level is, so the text a
// deep tree is written as grows with its elements, not with their depth
// times their number.
void indent(Element& root, std::string_view space = "  ", std::size_t max_levels = 0);

// The element and everything below it as XML text (no declaration, no
// indentation added). An element without text and children is written
// "<tag attr=\"v\" />"; tails follow their element.
std::string to_string(const Element& root);

// The declaration line (by default ElementTree's `<?xml version="1.0" ?>`;
// callers whose readers expect another form pass theirs), a line feed and
// to_string(root); no line feed after the last end tag.
inline constexpr std::string_view kDefaultDeclaration = "<?xml version=\"1.0\" ?>";
std::string document_text(const Element& root, std::string_view declaration = kDefaultDeclaration);

}  // namespace vantorel::xml
