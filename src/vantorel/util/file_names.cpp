/*
 * Turns arbitrary names into file names in separate steps: name_characters replaces unsuitable
 * characters, case_blind_unique numbers clashes, and fitted_file_name shortens what is too long.
 * unique_file_stems chains the first two and does not shorten. Shortening keeps names apart by a
 * digest of the full name.
 */
#include "vantorel/util/file_names.h"

#include <set>

#include "vantorel/util/regex.h"
#include "vantorel/util/sha1.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"

namespace vantorel::util {

std::string name_characters(std::string_view name) {
  // Malformed bytes first, so the expression only ever sees valid UTF-8.
  std::string valid;
  valid.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t cp = 0;
    const std::size_t start = pos;
    if (next_code_point(name, pos, cp)) {
      valid.append(name.substr(start, pos - start));
    } else {
      valid.push_back('_');
      ++pos;
    }
  }
  static const Regex kUnsafe(R"([^\p{L}\p{N}_\-])");
  return kUnsafe.sub("_", valid);
}

std::string safe_file_stem(std::string_view name) { return name.empty() ? "part" : name_characters(name); }

std::vector<std::string> case_blind_unique(const std::vector<std::string>& stems) {
  std::vector<std::string> out;
  out.reserve(stems.size());
  std::set<std::string> taken;  // lower-cased
  for (const std::string& base : stems) {
    std::string stem = base;
    // insert both tests and claims the lower-cased stem. With "arm_1", "arm_1_2" and "arm_1_3"
    // taken, "Arm_1" tries 2 and 3 and becomes "Arm_1_4".
    for (int k = 2; !taken.insert(py_lower(stem)).second; ++k) stem = base + "_" + std::to_string(k);
    out.push_back(std::move(stem));
  }
  return out;
}

std::string fitted_file_name(std::string_view file, std::string_view suffix) {
  std::string out(file);
  if (out.size() + suffix.size() > kMaxFileNameBytes) {
    const std::string digest = "_" + sha1_hex(out).substr(0, 12);
    // For the suffix ".step" this is 255 - 5 - 13 = 237 bytes of `file`. `out` is longer than
    // `keep` here, so out[keep] exists; the loop steps back while that byte continues a character,
    // so the cut falls between characters.
    std::size_t keep = kMaxFileNameBytes - suffix.size() - digest.size();
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
    out = out.substr(0, keep) + digest;
  }
  out += suffix;
  return out;
}

std::vector<std::string> unique_file_stems(const std::vector<std::string>& names) {
  std::vector<std::string> stems;
  stems.reserve(names.size());
  for (const std::string& name : names) stems.push_back(safe_file_stem(name));
  return case_blind_unique(stems);
}

}  // namespace vantorel::util
