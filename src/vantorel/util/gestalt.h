#pragma once
// Gestalt (Ratcliff/Obershelp) similarity of two texts, as the common
// sequence matcher computes it with no junk predicate: the longest common
// block, then recursively the parts before and after it. When the second text
// has 200 characters or more, a character occurring in it more than
// len/100 + 1 times is too popular to start a block, though blocks still
// extend over it.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel::util {

// The number of characters in matching blocks of `a` and `b` (code points).
std::size_t gestalt_matches(std::u32string_view a, std::u32string_view b);

// 2 x matches / (len a + len b); 1.0 when both are empty.
double gestalt_ratio(std::u32string_view a, std::u32string_view b);

// The code points of UTF-8 text; an invalid byte counts as one character.
std::u32string code_points(std::string_view text);

}  // namespace vantorel::util
