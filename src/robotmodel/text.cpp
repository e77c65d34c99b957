/*
 * Turns numbers into their shortest exact text and checks that names can go into XML. format_vec3
 * builds on format_number, so vectors follow the same rules for zero and non-finite values.
 * check_name walks the text one UTF-8 sequence at a time, using utf8_sequence_length both to
 * validate and to find the next step.
 */
#include "robotmodel/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "robotmodel/errors.h"

namespace robotmodel {

std::string format_number(double value) {
  if (value == 0.0) return "0";  // also folds -0 into "0"
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  // The shortest form of a double takes at most 24 characters, so 64 bytes suffice. No terminator
  // is written; result.ptr marks the end.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string format_vec3(const Eigen::Vector3d& v) {
  std::string text = format_number(v.x());
  text += ' ';
  text += format_number(v.y());
  text += ' ';
  text += format_number(v.z());
  return text;
}

namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it is malformed
// (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms, so two-byte leads start at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  // Has to precede the loop, which would otherwise read past the end of a truncated sequence.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(i + k) & 0x3Fu);
  }
  // Bytes E0 80 80 decode to 0 and are overlong, ED A0 80 gives the surrogate 0xD800, and F4 90 80
  // 80 gives 0x110000, past the last code point.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

void check_name(std::string_view what, std::string_view text) {
  if (text.empty()) throw RobotModelError(std::string(what) + " must not be empty");
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      throw RobotModelError(std::string(what) + " '" + std::string(text) + "' is not valid UTF-8");
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (length == 1 && c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      throw RobotModelError(std::string(what) + " '" + std::string(text) +
                            "' contains a control character, which XML cannot carry");
    }
    i += length;
  }
}

bool all_finite(const Eigen::Vector3d& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

}  // namespace robotmodel
