#include "vantorel/util/json_read.h"

#include "vantorel/util/json_streamed.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "vantorel/util/utf8.h"

namespace vantorel::util {
namespace {

// Stand-ins for Python's non-finite tokens while the strict parser reads the
// text; no document carries these exact values.
constexpr double kNanMark = 1.2345678901234567e-300;
constexpr double kInfMark = 1.2345678901234569e-300;
constexpr std::string_view kNanText = "1.2345678901234567e-300";
constexpr std::string_view kInfText = "1.2345678901234569e-300";

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether the number token overflows a double (underflow reads as zero, as
// it does everywhere). Only a token with a three-digit exponent or some 300
// digits can, so most tokens are settled without converting them.
bool overflows(std::string_view token) {
  const std::size_t e = token.find_first_of("eE");
  const std::size_t exponent_digits = e == std::string_view::npos ? 0 : token.size() - e - 1;
  if (exponent_digits < 3 && token.size() < 300) return false;
  double value = 0.0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc::result_out_of_range) return false;
  // Out of range either way: decide by the decimal exponent of the first
  // significant digit.
  long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = token.substr(e + 1);
    const bool minus = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (const char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 100000L);
    if (minus) exponent = -exponent;
  }
  const std::string_view mantissa = token.substr(0, e);
  const std::size_t point = mantissa.find('.');
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  const long before_point = static_cast<long>(point == std::string_view::npos ? mantissa.size() : point);
  const long position = static_cast<long>(first) < before_point ? before_point - static_cast<long>(first) - 1
                                                                 : before_point - static_cast<long>(first);
  return exponent + position > 0;
}

[[noreturn]] void refuse(int id, std::size_t byte, const std::string& why) {
  throw nlohmann::json::parse_error::create(id, byte, clip_text(why, kMaxJsonMessageBytes), nullptr);
}

// Before the parser: the nesting is checked, and numbers the
// strict parser cannot hold are refused (strict) or written as Python's
// infinities, which are marked with NaN for the parser (Python). Returns the
// text the parser reads when it differs from `text`.
std::optional<std::string> prepare(std::string_view text, JsonGrammar grammar) {
  if (const auto at = json_depth_exceeded(text)) {
    refuse(kJsonTooDeepId, *at + 1, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  const bool python = grammar == JsonGrammar::Python;
  std::string out;
  if (python) out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // The string through its closing quote; escapes skip a byte.
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
      if (python) out.append(text.substr(i, end - i));
      i = end - 1;
      continue;
    }
    if ((c >= '0' && c <= '9') || c == '-') {
      std::size_t end = i + 1;
      while (end < text.size() && is_number_char(text[end])) ++end;
      const std::string_view token = text.substr(i, end - i);
      if (python && token == "-" && text.substr(end, 8) == "Infinity") {
        out += '-';
        out += kInfText;
        i = end + 7;
        continue;
      }
      if (overflows(token)) {
        if (!python) refuse(101, i + 1, "number overflow parsing '" + std::string(token.substr(0, 40)) + "'");
        if (token.front() == '-') out += '-';
        out += kInfText;
      } else if (python) {
        out.append(token);
      }
      i = end - 1;
      continue;
    } else if (python && text.substr(i, 3) == "NaN") {
      out += kNanText;
      i += 2;
      continue;
    } else if (python && text.substr(i, 8) == "Infinity") {
      out += kInfText;
      i += 7;
      continue;
    }
    if (python) out += c;
  }
  if (!python) return std::nullopt;
  return out;
}

// Walks with a list of its own, not the call stack.
void unmark(Json& root) {
  std::vector<Json*> pending = {&root};
  while (!pending.empty()) {
    Json& j = *pending.back();
    pending.pop_back();
    if (j.is_number_float()) {
      const double v = j.get<double>();
      if (v == kNanMark) j = std::nan("");
      if (std::abs(v) == kInfMark) j = std::copysign(HUGE_VAL, v);
    } else if (j.is_structured()) {
      for (auto& item : j) pending.push_back(&item);
    }
  }
}

// The parser's own refusal with its detail clipped: a bad token is quoted
// whole, and a token can be the rest of the document.
[[noreturn]] void rethrow_clipped(const nlohmann::json::parse_error& error) {
  const std::string_view what = error.what();
  if (what.size() <= kMaxJsonMessageBytes) throw error;
  const std::size_t head = what.find("parse error");
  const std::size_t colon = what.find(": ", head == std::string_view::npos ? 0 : head);
  const std::string_view detail = colon == std::string_view::npos ? what : what.substr(colon + 2);
  refuse(error.id, error.byte, std::string(detail));
}

}  // namespace

std::optional<std::size_t> json_depth_exceeded(std::string_view text, int max_depth) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

Json parse_json(std::string_view text, bool allow_exceptions, JsonGrammar grammar) {
  try {
    const std::optional<std::string> prepared = prepare(text, grammar);
    Json value = prepared ? Json::parse(*prepared) : Json::parse(text);
    if (grammar == JsonGrammar::Python) unmark(value);
    return value;
  } catch (const nlohmann::json::parse_error& error) {
    if (!allow_exceptions) return Json(Json::value_t::discarded);
    rethrow_clipped(error);
  } catch (const nlohmann::json::out_of_range& error) {
    // What the pass before cannot see (an integer beyond 64 bits read as a
    // double that overflows): the same refusal as any other.
    if (!allow_exceptions) return Json(Json::value_t::discarded);
    refuse(101, 0, error.what());
  }
}

bool is_too_deep(const nlohmann::json::parse_error& error) { return error.id == kJsonTooDeepId; }

Json json_loads_streamed(std::string_view text, std::string_view member, const std::function<void(Json& item)>& item) {
  using Event = Json::parse_event_t;
  // Depths as the parser reports them: the top level's members at 1, the
  // member's items at 2 (an item's own end event included).
  bool member_key = false, streaming = false;
  const Json::parser_callback_t callback = [&](int depth, Event event, Json& parsed) {
    if (depth == 1 && event == Event::key) member_key = parsed.get_ref<const std::string&>() == member;
    if (depth == 1 && event == Event::array_start) streaming = member_key;
    if (depth == 1 && event == Event::array_end) streaming = false;
    if (!streaming || depth != 2 || !(event == Event::object_end || event == Event::array_end || event == Event::value)) {
      return true;
    }
    unmark(parsed);
    item(parsed);
    return false;
  };
  try {
    const std::optional<std::string> prepared = prepare(text, JsonGrammar::Python);
    Json value = Json::parse(prepared ? std::string_view(*prepared) : text, callback, false);
    if (!value.is_discarded()) unmark(value);
    return value;
  } catch (const nlohmann::json::parse_error&) {
    return Json(Json::value_t::discarded);
  } catch (const nlohmann::json::out_of_range&) {
    return Json(Json::value_t::discarded);
  }
}

}  // namespace vantorel::util
