/*
 * Builds, indents and writes Element trees as text. to_string first walks the whole tree to give
 * each namespace a prefix, because the root tag, written first, must declare prefixes that may be
 * used only far below it. It then writes tags, text and tails with an explicit stack. indent works
 * on the tree itself by changing blank text and tails, so it has to run before the text is made.
 */
#include "vantorel/xml/writer.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "vantorel/xml/escape.h"

namespace vantorel::xml {

namespace {

bool is_blank(std::string_view text) {
  // Empty text counts as blank too, which lets indent fill in text and tails that were not set.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// Prefixes ElementTree gives well-known namespaces; any other is "ns<N>".
std::string_view known_prefix(std::string_view uri) {
  static const std::pair<std::string_view, std::string_view> kKnown[] = {
      {"http://www.w3.org/XML/1998/namespace", "xml"},
      {"http://www.w3.org/1999/xhtml", "html"},
      {"http://www.w3.org/1999/02/22-rdf-syntax-ns#", "rdf"},
      {"http://schemas.xmlsoap.org/wsdl/", "wsdl"},
      {"http://www.w3.org/2001/XMLSchema", "xs"},
      {"http://www.w3.org/2001/XMLSchema-instance", "xsi"},
      {"http://purl.org/dc/elements/1.1/", "dc"},
  };
  for (const auto& [known, prefix] : kKnown) {
    if (known == uri) return prefix;
  }
  return {};
}

// The written names of every tag and attribute name of the tree, and the
// namespace declarations the root must carry (uri -> prefix), assigned in
// document order as ElementTree assigns them.
class QNames {
 public:
  explicit QNames(const Element& root) {
    walk(root, [this](const Element& e) {
      add(e.tag);
      for (const auto& attribute : e.attributes) add(attribute.first);
      return true;
    });
  }
  const std::string& operator()(const std::string& name) const {
    const auto it = written_.find(name);
    // Names without a namespace are not stored and come back unchanged.
    return it == written_.end() ? name : it->second;
  }
  // Declarations sorted by prefix.
  std::vector<std::pair<std::string, std::string>> declarations() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [uri, prefix] : prefixes_) out.emplace_back(prefix, uri);
    // The order is that of strings, so "ns10" comes before "ns2".
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  void add(const std::string& name) {
    if (name.empty() || name.front() != '{' || written_.contains(name)) return;
    // For "{urn:x}r" the brace is at 6, giving the uri "urn:x" and the local name "r".
    const auto close = name.rfind('}');
    if (close == std::string::npos) return;
    const std::string uri = name.substr(1, close - 1);
    const std::string local = name.substr(close + 1);
    std::string prefix;
    if (const auto it = prefixes_.find(uri); it != prefixes_.end()) {
      prefix = it->second;
    } else {
      prefix = std::string(known_prefix(uri));
      // The number counts all namespaces stored so far, known ones included: an unknown uri met
      // after the "xs" one becomes "ns1".
      if (prefix.empty()) prefix = "ns" + std::to_string(prefixes_.size());
      // The xml prefix is bound by the XML standard itself, so it is neither declared nor counted.
      if (prefix != "xml") prefixes_.emplace(uri, prefix);
    }
    written_.emplace(name, prefix + ":" + local);
  }

  std::map<std::string, std::string> prefixes_;  // uri -> prefix
  std::map<std::string, std::string> written_;   // "{uri}local" -> "prefix:local"
};

void open_tag(std::string& out, const Element& e, const QNames& qnames, bool root) {
  out += '<';
  out += qnames(e.tag);
  if (root) {
    for (const auto& [prefix, uri] : qnames.declarations()) {
      out += " xmlns:" + prefix + "=\"" + escape_attribute(uri) + "\"";
    }
  }
  for (const auto& [name, value] : e.attributes) {
    out += ' ';
    out += qnames(name);
    out += "=\"";
    out += escape_attribute(value);
    out += '"';
  }
  // to_string repeats this condition to leave out the end tag; the two must stay the same.
  if (e.text.empty() && e.children.empty()) {
    out += " />";
    return;
  }
  out += '>';
  out += escape_text(e.text);
}

}  // namespace

Element& add_child(Element& parent, std::string tag, std::string text) {
  return add_child(parent, std::move(tag), {}, std::move(text));
}

Element& add_child(Element& parent, std::string tag, Attributes attributes, std::string text) {
  // The returned reference points into the parent's vector, so adding another child to that parent
  // may invalidate it.
  Element& child = parent.children.emplace_back(std::move(tag));
  child.attributes = std::move(attributes);
  child.text = std::move(text);
  return child;
}

void indent(Element& root, std::string_view space, std::size_t max_levels) {
  // Everything put on the stack below has children, which is what makes the later children.back()
  // valid.
  if (root.children.empty()) return;
  std::vector<std::string> indentations = {"\n"};
  const auto indentation = [&](std::size_t level) -> const std::string& {
    // Levels past the limit share its indentation: with max_levels 3, level 5 is indented like
    // level 3. Zero means no limit.
    if (max_levels > 0) level = std::min(level, max_levels);
    while (indentations.size() <= level) indentations.push_back(indentations.back() + std::string(space));
    return indentations[level];
  };
  std::vector<std::pair<Element*, std::size_t>> stack = {{&root, 0}};
  while (!stack.empty()) {
    auto [e, level] = stack.back();
    stack.pop_back();
    // This reference survives the later indentation(level) call, since that level is already built
    // and the vector does not grow.
    const std::string& inner = indentation(level + 1);
    // With two spaces, <r><a><b/></a></r> gets r's text as a line feed and two spaces, a's text as
    // one and four. Childless elements are not stacked, so their text stays as it is.
    if (is_blank(e->text)) e->text = inner;
    for (Element& child : e->children) {
      if (!child.children.empty()) stack.emplace_back(&child, level + 1);
      if (is_blank(child.tail)) child.tail = inner;
    }
    Element& last = e->children.back();
    // The last tail stands before the parent's end tag, so it takes the parent's level, one less
    // than its siblings' tails.
    if (is_blank(last.tail)) last.tail = indentation(level);
  }
}

std::string to_string(const Element& root) {
  const QNames qnames(root);
  std::string out;
  // (element, index of the next child to write)
  std::vector<std::pair<const Element*, std::size_t>> stack;
  open_tag(out, root, qnames, true);
  stack.emplace_back(&root, 0);
  while (!stack.empty()) {
    auto& [e, next] = stack.back();
    if (e->text.empty() && e->children.empty()) {
      // Written whole as an empty-element tag.
    } else if (next < e->children.size()) {
      // The index must advance before the push: growing the stack may invalidate both `e` and
      // `next`, hence the `continue` right after it.
      const Element& child = e->children[next++];
      open_tag(out, child, qnames, false);
      stack.emplace_back(&child, 0);
      continue;
    } else {
      out += "</" + qnames(e->tag) + ">";
    }
    // Reached when the element is complete, with or without an end tag; its tail belongs to the
    // parent's content, which goes on once the entry is popped.
    out += escape_text(e->tail);
    stack.pop_back();
  }
  return out;
}

std::string document_text(const Element& root, std::string_view declaration) {
  std::string out(declaration);
  // The line feed is added here, so the declaration is passed without one.
  out += '\n';
  out += to_string(root);
  return out;
}

}  // namespace vantorel::xml
