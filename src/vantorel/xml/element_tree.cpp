/*
 * Builds an Element tree from expat's callbacks, and searches, walks and frees such trees. parse
 * hands a Builder to expat as user data; the start, end and character data handlers grow the tree
 * through its stack of open elements, while last_closed decides where text goes. A handler that
 * must refuse the document records an exception in the Builder and stops the parser, and parse
 * throws it once XML_Parse has returned. Explicit stacks replace recursion in the walk and the
 * destructor, so depth costs heap and not call stack.
 */
#include "vantorel/xml/element_tree.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <utility>

#include <expat.h>

namespace vantorel::xml {

Element::~Element() {
  if (children.empty()) return;
  // Only the child lists move, never the elements: each list is freed once
  // every element in it has handed its own children on.
  std::vector<std::vector<Element>> pending;
  pending.push_back(std::move(children));
  while (!pending.empty()) {
    std::vector<Element> level = std::move(pending.back());
    pending.pop_back();
    for (Element& child : level) {
      // The exchange leaves the child with an empty list, so when `level` is freed each child's
      // own destructor returns at its first line. For a chain a > b > c the lists [a], [b], [c]
      // are freed one after another.
      if (!child.children.empty()) pending.push_back(std::exchange(child.children, {}));
    }
  }
}

const std::string* Element::get(std::string_view name) const {
  for (const auto& [key, value] : attributes) {
    if (key == name) return &value;
  }
  return nullptr;
}

const Element* Element::find(std::string_view name) const {
  for (const Element& child : children) {
    if (child.tag == name) return &child;
  }
  return nullptr;
}

void walk(const Element& root, const std::function<bool(const Element&)>& visit) {
  std::vector<const Element*> stack{&root};
  while (!stack.empty()) {
    const Element* element = stack.back();
    stack.pop_back();
    if (!visit(*element)) return;
    // Pushed last to first, so the first child is popped next and its whole subtree is visited
    // before its siblings. The stack holds plain pointers, so no child list may change during the
    // walk.
    for (auto it = element->children.rbegin(); it != element->children.rend(); ++it) stack.push_back(&*it);
  }
}

namespace {

// Expat reports a namespaced name as "uri}local" (the separator we ask for);
// ElementTree writes it "{uri}local".
std::string fix_name(const XML_Char* name) {
  std::string text(name);
  if (text.find('}') != std::string::npos) text.insert(text.begin(), '{');
  return text;
}

struct Builder {
  XML_Parser parser = nullptr;
  std::optional<Element> root;
  std::vector<Element*> open;  // ancestors stay put while their subtree is built
  Element* last_closed = nullptr;
  std::optional<ParseError> error;
  std::optional<DepthError> too_deep;
  std::size_t max_depth = 0;

  // Character data goes to the open element's text until it has a child,
  // then to the tail of the child closed last.
  std::string* data_target() {
    // For "<r>head<b/>tail</r>", "head" finds nothing closed yet and goes to r's text; after </b>,
    // "tail" goes to b's tail.
    if (last_closed != nullptr) return &last_closed->tail;
    if (!open.empty()) return &open.back()->text;
    return nullptr;
  }
};

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto* b = static_cast<Builder*>(user);
  // `open` holds the ancestors of the element now starting. With max_depth 5 the fifth start sees
  // 4 open and passes, the sixth sees 5 and is refused; 0 switches the check off.
  if (b->max_depth > 0 && b->open.size() >= b->max_depth) {
    const long line = static_cast<long>(XML_GetCurrentLineNumber(b->parser));
    const long column = static_cast<long>(XML_GetCurrentColumnNumber(b->parser));
    b->too_deep.emplace("elements nested deeper than " + std::to_string(b->max_depth) + " levels: line " +
                            std::to_string(line) + ", column " + std::to_string(column),
                        line, column);
    XML_StopParser(b->parser, XML_FALSE);
    return;
  }
  Element element(fix_name(name));
  std::size_t count = 0;
  while (attributes[2 * count] != nullptr) ++count;
  element.attributes.reserve(count);
  // Expat passes names and values alternately, ended by a null pointer, hence the steps of two.
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) element.attributes.emplace_back(fix_name(a[0]), a[1]);
  Element* placed = nullptr;
  if (b->open.empty()) {
    b->root.emplace(std::move(element));
    placed = &*b->root;
  } else {
    b->open.back()->children.push_back(std::move(element));
    placed = &b->open.back()->children.back();
  }
  b->open.push_back(placed);
  // Text that follows belongs to the new element. The push above may also have moved the earlier
  // siblings, so the old pointer must not be used again.
  b->last_closed = nullptr;
}

