/*
 * Turns a package's licence fields into one display string and sorts that string into a class by
 * substring search, with no parsing of expressions. The audit feeds the result of license_text to
 * classify_license, so whatever text the first lets through decides the class. normalize is
 * independent of both and builds the key under which package names are compared.
 */
#include "vantorel/provenance/licenses.h"

#include <algorithm>

#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"

namespace vantorel::provenance {

namespace {

constexpr std::size_t kMaxShortLicense = 60;
constexpr std::string_view kUnknown = "UNKNOWN";

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&keywords)[N]) {
  return std::any_of(std::begin(keywords), std::end(keywords),
                     [&](std::string_view k) { return text.find(k) != std::string_view::npos; });
}

}  // namespace

std::string license_text(const LicenseFields& fields) {
  std::vector<std::string> names;
  if (fields.expression && !fields.expression->empty()) names.emplace_back(util::py_strip(*fields.expression));
  for (const auto& c : fields.classifiers) {
    if (!c.starts_with("License ::")) continue;
    // The prefix test guarantees a "::", so rfind cannot miss: "License :: OSI Approved :: MIT
    // License" yields "MIT License".
    const std::size_t cut = c.rfind("::");
    const std::string_view last = std::string_view(c).substr(cut + 2);
    if (last.find("OSI Approved") != std::string_view::npos) continue;
    names.emplace_back(util::py_strip(last));
  }
  const std::string_view free_text = fields.license ? util::py_strip(*fields.license) : std::string_view{};
  if (!free_text.empty() && free_text != kUnknown) {
    if (util::py_len(free_text) <= kMaxShortLicense && free_text.find('\n') == std::string_view::npos) {
      // Long or multi-line text is used only when `names` is empty, so a "GPL" inside a pasted
      // text cannot override a classifier.
      names.emplace_back(free_text);
    } else if (names.empty()) {
      const auto lines = util::py_splitlines(free_text);
      names.emplace_back(util::py_prefix(lines.empty() ? std::string_view{} : lines.front(), kMaxShortLicense));
    }
  }
  std::string out;
  std::vector<std::string> seen;
  for (const auto& n : names) {
    if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
    if (!seen.empty()) out += " | ";
    out += n;
    seen.push_back(n);
  }
  return out.empty() ? std::string(kUnknown) : out;
}

std::string classify_license(std::string_view text) {
  const std::string lower = util::py_lower(text);
  // The order is the ranking: "GPL-3.0-only | CC-BY-NC-4.0" matches both of the first two tables
  // and must come out as "noncommercial".
  if (contains_any(lower, kNoncommercialKeywords)) return "noncommercial";
  if (contains_any(lower, kCopyleftKeywords)) return "copyleft";
  if (contains_any(lower, kPermissiveKeywords)) return "permissive";
  return "review";
}

std::string normalize(std::string_view name) {
  std::string out;
  bool in_run = false;
  for (const char c : name) {
    const bool sep = c == '-' || c == '_' || c == '.';
    if (sep) {
      if (!in_run) out += '-';
    } else {
      out += c;
    }
    in_run = sep;
  }
  return util::py_lower(out);
}

}  // namespace vantorel::provenance
