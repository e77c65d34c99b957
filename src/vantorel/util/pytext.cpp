#include "vantorel/util/pytext.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "vantorel/util/json_read.h"

namespace vantorel::util {
namespace {

// Length in bytes of the code point that ends at `end` (exclusive), or 0 when
// the bytes before `end` are not a well-formed sequence.
std::size_t last_code_point(std::string_view s, std::size_t end, char32_t& cp) {
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const auto b = static_cast<unsigned char>(s[end - len]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
    std::size_t pos = end - len;
    if (next_code_point(s, pos, cp) && pos == end) return len;
    return 0;
  }
  return 0;
}

bool is_line_break(char32_t cp) {
  switch (cp) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

// Exact decimal expansion of a finite double: sign, integer digits and
// fraction digits (every double has a terminating decimal expansion).
struct ExactDecimal {
  bool negative = false;
  std::string digits;  // integer and fraction digits together, no point
  int int_len = 0;     // how many of `digits` stand left of the point
};

ExactDecimal exact_decimal(double x) {
  // 1074 fraction digits hold the smallest subnormal exactly.
  static constexpr int kFractionDigits = 1074;
  std::string buf(kFractionDigits + 330, '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed,
                           kFractionDigits);
  if (res.ec != std::errc()) throw std::runtime_error("exact_decimal: buffer too small");
  std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  ExactDecimal out;
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const auto point = text.find('.');
  out.int_len = static_cast<int>(point);
  out.digits.reserve(text.size());
  out.digits.append(text.substr(0, point));
  out.digits.append(text.substr(point + 1));
  return out;
}

void append_escaped(std::string& out, std::string_view s, bool ensure_ascii) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto append_u = [&out](unsigned v) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  };
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    char32_t cp = 0;
    if (!next_code_point(s, pos, cp)) {
      throw std::invalid_argument("json_dumps: string is not valid UTF-8");
    }
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (cp < 0x20) {
      append_u(cp);
    } else if (ensure_ascii && cp > 0x7E) {
      if (cp >= 0x10000) {
        const char32_t v = cp - 0x10000;
        append_u(0xD800 | (v >> 10));
        append_u(0xDC00 | (v & 0x3FF));
      } else {
        append_u(cp);
      }
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  out += '"';
}

void dump_value(std::string& out, const nlohmann::ordered_json& v, const JsonDumpOptions& opt,
                int level) {
  using value_t = nlohmann::ordered_json::value_t;
  const bool pretty = opt.indent.has_value();
  auto newline = [&](int lvl) {
    out += '\n';
    out.append(static_cast<std::size_t>(std::max(0, *opt.indent) * lvl), ' ');
  };
  const char* item_sep = pretty ? "," : ", ";
  switch (v.type()) {
    case value_t::null: out += "null"; return;
    case value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case value_t::number_float: {
      const double d = v.get<double>();
      if (std::isnan(d)) out += "NaN";
      else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
      else out += float_repr(d);
      return;
    }
    case value_t::string: append_escaped(out, v.get_ref<const std::string&>(), opt.ensure_ascii); return;
    case value_t::array: {
      if (v.empty()) { out += "[]"; return; }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += item_sep;
        first = false;
        if (pretty) newline(level + 1);
        dump_value(out, item, opt, level + 1);
      }
      if (pretty) newline(level);
      out += ']';
      return;
    }
    case value_t::object: {
      if (v.empty()) { out += "{}"; return; }
      std::vector<const std::string*> keys;
      std::vector<const nlohmann::ordered_json*> values;
      for (auto it = v.begin(); it != v.end(); ++it) {
        keys.push_back(&it.key());
        values.push_back(&it.value());
      }
      std::vector<std::size_t> order(keys.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      if (opt.sort_keys) {
        // Python sorts str keys by code point; UTF-8 byte order is the same.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return *keys[a] < *keys[b]; });
      }
      out += '{';
      bool first = true;
      for (std::size_t i : order) {
        if (!first) out += item_sep;
        first = false;
        if (pretty) newline(level + 1);
        append_escaped(out, *keys[i], opt.ensure_ascii);
        out += ": ";
        dump_value(out, *values[i], opt, level + 1);
      }
      if (pretty) newline(level);
      out += '}';
      return;
    }
    case value_t::binary:
    case value_t::discarded:
      throw std::invalid_argument("json_dumps: value has no JSON text");
  }
}

}  // namespace

std::string float_repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
  std::array<char, 64> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  if (exp10 < -4 || exp10 >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exp10 < 0 ? '-' : '+';
    const int mag = std::abs(exp10);
    if (mag < 10) out += '0';
    out += std::to_string(mag);
    return out;
  }
  if (exp10 >= 0) {
    const auto int_len = static_cast<std::size_t>(exp10) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len, std::string::npos);
    }
    return out;
  }
  out += "0.";
  out.append(static_cast<std::size_t>(-exp10 - 1), '0');
  out += digits;
  return out;
}

