#pragma once
// The few element-tree questions the audit and the repairs ask, with the
// URDF's reading rules: tags and attribute names match exactly, direct
// children in document order, an absent attribute distinct from an empty one.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::doctor {

// The attribute's text, or nullopt when absent.
std::optional<std::string> attribute(const xml::Element& e, std::string_view name);

// The attribute's text, or `fallback` when absent.
std::string attribute_or(const xml::Element& e, std::string_view name, std::string_view fallback);

// The element's `name`, or "<unnamed>" when missing or empty.
std::string label(const xml::Element& e);

// The direct children with tag `tag`, in document order.
std::vector<const xml::Element*> children(const xml::Element& e, std::string_view tag);
std::vector<xml::Element*> children(xml::Element& e, std::string_view tag);

bool has_child(const xml::Element& e, std::string_view tag);

// The first complete match of a path of tags below `e` (level by level, in
// document order, as ElementTree's find("a/b/c")), with the element at each
// level of the match: result[0] the first level's element ... result.back()
// the last. Empty when nothing matches.
std::vector<const xml::Element*> find_path(const xml::Element& e, std::initializer_list<std::string_view> tags);

// Sets an attribute in place (kept where it was) or appends it.
void set_attribute(xml::Element& e, std::string_view name, std::string value);

}  // namespace vantorel::ros2::doctor
