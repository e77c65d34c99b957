#pragma once
// The byte mutations every fuzz driver of bench/fuzz applies to its seeds:
// flipped and replaced bytes, cuts, inserted tokens that have broken readers
// before, deleted and repeated runs, and (for the text families) deep
// nesting and huge values.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vantorel::fuzz {

// Tokens that have broken readers before: huge and negative counts, numbers
// that do not fit, non-numbers where numbers belong.
inline const std::vector<std::string> kTokens = {"-1", "4294967295", "99999999", "1e308", "-1e308", "nan", "inf",
                                                 "0",  "x",          "..",       "/",     "#",      "\n",  "\xff\xff\xff\xff"};

inline std::string mutate(std::string bytes, std::mt19937_64& rng) {
  if (bytes.empty()) return bytes;
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const int edits = 1 + static_cast<int>(pick(8));
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    const std::size_t at = pick(bytes.size());
    switch (pick(6)) {
      case 0: bytes[at] = static_cast<char>(bytes[at] ^ (1 << pick(8))); break;
      case 1: bytes[at] = static_cast<char>(pick(256)); break;
      case 2: bytes.resize(at); break;
      case 3: bytes.insert(at, kTokens[pick(kTokens.size())]); break;
      case 4: bytes.erase(at, std::min<std::size_t>(1 + pick(64), bytes.size() - at)); break;
      default: {
        const std::size_t length = std::min<std::size_t>(1 + pick(256), bytes.size() - at);
        const std::string chunk = bytes.substr(at, length);
        bytes.insert(pick(bytes.size()), chunk);
      }
    }
  }
  return bytes;
}

// What hostile text inputs (JSON, XML) add to the byte mutations: values
// nested far past any cap, numbers past a double, NUL characters in names and
// paths, paths that climb out, quotes and comment ends, and values of a
// megabyte.
inline const std::vector<std::string> kTextTokens = {
    std::string(100000, '[') + std::string(100000, ']'), "1e999", "-1e999", "NaN", "\\u0000", "\"\\u0000../../x\"",
    "\"../../../etc/passwd\"", "\"/proc/self/mem\"", "]]><!--", "\"" + std::string(1 << 20, 'x') + "\"", "--", "'"};

// mutate(), then with odds of one in two one of kTextTokens inserted.
inline std::string mutate_text(const std::string& text, std::mt19937_64& rng) {
  std::string out = mutate(text, rng);
  if (out.empty() || rng() % 2 == 0) return out;
  out.insert(rng() % out.size(), kTextTokens[rng() % kTextTokens.size()]);
  return out;
}

}  // namespace vantorel::fuzz
