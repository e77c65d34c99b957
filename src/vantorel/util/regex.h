#pragma once
// Regular expressions in the dialect the name rules are written in (Python's
// `re` on str): Unicode-aware \w \d \s \b, look-around, case folding on
// request. Backed by PCRE2 with UTF and UCP; std::regex is never used (it is
// neither Unicode-aware nor fast).
//
// A compiled Regex may be shared between threads: its answers never change,
// though a pattern that has searched often enough compiles itself to
// machine code for its later searches. Offsets are byte offsets into the
// UTF-8 subject.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::util {

struct RegexMatch {
  // Group 0 is the whole match; a group that did not take part is nullopt.
  std::vector<std::optional<std::string>> groups;
  std::size_t begin = 0;  // byte offset of the match in the subject
  std::size_t end = 0;

  const std::string& str() const { return *groups.at(0); }
  std::optional<std::string> group(std::size_t i) const { return groups.at(i); }
};

class Regex {
 public:
  enum Flags : unsigned {
    kNone = 0,
    kIgnoreCase = 1u << 0,
    kMultiline = 1u << 1,
    kDotAll = 1u << 2,
    kVerbose = 1u << 3,
  };

  // Throws std::invalid_argument with PCRE2's message and offset on a bad
  // pattern.
  explicit Regex(std::string_view pattern, unsigned flags = kNone);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // re.search: first match anywhere, starting at byte offset `start`.
  std::optional<RegexMatch> search(std::string_view subject, std::size_t start = 0) const;
  // re.match: a match that begins at the start of the subject.
  std::optional<RegexMatch> match(std::string_view subject) const;
  // re.fullmatch: a match covering the whole subject.
  std::optional<RegexMatch> fullmatch(std::string_view subject) const;
  bool contains(std::string_view subject) const { return search(subject).has_value(); }

  // re.finditer: non-overlapping matches, left to right; an empty match
  // advances by one code point as Python does.
  std::vector<RegexMatch> find_all(std::string_view subject) const;

  // re.sub with a literal replacement (no group references) or a callback.
  // `count` 0 replaces every match.
  std::string sub(std::string_view replacement, std::string_view subject, std::size_t count = 0) const;
  std::string sub(const std::function<std::string(const RegexMatch&)>& replacement,
                  std::string_view subject, std::size_t count = 0) const;

  // re.split without captured separators.
  std::vector<std::string> split(std::string_view subject) const;

  const std::string& pattern() const { return pattern_; }
  // Unanchored searches a pattern runs before it is JIT-compiled: the
  // compile costs about as much as a hundred interpreted searches of a name,
  // and most patterns of a conversion look at a few names only. PCRE2 never
  // runs an anchored match as machine code, so those are not counted.
  static constexpr std::uint64_t kJitAfterRuns = 64;
  // Whether its searches now run as machine code (after kJitAfterRuns of
  // them; anchored matches never do): for tests and benchmarks.
  bool jit_compiled() const;

 private:
  enum class Anchor { kNone, kStart, kFull };
  // `utf_checked`: the subject was already found valid UTF-8 by an earlier
  // run, so PCRE2 need not check it again (it checks the whole subject,
  // which makes a scan of many matches quadratic).
  std::optional<RegexMatch> run(std::string_view subject, std::size_t start, Anchor anchor,
                                bool not_empty_at_start = false, bool utf_checked = false) const;

  struct Impl;
  std::string pattern_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::util

// The module at large (its place in the map, its rules and what it leans on):
//
// Convention: Regular expressions: `util::Regex` over PCRE2 with UTF and UCP (Python's `re` on
// str: Unicode `\w`, look-behind, `re.sub`/`finditer` empty-match rules). Never `std::regex`.
