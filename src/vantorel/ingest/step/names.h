#pragma once
// Link-safe part names from the raw names a STEP file stores on its labels.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::ingest::step {

// Substrings (of the lower-cased raw name) that mark a name the kernel or an
// exporter made up: such a name is given up for the fallback.
inline constexpr std::array<std::string_view, 5> JUNK_NAME_MARKERS = {
    "step_translator", "open_cascade", "translator", "compound", "solid_"};

// The cleaned form of `name`: ASCII letters, digits, "_" and "-" kept, every
// other character (each non-ASCII code point counts once) replaced by "_",
// leading and trailing "_" stripped, "part_" put before a leading digit.
// Returns `fallback` unchanged for an absent or empty name, a kernel reference
// ("=>...") or label entry ("[...") , a junk name, or a name that cleans to
// nothing.
std::string clean_name(const std::optional<std::string>& name, const std::string& fallback);

}  // namespace vantorel::ingest::step
