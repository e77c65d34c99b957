#include "vantorel/util/unicase.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <vector>

#include "vantorel/util/pytext.h"

namespace vantorel::util {
namespace {

// The C library's Unicode character tables, reached through an explicit
// locale object so that the process locale never changes a result. Null when
// the C.UTF-8 locale is missing; ASCII rules then apply.
locale_t unicode_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

bool c_upper(char32_t cp) {
  const locale_t loc = unicode_locale();
  return loc ? iswupper_l(static_cast<wint_t>(cp), loc) != 0 : (cp >= 'A' && cp <= 'Z');
}

bool c_lower(char32_t cp) {
  const locale_t loc = unicode_locale();
  return loc ? iswlower_l(static_cast<wint_t>(cp), loc) != 0 : (cp >= 'a' && cp <= 'z');
}

char32_t simple_lower(char32_t cp) {
  const locale_t loc = unicode_locale();
  if (!loc) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

char32_t simple_upper(char32_t cp) {
  const locale_t loc = unicode_locale();
  if (!loc) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
}

char32_t simple_title(char32_t cp) {
  const locale_t loc = unicode_locale();
  if (!loc) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  static const wctrans_t to_title = wctrans_l("totitle", loc);
  if (to_title) return static_cast<char32_t>(towctrans_l(static_cast<wint_t>(cp), to_title, loc));
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
}

// Characters whose title case is more than one character (the unconditional
// entries of the Unicode special casing table).
struct MultiTitle {
  char32_t cp;
  const char* utf8;
};
constexpr std::array<MultiTitle, 48> kMultiTitle = {{
    {0x00DF, "\x53\x73"},
    {0x0149, "\xCA\xBC\x4E"},
    {0x01F0, "\x4A\xCC\x8C"},
    {0x0390, "\xCE\x99\xCC\x88\xCC\x81"},
    {0x03B0, "\xCE\xA5\xCC\x88\xCC\x81"},
    {0x0587, "\xD4\xB5\xD6\x82"},
    {0x1E96, "\x48\xCC\xB1"},
    {0x1E97, "\x54\xCC\x88"},
    {0x1E98, "\x57\xCC\x8A"},
    {0x1E99, "\x59\xCC\x8A"},
    {0x1E9A, "\x41\xCA\xBE"},
    {0x1F50, "\xCE\xA5\xCC\x93"},
    {0x1F52, "\xCE\xA5\xCC\x93\xCC\x80"},
    {0x1F54, "\xCE\xA5\xCC\x93\xCC\x81"},
    {0x1F56, "\xCE\xA5\xCC\x93\xCD\x82"},
    {0x1FB2, "\xE1\xBE\xBA\xCD\x85"},
    {0x1FB4, "\xCE\x86\xCD\x85"},
    {0x1FB6, "\xCE\x91\xCD\x82"},
    {0x1FB7, "\xCE\x91\xCD\x82\xCD\x85"},
    {0x1FC2, "\xE1\xBF\x8A\xCD\x85"},
    {0x1FC4, "\xCE\x89\xCD\x85"},
    {0x1FC6, "\xCE\x97\xCD\x82"},
    {0x1FC7, "\xCE\x97\xCD\x82\xCD\x85"},
    {0x1FD2, "\xCE\x99\xCC\x88\xCC\x80"},
    {0x1FD3, "\xCE\x99\xCC\x88\xCC\x81"},
    {0x1FD6, "\xCE\x99\xCD\x82"},
    {0x1FD7, "\xCE\x99\xCC\x88\xCD\x82"},
    {0x1FE2, "\xCE\xA5\xCC\x88\xCC\x80"},
    {0x1FE3, "\xCE\xA5\xCC\x88\xCC\x81"},
    {0x1FE4, "\xCE\xA1\xCC\x93"},
    {0x1FE6, "\xCE\xA5\xCD\x82"},
    {0x1FE7, "\xCE\xA5\xCC\x88\xCD\x82"},
    {0x1FF2, "\xE1\xBF\xBA\xCD\x85"},
    {0x1FF4, "\xCE\x8F\xCD\x85"},
    {0x1FF6, "\xCE\xA9\xCD\x82"},
    {0x1FF7, "\xCE\xA9\xCD\x82\xCD\x85"},
    {0xFB00, "\x46\x66"},
    {0xFB01, "\x46\x69"},
    {0xFB02, "\x46\x6C"},
    {0xFB03, "\x46\x66\x69"},
    {0xFB04, "\x46\x66\x6C"},
    {0xFB05, "\x53\x74"},
    {0xFB06, "\x53\x74"},
    {0xFB13, "\xD5\x84\xD5\xB6"},
    {0xFB14, "\xD5\x84\xD5\xA5"},
    {0xFB15, "\xD5\x84\xD5\xAB"},
    {0xFB16, "\xD5\x8E\xD5\xB6"},
    {0xFB17, "\xD5\x84\xD5\xAD"},
}};

// Characters whose upper case is more than one character (the unconditional
// entries of the Unicode special casing table).
constexpr std::array<MultiTitle, 102> kMultiUpper = {{
    {0x00DF, "\x53\x53"},
    {0x0149, "\xCA\xBC\x4E"},
    {0x01F0, "\x4A\xCC\x8C"},
    {0x0390, "\xCE\x99\xCC\x88\xCC\x81"},
    {0x03B0, "\xCE\xA5\xCC\x88\xCC\x81"},
    {0x0587, "\xD4\xB5\xD5\x92"},
    {0x1E96, "\x48\xCC\xB1"},
    {0x1E97, "\x54\xCC\x88"},
    {0x1E98, "\x57\xCC\x8A"},
    {0x1E99, "\x59\xCC\x8A"},
    {0x1E9A, "\x41\xCA\xBE"},
    {0x1F50, "\xCE\xA5\xCC\x93"},
    {0x1F52, "\xCE\xA5\xCC\x93\xCC\x80"},
    {0x1F54, "\xCE\xA5\xCC\x93\xCC\x81"},
    {0x1F56, "\xCE\xA5\xCC\x93\xCD\x82"},
    {0x1F80, "\xE1\xBC\x88\xCE\x99"},
    {0x1F81, "\xE1\xBC\x89\xCE\x99"},
    {0x1F82, "\xE1\xBC\x8A\xCE\x99"},
    {0x1F83, "\xE1\xBC\x8B\xCE\x99"},
    {0x1F84, "\xE1\xBC\x8C\xCE\x99"},
    {0x1F85, "\xE1\xBC\x8D\xCE\x99"},
    {0x1F86, "\xE1\xBC\x8E\xCE\x99"},
    {0x1F87, "\xE1\xBC\x8F\xCE\x99"},
    {0x1F88, "\xE1\xBC\x88\xCE\x99"},
    {0x1F89, "\xE1\xBC\x89\xCE\x99"},
    {0x1F8A, "\xE1\xBC\x8A\xCE\x99"},
    {0x1F8B, "\xE1\xBC\x8B\xCE\x99"},
    {0x1F8C, "\xE1\xBC\x8C\xCE\x99"},
    {0x1F8D, "\xE1\xBC\x8D\xCE\x99"},
    {0x1F8E, "\xE1\xBC\x8E\xCE\x99"},
    {0x1F8F, "\xE1\xBC\x8F\xCE\x99"},
    {0x1F90, "\xE1\xBC\xA8\xCE\x99"},
    {0x1F91, "\xE1\xBC\xA9\xCE\x99"},
    {0x1F92, "\xE1\xBC\xAA\xCE\x99"},
    {0x1F93, "\xE1\xBC\xAB\xCE\x99"},
    {0x1F94, "\xE1\xBC\xAC\xCE\x99"},
    {0x1F95, "\xE1\xBC\xAD\xCE\x99"},
    {0x1F96, "\xE1\xBC\xAE\xCE\x99"},
    {0x1F97, "\xE1\xBC\xAF\xCE\x99"},
    {0x1F98, "\xE1\xBC\xA8\xCE\x99"},
    {0x1F99, "\xE1\xBC\xA9\xCE\x99"},
    {0x1F9A, "\xE1\xBC\xAA\xCE\x99"},
    {0x1F9B, "\xE1\xBC\xAB\xCE\x99"},
    {0x1F9C, "\xE1\xBC\xAC\xCE\x99"},
    {0x1F9D, "\xE1\xBC\xAD\xCE\x99"},
    {0x1F9E, "\xE1\xBC\xAE\xCE\x99"},
    {0x1F9F, "\xE1\xBC\xAF\xCE\x99"},
    {0x1FA0, "\xE1\xBD\xA8\xCE\x99"},
    {0x1FA1, "\xE1\xBD\xA9\xCE\x99"},
    {0x1FA2, "\xE1\xBD\xAA\xCE\x99"},
    {0x1FA3, "\xE1\xBD\xAB\xCE\x99"},
    {0x1FA4, "\xE1\xBD\xAC\xCE\x99"},
    {0x1FA5, "\xE1\xBD\xAD\xCE\x99"},
    {0x1FA6, "\xE1\xBD\xAE\xCE\x99"},
    {0x1FA7, "\xE1\xBD\xAF\xCE\x99"},
    {0x1FA8, "\xE1\xBD\xA8\xCE\x99"},
    {0x1FA9, "\xE1\xBD\xA9\xCE\x99"},
    {0x1FAA, "\xE1\xBD\xAA\xCE\x99"},
    {0x1FAB, "\xE1\xBD\xAB\xCE\x99"},
    {0x1FAC, "\xE1\xBD\xAC\xCE\x99"},
    {0x1FAD, "\xE1\xBD\xAD\xCE\x99"},
    {0x1FAE, "\xE1\xBD\xAE\xCE\x99"},
    {0x1FAF, "\xE1\xBD\xAF\xCE\x99"},
    {0x1FB2, "\xE1\xBE\xBA\xCE\x99"},
    {0x1FB3, "\xCE\x91\xCE\x99"},
    {0x1FB4, "\xCE\x86\xCE\x99"},
    {0x1FB6, "\xCE\x91\xCD\x82"},
    {0x1FB7, "\xCE\x91\xCD\x82\xCE\x99"},
    {0x1FBC, "\xCE\x91\xCE\x99"},
    {0x1FC2, "\xE1\xBF\x8A\xCE\x99"},
    {0x1FC3, "\xCE\x97\xCE\x99"},
    {0x1FC4, "\xCE\x89\xCE\x99"},
    {0x1FC6, "\xCE\x97\xCD\x82"},
    {0x1FC7, "\xCE\x97\xCD\x82\xCE\x99"},
    {0x1FCC, "\xCE\x97\xCE\x99"},
    {0x1FD2, "\xCE\x99\xCC\x88\xCC\x80"},
    {0x1FD3, "\xCE\x99\xCC\x88\xCC\x81"},
    {0x1FD6, "\xCE\x99\xCD\x82"},
    {0x1FD7, "\xCE\x99\xCC\x88\xCD\x82"},
    {0x1FE2, "\xCE\xA5\xCC\x88\xCC\x80"},
    {0x1FE3, "\xCE\xA5\xCC\x88\xCC\x81"},
    {0x1FE4, "\xCE\xA1\xCC\x93"},
    {0x1FE6, "\xCE\xA5\xCD\x82"},
    {0x1FE7, "\xCE\xA5\xCC\x88\xCD\x82"},
    {0x1FF2, "\xE1\xBF\xBA\xCE\x99"},
    {0x1FF3, "\xCE\xA9\xCE\x99"},
    {0x1FF4, "\xCE\x8F\xCE\x99"},
    {0x1FF6, "\xCE\xA9\xCD\x82"},
    {0x1FF7, "\xCE\xA9\xCD\x82\xCE\x99"},
    {0x1FFC, "\xCE\xA9\xCE\x99"},
    {0xFB00, "\x46\x46"},
    {0xFB01, "\x46\x49"},
    {0xFB02, "\x46\x4C"},
    {0xFB03, "\x46\x46\x49"},
    {0xFB04, "\x46\x46\x4C"},
    {0xFB05, "\x53\x54"},
    {0xFB06, "\x53\x54"},
    {0xFB13, "\xD5\x84\xD5\x86"},
    {0xFB14, "\xD5\x84\xD4\xB5"},
    {0xFB15, "\xD5\x84\xD4\xBB"},
    {0xFB16, "\xD5\x8E\xD5\x86"},
    {0xFB17, "\xD5\x84\xD4\xBD"},
}};

// One decoded character: a code point, or a stray byte kept as it is.
struct Char {
  char32_t cp;
  bool valid;
  std::string_view raw;
};

std::vector<Char> decode(std::string_view text) {
  std::vector<Char> out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    char32_t cp = 0;
    const bool ok = next_code_point(text, next, cp);
    if (!ok) next = pos + 1;
    out.push_back({cp, ok, text.substr(pos, next - pos)});
    pos = next;
  }
  return out;
}

bool is_cased(const Char& c) { return c.valid && (c_upper(c.cp) || c_lower(c.cp)); }

// Characters that a word's casing looks through (apostrophes, periods,
// colons, middle dots and combining marks).
bool is_case_ignorable(const Char& c) {
  if (!c.valid) return false;
  const char32_t cp = c.cp;
  return cp == 0x27 || cp == 0x2E || cp == 0x3A || cp == 0xB7 || cp == 0x2019 || cp == 0x2018 ||
         (cp >= 0x300 && cp <= 0x36F) || cp == 0x5F4;
}

// Capital sigma lower-cases to the final form when it ends a word: a cased
// letter before it and none after it, case-ignorable characters skipped.
bool final_sigma(const std::vector<Char>& chars, std::size_t i) {
  std::size_t j = i;
  while (j > 0 && is_case_ignorable(chars[j - 1])) --j;
  if (j == 0 || !is_cased(chars[j - 1])) return false;
  std::size_t k = i + 1;
  while (k < chars.size() && is_case_ignorable(chars[k])) ++k;
  return k == chars.size() || !is_cased(chars[k]);
}

void append_lower(std::string& out, const std::vector<Char>& chars, std::size_t i) {
  const Char& c = chars[i];
  if (!c.valid) {
    out += c.raw;
  } else if (c.cp == 0x130) {
    out += "i\xCC\x87";  // dotted capital I: i and a combining dot above
  } else if (c.cp == 0x3A3) {
    append_utf8(out, final_sigma(chars, i) ? 0x3C2 : 0x3C3);
  } else {
    append_utf8(out, simple_lower(c.cp));
  }
}

// One character in upper or title case: its multi-character mapping from
// `special` when it has one, else its simple mapping; a stray byte as it is.
template <std::size_t N>
void append_mapped(std::string& out, const Char& c, const std::array<MultiTitle, N>& special,
                   char32_t (*simple)(char32_t)) {
  if (!c.valid) {
    out += c.raw;
    return;
  }
  const auto found = std::find_if(special.begin(), special.end(), [&](const MultiTitle& m) { return m.cp == c.cp; });
  if (found != special.end()) out += found->utf8;
  else append_utf8(out, simple(c.cp));
}

}  // namespace

std::size_t py_len(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    char32_t cp = 0;
    if (!next_code_point(text, next, cp)) next = pos + 1;
    pos = next;
    ++count;
  }
  return count;
}

