/*
 * Turns the text of a Python-style expression into an Expr tree without evaluating anything. A
 * Lexer first cuts the whole text into tokens closed by an End token; a recursive-descent Parser
 * then walks them with one method per precedence level, each calling the next tighter one, from
 * conditional expressions down to atoms. The parser's methods share a token cursor and a depth
 * counter. Malformed or unsupported input is thrown as an EvalError of type "SyntaxError" that
 * names a column, so a caller gets either a complete tree or an exception.
 */
#include "vantorel/xacro/expression.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "vantorel/util/utf8.h"
#include "vantorel/xacro/errors.h"

namespace vantorel::xacro {
namespace {

// Counts Nest guards, not brackets: a pair of parentheses costs two, one in test and one in atom.
// A plain value inside 99 pairs reaches exactly 200 and parses; 100 pairs are refused.
constexpr int kMaxNesting = 200;

// `pos` is a zero-based byte offset and the message counts from one, so offset 4 is reported as
// column 5. Characters of several bytes count once per byte.
[[noreturn]] void syntax_error(const std::string& what, std::size_t pos) {
  throw EvalError("SyntaxError", what + " at column " + std::to_string(pos + 1));
}

// For numbers and strings only `value` is filled and `text` stays empty. Keywords have no type of
// their own: they arrive as Name tokens and the parser tells them apart.
struct Token {
  enum class Type { End, Name, Number, String, Op };
  Type type = Type::End;
  std::string text;  // a name or an operator
  Value value;       // a number or a string
  std::size_t pos = 0;
};

// Bytes from 0x80 up are accepted, so names with non-ASCII UTF-8 letters pass through whole
// without being decoded.
bool is_name_start(unsigned char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }
bool is_name_char(unsigned char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  // The End token is added even for blank input, so the parser can always look at a current token,
  // and errors at the end have a position.
  std::vector<Token> tokens() {
    std::vector<Token> out;
    while (true) {
      while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r' ||
                                s_[i_] == '\f')) {
        ++i_;
      }
      if (i_ >= s_.size()) break;
      out.push_back(next());
    }
    Token end;
    end.pos = s_.size();
    out.push_back(std::move(end));
    return out;
  }

 private:
  Token next() {
    const std::size_t start = i_;
    const char c = s_[i_];
    // A point starts a number only when a digit follows, so ".5" is a number while the point in
    // "a.b" stays an operator.
    if (is_digit(c) || (c == '.' && i_ + 1 < s_.size() && is_digit(s_[i_ + 1]))) return number(start);
    if (c == '\'' || c == '"') return string(start, "");
    if (is_name_start(static_cast<unsigned char>(c))) {
      while (i_ < s_.size() && is_name_char(static_cast<unsigned char>(s_[i_]))) ++i_;
      std::string name(s_.substr(start, i_ - start));
      // One or two letters from the prefix set directly before a quote belong to the string, as in
      // r'\d'. Which of them are supported is decided in string(). In bar'x' the name is too long,
      // so it stays a name.
      if (i_ < s_.size() && (s_[i_] == '\'' || s_[i_] == '"') && name.size() <= 2 &&
          name.find_first_not_of("rRbBuUfF") == std::string::npos) {
        return string(start, name);
      }
      Token t{Token::Type::Name, std::move(name), {}, start};
      return t;
    }
    // Tried before the single characters, or "<=" would come out as "<" and "=". The last three
    // are listed only to be refused as one operator instead of being split into two valid ones.
    static constexpr std::array<std::string_view, 11> kTwo = {"**", "//", "<<", ">>", "<=", ">=", "==", "!=", ":=", "->", "<>"};
    for (std::string_view op : kTwo) {
      if (s_.substr(i_, 2) == op) {
        if (op == ":=" || op == "->" || op == "<>") syntax_error("invalid syntax '" + std::string(op) + "'", start);
        i_ += 2;
        return Token{Token::Type::Op, std::string(op), {}, start};
      }
    }
    static constexpr std::string_view kOne = "+-*/%&|^~<>()[]{},:.=";
    if (kOne.find(c) != std::string_view::npos) {
      ++i_;
      return Token{Token::Type::Op, std::string(1, c), {}, start};
    }
    syntax_error("invalid character '" + std::string(1, c) + "'", start);
  }

