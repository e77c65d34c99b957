/*
 * Parses a narrow subset of USDA text into a flat list of prims. read_usda checks the header, then
 * hands one Lexer by reference through the layer metadata and the prims; each reader consumes its
 * tokens from that shared cursor, so the order of calls is the grammar. Whatever falls outside the
 * subset throws UsdReadError with a line number, and no partial stage is returned. Nesting
 * survives only in the prim paths, which the lookups at the end search linearly.
 */
#include "vantorel/validate/usd_read.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "vantorel/util/files.h"

namespace vantorel::validate {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '.';
}

// A cursor over the text that skips blanks and counts lines.
class Lexer {
 public:
  // The lexer only views the text, so the buffer must outlive it. first_line is the line number of
  // the view's first character.
  Lexer(std::string_view text, long first_line) : text_(text), line_(first_line) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw UsdReadError("USDA line " + std::to_string(line_) + ": " + what);
  }
  // Newlines are counted only here. That stays correct because no other method steps over one:
  // string_value fails at it and path_value stops before it. A '#' is not a blank, so comments are
  // not skipped.
  void skip_blanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }
  bool at_end() {
    skip_blanks();
    return pos_ >= text_.size();
  }
  char peek() {
    skip_blanks();
    // '\0' stands for the end of the text; no caller accepts it as punctuation, so accept and
    // expect fail there without a separate check.
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  // Blanks are consumed even when the answer is false, so a failure that follows reports the line
  // of the unexpected token.
  bool accept(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  void expect(char c) {
    if (!accept(c)) fail(std::string("expected '") + c + "'");
  }
  // A name: letters, digits, '_', ':' and '.', with "[]" kept as part of a
  // type name.
  std::string name() {
    skip_blanks();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
    if (pos_ == start) fail("expected a name");
    if (text_.substr(pos_, 2) == "[]") pos_ += 2;
    return std::string(text_.substr(start, pos_ - start));
  }
  void expect_word(std::string_view word) {
    if (name() != word) fail("expected '" + std::string(word) + "'");
  }
  std::string string_value() {
    expect('"');
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      if (text_[pos_] == '\\' || text_[pos_] == '\n') fail("escapes and line breaks in strings are not read");
      ++pos_;
    }
    if (pos_ >= text_.size()) fail("unterminated string");
    // The length uses the old pos_, and the increment then steps past the closing quote: with
    // start 5 and the quote at 8, it takes 3 characters and continues at 9.
    return std::string(text_.substr(start, pos_++ - start));
  }
  std::string path_value() {
    expect('<');
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '>' && text_[pos_] != '\n') ++pos_;
    if (pos_ >= text_.size() || text_[pos_] != '>') fail("unterminated path");
    return std::string(text_.substr(start, pos_++ - start));
  }
  // Takes the whole word first and then requires from_chars to use all of it, so "1.5x" is an
  // error instead of 1.5 with a stray "x". "1e999" fails as out of range, and "+1" fails because
  // from_chars takes no leading plus.
  double number() {
    skip_blanks();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && (is_name_char(text_[pos_]) || text_[pos_] == '-' || text_[pos_] == '+')) ++pos_;
    const std::string_view word = text_.substr(start, pos_ - start);
    if (word == "inf") return std::numeric_limits<double>::infinity();
    if (word == "-inf") return -std::numeric_limits<double>::infinity();
    if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
    double value = 0.0;
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || result.ec != std::errc() || result.ptr != word.data() + word.size()) {
      fail("expected a number, got '" + std::string(word) + "'");
    }
    return value;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  long line_;
};

// A number, a tuple of numbers, or a string.
void read_item(Lexer& lex, UsdProperty& p) {
  const char c = lex.peek();
  if (c == '"') {
    p.strings.push_back(lex.string_value());
  } else if (c == '(') {
    lex.expect('(');
    // Tuples are flattened: [(1, 2), (3, 4)] leaves numbers 1, 2, 3, 4, and the grouping must be
    // inferred from p.type.
    do {
      p.numbers.push_back(lex.number());
    } while (lex.accept(','));
    lex.expect(')');
  } else {
    p.numbers.push_back(lex.number());
  }
}

