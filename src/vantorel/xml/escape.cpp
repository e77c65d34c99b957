/*
 * Escapes text for XML in one pass over its bytes. escape replaces the five special characters and
 * passes other bytes on, while escape_text and escape_attribute share one routine whose flag adds
 * the quote and whitespace references.
 */
#include "vantorel/xml/escape.h"

namespace vantorel::xml {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Appends `text` escaped: `attribute` adds the quote and the three
// whitespace references to the entities of element content.
std::string escape_for_xml(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Plain char may be signed: 0xEF would then be negative, fall below 0x20, and turn every
    // non-ASCII byte into a replacement character.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += attribute ? "&quot;" : "\""; continue;
      case '\r': out += attribute ? "&#13;" : "\r"; continue;
      case '\n': out += attribute ? "&#10;" : "\n"; continue;
      case '\t': out += attribute ? "&#09;" : "\t"; continue;
      default: break;
    }
    // Tab, line feed and carriage return were handled by the switch, so just the other control
    // characters get here.
    if (byte < 0x20) {
      out += kReplacement;
    } else if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      out += kReplacement;  // U+FFFE or U+FFFF
      // Together with the loop's own step this passes all three bytes of the sequence.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      // Output is not scanned again, so "&amp;" becomes "&amp;amp;" and reads back as "&amp;".
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string escape_text(std::string_view text) { return escape_for_xml(text, false); }

std::string escape_attribute(std::string_view text) { return escape_for_xml(text, true); }

}  // namespace vantorel::xml
