#pragma once
// The tolerant number readers of every robot-description reader, and the
// nearest principal axis of a joint axis. A malformed or missing number
// becomes a default or an absent value, never an error.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::corpus {

// One number as Python's float() reads it: surrounding whitespace, an
// optional sign, a decimal literal (single underscores between digits
// allowed) or inf/infinity/nan in any case. Absent for every other text.
std::optional<double> read_number(std::string_view text);

// `n` values from an attribute text: commas and whitespace separate values,
// an unreadable token gives `fallback` in its place, missing values are
// filled with `fallback` and extra ones dropped. An absent or empty text
// gives `n` copies of `fallback`.
std::vector<double> floats(const std::string* text, std::size_t n, double fallback = 0.0);

// One optional number: absent for an absent or unreadable text.
std::optional<double> fopt(const std::string* text);

// The nearest of "+X", "-X", "+Y", "-Y", "+Z", "-Z" (searched in that order)
// and the angle to it in degrees; "other" beyond 5 degrees, "zero" for an
// axis shorter than 1e-9. Any number of components: the norm uses them all,
// the dot products the first three. A NaN or infinite component gives
// ("other", 180).
std::pair<std::string, double> canon_axis(std::span<const double> axis);

}  // namespace vantorel::corpus