std::string_view py_prefix(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    std::size_t next = pos;
    char32_t cp = 0;
    if (!next_code_point(text, next, cp)) next = pos + 1;
    pos = next;
  }
  return text.substr(0, pos);
}

// The title-case letters (general category Lt): neither upper nor lower.
bool is_titlecase(char32_t cp) {
  return cp == 0x1C5 || cp == 0x1C8 || cp == 0x1CB || cp == 0x1F2 || (cp >= 0x1F88 && cp <= 0x1F8F) ||
         (cp >= 0x1F98 && cp <= 0x1F9F) || (cp >= 0x1FA8 && cp <= 0x1FAF) || cp == 0x1FBC ||
         cp == 0x1FCC || cp == 0x1FFC;
}

bool is_py_upper(char32_t cp) { return c_upper(cp) && !c_lower(cp) && !is_titlecase(cp); }

bool is_py_lower(char32_t cp) { return c_lower(cp) && !c_upper(cp) && !is_titlecase(cp); }

std::string py_lower(std::string_view text) {
  const std::vector<Char> chars = decode(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < chars.size(); ++i) append_lower(out, chars, i);
  return out;
}

std::string py_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const Char& c : decode(text)) append_mapped(out, c, kMultiUpper, simple_upper);
  return out;
}

std::string py_capitalize(std::string_view text) {
  const std::vector<Char> chars = decode(text);
  std::string out;
  out.reserve(text.size() + 4);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (i > 0) {
      append_lower(out, chars, i);
      continue;
    }
    append_mapped(out, chars[0], kMultiTitle, simple_title);
  }
  return out;
}

}  // namespace vantorel::util
