#pragma once
// Licence identification and classification for the dependency audit: a
// short licence identifier from a package's licence fields (structured
// signals before free text, so a whole licence file pasted into a free-text
// field gives no false copyleft hit), the class of a licence string, and the
// normalised package name under which the audit de-duplicates and filters.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::provenance {

// The licence fields of one installed package. An absent field is nullopt,
// not the empty text.
struct LicenseFields {
  // A licence expression (SPDX-style short names).
  std::optional<std::string> expression = std::nullopt;
  // Trove-style classifiers; licence ones begin "License ::".
  std::vector<std::string> classifiers = {};
  // Free text: a licence name, or a whole licence text over several lines.
  std::optional<std::string> license = std::nullopt;
};

// The keyword tables, matched as plain lower-case substrings.
inline constexpr std::string_view kNoncommercialKeywords[] = {"noncommercial", "non-commercial", "-nc",
                                                              "cc-by-nc",      "research only",  "academic"};
inline constexpr std::string_view kCopyleftKeywords[] = {"gpl",  "agpl", "lgpl", "mozilla public",
                                                         "mpl-", "eupl", "cddl", "epl"};
inline constexpr std::string_view kPermissiveKeywords[] = {
    "mit", "bsd", "apache", "isc", "psf", "python software", "zlib", "unlicense", "0bsd"};

// Names joined by " | " without repeats: the expression, then each licence
// classifier's last "::" piece (skipped when it says "OSI Approved"), then the
// free text when it is one line of at most 60 characters, or else its first
// line cut to 60 characters when nothing was found before; "UNKNOWN" when
// nothing is left. Never empty.
std::string license_text(const LicenseFields& fields);

// "noncommercial", "copyleft", "permissive" or "review" (nothing matched),
// the most restrictive class whose keyword occurs anywhere in the lower-cased
// text.
std::string classify_license(std::string_view text);

// Lower case, each run of "-", "_" and "." replaced by one "-".
std::string normalize(std::string_view name);

}  // namespace vantorel::provenance
