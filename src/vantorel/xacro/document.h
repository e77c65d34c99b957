#pragma once
// The document the expander rewrites: elements and text nodes in document
// order, the way the xacro language sees a file (a macro call is replaced by
// the nodes of its body, text between elements is evaluated where it
// stands). It is built from and turned back into the project's element tree
// (`xml::Element`), whose text-and-tail form suits readers but not splicing.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/xml/element_tree.h"

namespace vantorel::xacro {

struct Node {
  bool is_text = false;
  // The tag of an element, as written ("xacro:macro"), or a text node's text.
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<Node> children;

  static Node text(std::string content) {
    Node n;
    n.is_text = true;
    n.name = std::move(content);
    return n;
  }

  // The attribute's value, or nullptr when absent.
  const std::string* attribute(std::string_view key) const;
  // Sets an attribute in its place, or appends it.
  void set_attribute(const std::string& key, std::string value);
  void remove_attribute(std::string_view key);
};

// The nodes of `root` and below, for the element budget.
std::size_t count_elements(const Node& root);

// `root` as nodes (its own tail left out). Throws std::length_error when the
// document nests deeper than `max_nesting` elements.
Node from_element(const xml::Element& root, std::size_t max_nesting);

// The element tree of `root`: adjacent text nodes joined into text and tails.
xml::Element to_element(const Node& root);

}  // namespace vantorel::xacro
