/*
 * Converts between the XML reader's element tree, where text hangs on elements as text and tail,
 * and the expander's nodes, where text is a child in its own place. from_element checks the depth
 * with a loop before it recurses, and to_element folds text nodes back into text and tails. The
 * Node methods treat attributes as an ordered list, so edits keep the order as written.
 */
#include "vantorel/xacro/document.h"

#include <algorithm>
#include <stdexcept>

namespace vantorel::xacro {

const std::string* Node::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return &v;
  }
  return nullptr;
}

void Node::set_attribute(const std::string& key, std::string value) {
  for (auto& [k, v] : attributes) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  attributes.emplace_back(key, std::move(value));
}

void Node::remove_attribute(std::string_view key) {
  attributes.erase(std::remove_if(attributes.begin(), attributes.end(), [&](const auto& kv) { return kv.first == key; }),
                   attributes.end());
}

std::size_t count_elements(const Node& root) {
  std::size_t n = root.is_text ? 0 : 1;
  for (const Node& child : root.children) n += count_elements(child);
  return n;
}

namespace {

void append_nodes(const xml::Element& e, Node& out, std::size_t depth, std::size_t max_nesting) {
  if (depth > max_nesting) {
    throw std::length_error("elements nest deeper than " + std::to_string(max_nesting) + " levels");
  }
  out.name = e.tag;
  out.attributes = e.attributes;
  if (!e.text.empty()) out.children.push_back(Node::text(e.text));
  for (const xml::Element& child : e.children) {
    // The new child's reference holds during the recursion, which grows only the child's own list.
    // The tail is pushed after it returns, since that push may move the children.
    append_nodes(child, out.children.emplace_back(), depth + 1, max_nesting);
    if (!child.tail.empty()) out.children.push_back(Node::text(child.tail));
  }
}

void fill_element(const Node& n, xml::Element& out) {
  out.tag = n.name;
  out.attributes = n.attributes;
  // Text before the first child element goes to out.text, later text to the last element's tail.
  // Nodes "a", "b", <c/>, "d" give text "ab" and a tail "d" on c.
  for (const Node& child : n.children) {
    if (child.is_text) {
      (out.children.empty() ? out.text : out.children.back().tail) += child.name;
    } else {
      fill_element(child, out.children.emplace_back());
    }
  }
}

}  // namespace

Node from_element(const xml::Element& root, std::size_t max_nesting) {
  // The parser builds deep trees without recursion; refuse them before the
  // recursive conversion below could exhaust the stack.
  std::size_t deepest = 0;
  std::vector<std::pair<const xml::Element*, std::size_t>> stack{{&root, 1}};
  while (!stack.empty()) {
    // A copy, because pop_back destroys the entry.
    const auto [e, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (deepest > max_nesting) throw std::length_error("elements nest deeper than " + std::to_string(max_nesting) + " levels");
    for (const xml::Element& child : e->children) stack.emplace_back(&child, depth + 1);
  }
  Node out;
  append_nodes(root, out, 1, max_nesting);
  return out;
}

xml::Element to_element(const Node& root) {
  xml::Element out;
  fill_element(root, out);
  return out;
}

}  // namespace vantorel::xacro