void XMLCALL on_end(void* user, const XML_Char* /*name*/) {
  auto* b = static_cast<Builder*>(user);
  b->last_closed = b->open.back();
  b->open.pop_back();
}

void XMLCALL on_data(void* user, const XML_Char* data, int length) {
  auto* b = static_cast<Builder*>(user);
  // Expat may deliver one run of text in several calls, so this appends and does not assign.
  if (std::string* target = b->data_target()) target->append(data, static_cast<std::size_t>(length));
}

// What expat does not expand reaches the default handler; an entity
// reference there is one no declaration defines (ElementTree's own rule).
void XMLCALL on_default(void* user, const XML_Char* data, int length) {
  auto* b = static_cast<Builder*>(user);
  // Comments, the declaration and other markup without a handler also arrive here and are dropped
  // by this test.
  if (length < 2 || data[0] != '&') return;
  const long line = static_cast<long>(XML_GetCurrentLineNumber(b->parser));
  const long column = static_cast<long>(XML_GetCurrentColumnNumber(b->parser));
  b->error.emplace("undefined entity " + std::string(data, static_cast<std::size_t>(length)) + ": line " +
                       std::to_string(line) + ", column " + std::to_string(column),
                   line, column);
  XML_StopParser(b->parser, XML_FALSE);
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

Element parse(std::string_view utf8_text) { return parse(utf8_text, ParseOptions{}); }

Element parse(std::string_view utf8_text, const ParseOptions& options) {
  // With a namespace separator expat resolves prefixes and refuses unbound ones; without it names
  // come through as written, so fix_name finds no '}' to act on.
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(options.raw_names ? XML_ParserCreate("utf-8")
                                                                            : XML_ParserCreateNS("utf-8", '}'));
  if (!parser) throw std::bad_alloc();
  Builder builder;
  builder.parser = parser.get();
  builder.max_depth = options.max_depth;
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_data);
  // The Expand variant keeps expat expanding internal entities; the plain default handler setter
  // would turn that off.
  XML_SetDefaultHandlerExpand(parser.get(), on_default);

  // XML_Parse takes an int length: feed very large texts in pieces.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  std::size_t offset = 0;
  // The body runs once even for empty text, so expat gets its final call and can report that no
  // element was found.
  do {
    const std::size_t size = std::min(kChunk, utf8_text.size() - offset);
    const bool final_piece = offset + size == utf8_text.size();
    const XML_Status status =
        XML_Parse(parser.get(), utf8_text.data() + offset, static_cast<int>(size), final_piece ? XML_TRUE : XML_FALSE);
    // Stopping the parser makes XML_Parse fail as well, so the recorded errors are tested before
    // the status; otherwise the caller would get expat's message for an aborted parse.
    if (builder.too_deep) throw *builder.too_deep;
    if (builder.error) throw *builder.error;
    if (status != XML_STATUS_OK) {
      const long line = static_cast<long>(XML_GetCurrentLineNumber(parser.get()));
      const long column = static_cast<long>(XML_GetCurrentColumnNumber(parser.get()));
      throw ParseError(std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + ": line " +
                           std::to_string(line) + ", column " + std::to_string(column),
                       line, column);
    }
    offset += size;
  } while (offset < utf8_text.size());
  // Expat has already refused a document without an element.
  return std::move(*builder.root);
}

}  // namespace vantorel::xml
