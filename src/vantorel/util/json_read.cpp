#include "vantorel/util/json_read.h"

#include "vantorel/util/json_streamed.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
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

// The document tree as nlohmann's own builder makes it (a repeated key
// takes the later value at the earlier place, as Python's dict does), but
// each member is found through a hash index once its object is large, not
// by the ordered object's scan: an object of n members is read in linear,
// not quadratic, time.
class OrderedTreeBuilder {
 public:
  explicit OrderedTreeBuilder(Json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
  bool string(Json::string_t& value) { return put(std::move(value)); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    Open& object = open_.back();
    auto& members = object.value->get_ref<Json::object_t&>();
    std::size_t at = members.size();
    if (object.index) {
      if (const auto found = object.index->find(name); found != object.index->end()) at = found->second;
    } else {
      const auto found = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == name; });
      at = static_cast<std::size_t>(found - members.begin());
    }
    if (at == members.size()) {
      if (object.index) object.index->emplace(name, at);
      members.emplace_back(std::move(name), nullptr);
      if (!object.index && members.size() >= kIndexFrom) {
        object.index.emplace();
        for (std::size_t i = 0; i < members.size(); ++i) {
          object.index->emplace((members.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
        }
      }
    }
    member_ = &(members.begin() + static_cast<std::ptrdiff_t>(at))->second;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  // Objects this large find their members by index.
  static constexpr std::size_t kIndexFrom = 32;
  struct Open {
    Json* value;
    std::optional<std::unordered_map<std::string, std::size_t>> index;
  };

  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back().value;
    if (container.is_array()) {
      container.get_ref<Json::array_t&>().push_back(std::move(value));
      return &container.get_ref<Json::array_t&>().back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json empty) {
    open_.push_back({place(std::move(empty)), std::nullopt});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Open> open_;
  Json* member_ = nullptr;
};

// Json::parse's tree, through OrderedTreeBuilder; its errors as Json::parse throws them.
Json parse_ordered(std::string_view text) {
  Json value;
  OrderedTreeBuilder builder(value);
  Json::sax_parse(text, &builder);
  return value;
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
    Json value = parse_ordered(prepared ? std::string_view(*prepared) : text);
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
