#include "vantorel/util/utf8.h"

#include <algorithm>

namespace vantorel::util {
namespace {

struct LeadRule {
  int length;                      // 0: the byte cannot begin a sequence
  unsigned char second_lo = 0x80;  // the second byte's range: narrower after
  unsigned char second_hi = 0xBF;  // E0, ED, F0 and F4 (overlongs, surrogates, > U+10FFFF)
};

LeadRule lead_rule(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4};
  return {0};
}

// The number of bytes from `pos` that fit a sequence begun by the lead byte
// there: its full length when the sequence is valid, fewer (at least 1)
// when it breaks off.
std::size_t fitting_prefix(std::string_view s, std::size_t pos, const LeadRule& rule) {
  std::size_t k = 1;
  for (; k < static_cast<std::size_t>(rule.length); ++k) {
    if (pos + k >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[pos + k]);
    const unsigned char lo = k == 1 ? rule.second_lo : 0x80;
    const unsigned char hi = k == 1 ? rule.second_hi : 0xBF;
    if (b < lo || b > hi) break;
  }
  return k;
}

template <bool kReplace>
std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      // Runs of ASCII, the bulk of any file, are copied in one go.
      std::size_t j = i + 1;
      while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      out.append(bytes.substr(i, j - i));
      i = j;
      continue;
    }
    std::size_t next = i;
    char32_t cp = 0;
    if (next_code_point(bytes, next, cp)) {
      out.append(bytes.substr(i, next - i));
      i = next;
      continue;
    }
    if constexpr (kReplace) append_utf8(out, kReplacementChar);
    i += invalid_sequence_length(bytes, i);
  }
  return out;
}

}  // namespace

bool next_code_point(std::string_view text, std::size_t& pos, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    cp = b0;
    ++pos;
    return true;
  }
  const LeadRule rule = lead_rule(b0);
  if (rule.length == 0 || fitting_prefix(text, pos, rule) != static_cast<std::size_t>(rule.length)) return false;
  static constexpr unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  cp = b0 & kLeadMask[rule.length];
  for (int k = 1; k < rule.length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  pos += static_cast<std::size_t>(rule.length);
  return true;
}

std::size_t invalid_sequence_length(std::string_view text, std::size_t pos) {
  const LeadRule rule = lead_rule(static_cast<unsigned char>(text[pos]));
  return rule.length == 0 ? 1 : fitting_prefix(text, pos, rule);
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  char32_t cp = 0;
  while (pos < text.size()) {
    if (!next_code_point(text, pos, cp)) return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_valid_utf8(std::string_view bytes) { return lossy<true>(bytes); }

std::string drop_invalid_utf8(std::string_view bytes) { return lossy<false>(bytes); }

std::string clip_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  // Back off continuation bytes so no code point is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size() - cut) + " more bytes)";
}

std::string clip_quoted(std::string_view text, std::size_t head_bytes) {
  if (text.size() <= head_bytes) return std::string(text);
  std::size_t cut = head_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

namespace {

// The length of the escape sequence at text[pos] (an ESC): a control
// sequence to its final byte, an operating-system command or string to its
// terminator, else ESC and the byte after it; cut short by the text's end.
std::size_t escape_length(std::string_view text, std::size_t pos) {
  std::size_t at = pos + 1;
  if (at >= text.size()) return 1;
  const char kind = text[at++];
  if (kind == '[') {
    while (at < text.size() && !(text[at] >= 0x40 && text[at] <= 0x7E)) ++at;
    return std::min(at + 1, text.size()) - pos;
  }
  if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
    for (; at < text.size(); ++at) {
      if (text[at] == '\a') return at + 1 - pos;
      if (text[at] == '\x1b' && at + 1 < text.size() && text[at + 1] == '\\') return at + 2 - pos;
    }
    return text.size() - pos;
  }
  return 2;
}

}  // namespace

std::string console_text(std::string_view text, std::size_t head_bytes) {
  std::string shown;
  // Past what is shown only the length counts, so a huge text costs a
  // scan rather than a copy.
  const std::size_t keep = head_bytes + 4;
  for (std::size_t pos = 0; pos < text.size() && shown.size() <= keep;) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte == 0x1B) {
      pos += escape_length(text, pos);
    } else if (byte == '\n' || byte == '\r' || byte == '\t') {
      shown += ' ';
      ++pos;
    } else if (byte < 0x20 || byte == 0x7F) {
      ++pos;
    } else if (byte < 0x80) {
      shown += static_cast<char>(byte);
      ++pos;
    } else {
      char32_t cp = 0;
      const std::size_t start = pos;
      if (!next_code_point(text, pos, cp)) {
        pos += invalid_sequence_length(text, pos);
        append_utf8(shown, kReplacementChar);
      } else if (cp >= 0x80 && cp <= 0x9F) {
        // A C1 control: U+009B begins a control sequence on some terminals.
      } else {
        shown.append(text.substr(start, pos - start));
      }
    }
  }
  if (shown.size() <= head_bytes) return shown;
  std::size_t cut = head_bytes;
  while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
  return shown.substr(0, cut) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  char32_t cp = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    if (!next_code_point(text, pos, cp)) ++pos;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace vantorel::util