void read_value(Lexer& lex, UsdProperty& p) {
  if (p.type == "rel") {
    if (!lex.accept('[')) {
      p.strings.push_back(lex.path_value());
      return;
    }
    if (lex.accept(']')) return;
    do {
      p.strings.push_back(lex.path_value());
    } while (lex.accept(','));
    lex.expect(']');
  } else if (lex.accept('[')) {
    // An empty list has to be caught before the loop, which demands an item first and after each
    // comma; a trailing comma is therefore an error.
    if (lex.accept(']')) return;
    do {
      read_item(lex, p);
    } while (lex.accept(','));
    lex.expect(']');
  } else {
    read_item(lex, p);
  }
}

// `prepend apiSchemas = [...]` inside a prim's metadata parentheses.
void read_prim_metadata(Lexer& lex, UsdPrim& prim) {
  // Any other metadata word fails, while an empty pair of parentheses is accepted.
  while (!lex.accept(')')) {
    lex.expect_word("prepend");
    lex.expect_word("apiSchemas");
    lex.expect('=');
    lex.expect('[');
    if (!lex.accept(']')) {
      do {
        prim.api_schemas.push_back(lex.string_value());
      } while (lex.accept(','));
      lex.expect(']');
    }
  }
}

void read_layer_metadata(Lexer& lex, UsdStage& stage) {
  lex.expect('(');
  while (!lex.accept(')')) {
    const std::string key = lex.name();
    lex.expect('=');
    // Keys may come in any order, a repeated one overwrites the earlier value, and an absent one
    // leaves the stage's default.
    if (key == "defaultPrim") {
      stage.default_prim = lex.string_value();
    } else if (key == "upAxis") {
      stage.up_axis = lex.string_value();
    } else if (key == "metersPerUnit") {
      stage.meters_per_unit = lex.number();
    } else {
      lex.fail("unknown layer metadata '" + key + "'");
    }
  }
}

// Reads the prims of the text, each "def" opening one; iterative, so depth
// costs no stack.
void read_prims(Lexer& lex, UsdStage& stage) {
  // Indices stay valid while stage.prims grows; pointers would not, as push_back may move the
  // prims.
  std::vector<std::size_t> open;  // indices of the prims whose body is open
  while (!lex.at_end() || !open.empty()) {
    // Reached at the end of the text only while a body is still open, because the loop condition
    // has ended the other case.
    if (lex.at_end()) lex.fail("a prim is not closed");
    if (!open.empty() && lex.accept('}')) {
      open.pop_back();
      continue;
    }
    const std::string word = lex.name();
    if (word == "def") {
      UsdPrim prim;
      if (lex.peek() != '"') prim.type_name = lex.name();
      const std::string name = lex.string_value();
      // Inside "/World", a prim named "arm" gets "/World/arm"; at the top level the parent part is
      // empty and the path is "/arm".
      prim.path = (open.empty() ? std::string() : stage.prims[open.back()].path) + "/" + name;
      if (lex.accept('(')) read_prim_metadata(lex, prim);
      lex.expect('{');
      // The size before the push is the new prim's index, so this line must precede the push_back.
      // Parents thus come before their children in stage.prims.
      open.push_back(stage.prims.size());
      stage.prims.push_back(std::move(prim));
      continue;
    }
    if (open.empty()) lex.fail("expected 'def', got '" + word + "'");
    UsdProperty p;
    p.uniform = word == "uniform";
    // In "uniform token axis" the type is the second word; without "uniform" the word already read
    // is the type.
    p.type = p.uniform ? lex.name() : word;
    p.name = lex.name();
    lex.expect('=');
    read_value(lex, p);
    stage.prims[open.back()].properties.push_back(std::move(p));
  }
}

}  // namespace

// Returns the first match. The pointer refers into the properties vector, so it is valid only
// while that vector is unchanged.
const UsdProperty* UsdPrim::property(std::string_view name) const {
  for (const auto& p : properties) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Compares the full path, leading slash included: "World" does not find "/World".
const UsdPrim* UsdStage::prim(std::string_view path) const {
  for (const auto& p : prims) {
    if (p.path == path) return &p;
  }
  return nullptr;
}

UsdStage read_usda(std::string_view text) {
  if (!text.starts_with("#usda 1.0\n")) throw UsdReadError("USDA line 1: expected the header '#usda 1.0'");
  Lexer lex(text.substr(10), 2);
  UsdStage stage;
  if (lex.peek() == '(') read_layer_metadata(lex, stage);
  read_prims(lex, stage);
  return stage;
}

UsdStage read_usda_file(const std::filesystem::path& path) { return read_usda(util::read_text_file(path)); }

}  // namespace vantorel::validate
