/*
 * Turns the name stored on a kernel label into UTF-8 and reduces raw names to plain ASCII part
 * names. label_name returns an optional that clean_name accepts as it is, so a label without a
 * name ends in the caller's fallback.
 */
#include "vantorel/ingest/step/names.h"

#include <TCollection_ExtendedString.hxx>
#include <TDF_Label.hxx>
#include <TDataStd_Name.hxx>

#include "vantorel/ingest/step/kernel_detail.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ingest::step {
namespace {

bool is_kept(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Length of the code point at `pos`, or of the malformed sequence there, so
// that every byte is consumed exactly once and one "_" stands for each.
std::size_t sequence_length(std::string_view text, std::size_t pos) {
  std::size_t next = pos;
  char32_t cp = 0;
  return util::next_code_point(text, next, cp) ? next - pos : util::invalid_sequence_length(text, pos);
}

}  // namespace

std::string clean_name(const std::optional<std::string>& name, const std::string& fallback) {
  // These tests need the raw name: cleaning would turn "=>" and "[" into "_" and strip them,
  // leaving a kernel reference looking like a real name.
  if (!name || name->empty() || name->starts_with("=>") || name->starts_with("[")) return fallback;
  const std::string lowered = util::ascii_lower(*name);
  for (std::string_view marker : JUNK_NAME_MARKERS) {
    if (lowered.find(marker) != std::string::npos) return fallback;
  }
  std::string cleaned;
  cleaned.reserve(name->size());
  for (std::size_t i = 0; i < name->size();) {
    const char c = (*name)[i];
    if (is_kept(c)) {
      cleaned += c;
      ++i;
    } else {
      cleaned += '_';
      i += sequence_length(*name, i);
    }
  }
  // Only "_" is stripped, so "-arm-" keeps its dashes. Past the npos check `cleaned` cannot be
  // empty, which front() below relies on.
  const std::size_t first = cleaned.find_first_not_of('_');
  if (first == std::string::npos) return fallback;
  cleaned = cleaned.substr(first, cleaned.find_last_not_of('_') - first + 1);
  // This follows the stripping so that a digit uncovered by it is caught too: "_2nd" becomes
  // "2nd", then "part_2nd".
  if (cleaned.front() >= '0' && cleaned.front() <= '9') cleaned.insert(0, "part_");
  return cleaned;
}

namespace detail {

std::optional<std::string> label_name(const TDF_Label& label) {
  Handle(TDataStd_Name) attribute;
  if (!label.FindAttribute(TDataStd_Name::GetID(), attribute)) return std::nullopt;
  const TCollection_ExtendedString& text = attribute->Get();
  const Standard_ExtString units = text.ToExtString();
  const int length = text.Length();
  std::string out;
  out.reserve(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    char32_t cp = units[i];
    const bool high = cp >= 0xD800 && cp <= 0xDBFF;
    if (high && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // For example, the units D83D DD27 give 0x10000 + (0x3D << 10) + 0x127 = 0x1F527; the extra
      // ++i then skips the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    util::append_utf8(out, cp);
  }
  return out;
}

}  // namespace detail
}  // namespace vantorel::ingest::step
