#pragma once
// UTF-8 as Python's decoder sees it: no overlong forms, no surrogates,
// nothing above U+10FFFF. Text read from foreign files (part names in mesh
// and CAD files, exchange-file text) is raw bytes; it is made valid once,
// where it is read, with the two lossy decodings here, so that everything
// downstream (regular expressions, JSON) can rely on valid text.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel::util {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point at byte offset `pos` (< text.size()) and advances
// `pos` past it. Returns false, leaving `pos` unchanged, on a malformed
// sequence.
bool next_code_point(std::string_view text, std::size_t& pos, char32_t& cp);

// The length in bytes of the malformed sequence at `pos` that decoders
// replace by one U+FFFD (Python's "maximal subpart": the lead byte and the
// continuation bytes that could still have begun a valid sequence); 1 for a
// byte that cannot begin one. Only meaningful where next_code_point fails.
std::size_t invalid_sequence_length(std::string_view text, std::size_t pos);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Appends `cp` to `out` as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// bytes.decode("utf-8", "replace"): every malformed sequence becomes U+FFFD,
// so a name stays visible and still differs from its neighbours. Valid text
// comes back unchanged (NUL included).
std::string to_valid_utf8(std::string_view bytes);

// text[:count] of a Python str: the first `count` code points (a malformed
// byte counts as one).
std::string first_code_points(std::string_view text, std::size_t count);

// bytes.decode("utf-8", "ignore"): malformed sequences are dropped.
std::string drop_invalid_utf8(std::string_view bytes);

// `text` when it has at most `max_bytes` bytes; otherwise its first bytes,
// cut before a code point that would not fit whole, followed by
// "... (<n> more bytes)". For messages that quote what an outside library
// said, which can be a whole file.
std::string clip_text(std::string_view text, std::size_t max_bytes);

// Longest head of input quoted in an error or warning line.
inline constexpr std::size_t kQuotedInputHead = 80;

// The one rule for quoting input (a name, an expression, a value) back in a
// message: `text` itself when it is at most `head_bytes` long, else its first
// bytes (never a split code point), an ellipsis and the whole length:
// "abc… (20000000 bytes)". A hostile file then costs a short line, not a copy
// of itself on standard error.
std::string clip_quoted(std::string_view text, std::size_t head_bytes = kQuotedInputHead);

// Text from outside (a model service's answer) as one console line shows it:
// terminal escape sequences (ESC "[" ... final, ESC "]" ... BEL or ESC "\",
// ESC and one more) and the C1 controls dropped, line breaks, tabs and
// carriage returns turned into blanks, every other control character
// dropped, malformed bytes made U+FFFD, and the rest clipped as clip_quoted
// does to `head_bytes`. A service's answer then can neither clear nor move
// about the user's terminal, nor fill it.
std::string console_text(std::string_view text, std::size_t head_bytes = 400);

}  // namespace vantorel::util

// The module at large (its place in the map, its rules and what it leans on):
//
// Convention: Text from files is made valid UTF-8 once, where it is read (`util::to_valid_utf8`:
// malformed sequences become U+FFFD, so a name stays visible): the loader does it for part names,
// STEP assembly paths and dropped-solid entries, the STEP label reader converts the kernel's
// UTF-16 itself, and the pair scan drops malformed bytes of the exchange-file text
// (`util::drop_invalid_utf8`). Later stages rely on valid text; regular expressions and
// `json_dumps` refuse anything else.
