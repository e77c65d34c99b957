#pragma once
// The licence of a downloaded robot description: its class ("permissive",
// "nonpermissive" or "unknown"), recognised in a licence text, found by
// walking up from a model file to its repository root, or taken from the
// download manifest of a dataset root. Only "permissive" data may train
// shipped models, so every doubt resolves away from that class.

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace vantorel::dataset {

inline constexpr std::string_view PERMISSIVE_CLASS = "permissive";
inline constexpr std::string_view NONPERMISSIVE_CLASS = "nonpermissive";
inline constexpr std::string_view UNKNOWN_CLASS = "unknown";

// Class needles, matched as plain substrings of the lower-cased name; the
// nonpermissive ones are tested first.
inline constexpr std::array<std::string_view, 12> NONPERMISSIVE = {
    "nc",   "non-commercial", "noncommercial", "gpl",         "lgpl",     "agpl",
    "nvidia", "nasa",         "cc-by-sa",      "cc-by-nc",    "proprietary", "cc-by-nd"};
inline constexpr std::array<std::string_view, 10> PERMISSIVE = {"mit", "bsd",       "apache", "mpl-2.0",   "isc",
                                                                 "zlib", "unlicense", "cc0",    "clear bsd", "boost"};

// File names (lower-cased) that count as licence files.
inline constexpr std::array<std::string_view, 5> LICENSE_FILES = {"license", "license.txt", "license.md", "copying",
                                                                  "licence"};

// How much of a licence file or model-file head is examined, in characters.
inline constexpr std::size_t LICENSE_HEAD_CHARS = 6000;

struct LicensePair {
  std::string name;
  std::string license_class;
  bool operator==(const LicensePair&) const = default;
};

struct FoundLicense {
  std::string name;
  std::string license_class;
  std::string source;  // the licence file, "/"-separated as the walk formed it; empty when none
  bool operator==(const FoundLicense&) const = default;
};

// The class of a licence name: "unknown" for a blank name, "nonpermissive"
// when any NONPERMISSIVE needle occurs in it (so "licence", holding "nc", is
// nonpermissive), else "permissive" when a PERMISSIVE needle does.
std::string classify_license(std::string_view text);

// The licence a text names: the leftmost SPDX-style identifier as written
// (classified by classify_license), else the first characteristic phrase of a
// licence body (with its table class; BSD refined to 3- or 2-clause).
// A text that also names a nonpermissive licence anywhere (another
// identifier, a GPL-family word such as "GPLv3", a non-commercial term or a
// share-alike or no-derivatives Creative Commons name such as "CC BY-NC 4.0",
// or a body phrase) is never
// permissive, nor unknown: the first nonpermissive name found stands
// instead. ("",
// "unknown") when nothing is recognised.
LicensePair detect_license_text(std::string_view txt);

// A fallback licence name: the first line that, stripped, is longer than three
// characters and does not begin with "=", "-" or "*", cut to 60 characters;
// empty when there is none.
std::string first_meaningful_line(std::string_view txt);

// The nearest licence file from `start` (a file, or a folder) up to and
// including `repo_root` (compared lexically), or up to the filesystem root
// (the working directory for a relative path) when `start` is not below it.
// Entries are tried in code-point order (a symbolic link only when it
// resolves inside `repo_root`); the first licence file found ends
// the search whatever it holds: an unrecognised one gives its first
// meaningful line or "see-file", class "unknown". ("unknown", "unknown", "")
// when none is found. A folder on the way that cannot be listed holds none.
FoundLicense find_license(const std::filesystem::path& start, const std::filesystem::path& repo_root);

// The download manifest of a dataset root ("manifest.json" in it): "dest"
// to (licence, class) for each entry of "repos" with a non-empty dest and
// licence and a class other than "unknown" (missing counts as unknown); a
// later entry of one dest wins. Empty when the file is missing, unreadable,
// not UTF-8 or not JSON; entries of another shape are passed over.
std::map<std::string, LicensePair> load_license_manifest(const std::filesystem::path& root);

}  // namespace vantorel::dataset
