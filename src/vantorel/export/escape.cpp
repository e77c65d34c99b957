#include "vantorel/export/escape.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"
#include "vantorel/xml/escape.h"

namespace vantorel::exporters {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_name_char(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '/';
}

bool all_name_chars(std::string_view text) {
  for (const char c : text) {
    if (!is_name_char(c)) return false;
  }
  return !text.empty();
}

// Words a YAML 1.1 reader (ROS 2's parameter parser among them) takes as a
// boolean or null when they stand unquoted.
bool yaml_reserved_word(std::string_view text) {
  static constexpr std::array<std::string_view, 9> kWords = {"y", "n", "yes", "no", "true", "false",
                                                               "on", "off", "null"};
  const std::string lower = util::ascii_lower(text);
  for (const auto word : kWords) {
    if (lower == word) return true;
  }
  return false;
}

std::string hex_escape(const char* prefix, char32_t cp, int digits) {
  std::array<char, 16> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%s%0*X", prefix, digits, static_cast<unsigned>(cp));
  return buffer.data();
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Calls `emit(cp)` for every code point; a byte sequence that is not UTF-8
// stands for U+FFFD, so the escaped text is always valid UTF-8.
template <typename Emit>
void for_each_code_point(std::string_view text, Emit emit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    if (!util::next_code_point(text, pos, cp)) {
      pos += std::max<std::size_t>(1, util::invalid_sequence_length(text, pos));
      cp = 0xFFFD;
    }
    emit(cp);
  }
}

}  // namespace

std::string xml_comment_text(std::string_view text) {
  const std::string escaped = xml::escape_text(text);
  std::string out;
  out.reserve(escaped.size());
  for (const char c : escaped) {
    if (c == '-' && !out.empty() && out.back() == '-') out += ' ';
    out += c;
  }
  return out;
}

std::string yaml_scalar(std::string_view text) {
  const bool plain = all_name_chars(text) && (is_ascii_letter(text.front()) || text.front() == '_' ||
                                              text.front() == '/') &&
                     !yaml_reserved_word(text);
  return plain ? std::string(text) : yaml_quoted(text);
}

std::string yaml_key(std::string_view text, std::string_view indent) {
  const std::string scalar = yaml_scalar(text);
  std::size_t characters = 0;
  for_each_code_point(scalar, [&characters](char32_t) { ++characters; });
  if (characters <= kYamlImplicitKeyMax) return scalar + ":";
  return "? " + yaml_quoted(text) + "\n" + std::string(indent) + ":";
}

std::string yaml_quoted(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for_each_code_point(text, [&out](char32_t cp) {
    switch (cp) {
      case '\\': out += "\\\\"; return;
      case '"': out += "\\\""; return;
      case '\t': out += "\\t"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      default: break;
    }
    if (cp < 0x20 || cp == 0x7F) {
      out += hex_escape("\\x", cp, 2);
    } else if (is_control(cp) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
      out += hex_escape("\\u", cp, 4);
    } else {
      util::append_utf8(out, cp);
    }
  });
  out += '"';
  return out;
}

std::string python_str_body(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&out](char32_t cp) {
    switch (cp) {
      case '\\': out += "\\\\"; return;
      case '\'': out += "\\'"; return;
      case '"': out += "\\\""; return;
      case '\t': out += "\\t"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      default: break;
    }
    if (is_control(cp)) {
      out += hex_escape("\\x", cp, 2);
    } else if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
      out += hex_escape("\\u", cp, 4);
    } else {
      util::append_utf8(out, cp);
    }
  });
  return out;
}

std::string cmake_argument(std::string_view text) {
  if (all_name_chars(text)) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '$': out += "\\$"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string xacro_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && text[end] == '$') ++end;
    const std::size_t run = end - i;
    if (end < text.size() && (text[end] == '{' || text[end] == '(')) {
      out.append(run + 1, '$');
    } else if (run == 1) {
      out += '$';
    } else {
      for (std::size_t k = 0; k < run; ++k) out += "${'$'}";
    }
    i = end;
  }
  return out;
}

std::string cpp_string_body(std::string_view text) {
  if (all_name_chars(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"' || c == '?') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                            static_cast<char>('0' + (byte & 7)), '\0'};
      out += octal;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vantorel::exporters
