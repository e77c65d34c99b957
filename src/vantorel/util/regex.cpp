#include "vantorel/util/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace vantorel::util {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  // A JIT-compiled copy of `code`, made by the run that reaches
  // kJitAfterRuns and read by every later one. A copy, so that no match
  // reads the code while the compile writes to it.
  std::atomic<pcre2_code*> jitted = nullptr;
  std::atomic<std::uint64_t> runs = 0;
  ~Impl() {
    if (pcre2_code* j = jitted.load()) pcre2_code_free(j);
    if (code != nullptr) pcre2_code_free(code);
  }

  const pcre2_code* for_match(bool anchored) {
    if (anchored) return code;
    if (const pcre2_code* j = jitted.load(std::memory_order_acquire)) return j;
    // Past the count with no machine code, the JIT refused the pattern or
    // another search is compiling it: the interpreter answers, and no
    // further search writes the shared counter.
    if (runs.load(std::memory_order_relaxed) >= Regex::kJitAfterRuns) return code;
    if (runs.fetch_add(1, std::memory_order_relaxed) + 1 == Regex::kJitAfterRuns) {
      // A pattern the JIT cannot take stays interpreted.
      pcre2_code* copy = pcre2_code_copy(code);
      if (copy != nullptr && pcre2_jit_compile(copy, PCRE2_JIT_COMPLETE) == 0) {
        jitted.store(copy, std::memory_order_release);
        return copy;
      }
      if (copy != nullptr) pcre2_code_free(copy);
    }
    return code;
  }
};

namespace {

struct MatchData {
  explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (data == nullptr) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

}  // namespace

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern), impl_(std::make_unique<Impl>()) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (flags & kIgnoreCase) options |= PCRE2_CASELESS;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  if (flags & kDotAll) options |= PCRE2_DOTALL;
  if (flags & kVerbose) options |= PCRE2_EXTENDED;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                              &error_code, &error_offset, nullptr);
  if (impl_->code == nullptr) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error_code, buffer, sizeof(buffer));
    throw std::invalid_argument("bad regular expression '" + pattern_ + "' at offset " +
                                std::to_string(error_offset) + ": " +
                                reinterpret_cast<const char*>(buffer));
  }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::jit_compiled() const { return impl_->jitted.load(std::memory_order_acquire) != nullptr; }

std::optional<RegexMatch> Regex::run(std::string_view subject, std::size_t start, Anchor anchor,
                                     bool not_empty_at_start, bool utf_checked) const {
  const pcre2_code* code = impl_->for_match(anchor != Anchor::kNone);
  MatchData md(code);
  uint32_t options = not_empty_at_start ? PCRE2_NOTEMPTY_ATSTART : 0;
  if (utf_checked) options |= PCRE2_NO_UTF_CHECK;
  if (anchor == Anchor::kStart) options |= PCRE2_ANCHORED;
  if (anchor == Anchor::kFull) options |= PCRE2_ANCHORED | PCRE2_ENDANCHORED;
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, options, md.data,
                       nullptr);
  // The machine code backtracks on a small stack of its own, the
  // interpreter on the heap: a long subject the one cannot take, the other
  // can, and the answer must not depend on which ran.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, options,
                     md.data, nullptr);
  }
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(rc, buffer, sizeof(buffer));
    throw std::runtime_error("regular expression '" + pattern_ +
                             "' failed: " + reinterpret_cast<const char*>(buffer));
  }
  uint32_t capture_count = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
  RegexMatch m;
  m.groups.resize(capture_count + 1);
  for (uint32_t i = 0; i <= capture_count; ++i) {
    if (static_cast<int>(i) < rc && ov[2 * i] != PCRE2_UNSET) {
      m.groups[i] = std::string(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
  }
  m.begin = ov[0];
  m.end = ov[1];
  return m;
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t start) const {
  return run(subject, start, Anchor::kNone);
}

std::optional<RegexMatch> Regex::match(std::string_view subject) const {
  return run(subject, 0, Anchor::kStart);
}

std::optional<RegexMatch> Regex::fullmatch(std::string_view subject) const {
  return run(subject, 0, Anchor::kFull);
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  // After an empty match the next one may start at the same place but must
  // not be empty there, as in Python 3.7 and later.
  std::vector<RegexMatch> out;
  std::size_t pos = 0;
  bool last_was_empty = false;
  // Every later run starts at the end of a match, a code point boundary of a
  // subject the first run found valid.
  while (pos <= subject.size()) {
    auto m = run(subject, pos, Anchor::kNone, last_was_empty, !out.empty());
    if (!m) break;
    last_was_empty = m->begin == m->end;
    pos = m->end;
    out.push_back(std::move(*m));
  }
  return out;
}

std::string Regex::sub(std::string_view replacement, std::string_view subject, std::size_t count) const {
  const std::string literal(replacement);
  return sub([&literal](const RegexMatch&) { return literal; }, subject, count);
}

std::string Regex::sub(const std::function<std::string(const RegexMatch&)>& replacement,
                       std::string_view subject, std::size_t count) const {
  std::string out;
  std::size_t copied = 0;
  std::size_t done = 0;
  for (const auto& m : find_all(subject)) {
    if (count != 0 && done == count) break;
    out.append(subject.substr(copied, m.begin - copied));
    out += replacement(m);
    copied = m.end;
    ++done;
  }
  out.append(subject.substr(copied));
  return out;
}

std::vector<std::string> Regex::split(std::string_view subject) const {
  std::vector<std::string> out;
  std::size_t copied = 0;
  for (const auto& m : find_all(subject)) {
    out.emplace_back(subject.substr(copied, m.begin - copied));
    copied = m.end;
  }
  out.emplace_back(subject.substr(copied));
  return out;
}

}  // namespace vantorel::util