  // Digits with single underscores between them, from the current position.
  std::string digits(bool (*accept)(char)) {
    std::string out;
    while (i_ < s_.size()) {
      if (accept(s_[i_])) {
        out += s_[i_++];
      } else if (s_[i_] == '_' && !out.empty() && i_ + 1 < s_.size() && accept(s_[i_ + 1])) {
        // Skips the underscore, so "1_000" yields "1000". In "1__0" the first underscore has no
        // digit after it, so reading stops at "1" and finish_number rejects the rest.
        ++i_;
      } else {
        break;
      }
    }
    return out;
  }

  // Leaves i_ just past the literal. A prefix such as 0x gives an integer, a point or an exponent
  // gives a float, and anything else is a decimal integer; each way out passes through
  // finish_number.
  Token number(std::size_t start) {
    Token t{Token::Type::Number, {}, {}, start};
    if (s_[i_] == '0' && i_ + 1 < s_.size() && std::string_view("xXoObB").find(s_[i_ + 1]) != std::string_view::npos) {
      const char kind = static_cast<char>(s_[i_ + 1] | 0x20);
      i_ += 2;
      if (i_ < s_.size() && s_[i_] == '_') ++i_;
      static const auto hex = [](char d) { return is_digit(d) || ((d | 0x20) >= 'a' && (d | 0x20) <= 'f'); };
      static const auto oct = [](char d) { return d >= '0' && d <= '7'; };
      static const auto bin = [](char d) { return d == '0' || d == '1'; };
      // The unary plus turns each lambda into a plain function pointer, since three distinct
      // lambda types could not share one conditional expression. For "0b12" this reads "1", and
      // finish_number then refuses the "2".
      const std::string body = digits(kind == 'x' ? +hex : kind == 'o' ? +oct : +bin);
      std::int64_t value = 0;
      const auto r = std::from_chars(body.data(), body.data() + body.size(), value, kind == 'x' ? 16 : kind == 'o' ? 8 : 2);
      if (body.empty() || r.ec == std::errc::invalid_argument) syntax_error("invalid number literal", start);
      if (r.ec == std::errc::result_out_of_range) syntax_error("integer literal too large", start);
      t.value = Value(value);
      return finish_number(t);
    }
    std::string text = digits(is_digit);
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      is_float = true;
      text += '.';
      text += digits(is_digit);
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      std::size_t j = i_ + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      // The "e" is consumed only when a digit follows, possibly after a sign. In "3else" it is
      // left in place, and finish_number then reports an invalid number.
      if (j < s_.size() && is_digit(s_[j])) {
        text += 'e';
        text.append(s_.substr(i_ + 1, j - i_ - 1));
        i_ = j;
        text += digits(is_digit);
        is_float = true;
      }
    }
    if (is_float) {
      double value = 0.0;
      const std::string parse = text.front() == '.' ? "0" + text : text;
      const auto r = std::from_chars(parse.data(), parse.data() + parse.size(), value);
      // from_chars leaves `value` untouched when out of range, so the result is chosen by the
      // exponent's sign: "1e999" becomes infinity and "1e-999" becomes 0.0.
      if (r.ec == std::errc::result_out_of_range) value = parse.find('e') != std::string::npos && parse[parse.find('e') + 1] == '-' ? 0.0 : HUGE_VAL;
      else if (r.ec != std::errc()) syntax_error("invalid number literal", start);
      t.value = Value(value);
      return finish_number(t);
    }
    // "007" is refused, while "0" and "00" are both zero. Floats have returned by now, so "01.5"
    // is accepted.
    if (text.size() > 1 && text.front() == '0' && text.find_first_not_of('0') != std::string::npos) {
      syntax_error("leading zeros in decimal integer literals are not permitted", start);
    }
    std::int64_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // Integers are 64-bit signed. A minus sign is a separate operator applied later, so the limit
    // for a literal is 9223372036854775807 whatever stands before it.
    if (r.ec == std::errc::result_out_of_range) syntax_error("integer literal too large", start);
    t.value = Value(value);
    return finish_number(t);
  }

  // A number must not run straight into a name character: "2x" and "1_" fail here instead of
  // turning into two tokens.
  Token finish_number(Token& t) {
    if (i_ < s_.size() && (s_[i_] == 'j' || s_[i_] == 'J')) syntax_error("complex numbers are not supported", t.pos);
    if (i_ < s_.size() && is_name_char(static_cast<unsigned char>(s_[i_]))) syntax_error("invalid number literal", t.pos);
    return t;
  }

  // Called with i_ at the opening quote, any prefix already consumed; `start` is the token's first
  // character and is used for error positions.
  Token string(std::size_t start, const std::string& prefix) {
    bool raw = false;
    for (char p : prefix) {
      const char lower = static_cast<char>(p | 0x20);
      if (lower == 'r') raw = true;
      else if (lower == 'b') syntax_error("bytes literals are not supported", start);
      else if (lower == 'f') syntax_error("f-strings are not supported", start);
      else if (lower != 'u') syntax_error("invalid string prefix", start);
    }
    const char quote = s_[i_];
    // For an empty string '' the third character is no quote, so it opens as a plain string and
    // closes at once.
    const bool triple = s_.substr(i_, 3) == std::string(3, quote);
    i_ += triple ? 3 : 1;
    std::string out;
    while (true) {
      if (i_ >= s_.size()) syntax_error("unterminated string literal", start);
      const char c = s_[i_];
      // Inside triple quotes a single quote character is content; only three in a row end the
      // string.
      if (c == quote && (!triple || s_.substr(i_, 3) == std::string(3, quote))) {
        i_ += triple ? 3 : 1;
        break;
      }
      if (c == '\n' && !triple) syntax_error("unterminated string literal", start);
      if (c == '\\' && i_ + 1 < s_.size()) {
        // A raw string keeps the backslash together with the character after it, so r'\'' does not
        // end at the middle quote and holds a backslash and a quote.
        if (raw) {
          out += c;
          out += s_[i_ + 1];
          i_ += 2;
        } else {
          escape(out, start);
        }
        continue;
      }
      out += c;
      ++i_;
    }
    // Checked on the finished text, since bytes outside escapes are copied as they come.
    if (!util::is_valid_utf8(out)) syntax_error("string literal is not valid UTF-8", start);
    return Token{Token::Type::String, {}, Value(std::move(out)), start};
  }

  // One backslash escape of a non-raw string; `i_` at the backslash.
  void escape(std::string& out, std::size_t start) {
    // The caller has made sure that a character follows the backslash. A backslash before a line
    // break adds nothing, which joins the two lines.
    const char e = s_[i_ + 1];
    i_ += 2;
    switch (e) {
      case '\n': return;
      case '\\': out += '\\'; return;
      case '\'': out += '\''; return;
      case '"': out += '"'; return;
      case 'a': out += '\a'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'v': out += '\v'; return;
      default: break;
    }
    if (e >= '0' && e <= '7') {
      unsigned value = static_cast<unsigned>(e - '0');
      // Takes at most three octal digits in all, so '\101' is 65, the letter A. The value is a
      // code point, not a byte: '\351' is stored as the two UTF-8 bytes of U+00E9.
      for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k) value = value * 8 + static_cast<unsigned>(s_[i_++] - '0');
      util::append_utf8(out, value);
      return;
    }
    const int width = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (width == 0) {
      if (e == 'N') syntax_error("named unicode escapes are not supported", start);
      // An unknown escape keeps its backslash, so '\d' stays two characters.
      out += '\\';
      out += e;
      return;
    }
    std::uint32_t value = 0;
    const std::string_view hex = s_.substr(i_, static_cast<std::size_t>(width));
    const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    // The three syntax tests cover different input: too few characters left, a character that is
    // no hex digit, and a number that is no code point. Surrogates are refused because UTF-8
    // cannot carry them.
    if (hex.size() != static_cast<std::size_t>(width) || r.ptr != hex.data() + hex.size() || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF)) {
      syntax_error("invalid \\" + std::string(1, e) + " escape", start);
    }
    i_ += static_cast<std::size_t>(width);
    util::append_utf8(out, value);
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  // Commas outside brackets form a tuple: "1, 2" has two items and "1," has one. Whatever is left
  // afterwards is an error, so "1 2" does not quietly parse as 1.
  Expr parse() {
    Expr first = test();
    if (is_op(",")) {
      Expr tuple;
      tuple.kind = Expr::Kind::Tuple;
      tuple.kids.push_back(std::move(first));
      while (take_op(",")) {
        if (at_end()) break;
        tuple.kids.push_back(test());
      }
      first = std::move(tuple);
    }
    if (!at_end()) unexpected();
    return first;
  }

 private:
  // Counts nesting so that a hostile expression cannot exhaust the stack.
  struct Nest {
    // Held as a local for as long as a recursive step runs, so the count also falls when an
    // exception unwinds. If this constructor itself throws, its own increment remains, which ends
    // with the parser, as the error abandons the parse.
    explicit Nest(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxNesting) syntax_error("expression nested too deeply", p_.peek().pos);
    }
    ~Nest() { --p_.depth_; }
    Parser& p_;
  };

  // Looking past the end gives the End token, so a two-token lookahead needs no bounds check. This
  // relies on the token list never being empty.
  const Token& peek(std::size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
  bool at_end() const { return peek().type == Token::Type::End; }
  bool is_op(std::string_view op, std::size_t ahead = 0) const {
    return peek(ahead).type == Token::Type::Op && peek(ahead).text == op;
  }
  bool is_word(std::string_view word, std::size_t ahead = 0) const {
    return peek(ahead).type == Token::Type::Name && peek(ahead).text == word;
  }
  // The take_ methods move the cursor only on a match, so callers can try alternatives in turn
  // without backing up.
  bool take_op(std::string_view op) {
    if (!is_op(op)) return false;
    ++i_;
    return true;
  }
  bool take_word(std::string_view word) {
    if (!is_word(word)) return false;
    ++i_;
    return true;
  }
  void expect_op(std::string_view op) {
    if (!take_op(op)) unexpected();
  }
  [[noreturn]] void unexpected() const {
    const Token& t = peek();
    if (t.type == Token::Type::End) syntax_error("unexpected end of expression", t.pos);
    syntax_error("invalid syntax near '" + (t.type == Token::Type::String ? std::string("string") : t.text) + "'", t.pos);
  }

  static Expr make(Expr::Kind kind) {
    Expr e;
    e.kind = kind;
    return e;
  }
  static Expr make(Expr::Kind kind, Expr a, std::uint8_t op = 0) {
    Expr e = make(kind);
    e.op = op;
    e.kids.push_back(std::move(a));
    return e;
  }
  // Appends `op rhs` to the chain `lhs`, starting a chain when `lhs` is none.
  static Expr chain(Expr lhs, BinaryOp op, Expr rhs) {
    // Left-associative operators share one flat node, with one more kid than ops: "a - b + c" has
    // kids a, b, c and ops Sub, Add. Levels may mix, since `lhs` is complete before the operator
    // applies: "(a + b) * c" holds Add, Mul. Such a node must therefore be evaluated strictly from
    // left to right. A power is not extended but wrapped as the first kid: in "2 ** 3 * 4" the
    // product's kids are the power and 4.
    if (lhs.kind != Expr::Kind::Binary || lhs.ops.size() + 1 != lhs.kids.size() || lhs.ops.empty() ||
        lhs.ops.front() == static_cast<std::uint8_t>(BinaryOp::Pow)) {
      lhs = make(Expr::Kind::Binary, std::move(lhs));
    }
    lhs.ops.push_back(static_cast<std::uint8_t>(op));
    lhs.kids.push_back(std::move(rhs));
    return lhs;
  }

  // These words cannot serve as variables, attributes, loop targets or argument names. Other
  // Python keywords, such as "class", are not listed and so read as plain names.
  static bool is_keyword(std::string_view w) {
    static constexpr std::array<std::string_view, 14> kWords = {"and", "or", "not", "in", "is", "if", "else", "for",
                                                                "lambda", "None", "True", "False", "yield", "await"};
    for (std::string_view k : kWords) {
      if (k == w) return true;
    }
    return false;
  }

  static void check_name(const Token& t) {
    if (t.text.starts_with("__")) {
      syntax_error("names starting with '__' are not allowed: " + t.text, t.pos);
    }
  }

  // The kids are stored as written: value, condition, alternative, so the condition to decide
  // first is kids[1]. The alternative calls test again, which groups "a if p else b if q else c"
  // to the right. A conditional used as the condition needs parentheses.
  Expr test() {
    Nest nest(*this);
    if (is_word("lambda")) syntax_error("lambda is not supported", peek().pos);
    Expr body = or_test();
    if (!take_word("if")) return body;
    Expr condition = or_test();
    if (!take_word("else")) unexpected();
    Expr e = make(Expr::Kind::IfElse, std::move(body));
    e.kids.push_back(std::move(condition));
    e.kids.push_back(test());
    return e;
  }

  // A run of "or" becomes one node with all operands side by side, and a lone operand is passed
  // through without a node. and_test does the same one level tighter, so "a or b and c" groups as
  // a or (b and c).
  Expr or_test() {
    Expr first = and_test();
    if (!is_word("or")) return first;
    Expr e = make(Expr::Kind::Or, std::move(first));
    while (take_word("or")) e.kids.push_back(and_test());
    return e;
  }

  Expr and_test() {
    Expr first = not_test();
    if (!is_word("and")) return first;
    Expr e = make(Expr::Kind::And, std::move(first));
    while (take_word("and")) e.kids.push_back(not_test());
    return e;
  }

  // The operand is a whole comparison, so "not a == b" negates the result of a == b. The guard
  // covers runs such as "not not not a", which recurse here without passing through test.
  Expr not_test() {
    if (!take_word("not")) return comparison();
    Nest nest(*this);
    return make(Expr::Kind::Unary, not_test(), static_cast<std::uint8_t>(UnaryOp::Not));
  }

  bool comparison_op(CompareOp& op) {
    static const std::pair<std::string_view, CompareOp> kOps[] = {{"==", CompareOp::Eq}, {"!=", CompareOp::Ne},
                                                                   {"<=", CompareOp::Le}, {">=", CompareOp::Ge},
                                                                   {"<", CompareOp::Lt},  {">", CompareOp::Gt}};
    for (const auto& [text, value] : kOps) {
      if (take_op(text)) {
        op = value;
        return true;
      }
    }
    if (take_word("in")) {
      op = CompareOp::In;
      return true;
    }
    // Looks at both words before taking either, because a "not" without "in" after it is no
    // comparison and must be left alone.
    if (is_word("not") && is_word("in", 1)) {
      i_ += 2;
      op = CompareOp::NotIn;
      return true;
    }
    if (take_word("is")) {
      op = take_word("not") ? CompareOp::IsNot : CompareOp::Is;
      return true;
    }
    return false;
  }

  // Chained comparisons stay in one node: "1 < x < 5" has kids 1, x, 5 and ops Lt, Lt, where
  // ops[i] stands between kids[i] and kids[i + 1]. The middle operand thus appears only once in
  // the tree.
  Expr comparison() {
    Expr first = bit_or();
    CompareOp op{};
    if (!comparison_op(op)) return first;
    Expr e = make(Expr::Kind::Compare, std::move(first));
    do {
      e.ops.push_back(static_cast<std::uint8_t>(op));
      e.kids.push_back(bit_or());
    } while (comparison_op(op));
    return e;
  }

  // From here to term each level reads operands of the next tighter level and folds them with
  // chain. "1 | 2 & 3" takes 2 & 3 as the right operand and gives 1 | 2, which is 3.
  Expr bit_or() {
    Expr e = bit_xor();
    while (take_op("|")) e = chain(std::move(e), BinaryOp::BitOr, bit_xor());
    return e;
  }
  Expr bit_xor() {
    Expr e = bit_and();
    while (take_op("^")) e = chain(std::move(e), BinaryOp::BitXor, bit_and());
    return e;
  }
  Expr bit_and() {
    Expr e = shift();
    while (take_op("&")) e = chain(std::move(e), BinaryOp::BitAnd, shift());
    return e;
  }
  Expr shift() {
    Expr e = arith();
    while (true) {
      if (take_op("<<")) e = chain(std::move(e), BinaryOp::LShift, arith());
      else if (take_op(">>")) e = chain(std::move(e), BinaryOp::RShift, arith());
      else return e;
    }
  }
  // Looping instead of recursing keeps the grouping to the left: "10 - 4 - 3" becomes kids 10, 4,
  // 3 and means 3, not 9.
  Expr arith() {
    Expr e = term();
    while (true) {
      if (take_op("+")) e = chain(std::move(e), BinaryOp::Add, term());
      else if (take_op("-")) e = chain(std::move(e), BinaryOp::Sub, term());
      else return e;
    }
  }
  Expr term() {
    Expr e = factor();
    while (true) {
      if (take_op("*")) e = chain(std::move(e), BinaryOp::Mul, factor());
      else if (take_op("/")) e = chain(std::move(e), BinaryOp::Div, factor());
      else if (take_op("//")) e = chain(std::move(e), BinaryOp::FloorDiv, factor());
      else if (take_op("%")) e = chain(std::move(e), BinaryOp::Mod, factor());
      else return e;
    }
  }
  // A sign binds looser than a power: "-2 ** 2" reads the minus, then 2 ** 2 as its operand, and
  // gives -4.
  Expr factor() {
    UnaryOp op{};
    if (take_op("-")) op = UnaryOp::Neg;
    else if (take_op("+")) op = UnaryOp::Pos;
    else if (take_op("~")) op = UnaryOp::Invert;
    else return power();
    Nest nest(*this);
    return make(Expr::Kind::Unary, factor(), static_cast<std::uint8_t>(op));
  }
  Expr power() {
    Expr base = primary();
    if (!take_op("**")) return base;
    Nest nest(*this);
    Expr power_of = make(Expr::Kind::Binary, std::move(base));
    power_of.ops.push_back(static_cast<std::uint8_t>(BinaryOp::Pow));
    // The exponent goes back to factor, which allows a sign, as in "2 ** -1", and groups to the
    // right: "2 ** 3 ** 2" is 2 ** 9, or 512.
    power_of.kids.push_back(factor());
    return power_of;
  }

  Expr primary() {
    Expr e = atom();
    // Each trailer wraps what came before, so their number bounds the depth.
    for (int trailers = 0;; ++trailers) {
      // The count is added to the depth already in use. At the top level that depth is 1, so up to
      // 199 trailers are accepted.
      if (trailers + depth_ > kMaxNesting) syntax_error("expression nested too deeply", peek().pos);
      if (take_op(".")) {
        if (peek().type != Token::Type::Name || is_keyword(peek().text)) unexpected();
        check_name(peek());
        Expr a = make(Expr::Kind::Attribute, std::move(e));
        a.name = t_[i_++].text;
        e = std::move(a);
      } else if (take_op("(")) {
        e = call(std::move(e));
      } else if (take_op("[")) {
        Expr s = make(Expr::Kind::Subscript, std::move(e));
        s.kids.push_back(subscript());
        expect_op("]");
        e = std::move(s);
      } else {
        return e;
      }
    }
  }

  // The opening parenthesis is already consumed. The callee is kids[0] and the arguments follow in
  // written order, with named and starred ones wrapped in nodes of their own. A trailing comma is
  // accepted, as the loop tests for ")" again.
  Expr call(Expr callee) {
    Nest nest(*this);
    Expr c = make(Expr::Kind::Call, std::move(callee));
    while (!take_op(")")) {
      if (take_op("**")) {
        c.kids.push_back(make(Expr::Kind::DoubleStar, test()));
      } else if (take_op("*")) {
        c.kids.push_back(make(Expr::Kind::Star, test()));
      } else if (peek().type == Token::Type::Name && is_op("=", 1) && !is_keyword(peek().text)) {
        Expr k = make(Expr::Kind::Keyword);
        k.name = t_[i_].text;
        i_ += 2;
        k.kids.push_back(test());
        c.kids.push_back(std::move(k));
      } else {
        Expr arg = test();
        if (is_word("for")) {
          // A bare comprehension must be the first argument, when only the callee is in the list.
          // It is built as a list comprehension.
          if (c.kids.size() != 1) unexpected();
          arg = comprehension(Expr::Kind::ListComp, std::move(arg));
        }
        c.kids.push_back(std::move(arg));
      }
      if (!take_op(",")) {
        expect_op(")");
        break;
      }
    }
    return c;
  }

  Expr slice_part() { return is_op(":") || is_op("]") || is_op(",") ? make(Expr::Kind::Absent) : test(); }

  Expr subscript_item() {
    // A missing bound becomes an Absent node, so a slice always has three kids: "a[1:]" gives 1,
    // Absent, Absent and "a[::2]" gives Absent, Absent, 2. Without any colon an Absent part means
    // an empty index and is refused.
    Expr lower = slice_part();
    if (!take_op(":")) {
      if (lower.kind == Expr::Kind::Absent) unexpected();
      return lower;
    }
    Expr s = make(Expr::Kind::Slice, std::move(lower));
    s.kids.push_back(slice_part());
    s.kids.push_back(take_op(":") ? slice_part() : make(Expr::Kind::Absent));
    return s;
  }

  Expr subscript() {
    Expr first = subscript_item();
    if (!is_op(",")) return first;
    // One comma is enough for a tuple, so "a[1,]" is indexed by a tuple of one item, not by 1.
    Expr tuple = make(Expr::Kind::Tuple, std::move(first));
    while (take_op(",") && !is_op("]")) tuple.kids.push_back(subscript_item());
    return tuple;
  }

  Target target() {
    Target t;
    if (take_op("(") || take_op("[")) {
      // i_ has just moved past the bracket, so the token before it tells which one was opened.
      // Both kinds produce the same target.
      const std::string close = t_[i_ - 1].text == "(" ? ")" : "]";
      t = target_list(close);
      expect_op(close);
      return t;
    }
    if (peek().type != Token::Type::Name || is_keyword(peek().text)) unexpected();
    check_name(peek());
    t.name = t_[i_++].text;
    return t;
  }

  // Targets separated by commas up to `stop` ("in", ")" or "]").
  Target target_list(std::string_view stop) {
    Target first = target();
    // A single target is returned as it is; any comma makes a list of parts, so "for a, in xs"
    // unpacks one item where "for a in xs" does not.
    if (!is_op(",")) return first;
    Target tuple;
    tuple.parts.push_back(std::move(first));
    while (take_op(",")) {
      // Tested both as a word and as an operator because "in" is a Name token while the closing
      // brackets are Op tokens.
      if (is_word(stop) || is_op(stop)) break;
      tuple.parts.push_back(target());
    }
    return tuple;
  }

  Expr comprehension(Expr::Kind kind, Expr element) {
    // Callers come here only when the next word is "for", so the first clause is always a loop.
    // Clauses keep their written order, and later ones may use the targets of earlier ones.
    Expr e = make(kind, std::move(element));
    while (true) {
      if (take_word("for")) {
        Clause c;
        c.target = target_list("in");
        if (!take_word("in")) unexpected();
        // Reads or_test rather than test, so that the "if" in "[x for x in xs if x]" starts a
        // filter and is not taken as the beginning of a conditional expression.
        c.expr.push_back(or_test());
        e.clauses.push_back(std::move(c));
      } else if (take_word("if")) {
        Clause c;
        c.is_for = false;
        c.expr.push_back(or_test());
        e.clauses.push_back(std::move(c));
      } else {
        return e;
      }
    }
  }

  // Items up to `close`, after the first; a trailing comma is allowed.
  void rest_of_display(Expr& e, std::string_view close) {
    while (take_op(",")) {
      if (is_op(close)) break;
      e.kids.push_back(is_op("*") ? (++i_, make(Expr::Kind::Star, test())) : test());
    }
    expect_op(close);
  }

  // Keys and values alternate in the kids, but a "**" entry fills a single slot: {**a, 'k': 1}
  // gives DoubleStar, 'k', 1. Code that walks them must check each kid's kind before stepping.
  Expr dict_display() {
    Expr d = make(Expr::Kind::Dict);
    if (take_op("}")) return d;
    while (true) {
      if (take_op("**")) {
        d.kids.push_back(make(Expr::Kind::DoubleStar, bit_or()));
      } else {
        Expr key = test();
        if (!take_op(":")) syntax_error("sets are not supported", peek().pos);
        d.kids.push_back(std::move(key));
        d.kids.push_back(test());
        // Exactly two kids means that the first pair was just read, the only place where a
        // comprehension may begin. The resulting node holds the key and the value, and the display
        // built so far is dropped.
        if (d.kids.size() == 2 && is_word("for")) {
          Expr value = std::move(d.kids[1]);
          Expr comp = comprehension(Expr::Kind::DictComp, std::move(d.kids[0]));
          comp.kids.push_back(std::move(value));
          expect_op("}");
          return comp;
        }
      }
      if (!take_op(",") || is_op("}")) break;
    }
    expect_op("}");
    return d;
  }

  Expr atom() {
    Nest nest(*this);
    // Refers to the token itself, not to the cursor, so it stays valid after i_ moves on; the
    // token list is not changed while parsing.
    const Token& t = peek();
    switch (t.type) {
      case Token::Type::End: unexpected();
      case Token::Type::Number: ++i_; return constant(t.value);
      // Neighbouring string literals are joined, so 'a' "b" is the single text "ab".
      case Token::Type::String: {
        std::string text;
        while (peek().type == Token::Type::String) text += t_[i_++].value.as_str();
        return constant(Value(std::move(text)));
      }
      case Token::Type::Name: {
        if (t.text == "None") return ++i_, constant(Value());
        if (t.text == "True") return ++i_, constant(Value(true));
        if (t.text == "False") return ++i_, constant(Value(false));
        if (is_keyword(t.text)) unexpected();
        check_name(t);
        Expr n = make(Expr::Kind::Name);
        n.name = t_[i_++].text;
        return n;
      }
      case Token::Type::Op: break;
    }
    if (take_op("(")) {
      if (take_op(")")) return make(Expr::Kind::Tuple);
      Expr first = is_op("*") ? (++i_, make(Expr::Kind::Star, test())) : test();
      if (is_word("for")) {
        // A comprehension in parentheses becomes a list comprehension as well; there is no
        // separate generator node.
        Expr comp = comprehension(Expr::Kind::ListComp, std::move(first));
        expect_op(")");
        return comp;
      }
      // Parentheses around one value only group it, so "(x)" is x itself; it takes a comma, as in
      // "(x,)", to make a tuple.
      if (take_op(")")) return first;
      Expr tuple = make(Expr::Kind::Tuple, std::move(first));
      rest_of_display(tuple, ")");
      return tuple;
    }
    if (take_op("[")) {
      Expr list = make(Expr::Kind::List);
      if (take_op("]")) return list;
      Expr first = is_op("*") ? (++i_, make(Expr::Kind::Star, test())) : test();
      if (is_word("for")) {
        Expr comp = comprehension(Expr::Kind::ListComp, std::move(first));
        expect_op("]");
        return comp;
      }
      list.kids.push_back(std::move(first));
      rest_of_display(list, "]");
      return list;
    }
    if (take_op("{")) return dict_display();
    unexpected();
  }

  // Sets no kind, so it relies on a default-constructed Expr being a constant.
  static Expr constant(Value v) {
    Expr e;
    e.value = std::move(v);
    return e;
  }

  std::vector<Token> t_;
  // Never moves past the End token, because that token matches no operator or word and is not
  // consumed.
  std::size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

// Tokens hold their own strings, not views, so `text` need only live until this call returns.
Expr parse_expression(std::string_view text) { return Parser(Lexer(text).tokens()).parse(); }

}  // namespace vantorel::xacro
