/*
 * Reads attributes and finds elements in an XML tree, and sets single attributes in place. Element
 * lookups return pointers into the caller's tree, so they are usable only while that tree lives
 * and its child lists stay unchanged. Attribute reads return copies, which do not depend on the
 * tree afterwards.
 */
#include "vantorel/ros2/doctor/tree.h"

#include <functional>

#include "vantorel/ros2/doctor/report.h"

namespace vantorel::ros2::doctor {

std::optional<std::string> attribute(const xml::Element& e, std::string_view name) {
  const std::string* value = e.get(name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::string attribute_or(const xml::Element& e, std::string_view name, std::string_view fallback) {
  const std::string* value = e.get(name);
  return value ? *value : std::string(fallback);
}

// Several elements can share the placeholder, so the result suits messages but does not identify
// an element.
std::string label(const xml::Element& e) {
  const std::string* name = e.get("name");
  return name == nullptr || name->empty() ? std::string(UNNAMED) : *name;
}

std::vector<const xml::Element*> children(const xml::Element& e, std::string_view tag) {
  std::vector<const xml::Element*> out;
  for (const xml::Element& c : e.children) {
    if (c.tag == tag) out.push_back(&c);
  }
  return out;
}

std::vector<xml::Element*> children(xml::Element& e, std::string_view tag) {
  std::vector<xml::Element*> out;
  for (xml::Element& c : e.children) {
    if (c.tag == tag) out.push_back(&c);
  }
  return out;
}

bool has_child(const xml::Element& e, std::string_view tag) { return e.find(tag) != nullptr; }

std::vector<const xml::Element*> find_path(const xml::Element& e, std::initializer_list<std::string_view> tags) {
  const std::vector<std::string_view> path(tags);
  std::vector<const xml::Element*> chain;
  // Depth-first over the levels in document order: the first chain that
  // reaches the last tag wins. Paths are a few levels deep.
  const std::function<bool(const xml::Element&, std::size_t)> descend = [&](const xml::Element& at, std::size_t level) {
    // Also ends an empty path at once, with an empty chain, which a caller cannot tell from no
    // match.
    if (level == path.size()) return true;
    for (const xml::Element& c : at.children) {
      if (c.tag != path[level]) continue;
      // The element is kept only while its subtree may still match. For path a/b where the first a
      // has no b, that a is popped again and the second a is tried, giving [second a, b].
      chain.push_back(&c);
      if (descend(c, level + 1)) return true;
      chain.pop_back();
    }
    return false;
  };
  if (!descend(e, 0)) chain.clear();
  return chain;
}

void set_attribute(xml::Element& e, std::string_view name, std::string value) {
  for (auto& [k, v] : e.attributes) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  e.attributes.emplace_back(std::string(name), std::move(value));
}

}  // namespace vantorel::ros2::doctor
