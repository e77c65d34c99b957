/*
 * Finds matching characters by indexing the positions of each character of the second text once,
 * then splitting both texts around longest common blocks. One search walks the first text row by
 * row over that index, and the driver sums the block sizes from an explicit stack instead of
 * recursing. The two row buffers are shared by the searches of one matcher, so each search has to
 * leave them zeroed for the next.
 */
#include "vantorel/util/gestalt.h"

#include <unordered_map>
#include <vector>

#include "vantorel/util/utf8.h"

namespace vantorel::util {
namespace {

struct Block {
  std::size_t a = 0;
  std::size_t b = 0;
  std::size_t size = 0;
};

// Holds views, not copies: both texts must outlive it.
class Matcher {
 public:
  Matcher(std::u32string_view a, std::u32string_view b) : a_(a), b_(b) {
    // Positions go in ascending, which lets longest() stop at the first one past its range.
    for (std::size_t j = 0; j < b.size(); ++j) b2j_[b[j]].push_back(j);
    if (b.size() >= 200) {
      // For 240 characters this is 3, so a character found four times leaves the index.
      const std::size_t most = b.size() / 100 + 1;
      for (auto it = b2j_.begin(); it != b2j_.end();) {
        it = it->second.size() > most ? b2j_.erase(it) : std::next(it);
      }
    }
  }

  // Longest block of a[alo, ahi) and b[blo, bhi): earliest in a, then in b.
  Block longest(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    Block best{alo, blo, 0};
    // run_[j + 1]: length of the block ending at (i - 1, j); next_ the same
    // for row i. Only the touched cells are reset between rows.
    for (std::size_t i = alo; i < ahi; ++i) {
      const auto found = b2j_.find(a_[i]);
      if (found != b2j_.end()) {
        for (const std::size_t j : found->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          // run_[j] belongs to position j - 1 of the previous row, so k grows along the diagonal.
          // Cell 0 is never written and gives j = 0 a zero to start from.
          const std::size_t k = run_[j] + 1;
          next_[j + 1] = k;
          touched_next_.push_back(j + 1);
          // Strictly greater: among equal blocks the first one met stays.
          if (k > best.size) best = {i + 1 - k, j + 1 - k, k};
        }
      }
      for (const std::size_t t : touched_run_) run_[t] = 0;
      touched_run_.clear();
      std::swap(run_, next_);
      std::swap(touched_run_, touched_next_);
    }
    for (const std::size_t t : touched_run_) run_[t] = 0;
    touched_run_.clear();
    // Popular characters cannot start a block but still extend one.
    while (best.a > alo && best.b > blo && a_[best.a - 1] == b_[best.b - 1]) {
      --best.a;
      --best.b;
      ++best.size;
    }
    while (best.a + best.size < ahi && best.b + best.size < bhi && a_[best.a + best.size] == b_[best.b + best.size]) {
      ++best.size;
    }
    return best;
  }

  std::size_t matches() {
    std::size_t total = 0;
    struct Range {
      std::size_t alo, ahi, blo, bhi;
    };
    std::vector<Range> queue{{0, a_.size(), 0, b_.size()}};
    while (!queue.empty()) {
      const Range r = queue.back();
      queue.pop_back();
      const Block k = longest(r.alo, r.ahi, r.blo, r.bhi);
      if (k.size == 0) continue;
      total += k.size;
      // A side that is empty in either text cannot match and is not queued. The order of the
      // ranges does not matter, as only the sum is kept.
      if (r.alo < k.a && r.blo < k.b) queue.push_back({r.alo, k.a, r.blo, k.b});
      if (k.a + k.size < r.ahi && k.b + k.size < r.bhi) queue.push_back({k.a + k.size, r.ahi, k.b + k.size, r.bhi});
    }
    return total;
  }

 private:
  std::u32string_view a_;
  std::u32string_view b_;
  std::unordered_map<char32_t, std::vector<std::size_t>> b2j_;
  // Must stay declared after b_, whose size the initialiser reads.
  std::vector<std::size_t> run_ = std::vector<std::size_t>(b_.size() + 1, 0);
  std::vector<std::size_t> next_ = std::vector<std::size_t>(b_.size() + 1, 0);
  std::vector<std::size_t> touched_run_;
  std::vector<std::size_t> touched_next_;
};

}  // namespace

std::size_t gestalt_matches(std::u32string_view a, std::u32string_view b) {
  Matcher matcher(a, b);
  return matcher.matches();
}

double gestalt_ratio(std::u32string_view a, std::u32string_view b) {
  const std::size_t length = a.size() + b.size();
  if (length == 0) return 1.0;
  return 2.0 * static_cast<double>(gestalt_matches(a, b)) / static_cast<double>(length);
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  char32_t cp = 0;
  while (pos < text.size()) {
    if (next_code_point(text, pos, cp)) {
      out.push_back(cp);
    } else {
      // The cast keeps a byte such as 0xFF at 255 where char is signed.
      out.push_back(static_cast<unsigned char>(text[pos]));
      ++pos;
    }
  }
  return out;
}

}  // namespace vantorel::util