namespace {

// round(x, ndigits) without the exact decimal expansion, for the common case
// of a few places and a scaled value below 2^52 (scores, metres): the exact
// product x * 10^n is p + err (err from one fused multiply-add), which is
// compared with the half-way point floor(p) + 0.5 exactly. None when the
// case is not covered.
std::optional<double> round_few_places(double x, int ndigits) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (ndigits < 0 || ndigits > 22) return std::nullopt;
  const double scale = kPow10[ndigits];
  const double ax = std::fabs(x);
  const double p = ax * scale;
  if (!(p < 0x1p52)) return std::nullopt;  // also NaN and infinities
  double n = 0.0;
  if (p >= 0.25) {
    const double err = std::fma(ax, scale, -p);  // |err| <= ulp(p) / 2
    const double f = std::floor(p);
    // Exact: p - f by Sterbenz's lemma, then a multiple of ulp(p) minus 0.5.
    const double d = (p - f) - 0.5;
    // d is a multiple of ulp(p), so a non-zero d outweighs err.
    const bool up = d > 0.0 || (d == 0.0 && (err > 0.0 || (err == 0.0 && std::fmod(f, 2.0) == 1.0)));
    n = up ? f + 1.0 : f;
  }
  // A correctly rounded quotient of two exact values: the double nearest
  // to n / 10^ndigits, as Python's reading of the rounded digits gives.
  return std::copysign(n / scale, x);
}

}  // namespace

double py_round(double x, int ndigits) {
  if (const std::optional<double> fast = round_few_places(x, ndigits)) return *fast;
  // Python's bounds: beyond them every double is kept, or rounds to a zero
  // of its sign.
  constexpr int kMaxDigits = 323;   // (DBL_MANT_DIG - DBL_MIN_EXP) * log10(2)
  constexpr int kMinDigits = -308;  // -(DBL_MAX_EXP + 1) * log10(2)
  if (ndigits > kMaxDigits) return x;
  if (ndigits < kMinDigits) return 0.0 * x;
  if (!std::isfinite(x) || x == 0.0) return x;
  ExactDecimal d = exact_decimal(x);
  // Index of the first digit that is dropped.
  const long cut = static_cast<long>(d.int_len) + ndigits;
  if (cut >= static_cast<long>(d.digits.size())) return x;  // nothing dropped
  std::string kept;
  bool round_up = false;
  if (cut < 0) {
    kept = "0";
  } else {
    kept = d.digits.substr(0, static_cast<std::size_t>(cut));
    const char first_dropped = d.digits[static_cast<std::size_t>(cut)];
    const bool rest_zero = std::all_of(d.digits.begin() + cut + 1, d.digits.end(),
                                       [](char c) { return c == '0'; });
    if (first_dropped > '5' || (first_dropped == '5' && !rest_zero)) {
      round_up = true;
    } else if (first_dropped == '5') {
      const char last_kept = kept.empty() ? '0' : kept.back();
      round_up = ((last_kept - '0') % 2) == 1;
    }
    if (kept.empty()) kept = "0";
  }
  if (round_up) {
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
    if (i < 0) kept.insert(kept.begin(), '1');
    else ++kept[static_cast<std::size_t>(i)];
  }
  // kept holds the digits of the result scaled by 10^ndigits.
  std::string text = (d.negative ? "-" : "") + kept + "e" + std::to_string(-ndigits);
  double result = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  // Rounding only moves away from zero by carrying into a new digit, so an
  // out-of-range result is always too large, never too small.
  if (error == std::errc::result_out_of_range) throw std::overflow_error("rounded value too large to represent");
  if (result == 0.0 && d.negative) result = -0.0;
  return result;
}

bool is_py_space(char32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20)) return true;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view py_lstrip(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    char32_t cp = 0;
    if (!next_code_point(text, next, cp) || !is_py_space(cp)) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view py_rstrip(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    char32_t cp = 0;
    const std::size_t len = last_code_point(text, end, cp);
    if (len == 0 || !is_py_space(cp)) break;
    end -= len;
  }
  return text.substr(0, end);
}

std::string_view py_strip(std::string_view text) { return py_rstrip(py_lstrip(text)); }

std::vector<std::string_view> py_splitlines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t line_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    char32_t cp = 0;
    if (!next_code_point(text, next, cp)) {
      pos += 1;  // a stray byte is line content
      continue;
    }
    if (is_line_break(cp)) {
      lines.push_back(text.substr(line_start, pos - line_start));
      if (cp == '\r' && next < text.size() && text[next] == '\n') ++next;
      line_start = next;
    }
    pos = next;
  }
  if (line_start < text.size()) lines.push_back(text.substr(line_start));
  return lines;
}

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::vector<std::string_view> py_split(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t next = pos;
    char32_t cp = 0;
    const bool space = next_code_point(text, next, cp) && is_py_space(cp);
    if (next == pos) next = pos + 1;  // a stray byte is word content
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, pos - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos = next;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string json_dumps(const nlohmann::ordered_json& value, const JsonDumpOptions& options) {
  std::string out;
  dump_value(out, value, options, 0);
  return out;
}

nlohmann::ordered_json json_loads(std::string_view text, bool allow_exceptions) {
  return parse_json(text, allow_exceptions, JsonGrammar::Python);
}

}  // namespace vantorel::util
