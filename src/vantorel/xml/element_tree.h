#pragma once
// The project's one XML reader: an element tree over expat that accepts and
// rejects documents exactly as Python's xml.etree.ElementTree does (the same
// parser underneath), names namespaced tags "{uri}local", leaves comments and
// processing instructions out of the tree, fetches no outside file, and
// reports a syntax error as "<what>: line L, column C" (line from 1, column
// from 0).

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::xml {

// One element. `text` is the character data before the first child, `tail`
// the character data after the element's end tag up to the next tag (both
// empty when there is none). Attributes keep document order; namespaced
// attribute names are written "{uri}local" like tags.
struct Element {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::string tail;
  std::vector<Element> children;

  Element() = default;
  explicit Element(std::string tag_) : tag(std::move(tag_)) {}
  Element(Element&&) noexcept = default;
  Element& operator=(Element&&) noexcept = default;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  // Tears the subtree down without recursion, so a deeply nested document
  // cannot overflow the stack when its tree goes away.
  ~Element();

  // The attribute's text exactly as written, or nullptr when absent.
  const std::string* get(std::string_view name) const;
  // The first direct child whose tag equals `name` exactly, or nullptr.
  const Element* find(std::string_view name) const;
};

// Visits `root` and every element below it in document order (depth first,
// the root first), without recursion. Returning false from `visit` stops the
// walk.
void walk(const Element& root, const std::function<bool(const Element&)>& visit);

// A document that is not well-formed XML. what() is the whole message.
class ParseError : public std::runtime_error {
 public:
  ParseError(const std::string& message, long line, long column)
      : std::runtime_error(message), line_(line), column_(column) {}
  long line() const { return line_; }
  long column() const { return column_; }

 private:
  long line_;
  long column_;
};

// Parses `utf8_text` (UTF-8, whatever the document's encoding declaration
// says) and returns the document element. Throws ParseError for text that is
// not one well-formed document, an empty text included ("no element found:
// line 1, column 0").
Element parse(std::string_view utf8_text);

// How names are read. The default gives ElementTree's "{uri}local" names and
// leaves namespace declarations out of the attributes; raw names keep every
// tag and attribute name as written ("xacro:macro", "xmlns:xacro" stays an
// attribute) and leave prefixes unchecked, for readers that dispatch on a
// literal prefix.
struct ParseOptions {
  bool raw_names = false;
  // Elements nested deeper than this (the document element is level 1) are
  // refused with a DepthError; 0 takes any depth. A reader of a format with
  // a known shape sets it, so a small hostile file cannot make every later
  // walk, copy and indentation of the tree pay for a million levels.
  std::size_t max_depth = 0;
};

// The document nests elements deeper than ParseOptions::max_depth allows:
// "elements nested deeper than <n> levels: line L, column C".
class DepthError : public ParseError {
 public:
  using ParseError::ParseError;
};
Element parse(std::string_view utf8_text, const ParseOptions& options);

}  // namespace vantorel::xml

// The module at large (its place in the map, its rules and what it leans on):
//
// The one XML reader of the project (`vantorel::xml`), its writer (`writer`: ElementTree's
// indentation, ordered attributes, short empty tags, the declaration line, no final line feed;
// every generated XML document goes through it) and the one escaping of text put into generated
// XML (`escape`, with ElementTree's rules for content and attributes in
// `escape_text`/`escape_attribute`): an element tree over expat (`element_tree`) that accepts and
// rejects documents as Python's ElementTree does, names namespaced tags "{uri}local", drops
// comments and processing instructions, fetches nothing, reports "<what>: line L, column C", and
// builds, walks and frees deep documents without recursion; depends on nothing of ours.
//
// Its place in the module order: the one XML reader, over expat.
